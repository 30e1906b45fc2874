/*
 * Builds the recognition page's widgets once and keeps them in step with the page object. Control
 * runs in a loop: a click or an edit calls the page, the page's changed signal runs refresh(), and
 * refresh() writes the selected tab's state back into the widgets. Tab buttons, role entries and
 * people rows are remade only when what they show has changed. While refreshing_ is set, a focus
 * loss counts as caused by the refresh, not by the user. Sizes come from apply_layout(), which
 * looks at the top-level window and runs on show, on resize and at the end of a refresh.
 */
#include "ui/local_warning/local_warning.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>

#include "ui/kit/flow_layout.h"
#include "ui/kit/widgets.h"
#include "ui/local_warning/canvas.h"
#include "ui/local_warning/choice_select.h"
#include "ui/toolbox/outside_text.h"

namespace tavrik::ui::local_warning {

namespace {

constexpr std::uint32_t kTitleColor = 0x171B26;
constexpr std::uint32_t kSecondaryColor = 0x787C86;
constexpr std::uint32_t kHostileColor = 0xB34E4E;
constexpr std::uint32_t kRunningColor = 0x27815C;
constexpr std::uint32_t kSystemColor = 0x46AAAD;
constexpr std::uint32_t kKeywordColor = 0xB08030;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString css_color(std::uint32_t color) { return rgb(color).name(); }

// Makes a label that shows its content as plain text, so a name or message holding "<" is not read
// as markup.
QLabel* text(const QString& content, std::uint32_t color, int px, QWidget* parent, bool medium = false) {
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;%3")
                             .arg(css_color(color))
                             .arg(px)
                             .arg(medium ? QStringLiteral(" font-weight: 500;") : QString()));
    return label;
}

// Replaces the label's whole style sheet, so the size must be given again and a medium weight set
// by text() would be lost. Use it on labels made without that weight.
void set_text_color(QLabel* label, std::uint32_t color, int px) {
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(css_color(color)).arg(px));
}

// The size a label takes for one line of `text`, measured as the label measures itself.
QSize text_size(QLabel* label, const QString& text) {
    // The style sheet's font applies only once the label is polished. Measured earlier, before the
    // label is first shown, the text would get the size of the default font.
    label->ensurePolished();
    return label->fontMetrics().boundingRect(QRect(0, 0, 2000, 2000), Qt::TextExpandTabs, text).size();
}

// Keeps one line's height for a label that is sometimes empty.
void reserve_line(QLabel* label, const QString& sample) { label->setMinimumHeight(text_size(label, sample).height()); }

// The page's five boxes share one look.
QWidget* panel(const char* id, QWidget* parent, int gap = 12) {
    // Returns a box with a vertical layout already installed; callers add their content through
    // layout().
    auto* box = new QWidget(parent);
    box->setObjectName(id);
    box->setAttribute(Qt::WA_StyledBackground, true);
    // The selector names the box by its id, so the border and background do not spread to the
    // widgets inside it.
    box->setStyleSheet(QStringLiteral("#%1 { background: #ffffff; border: 1px solid #e4e5e8; border-radius: 6px; }")
                           .arg(QString::fromLatin1(id)));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(gap);
    return box;
}

QPushButton* default_button(const char* id, const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName(id);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #e4e5e8; border-radius: 4px; padding: 2px 10px; background: #ffffff; }"
        "QPushButton:hover { background: #f4f5f7; }"
        "QPushButton:disabled { color: #a5abb4; }"));
    return button;
}

// Used when a button is made and again by refresh(), which swaps the look of the two region
// buttons. Both properties are therefore written each time; setting only the one that turns true
// would leave the other true from before.
void style_button(QPushButton* button, bool primary) {
    button->setProperty("primary", primary);
    button->setProperty("ghost", !primary);
    button->setStyleSheet(primary ? QStringLiteral("QPushButton { border: none; border-radius: 4px; padding: 2px 12px; "
                                                   "background: #46aaad; color: #ffffff; }"
                                                   "QPushButton:disabled { background: #a8d5d6; }")
                                  : QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px "
                                                   "8px; border-radius: 4px; }"
                                                   "QPushButton:hover { background: #eff1f3; }"
                                                   "QPushButton:disabled { color: #a5abb4; }"));
}

QPushButton* button(const char* id, const QString& label, bool primary, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    style_button(b, primary);
    return b;
}

// The dot and the label take their colours from different fields: the dot from detail, the label
// from kind, where only "hostile" is red. The row belongs to the list passed as parent and goes
// with it.
QWidget* person_row(const lw::PersonRow& row, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName("ocr-person-row");
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setStyleSheet(QStringLiteral("#ocr-person-row { border-bottom: 1px solid #e4e5e8; }"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    auto* dot = new FilledBox(7, 7, detail_color(row.detail), 3.5, line);
    dot->setObjectName("ocr-person-dot");
    layout->addWidget(dot);
    auto* name = new FixedWidthText(qs(row.name), 1.0f, line);
    name->setObjectName("ocr-person-name");
    name->setStyleSheet(QStringLiteral("color: #171b26; font-size: 12px;"));
    // The name takes the spare width, which pushes the label to the right edge.
    layout->addWidget(name, 1);
    auto* label = text(qs(row.label), row.kind == "hostile" ? kHostileColor : kSecondaryColor, 11, line);
    label->setObjectName("ocr-person-label");
    layout->addWidget(label);
    return line;
}

}  // namespace

// Matches the colour word exactly. An empty or unknown word gives the same grey as the idle
// monitor dot.
std::uint32_t detail_color(const std::string& detail) {
    if (detail == "红色") return 0xC25656;
    if (detail == "橙色") return 0xD48938;
    if (detail == "白色") return 0xD9DEE4;
    if (detail == "蓝色") return 0x4787DA;
    if (detail == "绿色") return 0x53A75C;
    if (detail == "紫色") return 0xAD6BD3;
    return 0xA5ABB4;
}

// Works out the sizes from the window's size alone. A window of 1280 x 800 is wide: 800 - 280 =
// 520 is cut to a frame of 500, and the people list gets 500 - 255 = 245. A window of 1000 x 700
// is narrow: the frame gets 700 - 310 = 390 and the list a fixed 180. In a low wide window the
// list stops shrinking at 140.
PageLayout page_layout(double width, double height) {
    PageLayout layout;
    layout.wide = width >= 1050.0;
    layout.frame_height = std::clamp(int(height) - (layout.wide ? 280 : 310), 250, 500);
    layout.people_height = layout.wide ? std::max(layout.frame_height - 255, 140) : 180;
    return layout;
}

// Gives a picker that returns at once, since open() does not wait for the dialog. The answer
// arrives later through done: the chosen file, or none when the dialog is cancelled.
SoundPicker dialog_sound_picker() {
    return [](QWidget* parent, std::function<void(std::optional<std::string>)> done) {
        auto* dialog = new QFileDialog(parent, QStringLiteral("选择本地预警声音（MP3 / WAV / WMA）"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        // Qt's own dialog, whose texts the program's Qt translation gives in Chinese whatever
        // the desktop's language.
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setNameFilter(QStringLiteral("声音文件 (*.mp3 *.wav *.wma)"));
        // No pointer to the dialog is kept, so it has to delete itself once closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The connection has no receiver object of its own, so whatever done captures must check
        // that its target still exists. build() does this with a QPointer.
        QObject::connect(dialog, &QFileDialog::fileSelected, [done](const QString& file) {
            done(file.isEmpty() ? std::nullopt : std::optional(file.toStdString()));
        });
        QObject::connect(dialog, &QFileDialog::rejected, [done] { done(std::nullopt); });
        dialog->open();
    };
}

OcrPageView::OcrPageView(lw::OcrPage& page, SoundPicker picker, QWidget* parent)
    : QWidget(parent), page_(page), picker_(std::move(picker)) {
    setObjectName("ocr-page");
    build();
    // Connected before the first refresh, because that refresh may already start fetching a
    // picture and the resulting change must be heard. build() has to come earlier still, as
    // refresh() uses the widgets it makes.
    connect(&page_, &lw::OcrPage::changed, this, &OcrPageView::refresh);
    refresh();
}

// Makes the widgets and their connections, once per view. Texts and states that depend on the tab
// stay empty here and are filled by refresh(). The three box layouts kept as members start in the
// wide arrangement, and apply_layout() turns them.
void OcrPageView::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    // Tab bar.
    tab_bar_ = new QWidget(this);
    tab_bar_layout_ = new FlowLayout(tab_bar_, 6);
    add_ = button("ocr-add", QStringLiteral("+ 添加"), false, tab_bar_);
    delete_ = button("ocr-delete", QStringLiteral("移除当前"), false, tab_bar_);
    tab_bar_layout_->addWidget(add_);
    // rebuild_tab_bar() inserts the tab buttons at the front, so the add button follows the last
    // tab and the stretch keeps the delete button at the far end.
    tab_bar_layout_->add_stretch();
    tab_bar_layout_->addWidget(delete_);
    root->addWidget(tab_bar_);
    connect(add_, &QPushButton::clicked, &page_, &lw::OcrPage::on_add_tab);
    connect(delete_, &QPushButton::clicked, &page_, &lw::OcrPage::on_delete_tab);

    // Toolbar.
    QWidget* toolbar = panel("ocr-toolbar", this, 10);
    auto* row = new QWidget(toolbar);
    toolbar_row_ = new QBoxLayout(QBoxLayout::LeftToRight, row);
    toolbar_row_->setContentsMargins(0, 0, 0, 0);
    toolbar_row_->setSpacing(10);
    auto* left = new QWidget(row);
    auto* left_layout = new QHBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(10);
    // Only a choice from the open list switches the tab's window: a stray wheel turn or key
    // over the closed select would otherwise wipe the tab's regions and picture.
    role_select_ = new ChoiceSelect(left);
    role_select_->setObjectName("ocr-role-select");
    role_select_->setPlaceholderText(QStringLiteral("选择游戏角色"));
    role_select_->setFixedWidth(210);
    role_select_->setMaxVisibleItems(8);
    role_select_->setStyleSheet(QStringLiteral(
        "QComboBox::drop-down { border: none; width: 24px; }"
        "QComboBox::down-arrow { image: url(:/kit/icons/chevron-down.svg); width: 14px; height: 14px; }"));
    left_layout->addWidget(role_select_);
    // activated comes only from a choice by the user, unlike currentIndexChanged, so the clear()
    // and setCurrentIndex() calls in sync_role_select() do not come back here as a choice.
    connect(role_select_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_ || index < 0) return;
        page_.on_role_selected(role_select_->itemText(index).toStdString());
    });
    auto* indicator = new QWidget(left);
    auto* indicator_layout = new QHBoxLayout(indicator);
    indicator_layout->setContentsMargins(0, 0, 0, 0);
    indicator_layout->setSpacing(6);
    monitor_dot_ = new FilledBox(6, 6, 0xA5ABB4, 3, indicator);
    monitor_dot_->setObjectName("ocr-monitor-dot");
    monitor_text_ = text(QString(), kSecondaryColor, 13, indicator);
    monitor_text_->setObjectName("ocr-monitor-text");
    // As wide as its widest text, so that the system text beside it stays put while scans come and go.
    int widest = 0;
    // Tries the four combinations of monitoring and busy, since refresh() can show the text of
    // each.
    for (const bool monitoring : {false, true}) {
        for (const bool busy : {false, true}) {
            widest = std::max(widest, text_size(monitor_text_, qs(lw::monitoring_text(monitoring, busy))).width());
        }
    }
    monitor_text_->setMinimumWidth(widest);
    indicator_layout->addWidget(monitor_dot_);
    indicator_layout->addWidget(monitor_text_);
    left_layout->addWidget(indicator);
    system_text_ = text(QString(), kSystemColor, 12, left);
    system_text_->setObjectName("ocr-system-text");
    left_layout->addWidget(system_text_);
    left_layout->addStretch(1);  // packed at the start when the narrow layout gives the group a whole line
    toolbar_row_->addWidget(left);

    auto* right = new QWidget(row);
    auto* right_layout = new QHBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(8);
    right_layout->addStretch(1);
    right_layout->addWidget(text(QStringLiteral("间隔"), kSecondaryColor, 13, right));
    interval_ = new QLineEdit(right);
    interval_->setObjectName("ocr-interval");
    interval_->setFixedWidth(62);
    right_layout->addWidget(interval_);
    right_layout->addWidget(text(QStringLiteral("秒"), kSecondaryColor, 13, right));
    start_ = button("ocr-start", QString(), true, right);
    once_ = default_button("ocr-once", QStringLiteral("识别一次"), right);
    right_layout->addWidget(start_);
    right_layout->addWidget(once_);
    // This group takes the width left over, and the stretch at its start keeps its controls at the
    // right edge.
    toolbar_row_->addWidget(right, 1);
    toolbar->layout()->addWidget(row);
    status_ = text(QString(), kHostileColor, 12, toolbar);
    status_->setObjectName("ocr-status");
    status_->setWordWrap(true);
    // The line stays in the layout when there is no message, so that a message coming or
    // going with a scan's result moves nothing below it.
    reserve_line(status_, QStringLiteral("识别区域太小"));
    toolbar->layout()->addWidget(status_);
    root->addWidget(toolbar);
    // textEdited is sent for typing but not for setText(), so refresh() can write the field
    // without calling the page again. The empty argument stands for the keyword, which was not
    // edited.
    connect(interval_, &QLineEdit::textEdited, this,
            [this](const QString& t) { page_.on_tab_input_changed(page_.selected(), t.toStdString(), std::nullopt); });
    connect(start_, &QPushButton::clicked, &page_, &lw::OcrPage::on_toggle_monitoring);
    connect(once_, &QPushButton::clicked, &page_, &lw::OcrPage::on_scan_once);

    // Workspace: the canvas panel and the side column.
    auto* workspace = new QWidget(this);
    workspace->setObjectName("ocr-workspace");
    workspace_ = new QBoxLayout(QBoxLayout::LeftToRight, workspace);
    workspace_->setContentsMargins(0, 0, 0, 0);
    workspace_->setSpacing(12);
    canvas_panel_ = panel("ocr-canvas-panel", workspace);
    auto* region_row = new QWidget(canvas_panel_);
    auto* region_layout = new FlowLayout(region_row, 6);
    select_people_ = button("ocr-select-people", QStringLiteral("人员区域"), true, region_row);
    select_keyword_ = button("ocr-select-keyword", QStringLiteral("关键字区域"), false, region_row);
    capture_ = button("ocr-capture", QStringLiteral("刷新画面"), false, region_row);
    region_layout->addWidget(select_people_);
    region_layout->addWidget(select_keyword_);
    region_layout->add_stretch();
    region_layout->addWidget(capture_);
    canvas_panel_->layout()->addWidget(region_row);
    // The canvas gets its height from apply_layout(), not from this layout.
    canvas_ = new CaptureCanvas(page_, canvas_panel_);
    canvas_panel_->layout()->addWidget(canvas_);
    auto* info = new QWidget(canvas_panel_);
    auto* info_layout = new FlowLayout(info, 6);
    region_text_ = text(QString(), kSecondaryColor, 11, info);
    region_text_->setObjectName("ocr-region-text");
    zoom_text_ = text(QString(), kSecondaryColor, 11, info);
    zoom_text_->setObjectName("ocr-zoom-text");
    info_layout->addWidget(region_text_);
    info_layout->add_stretch();
    info_layout->addWidget(zoom_text_);
    canvas_panel_->layout()->addWidget(info);
    connect(select_people_, &QPushButton::clicked, &page_, &lw::OcrPage::on_pick_people_region);
    connect(select_keyword_, &QPushButton::clicked, &page_, &lw::OcrPage::on_pick_keyword_region);
    connect(capture_, &QPushButton::clicked, &page_, &lw::OcrPage::on_capture_frame);

    sidebar_ = new QWidget(workspace);
    sidebar_->setObjectName("ocr-sidebar");
    auto* side = new QVBoxLayout(sidebar_);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(12);
    auto* panels = new QWidget(sidebar_);
    side_panels_ = new QBoxLayout(QBoxLayout::TopToBottom, panels);
    side_panels_->setContentsMargins(0, 0, 0, 0);
    side_panels_->setSpacing(12);

    QWidget* keyword_panel = panel("ocr-keyword-panel", panels);
    auto* keyword_head = new QWidget(keyword_panel);
    auto* keyword_head_layout = new QHBoxLayout(keyword_head);
    keyword_head_layout->setContentsMargins(0, 0, 0, 0);
    keyword_head_layout->addWidget(text(QStringLiteral("关键字预警"), kTitleColor, 13, keyword_head, true));
    keyword_head_layout->addStretch(1);
    keyword_state_ = text(QString(), kSecondaryColor, 11, keyword_head);
    keyword_state_->setObjectName("ocr-keyword-state");
    keyword_head_layout->addWidget(keyword_state_);
    keyword_panel->layout()->addWidget(keyword_head);
    keyword_ = new QLineEdit(keyword_panel);
    keyword_->setObjectName("ocr-keyword");
    keyword_->setPlaceholderText(QStringLiteral("关键字，如 CLS"));
    keyword_panel->layout()->addWidget(keyword_);
    keyword_panel->layout()->addWidget(
        text(QStringLiteral("匹配关键字区域中的文字"), kSecondaryColor, 11, keyword_panel));
    // The mirror of the interval's connection: here the interval is the argument left empty.
    connect(keyword_, &QLineEdit::textEdited, this,
            [this](const QString& t) { page_.on_tab_input_changed(page_.selected(), std::nullopt, t.toStdString()); });

    QWidget* sound_panel = panel("ocr-sound-panel", panels);
    sound_panel->layout()->addWidget(text(QStringLiteral("预警声音"), kTitleColor, 13, sound_panel, true));
    sound_text_ = text(QString(), kSecondaryColor, 12, sound_panel);
    sound_text_->setObjectName("ocr-sound-text");
    sound_text_->setMinimumWidth(0);
    // Keeps a long file name from widening the side column. The label accepts whatever width it is
    // given, and refresh() shortens the text to fit.
    sound_text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sound_panel->layout()->addWidget(sound_text_);
    auto* sound_buttons = new QWidget(sound_panel);
    auto* sound_layout = new FlowLayout(sound_buttons, 4);
    alarm_file_ = default_button("ocr-alarm-file", QString(), sound_buttons);
    alarm_preview_ = button("ocr-alarm-preview", QStringLiteral("试听"), false, sound_buttons);
    alarm_reset_ = button("ocr-alarm-reset", QStringLiteral("恢复语音"), false, sound_buttons);
    sound_layout->addWidget(alarm_file_);
    sound_layout->addWidget(alarm_preview_);
    sound_layout->addWidget(alarm_reset_);
    sound_panel->layout()->addWidget(sound_buttons);
    connect(alarm_file_, &QPushButton::clicked, this, [this] {
        // Without a picker the button does nothing.
        if (!picker_) return;
        // The answer may come long after this click, so the page is held weakly and checked then.
        // A cancelled dialog gives no file and leaves the sound as it was.
        QPointer<lw::OcrPage> page(&page_);
        picker_(this, [page](std::optional<std::string> file) {
            if (page && file) page->on_choose_alarm_sound(*file);
        });
    });
    connect(alarm_preview_, &QPushButton::clicked, &page_, &lw::OcrPage::on_preview_alarm);
    connect(alarm_reset_, &QPushButton::clicked, &page_, &lw::OcrPage::on_reset_alarm);
    // Equal stretch gives the two panels the same share when the narrow layout puts them side by
    // side.
    side_panels_->addWidget(keyword_panel, 1);
    side_panels_->addWidget(sound_panel, 1);
    side->addWidget(panels);

    QWidget* people = panel("ocr-people-panel", sidebar_);
    auto* people_head = new QWidget(people);
    auto* people_head_layout = new QHBoxLayout(people_head);
    people_head_layout->setContentsMargins(0, 0, 0, 0);
    people_head_layout->addWidget(text(QStringLiteral("本地人员"), kTitleColor, 13, people_head, true));
    people_head_layout->addStretch(1);
    copy_people_ = button("ocr-copy-people", QStringLiteral("复制名单"), false, people_head);
    people_head_layout->addWidget(copy_people_);
    people->layout()->addWidget(people_head);
    // The counts and the last scan's time share one wrapping row: the four chips, then the
    // time in a place of its own size kept before the first scan too. Two lines hold them
    // in the side column whatever the counts (a chip that no longer fits the first line
    // goes beside the time), so that a scan's result moves nothing below them and the page
    // keeps within the window's default height.
    auto* chips = new QWidget(people);
    auto* chips_layout = new FlowLayout(chips, 6);
    // refresh() fills the chips by position, so this order must match its counts and labels:
    // visible, friendly, hostile, pending.
    for (const char* id : {"ocr-count-visible", "ocr-count-friendly", "ocr-count-hostile", "ocr-count-pending"}) {
        auto* chip = new QLabel(chips);
        chip->setObjectName(id);
        chip->setTextFormat(Qt::PlainText);
        chip->setIndent(0);  // the chip's own padding only; Qt would add half an "x" each side
        chips_layout->addWidget(chip);
        chips_.push_back(chip);
    }
    last_scan_ = text(QStringLiteral("最近识别 00:00:00"), kSecondaryColor, 11, chips);
    last_scan_->setObjectName("ocr-last-scan");
    last_scan_->setStyleSheet(last_scan_->styleSheet() + QStringLiteral(" padding: 3px 0px;"));  // a chip's height
    last_scan_->setIndent(0);
    // The order matters from here on. The sample time must still be in the label, and the sheet
    // applied, when sizeHint() is taken; clear() then empties the label while the fixed size
    // stays.
    last_scan_->ensurePolished();
    last_scan_->setFixedSize(last_scan_->sizeHint());
    last_scan_->clear();
    chips_layout->addWidget(last_scan_);
    people->layout()->addWidget(chips);
    people_scroll_ = new QScrollArea(people);
    people_scroll_->setObjectName("ocr-people-scroll");
    // Lets the list follow the width of the scroll area, so rows only ever need to scroll up and
    // down.
    people_scroll_->setWidgetResizable(true);
    people_scroll_->setFrameShape(QFrame::NoFrame);
    people_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    people->layout()->addWidget(people_scroll_);
    side->addWidget(people);
    connect(copy_people_, &QPushButton::clicked, this, [this] {
        // The text is asked from the page at the click, not gathered from the row widgets.
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(qs(page_.people_text()));
    });

    // Each column keeps its own height: the side column growing must not stretch the canvas
    // panel and move the picture down.
    workspace_->addWidget(canvas_panel_, 1, Qt::AlignTop);
    workspace_->addWidget(sidebar_, 0, Qt::AlignTop);
    root->addWidget(workspace);
    // Takes the height left over, so the sections stay packed at the top.
    root->addStretch(1);
}

void OcrPageView::showEvent(QShowEvent* event) {
    // The filter is installed on show and not in the constructor, because only then does the page
    // sit in the window it is shown in. If it has moved to another window, the old one loses the
    // filter first. When the page is itself the window, resizeEvent() is enough and no filter is
    // needed.
    QWidget::showEvent(event);
    // The layout follows the window's size, wherever the page sits in it.
    if (QWidget* top = window(); top != this && top != watched_window_) {
        if (watched_window_) watched_window_->removeEventFilter(this);
        top->installEventFilter(this);
        watched_window_ = top;
    }
    apply_layout();
}

// The size of the whole top-level window, not of the page, so the 1050 px limit in page_layout()
// also counts whatever stands beside the page.
QSize OcrPageView::viewport() const {
    const QWidget* top = window();
    return top != nullptr ? top->size() : size();
}

void OcrPageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The fixed heights set there may resize the page and lead back here. This settles, because
    // the sizes depend on the window and not on the page.
    apply_layout();
}

bool OcrPageView::eventFilter(QObject* watched, QEvent* event) {
    // Only looks at the event and passes it on. The comparison drops a resize from a window the
    // page no longer belongs to.
    if (event->type() == QEvent::Resize && watched == window()) apply_layout();
    return QWidget::eventFilter(watched, event);
}

// Qt hands the focus of a control that gets disabled or hidden to the next one in the tab
// chain, here often a text field: choosing a character disables the select while the
// picture is fetched, 识别一次 its button while the scan runs, and a key press would then
// edit the interval or the keyword. While a refresh changes the controls the page holds
// the focus itself, and return_focus() gives it back once the control can take it again.
bool OcrPageView::focusNextPrevChild(bool next) {
    // Outside a refresh this is the ordinary move by Tab and goes to the base class.
    if (refreshing_) {
        QWidget* focused = window()->focusWidget();
        // Acts only on a control inside this page. Focus that is elsewhere, or already on the
        // page, is left alone, so a second control disabled in the same refresh does not replace
        // the remembered one.
        if (focused != nullptr && focused != this && isAncestorOf(focused)) {
            focus_owner_ = focused;
            setFocus(Qt::OtherFocusReason);
            // Tells Qt that the focus has been dealt with, so it does not go on to the next
            // control.
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

// Runs at the end of each refresh and may have to wait for a later one. If the select is disabled
// during a fetch, the first refresh leaves the page with the focus, and the refresh that enables
// the select again gives it back.
void OcrPageView::return_focus() {
    if (!focus_owner_) return;
    if (window()->focusWidget() != this) {
        focus_owner_ = nullptr;  // the user has put it elsewhere meanwhile
        return;
    }
    // isVisibleTo() asks whether the control would show if the page did, so the focus can go back
    // even while the page itself is hidden.
    if (focus_owner_->isEnabled() && focus_owner_->isVisibleTo(this)) {
        focus_owner_->setFocus(Qt::OtherFocusReason);
        focus_owner_ = nullptr;
    }
}

// Safe to call repeatedly, as it sets the same values for the same window size. The side panels
// turn the opposite way from the rest: stacked in the narrow column of the wide layout, side by
// side when the column has the full width.
void OcrPageView::apply_layout() {
    const QSize view = viewport();
    const PageLayout layout = page_layout(view.width(), view.height());
    toolbar_row_->setDirection(layout.wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    workspace_->setDirection(layout.wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    side_panels_->setDirection(layout.wide ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    if (layout.wide) {
        sidebar_->setFixedWidth(254);
    } else {
        // setFixedWidth() set both limits to 254, so both must be released here or the column
        // would keep that width in the narrow layout.
        sidebar_->setMinimumWidth(0);
        sidebar_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    canvas_->setFixedHeight(layout.frame_height);
    people_scroll_->setFixedHeight(layout.people_height);
    setProperty("wide", layout.wide);
}

// Lists the characters of the running windows. The tab's own character is added at the end if its
// window is not among them, so the select can still show it: windows A and B with a tab for C give
// A, B, C and index 2.
void OcrPageView::sync_role_select() {
    const lw::Data& data = page_.data();
    const std::string character = page_.tab().title.empty() ? std::string() : lw::character_of(page_.tab().title);
    std::vector<std::string> names;
    for (const lw::WarningWindow& window : data.windows()) names.push_back(lw::character_of(window.title));
    if (!character.empty() && std::find(names.begin(), names.end(), character) == names.end()) {
        names.push_back(character);
    }
    // Stops here when nothing differs, because clear() would empty a list the user may have open.
    if (names == window_names_ && character == selected_name_) return;
    role_select_->clear();
    for (const std::string& name : names) role_select_->addItem(qs(name));
    const auto chosen = std::find(names.begin(), names.end(), character);
    // Index -1 shows the placeholder. The index is taken before names is moved from below.
    role_select_->setCurrentIndex(character.empty() || chosen == names.end() ? -1 : int(chosen - names.begin()));
    window_names_ = std::move(names);
    selected_name_ = character;
}

// Remakes the tab buttons when a key, a label or the selection has changed. The selection counts
// because the selected button has the primary look.
void OcrPageView::rebuild_tab_bar() {
    std::vector<std::uint64_t> keys;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < page_.tabs().size(); ++i) {
        keys.push_back(page_.tabs()[i].key);
        labels.push_back(lw::tab_label(page_.tabs()[i], i));
    }
    if (keys == shown_tab_keys_ && labels == shown_tab_labels_ && shown_selected_ == page_.selected()) return;
    // A tab's button that had the focus hands it to that tab's new button.
    std::optional<std::uint64_t> focused_key;
    // Only direct children are tab buttons or the two fixed ones, which are skipped. The key of a
    // focused button is noted before the button is deleted.
    for (QPushButton* old : tab_bar_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (old == add_ || old == delete_) continue;
        if (old == window()->focusWidget()) focused_key = old->property("tab-key").toULongLong();
        delete old;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Named by the tab's key and not its position, so the name stays with the tab when an
        // earlier one is removed.
        const QString id = QStringLiteral("local-source-%1").arg(keys[i]);
        auto* tab =
            button(id.toUtf8().constData(), ui::toolbox::label_text(labels[i]), i == page_.selected(), tab_bar_);
        tab->setProperty("tab-key", QVariant::fromValue<qulonglong>(keys[i]));
        tab_bar_layout_->insert_widget(int(i), tab);
        // The captured index holds because a change in the number or order of tabs changes the key
        // list, and the next refresh then makes new buttons with new indexes.
        connect(tab, &QPushButton::clicked, &page_, [this, i] { page_.on_select_tab(i); });
        if (focused_key == keys[i]) {
            tab->show();  // a hidden widget takes no focus; the layout would show it only later
            tab->setFocus(Qt::OtherFocusReason);
        }
    }
    shown_tab_keys_ = std::move(keys);
    shown_tab_labels_ = std::move(labels);
    shown_selected_ = page_.selected();
}

// Remakes the list of rows only when it would look different, which also keeps the scroll position
// through refreshes that change other things.
void OcrPageView::rebuild_people() {
    const lw::OcrTab& tab = page_.tab();
    // Busy counts only while there are no rows, as only the empty list words it differently. With
    // five rows shown, the start of a new scan leaves the pair equal and the list untouched.
    std::pair<std::vector<lw::PersonRow>, bool> shown{tab.rows, tab.rows.empty() && tab.busy};
    if (shown_people_ == shown) return;
    shown_people_ = std::move(shown);
    // Has no parent until setWidget() takes it over at the end.
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (tab.rows.empty()) {
        auto* empty =
            text(tab.busy ? QStringLiteral("正在识别…") : QStringLiteral("暂无识别结果"), kSecondaryColor, 12, list);
        empty->setObjectName("ocr-people-empty");
        empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty, 1);
    } else {
        for (const lw::PersonRow& row : tab.rows) layout->addWidget(person_row(row, list));
        // Keeps a few rows at the top instead of spreading them over the height.
        layout->addStretch(1);
    }
    people_scroll_->setWidget(list);  // deletes the previous list
    people_list_ = list;
}

// Writes the selected tab's state into the widgets. refreshing_ is set before the first control
// changes and cleared after the last, so a control that loses the focus on the way is caught by
// focusNextPrevChild().
void OcrPageView::refresh() {
    refreshing_ = true;
    sync_role_select();
    // A tab without a picture fetches one as soon as its window runs.
    {
        const lw::OcrTab& tab = page_.tab();
        // A tab that is busy or has a status message is passed over, so a fetch that left a
        // message is not started again by each refresh.
        if (!tab.frame && !tab.busy && !tab.status && page_.data().window_for(tab.title)) {
            page_.start_frame_capture(page_.selected());
        }
    }
    // Read again after the capture call, which may have changed the page; the earlier reference
    // ends with its block. The controls are asked for here for the same reason.
    const lw::OcrTab& tab = page_.tab();
    const lw::OcrPage::Controls controls = page_.controls();
    rebuild_tab_bar();
    add_->setEnabled(controls.add);
    delete_->setEnabled(controls.remove);

    role_select_->setEnabled(controls.role);
    // Relies on build() having made the dot a FilledBox.
    static_cast<FilledBox*>(monitor_dot_)->set_color(tab.monitoring ? 0x32936C : 0xA5ABB4);
    monitor_text_->setText(qs(lw::monitoring_text(tab.monitoring, tab.busy)));
    set_text_color(monitor_text_, tab.monitoring ? kRunningColor : kSecondaryColor, 13);
    // Systems are looked up by character name. A tab without a title looks up an empty name, and a
    // name that is not found gives the fallback text.
    const auto system = page_.data().systems().find(tab.title.empty() ? std::string() : lw::character_of(tab.title));
    system_text_->setText(system == page_.data().systems().end() ? QStringLiteral("未取得星系") : qs(system->second));
    // An edit leads back here while the user is still typing. Writing the same text again would
    // move the cursor to the end, so the field is set only when it differs.
    if (interval_->text().toStdString() != tab.interval_text) interval_->setText(qs(tab.interval_text));
    start_->setText(tab.monitoring ? QStringLiteral("停止监听") : QStringLiteral("开启监听"));
    start_->setEnabled(controls.start);
    once_->setEnabled(controls.once);
    status_->setText(qs(tab.status.value_or(std::string())));

    // The two buttons act as a pair: the one for the region being drawn has the primary look.
    style_button(select_people_, !tab.selecting_keyword);
    style_button(select_keyword_, tab.selecting_keyword);
    select_people_->setEnabled(controls.regions);
    select_keyword_->setEnabled(controls.regions);
    capture_->setEnabled(controls.capture);
    canvas_->refresh();
    region_text_->setText(qs(lw::region_text(tab)));
    zoom_text_->setText(qs(lw::zoom_text(tab.zoom)));

    keyword_state_->setText(tab.keyword_roi ? QStringLiteral("已框选") : QStringLiteral("未框选"));
    set_text_color(keyword_state_, tab.keyword_roi ? kKeywordColor : kSecondaryColor, 11);
    if (keyword_->text().toStdString() != tab.keyword_text) keyword_->setText(qs(tab.keyword_text));

    const std::string& sound = page_.data().settings().local_alarm_sound;
    const QString shown = qs(lw::sound_text(sound));
    // Shortened to the label's present width, but never to less than 40 px, so the start of the
    // text still shows in a very narrow label. The tooltip has the whole text.
    sound_text_->setText(
        sound_text_->fontMetrics().elidedText(shown, Qt::ElideRight, std::max(sound_text_->width(), 40)));
    sound_text_->setToolTip(ui::toolbox::plain_tooltip(shown));
    alarm_file_->setText(sound.empty() ? QStringLiteral("选择声音") : QStringLiteral("更换声音"));
    // Preview and reset make sense only for a chosen file, so they are hidden while the setting is
    // empty.
    alarm_preview_->setVisible(!sound.empty());
    alarm_reset_->setVisible(!sound.empty());

    std::size_t friendly = 0, hostile = 0, pending = 0;
    // Each comparison adds 0 or 1. Rows of kind friendly, friendly, hostile and unknown give 4
    // visible, 2 friendly, 1 hostile and 1 pending. A kind outside these four would count only as
    // visible.
    for (const lw::PersonRow& row : tab.rows) {
        friendly += row.kind == "friendly";
        hostile += row.kind == "hostile";
        pending += row.kind == "pending" || row.kind == "unknown";
    }
    // In the order of chips_. The hostile count turns red only above zero, so a zero does not look
    // like an alarm.
    const std::pair<std::size_t, std::uint32_t> counts[] = {
        {tab.rows.size(), kTitleColor},
        {friendly, kRunningColor},
        {hostile, hostile > 0 ? kHostileColor : kSecondaryColor},
        {pending, kSecondaryColor},
    };
    const QString labels[] = {QStringLiteral("可见"), QStringLiteral("友好"), QStringLiteral("敌对"),
                              QStringLiteral("待确认")};
    for (std::size_t i = 0; i < 4; ++i) {
        chips_[i]->setText(QStringLiteral("%1 %2").arg(counts[i].first).arg(labels[i]));
        chips_[i]->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: #f4f5f7; padding: 3px 7px; "
                                                "border-radius: 4px;")
                                     .arg(css_color(counts[i].second)));
    }
    // Its line is kept before the first scan too (reserved above), so that the first result
    // moves nothing.
    last_scan_->setText(tab.last_scan_at ? QStringLiteral("最近识别 ") + tab.last_scan_at->toString("HH:mm:ss")
                                         : QString());
    copy_people_->setEnabled(controls.copy);
    // Comes before apply_layout(), so the sizes are set with the new content in place.
    rebuild_people();
    apply_layout();
    refreshing_ = false;
    // Must come last, when the controls have their final enabled and visible states, because these
    // decide whether the focus can go back.
    return_focus();
}

}  // namespace tavrik::ui::local_warning
