/*
 * Builds the settings card for the offline translation model and redraws it from a Model. The
 * constructor creates the widgets once and keeps the changing ones as members; watch() then binds
 * the card to the application's current Model and calls refresh(), which rewrites those widgets
 * from the Model's fields. Clicks go the other way: they call start_model_download or
 * toggle_offline_translation, whose changes come back through the Model's changed signal. The card
 * keeps no copy of the state, so refresh() can be repeated freely.
 */
#include "ui/translation/offline_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/app_state.h"
#include "ui/kit/widgets.h"
#include "ui/toolbox/switch_button.h"
#include "ui/translation/offline.h"

namespace tavrik::ui::offline {

namespace {

constexpr const char* kModelLine = "Argos 1.9   ·   英语 → 简体中文   ·   ";

// The plain text format shows markup characters in the text, such as those an error message may
// contain, literally instead of rendering them.
QLabel* text_label(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QString::fromUtf8(style));
    return label;
}

// A separator line above a row.
QWidget* with_top_border(QWidget* row) {
    // The style sheet selects by object name, so the name must be set before this call; the ID
    // selector also keeps the border off the row's children. The attribute lets a plain QWidget
    // paint its styled border.
    row->setAttribute(Qt::WA_StyledBackground, true);
    row->setStyleSheet(QStringLiteral("#%1 { border-top: 1px solid #EDEFF2; }").arg(row->objectName()));
    return row;
}

}  // namespace

// The order of the checks decides what wins: a running preparation hides a stored error, and an
// error hides 已下载 even while a model is installed. When busy, no percentage yet gives 准备翻译引擎, 42
// gives the download text with 42%, and 100 gives 校验并加载模型, because work goes on after the last
// byte.
QString model_status_text(const Model& model) {
    if (model.busy) {
        if (!model.progress) return QStringLiteral("准备翻译引擎…");
        if (*model.progress >= 100) return QStringLiteral("校验并加载模型…");
        return QStringLiteral("正在下载  %1%").arg(*model.progress);
    }
    if (model.status) return *model.status;
    if (model.ready) return QStringLiteral("已下载");
    if (!model.has_source()) return QString::fromUtf8(tools::offline::kNoModelSource);
    return QStringLiteral("67.5 MiB");
}

OfflineCard::OfflineCard(QWidget* parent) : QWidget(parent) {
    setObjectName("offline-translation-card");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The model row.
    auto* model_row = new QWidget(this);
    model_row->setMinimumHeight(72);
    auto* row = new QHBoxLayout(model_row);
    row->setContentsMargins(0, 18, 0, 18);
    row->setSpacing(12);
    auto* tile = new FilledBox(38, 38, kSettingIconTileColor, 4, model_row);
    auto* tile_layout = new QHBoxLayout(tile);
    tile_layout->setContentsMargins(0, 0, 0, 0);
    tile_layout->addWidget(icon_widget("icons/languages.svg", 20, kSettingIconColor, tile), 0, Qt::AlignCenter);
    row->addWidget(tile, 0, Qt::AlignVCenter);
    auto* texts = new QWidget(model_row);
    texts->setMinimumWidth(0);
    texts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* texts_layout = new QVBoxLayout(texts);
    texts_layout->setContentsMargins(0, 0, 0, 0);
    texts_layout->setSpacing(5);
    texts_layout->addWidget(text_label(QStringLiteral("本地翻译模型"), "font-size: 15px; font-weight: 600;", texts));
    description_ = text_label(QString(), "font-size: 12px; color: #787C86;", texts);
    description_->setObjectName("offline-model-status");
    description_->setWordWrap(true);
    texts_layout->addWidget(description_);
    row->addWidget(texts, 1, Qt::AlignVCenter);
    install_ = primary_button("offline-install", QStringLiteral("下载模型"), model_row);
    install_->setFixedHeight(34);
    // Appended to the button's present sheet, because setStyleSheet alone would replace the look
    // primary_button gave it.
    install_->setStyleSheet(install_->styleSheet() + QStringLiteral("QPushButton { padding: 0px 16px; }"
                                                                    "QPushButton:disabled { background: #a3d4d6; }"));
    connect(install_, &QPushButton::clicked, this, [this] {
        if (watched_) start_model_download(*watched_);
    });
    row->addWidget(install_, 0, Qt::AlignVCenter);
    column->addWidget(model_row);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("offline-progress");
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    column->addWidget(progress_);

    // The switch row.
    auto* switch_row = new QWidget(this);
    switch_row->setObjectName("offline-switch-row");
    with_top_border(switch_row);
    switch_row->setMinimumHeight(64);
    auto* switch_layout = new QHBoxLayout(switch_row);
    switch_layout->setContentsMargins(0, 10, 0, 10);
    switch_layout->setSpacing(16);
    auto* switch_texts = new QWidget(switch_row);
    switch_texts->setMinimumWidth(0);
    auto* switch_texts_layout = new QVBoxLayout(switch_texts);
    switch_texts_layout->setContentsMargins(0, 0, 0, 0);
    switch_texts_layout->setSpacing(4);
    switch_texts_layout->addWidget(
        text_label(QStringLiteral("离线翻译"), "font-size: 14px; font-weight: 500;", switch_texts));
    hint_ = text_label(QString(), "font-size: 12px; font-weight: 400; color: #787C86;", switch_texts);
    hint_->setObjectName("offline-enabled-hint");
    switch_texts_layout->addWidget(hint_);
    switch_layout->addWidget(switch_texts, 1, Qt::AlignVCenter);
    auto* toggle = new toolbox::SwitchButton(QStringLiteral("offline-enabled"), switch_row);
    toggle->setText(QStringLiteral("使用离线翻译"));
    toggle->setAccessibleName(QStringLiteral("使用离线翻译"));
    switch_ = toggle;
    // The button has already flipped itself when clicked arrives, so refresh() puts it back to
    // model.enabled if the switch failed. setChecked does not emit clicked, so this cannot loop.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool checked) {
        if (watched_) toggle_offline_translation(*watched_, checked, this);
        refresh();
    });
    switch_layout->addWidget(switch_, 0, Qt::AlignVCenter);
    column->addWidget(switch_row);
    column->addStretch(1);

    connect(&AppState::instance(), &AppState::model_changed, this, [this] { watch(AppState::instance().model()); });
    // Comes last because watch() calls refresh(), which uses the widgets created above.
    watch(AppState::instance().model());
}

// Dropping the old connections first keeps a replaced Model from redrawing the card, and keeps the
// same Model passed twice from redrawing it twice per change. If the old Model was destroyed, the
// QPointer is null and Qt has already removed its connections.
void OfflineCard::watch(Model* model) {
    if (watched_) disconnect(watched_, nullptr, this, nullptr);
    watched_ = model;
    if (model != nullptr) connect(model, &Model::changed, this, &OfflineCard::refresh);
    refresh();
}

void OfflineCard::refresh() {
    // Without a Model the card draws from a temporary one that is neither enabled nor ready; the
    // null watched_ then keeps both the button and the switch disabled.
    const Model fallback(false, false);
    const Model& model = watched_ ? *watched_ : fallback;
    description_->setText(QString::fromUtf8(kModelLine) + model_status_text(model));
    install_->setText(model.busy    ? QStringLiteral("准备中")
                      : model.ready ? QStringLiteral("重新下载")
                                    : QStringLiteral("下载模型"));
    // A build without a model source cannot download: the button starts nothing, and the
    // status line (or, beside an installed model, the tooltip) says why.
    const bool has_source = model.has_source();
    install_->setEnabled(!model.busy && watched_ && has_source);
    install_->setToolTip(has_source ? QString() : QString::fromUtf8(tools::offline::kNoModelSource));
    install_->setProperty("loading", model.busy);

    progress_->setVisible(model.busy);
    // Follows the same limit as the status text: 99 still draws a fraction, 100 switches to the
    // moving bar while the model is verified.
    const bool known = model.progress && *model.progress < 100;
    if (known) {
        progress_->setRange(0, 100);
        progress_->setValue(*model.progress);
    } else {
        progress_->setRange(0, 0);  // working without a known fraction
    }
    progress_->setProperty("percent", model.progress ? std::min<int>(*model.progress, 100) : 0);

    hint_->setText(model.enabled ? QStringLiteral("聊天消息仅在本机翻译")
                   : model.ready ? QStringLiteral("开启后使用本地模型翻译英语消息")
                                 : QStringLiteral("下载模型后即可开启"));
    switch_->setChecked(model.enabled);
    // A switch that is on stays usable even without an installed model, so that it can still be
    // turned off.
    switch_->setEnabled(watched_ && (model.ready || model.enabled));
}

}  // namespace tavrik::ui::offline
