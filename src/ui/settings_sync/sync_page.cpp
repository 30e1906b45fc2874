/*
 * Builds the settings-sync page once and then redraws it from SettingsSync whenever that signals
 * changed. User actions go the other way: a button or row calls an action of SettingsSync, the
 * action alters the state, and refresh() writes the resulting ticks, texts and enabled states back
 * into the widgets. Target rows are updated in place and rebuilt only when the listed characters,
 * their names or the row layout differ. create_settings_sync() wires the state to its select and
 * starts the first load, which a page built afterwards picks up in its first refresh().
 */
#include "ui/settings_sync/sync_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/kit/busy_button.h"
#include "ui/kit/widgets.h"
#include "ui/settings_sync/role_select.h"

namespace tavrik::ui::settings_sync {

namespace {

QLabel* plain(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Names and messages come from outside the page; as plain text, any markup in them is shown
    // literally.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// A label styled by the page's style sheet (rows are many: no style sheet of their own).
QLabel* styled(const QString& text, const char* role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", role);
    return label;
}

// Qt does not apply property selectors again when a dynamic property changes on a polished widget;
// taking the style off and putting it back does that.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The selectors in brackets match properties set with setProperty() further down, so renaming one
// means changing both places. The tint of a ticked row needs tickbg as well as ticked, which is
// how the option rows stay untinted.
const char* kPageStyle = R"(
#sync-page { background: #f7f8fa; }
QFrame[card="true"] { background: #ffffff; border: 1px solid #e4e5e8; border-radius: 6px; }
QFrame[section="true"] { border: none; border-bottom: 1px solid #e4e5e8; border-radius: 0px; }
QFrame[checkrow="true"] { border: none; border-radius: 3px; background: transparent; }
QFrame[checkrow="true"]:hover:enabled { background: #f7f8fa; }
QFrame[checkrow="true"][tickbg="true"][ticked="true"] { background: #ebf7f7; }
QScrollArea { border: none; background: transparent; }
QLabel[role="row-title"] { font-size: 13px; font-weight: 500; color: #171b26; }
QLabel[role="row-subtitle"] { font-size: 12px; color: #787c86; }
#sync-page QPushButton { border: 1px solid #e4e5e8; border-radius: 4px; background: #ffffff; padding: 0px 10px; }
#sync-page QPushButton:hover:enabled { background: #f7f8fa; }
#sync-page QPushButton:disabled { color: #a0a3ab; background: #f7f8fa; }
)";

}  // namespace

CheckRow::CheckRow(const QString& element_id, const QString& title, const QString& subtitle, bool ticked_background,
                   QWidget* parent)
    : QFrame(parent) {
    setObjectName(element_id);
    setProperty("checkrow", true);
    setProperty("tickbg", ticked_background);
    setProperty("ticked", false);
    // Has the row repainted when the mouse enters or leaves, for the hover rule of the style
    // sheet.
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(40);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(8);
    box_ = new QCheckBox(this);
    // Keeps the box out of the tab order and stops a click from moving the keyboard focus to it.
    box_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(box_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    title_ = styled(title, "row-title", this);
    column->addWidget(title_);
    // The second label is made only for a non-empty subtitle, which is why subtitle() tests the
    // pointer.
    if (!subtitle.isEmpty()) {
        subtitle_ = styled(subtitle, "row-subtitle", this);
        column->addWidget(subtitle_);
    }
    layout->addLayout(column, 1);
    // QCheckBox::clicked comes from the user only, whereas its toggled signal would also fire for
    // setChecked(), and each set_ticked() from refresh() would come back as a new action.
    connect(box_, &QCheckBox::clicked, this, [this](bool on) { emit toggled(on); });
}

void CheckRow::set_ticked(bool ticked) {
    // Both are compared because a click on the box flips the box at once but not the property.
    // After such a click isChecked() is true and "ticked" still false; testing the box alone would
    // return here and leave the row without its tint.
    if (box_->isChecked() == ticked && property("ticked").toBool() == ticked) return;
    box_->setChecked(ticked);
    setProperty("ticked", ticked);
    repolish(this);
}

bool CheckRow::ticked() const { return box_->isChecked(); }

QString CheckRow::title() const { return title_->text(); }

QString CheckRow::subtitle() const { return subtitle_ ? subtitle_->text() : QString(); }

// Makes the whole row clickable. The box consumes clicks on itself, so they do not arrive here a
// second time. A release outside the row is ignored, so a press can be cancelled by dragging away.
void CheckRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint())) {
        // Only asks for the opposite state; the tick follows when the page's refresh() calls
        // set_ticked().
        emit toggled(!ticked());
    }
    QFrame::mouseReleaseEvent(event);
}

// The sync object must exist: its select is read while the source card is built.
SettingsSyncPage::SettingsSyncPage(SettingsSync* sync, QWidget* parent) : QWidget(parent), sync_(sync) {
    setObjectName("sync-page");
    // A plain QWidget subclass paints its style-sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromUtf8(kPageStyle));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(16);

    // The source card.
    QFrame* source = card(this);
    auto* source_layout = new QVBoxLayout(source);
    source_layout->setContentsMargins(14, 12, 14, 12);
    source_layout->setSpacing(8);
    source_layout->addWidget(
        plain(QStringLiteral("来源角色"), QStringLiteral("font-size: 14px; font-weight: 600;"), source));
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    select_ = new RoleSelect(sync->source_select(), source);
    row->addWidget(select_, 1);
    refresh_ = new BusyButton("sync-refresh", QString(), "icons/refresh-cw.svg", source);
    refresh_->setFixedSize(30, 30);
    refresh_->setToolTip(QStringLiteral("刷新角色"));
    undo_ = new BusyButton("sync-undo", QStringLiteral("撤销"), "icons/undo-2.svg", source);
    undo_->setFixedHeight(30);
    undo_->setToolTip(QStringLiteral("撤销上次复制"));
    copy_ = new BusyButton("sync-copy", QStringLiteral("复制配置"), "icons/copy.svg", source);
    copy_->setFixedHeight(30);
    copy_->setToolTip(QStringLiteral("复制前请退出 EVE，原配置将自动备份"));
    row->addWidget(refresh_);
    row->addWidget(undo_);
    row->addWidget(copy_);
    source_layout->addLayout(row);
    load_error_ = plain(QString(), QStringLiteral("font-size: 12px; color: #787c86;"), source);
    load_error_->setObjectName("sync-load-error");
    load_error_->setWordWrap(true);
    source_layout->addWidget(load_error_);
    page->addWidget(source);

    // The scrolling area with the targets card and the options card.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("sync-page-scroll");
    // The content follows the width of the area, so with the horizontal bar off nothing is hidden
    // sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* scroll_content = new QWidget(scroll);
    scroll_content->setObjectName("sync-page-content");
    auto* column = new QVBoxLayout(scroll_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* cards = new QWidget(scroll_content);
    // In a lower window the outer area scrolls, and the two cards are not squeezed below this
    // height.
    cards->setMinimumHeight(310);
    auto* cards_row = new QHBoxLayout(cards);
    cards_row->setContentsMargins(0, 0, 0, 0);
    cards_row->setSpacing(12);

    QFrame* targets = card(cards);
    auto* targets_layout = new QVBoxLayout(targets);
    targets_layout->setContentsMargins(0, 0, 0, 0);
    targets_layout->setSpacing(0);
    QWidget* header = section_header(QStringLiteral("目标角色"), targets);
    // section_header() gives its bar a QHBoxLayout, which this cast relies on; the count and the
    // button are added behind the title.
    auto* header_row = qobject_cast<QHBoxLayout*>(header->layout());
    count_ = plain(QString(), QStringLiteral("font-size: 12px; color: #787c86;"), header);
    count_->setObjectName("sync-target-count");
    header_row->addWidget(count_);
    header_row->addStretch(1);
    all_ = new QPushButton(QStringLiteral("全选"), header);
    all_->setObjectName("sync-all");
    all_->setFixedHeight(30);
    header_row->addWidget(all_);
    targets_layout->addWidget(header);
    auto* target_scroll = new QScrollArea(targets);
    target_scroll->setObjectName("sync-target-scroll");
    target_scroll->setWidgetResizable(true);
    target_list_ = new QWidget(target_scroll);
    target_layout_ = new QVBoxLayout(target_list_);
    target_layout_->setContentsMargins(2, 2, 2, 2);
    target_layout_->setSpacing(6);
    empty_ = plain(QString(), QStringLiteral("font-size: 12px; color: #787c86; padding: 0px 12px;"), target_list_);
    empty_->setObjectName("sync-target-empty");
    empty_->setAlignment(Qt::AlignCenter);
    // empty_ has to stay the first item of this layout: show_target_rows() inserts its rows from
    // index 1 on, ahead of the note and the stretch.
    target_layout_->addWidget(empty_);
    empty_note_ = plain(QString(), QStringLiteral("font-size: 12px; color: #787c86; padding: 0px 12px;"), target_list_);
    empty_note_->setObjectName("sync-target-empty-note");
    empty_note_->setAlignment(Qt::AlignCenter);
    empty_note_->setWordWrap(true);
    empty_note_->hide();
    target_layout_->addWidget(empty_note_);
    // Takes up the spare height, so a few rows stay at the top.
    target_layout_->addStretch(1);
    target_scroll->setWidget(target_list_);
    targets_layout->addWidget(target_scroll, 1);
    cards_row->addWidget(targets, 1);

    QFrame* options = card(cards);
    // The options keep this width and the targets card, added with stretch 1, takes the rest.
    options->setFixedWidth(224);
    auto* options_layout = new QVBoxLayout(options);
    options_layout->setContentsMargins(0, 0, 0, 0);
    options_layout->setSpacing(0);
    options_layout->addWidget(section_header(QStringLiteral("同步项目"), options));
    auto* option_list = new QVBoxLayout();
    option_list->setContentsMargins(2, 2, 2, 2);
    option_list->setSpacing(6);
    for (std::size_t i = 0; i < SYNC_OPTIONS.size(); ++i) {
        auto* option = new CheckRow(QStringLiteral("sync-option-row-%1").arg(i),
                                    QString::fromUtf8(SYNC_OPTIONS[i].label), QString(), false, options);
        // The row's index is also the index in SYNC_OPTIONS and in the options of SettingsSync, so
        // the three must keep one order.
        connect(option, &CheckRow::toggled, this, [this, i](bool on) {
            if (sync_) sync_->set_sync_option(i, on);
        });
        option_rows_[i] = option;
        option_list->addWidget(option);
    }
    option_list->addStretch(1);
    options_layout->addLayout(option_list, 1);
    cards_row->addWidget(options);
    column->addWidget(cards, 1);
    scroll->setWidget(scroll_content);
    page->addWidget(scroll, 1);

    connect(refresh_, &QPushButton::clicked, this, [this] {
        if (sync_) sync_->refresh_characters();
    });
    connect(undo_, &QPushButton::clicked, this, [this] {
        if (sync_) sync_->start_undo();
    });
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (sync_) sync_->start_copy();
    });
    connect(all_, &QPushButton::clicked, this, [this] {
        if (sync_) sync_->toggle_all_targets();
    });
    connect(sync, &SettingsSync::changed, this, &SettingsSyncPage::refresh);
    // Comes after every widget is made, since refresh() touches them all, and shows a state
    // reached before the page existed, such as a load already running.
    refresh();
}

QFrame* SettingsSyncPage::card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("card", true);
    return frame;
}

QWidget* SettingsSyncPage::section_header(const QString& title, QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setProperty("section", true);
    bar->setFixedHeight(44);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    row->addWidget(plain(title, QStringLiteral("font-size: 14px; font-weight: 600; border: none;"), bar), 0,
                   Qt::AlignVCenter);
    return bar;
}

// Brings the select's entries and choice in line with the loaded characters. It runs on every
// refresh but replaces the entries only when they differ, because set_items() always signals and
// would make an open list fill itself again.
void SettingsSyncPage::keep_select_in_step() {
    RoleSelectState* select = sync_->source_select();
    if (!select) return;
    std::vector<std::string> keys;
    std::vector<RoleOption> items;
    for (const auto& c : sync_->characters()) {
        keys.push_back(c.key);
        items.push_back({qstr(c.key), qstr(c.display_name), qstr(c.server_folder) + " · " + qstr(c.settings_folder)});
    }
    const QString source = qstr(sync_->source());
    // A name that arrives later (the first names request failed) replaces the id shown.
    const auto same_entry = [](const RoleOption& a, const RoleOption& b) {
        return a.value == b.value && a.title == b.title && a.subtitle == b.subtitle;
    };
    // Equal keys are not enough: the title or subtitle of a character can change while its key
    // stays.
    if (keys == sync_->source_keys() && std::ranges::equal(items, select->items(), same_entry)) {
        // The source can move without the user, for instance when a load no longer lists it.
        // set_selected() raises no confirm event, so this does not return to SettingsSync as a
        // choice.
        if (select->selected() != source) select->set_selected(source);
        return;
    }
    sync_->set_source_keys(keys);
    select->set_items(std::move(items));
    select->set_selected(source);
}

// Shows either a message or one row per candidate. target_rows_ and row_keys_ run in parallel: the
// row at index i belongs to the key at index i, so they are cleared and refilled together.
void SettingsSyncPage::show_target_rows() {
    const auto candidates = sync_->candidates();
    const bool busy = sync_->in_flight().has_value();
    if (candidates.empty()) {
        for (auto* row : target_rows_) delete row;
        target_rows_.clear();
        // Without this, the same characters returning later would match the old keys and get no
        // rows.
        row_keys_.clear();
        const bool loading = sync_->in_flight() == SyncOperation::Loading;
        const bool none_found = !loading && sync_->characters().empty();
        // The order of the cases matters. Loading wins over the rest; after it, a list holding
        // just the source character reads as no other character, and only an empty list as nothing
        // found.
        empty_->setText(loading                        ? QStringLiteral("正在读取角色配置…")
                        : !sync_->characters().empty() ? QStringLiteral("暂无其他角色")
                                                       : QStringLiteral("未找到角色配置"));
        empty_->show();
        // The note is computed by a service function, so it is asked for only when it will be
        // shown.
        const QString note = none_found ? sync_->search_note() : QString();
        empty_note_->setText(note);
        empty_note_->setVisible(!note.isEmpty());
        return;
    }
    empty_->hide();
    empty_note_->hide();
    std::vector<std::string> keys;
    for (const auto* c : candidates) keys.push_back(c->key);
    // The server and settings folders help only when they tell characters apart; if all share
    // them, the rows have one line.
    const bool two_line = !sync_->same_folders();
    // Looks for a changed name only under equal keys, as other keys force a rebuild anyway. A row
    // first titled with its id is rebuilt this way once the name is known.
    const bool renamed = keys == row_keys_ && !std::ranges::equal(target_rows_, candidates, [](auto* row, auto* c) {
                             return row->title() == qstr(c->display_name);
                         });
    // Ticking a row changes none of these, so the rows survive ordinary clicks. When they are
    // replaced, it happens in the deferred changed signal and not inside a row's own toggled
    // signal.
    if (keys != row_keys_ || two_line != rows_two_line_ || renamed) {
        for (auto* row : target_rows_) delete row;
        target_rows_.clear();
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const auto* c = candidates[i];
            const QString second = two_line ? qstr(c->server_folder) + " · " + qstr(c->settings_folder) : QString();
            auto* row = new CheckRow(QStringLiteral("sync-target-row-%1").arg(i), qstr(c->display_name), second, true,
                                     target_list_);
            // The key is copied because c points into the character list, which the next load
            // replaces.
            connect(row, &CheckRow::toggled, this, [this, key = c->key](bool on) {
                if (sync_) sync_->set_target_selected(key, on);
            });
            // Row 0 goes to layout index 1, row 1 to index 2, and so on, behind empty_ at index 0.
            target_layout_->insertWidget(static_cast<int>(i) + 1, row);
            target_rows_.push_back(row);
        }
        row_keys_ = std::move(keys);
        rows_two_line_ = two_line;
    }
    for (std::size_t i = 0; i < target_rows_.size(); ++i) {
        target_rows_[i]->set_ticked(sync_->targets().contains(row_keys_[i]));
        // Rows cannot be ticked during an operation, so the page keeps showing the selection the
        // job was started with.
        target_rows_[i]->setEnabled(!busy);
    }
}

// The one place where state becomes display; it can run at any time and any number of times. A
// running operation disables the controls that start another or change the selection, and marks
// the button it came from as busy.
void SettingsSyncPage::refresh() {
    if (!sync_) return;
    keep_select_in_step();
    const auto& in_flight = sync_->in_flight();
    const bool busy = in_flight.has_value();
    const auto candidates = sync_->candidates();

    // Disabling the select also closes its list if that is open.
    select_->setEnabled(!busy && !sync_->characters().empty());
    refresh_->setEnabled(!busy);
    refresh_->set_busy(in_flight == SyncOperation::Loading);
    undo_->setEnabled(!busy && sync_->last_copy().has_value());
    undo_->set_busy(in_flight == SyncOperation::Undoing);
    // can_copy() does not consider a running operation, so busy is tested as well.
    copy_->setEnabled(!busy && sync_->can_copy());
    copy_->set_busy(in_flight == SyncOperation::Copying);
    load_error_->setVisible(sync_->load_error().has_value());
    load_error_->setText(sync_->load_error().value_or(QString()));

    const std::size_t targets = sync_->targets().size();
    count_->setVisible(targets > 0);
    // Two targets among five candidates read "2 / 5"; with none chosen the label is hidden.
    count_->setText(QStringLiteral("%1 / %2").arg(targets).arg(candidates.size()));
    all_->setEnabled(!busy && !candidates.empty());
    // The source is not among the targets, so equal counts mean that every candidate is chosen and
    // the next click clears them. The second size test keeps 0 of 0 from counting as all.
    all_->setText(!candidates.empty() && targets == candidates.size() ? QStringLiteral("清空")
                                                                      : QStringLiteral("全选"));

    show_target_rows();
    for (std::size_t i = 0; i < option_rows_.size(); ++i) {
        option_rows_[i]->set_ticked(sync_->options()[i]);
        option_rows_[i]->setEnabled(!busy);
    }
}

// The select is made first because the constructor takes it, and is parented once the sync object
// exists. The confirm signal is connected before the load starts. With a null parent the caller
// has to delete the returned object.
SettingsSync* create_settings_sync(reference_dialog::DialogState* dialog, SyncServices services, QObject* parent) {
    auto* select = new RoleSelectState();
    auto* sync = new SettingsSync(select, dialog, std::move(services), parent);
    select->setParent(sync);  // the select lives as long as its view
    QObject::connect(select, &RoleSelectState::confirmed, sync, &SettingsSync::on_sync_source_selected);
    sync->refresh_characters();
    return sync;
}

}  // namespace tavrik::ui::settings_sync
