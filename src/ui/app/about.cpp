/*
 * Builds the page once and afterwards replaces only the tip in its middle. A repeating timer calls
 * advance_about_tip(), which moves tip_ on and calls refresh(); that restyles the dots and has
 * show_tip_card() make a new card. One animation object, kept for the page's whole life, then
 * feeds apply_frame() a progress from 0 to 1, which animate_about_tip() turns into opacity and
 * offset. build() has to run before the first refresh(), which uses the dots, the box and the
 * animation made there.
 */
#include "ui/app/about.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>

#include "core/version.h"
#include "ui/kit/assets.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui::about {

// The rotation follows this order, with tip_ as the index. The size must match that of dots_, or a
// tip would have no dot to light.
const std::array<AboutTip, 5> ABOUT_TIPS = {{
    {"多开视窗", "icons/monitor.svg", "拖动角色卡片，就能调整循环切换的顺序。"},
    {"聊天翻译", "icons/languages.svg", "点击一条消息，译文会显示在原文下方。"},
    {"频道预警", "icons/radio-tower.svg", "置顶小窗会优先显示距离你最近的情报。"},
    {"配置同步", "icons/folder-sync.svg", "同步前会自动备份目标配置，方便随时还原。"},
    {"本地预警", "icons/bell-ring.svg", "可以分别框选人员列表和关键字区域。"},
}};

namespace {

constexpr std::uint32_t kGradientTop = 0xF1F9F8;
constexpr std::uint32_t kMutedColor = 0x787C86;
constexpr std::uint32_t kDividerColor = 0xB1DCD8;
constexpr std::uint32_t kTipHeaderColor = 0x247B79;
constexpr std::uint32_t kTipTextColor = 0x454851;
constexpr std::uint32_t kInactiveDotColor = 0xE4E5E8;
constexpr std::uint32_t kActiveDotColor = 0x46AAAD;
// Serves as both the box's fixed height and the card's height, so a card at offset 0 fills its box
// exactly.
constexpr int kTipBoxHeight = 64;
constexpr double kTipRise = 18.0;

QLabel* label(const QString& text, const QString& style, QWidget* parent) {
    auto* out = new QLabel(parent);
    out->setTextFormat(Qt::PlainText);
    out->setText(text);
    out->setStyleSheet(style);
    return out;
}

// QColor::name() gives the "#rrggbb" form that style sheets accept.
QString colour(std::uint32_t value) {
    return rgb(value).name();
}

}  // namespace

TipFrame animate_about_tip(double t) {
    // Opacity grows evenly while the offset shrinks quadratically, so the card slows down as it
    // arrives. At t = 0.5 the opacity is 0.5 and the offset 0.5 * 0.5 * 18 = 4.5 px; at t = 1 the
    // card is opaque and at rest.
    t = std::clamp(t, 0.0, 1.0);
    return TipFrame{t, (1.0 - t) * (1.0 - t) * kTipRise};
}

About::About(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tool-about-page"));
    build();
    tip_rotation_.setInterval(kTipPeriodMs);
    connect(&tip_rotation_, &QTimer::timeout, this, &About::advance_about_tip);
    tip_rotation_.start();
    refresh();
}

void About::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 26);
    column->setSpacing(0);
    // This stretch and the equal one after the dots centre the block between them; the footer
    // stays at the bottom.
    column->addStretch(1);

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("about-logo"));
    logo->setFixedSize(78, 78);
    // The image is scaled to device pixels and then marked with the ratio: at 1.5 it may take 117
    // x 117 pixels yet still covers 78 x 78 in the layout. Without the mark it would be drawn too
    // large for the label.
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(
        app_logo().scaled(QSize(78, 78) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    logo->setPixmap(pixmap);
    column->addWidget(logo, 0, Qt::AlignHCenter);

    column->addSpacing(18);
    column->addWidget(label(QString::fromUtf8(kProductName), QStringLiteral("font-size: 28px; font-weight: 600;"), this),
                      0, Qt::AlignHCenter);
    column->addSpacing(5);
    column->addWidget(label(QStringLiteral("Vessik Toolbox"),
                            QStringLiteral("font-size: 14px; color: %1;").arg(colour(kMutedColor)), this),
                      0, Qt::AlignHCenter);
    column->addSpacing(34);
    column->addWidget(new FilledBox(36, 2, kDividerColor, 0, this), 0, Qt::AlignHCenter);
    column->addSpacing(34);

    // The box clips the card as it rises into place.
    tip_box_ = new QWidget(this);
    tip_box_->setObjectName(QStringLiteral("about-tip-box"));
    tip_box_->setFixedHeight(kTipBoxHeight);
    tip_box_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The card is in no layout, so eventFilter() has to pass the box's width on to it.
    tip_box_->installEventFilter(this);
    column->addWidget(tip_box_);

    column->addSpacing(14);
    auto* dots = new QHBoxLayout;
    dots->setSpacing(6);
    for (std::size_t i = 0; i < dots_.size(); ++i) {
        dots_[i] = new FilledBox(4, 4, kInactiveDotColor, 2, this);
        dots->addWidget(dots_[i], 0, Qt::AlignVCenter);
    }
    column->addLayout(dots);
    column->setAlignment(dots, Qt::AlignHCenter);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    const QString footer_style = QStringLiteral("font-size: 12px; color: %1;").arg(colour(kMutedColor));
    footer->addWidget(label(QStringLiteral("版本 ") + QString::fromUtf8(kProgramVersion), footer_style, this), 0,
                      Qt::AlignVCenter);
    footer->addWidget(new FilledBox(1, 12, kInactiveDotColor, 0, this), 0, Qt::AlignVCenter);
    QPushButton* history = ghost_button(QStringLiteral("about-history"), QStringLiteral("更新日志"), this);
    // Appended to the button's own style sheet, because setStyleSheet() alone would replace that.
    history->setStyleSheet(history->styleSheet() +
                           QStringLiteral("QPushButton { font-size: 12px; color: %1; }").arg(colour(kMutedColor)));
    connect(history, &QPushButton::clicked, this, &About::open_release_history);
    footer->addWidget(history, 0, Qt::AlignVCenter);
    column->addLayout(footer);
    column->setAlignment(footer, Qt::AlignHCenter);

    // Owned by the page and not by a card, so it outlives the cards it moves.
    tip_animation_ = new QVariantAnimation(this);
    tip_animation_->setStartValue(0.0);
    tip_animation_->setEndValue(1.0);
    tip_animation_->setDuration(kTipAnimationMs);
    // The easing is already in animate_about_tip(); another curve here would bend the movement
    // twice.
    tip_animation_->setEasingCurve(QEasingCurve::Linear);
    connect(tip_animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { apply_frame(value.toDouble()); });
}

void About::advance_about_tip() {
    // After the last tip, (4 + 1) % 5 = 0 leads back to the first.
    tip_ = (tip_ + 1) % ABOUT_TIPS.size();
    refresh();
}

void About::set_tip_period_ms(int ms) {
    tip_rotation_.setInterval(ms);
    // A running timer begins a full new period now; a stopped one stays stopped and keeps the
    // interval for later.
    if (tip_rotation_.isActive()) tip_rotation_.start();
}

void About::refresh() {
    for (std::size_t i = 0; i < dots_.size(); ++i) {
        const bool active = i == tip_;
        // One dot is 16 px wide and four are 4 px, so with four gaps of 6 px the row stays 56 px
        // wide and does not shift between tips.
        dots_[i]->setFixedSize(active ? 16 : 4, 4);
        dots_[i]->set_color(active ? kActiveDotColor : kInactiveDotColor);
    }
    show_tip_card();
}

// A new card per tip: its animation starts afresh each time the tip changes.
void About::show_tip_card() {
    // The card takes its labels and its opacity effect with it, so tip_opacity_ is invalid until a
    // new effect is set below; apply_frame() must not run in between.
    delete tip_card_;
    const AboutTip& entry = ABOUT_TIPS[tip_];

    tip_card_ = new QWidget(tip_box_);
    tip_card_->setObjectName(QStringLiteral("about-tip-%1").arg(tip_));
    auto* layout = new QVBoxLayout(tip_card_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(icon_widget(entry.icon, 16, kTipHeaderColor, tip_card_), 0, Qt::AlignVCenter);
    QLabel* title = label(QString::fromUtf8(entry.title),
                          QStringLiteral("font-weight: 600; color: %1;").arg(colour(kTipHeaderColor)), tip_card_);
    title->setObjectName(QStringLiteral("about-tip-title"));
    header->addWidget(title, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->setAlignment(header, Qt::AlignHCenter);

    QLabel* text = label(QString::fromUtf8(entry.text), QStringLiteral("color: %1;").arg(colour(kTipTextColor)),
                         tip_card_);
    text->setObjectName(QStringLiteral("about-tip-text"));
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch(1);

    tip_opacity_ = new QGraphicsOpacityEffect(tip_card_);
    tip_card_->setGraphicsEffect(tip_opacity_);

    // start() does nothing on an animation that is still running, hence the stop. Frame 0 is
    // applied before show() so that the card does not flash up opaque at its final place.
    tip_animation_->stop();
    apply_frame(0.0);
    tip_card_->show();
    tip_animation_->start();
}

void About::apply_frame(double t) {
    frame_progress_ = t;
    frame_ = animate_about_tip(t);
    // The box can be resized before it has its first card; the frame is recorded all the same.
    if (!tip_card_) return;
    tip_opacity_->setOpacity(frame_.opacity);
    tip_card_->setGeometry(0, qRound(frame_.offset), tip_box_->width(), kTipBoxHeight);
}

bool About::eventFilter(QObject* watched, QEvent* event) {
    // Repeating the last progress gives the card the new width without disturbing an animation
    // under way.
    if (watched == tip_box_ && event->type() == QEvent::Resize) apply_frame(frame_progress_);
    return QWidget::eventFilter(watched, event);
}

void About::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, rgb(kGradientTop));
    gradient.setColorAt(0.62, Qt::white);
    gradient.setColorAt(1.0, Qt::white);
    painter.fillRect(rect(), gradient);
}

}  // namespace tavrik::ui::about
