/*
 * Builds the multibox page and keeps it in step with the toolbox. The constructor lays out the
 * controls and the card grid once; after that each Toolbox::changed signal runs refresh(), which
 * reads the state and updates the labels, boxes and cards. User input goes the other way, through
 * functions that change the toolbox, and returns as a new signal. The grid's width takes the same
 * route: GridHost reports it, the column count is stored in a deferred update, and the following
 * refresh rebuilds the grid.
 */
#include "ui/multibox/multibox_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/kit/assets.h"
#include "ui/kit/widgets.h"
#include "ui/multibox/arrange.h"
#include "ui/multibox/client_cards.h"
#include "ui/multibox/recorder.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/jobs.h"

namespace tavrik::ui::toolbox_shortcuts {

namespace ws = tools::window_shortcuts;
using toolbox::Toolbox;

namespace {

struct ArrangeButton {
    const char* icon;
    const char* tooltip;
};
// The position in this table is the action: button i is cast to ArrangeAction(i), so the rows must
// keep the order of that enum.
constexpr std::array<ArrangeButton, kArrangeActionCount> kArrangeButtons = {{
    {"icons/align-horizontal-justify-start.svg", "左对齐"},
    {"icons/align-horizontal-justify-end.svg", "右对齐"},
    {"icons/align-vertical-justify-start.svg", "上对齐"},
    {"icons/align-vertical-justify-end.svg", "下对齐"},
    {"icons/align-vertical-space-between.svg", "垂直分布"},
    {"icons/align-horizontal-space-between.svg", "水平分布"},
    {"icons/maximize-2.svg", "统一为最大小窗尺寸"},
    {"icons/minimize-2.svg", "统一为最小小窗尺寸"},
}};

// The grid's holder: tells the page its width after every layout.
class GridHost final : public QWidget {
public:
    GridHost(std::function<void(int)> measured, QWidget* parent) : QWidget(parent), measured_(std::move(measured)) {}

protected:
    // The callback runs inside the resize event, while the layout is still being worked on, so it
    // should not rebuild the grid directly.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        measured_(event->size().width());
    }

private:
    std::function<void(int)> measured_;
};

// The child widgets belong to their Qt parents, so the raw pointers below hold as long as the page
// does. Only the cards are replaced during its life.
class MultiboxPage final : public QWidget {
public:
    MultiboxPage(Toolbox& toolbox, QWidget* parent) : QWidget(parent), toolbox_(&toolbox) {
        setObjectName("tool-multibox-page");
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto* controls = new QWidget(this);
        controls->setObjectName("tool-preview-controls");
        controls->setStyleSheet(QStringLiteral("#tool-preview-controls { background: #ffffff; }"));
        auto* controls_column = new QVBoxLayout(controls);
        controls_column->setContentsMargins(0, 0, 0, 0);
        controls_column->setSpacing(0);

        auto* header = new QWidget(controls);
        header->setFixedHeight(38);
        auto* header_row = new QHBoxLayout(header);
        header_row->setContentsMargins(16, 0, 16, 0);
        header_row->setSpacing(8);
        count_ = new QLabel(header);
        count_->setObjectName("tool-client-count");
        count_->setStyleSheet(QStringLiteral("color: #787c86; font-size: 12px;"));
        header_row->addWidget(count_);
        demo_badge_ = new QLabel(QStringLiteral("演示"), header);
        demo_badge_->setObjectName("tool-demo-badge");
        demo_badge_->setStyleSheet(QStringLiteral("color: #787c86; font-size: 12px;"));
        header_row->addWidget(demo_badge_);
        header_row->addStretch(1);
        controls_column->addWidget(header);
        controls_column->addWidget(divider(controls));

        auto* shortcuts = new QWidget(controls);
        shortcuts->setObjectName("tool-shortcut-settings");
        auto* line = new QHBoxLayout(shortcuts);
        line->setContentsMargins(14, 10, 14, 10);
        line->setSpacing(10);
        line->addWidget(muted_text(QStringLiteral("循环切换"), shortcuts));
        line->addWidget(render_shortcut_recorder(toolbox, {ws::ShortcutTarget::Kind::Cycle, {}}, 154, shortcuts));
        previews_enabled_ = new QCheckBox(QStringLiteral("全部小窗"), shortcuts);
        previews_enabled_->setObjectName("tool-previews-enabled");
        line->addWidget(previews_enabled_);
        line->addWidget(render_shortcut_recorder(toolbox, {ws::ShortcutTarget::Kind::Previews, {}}, 154, shortcuts));
        preview_drag_ = new QCheckBox(QStringLiteral("允许拖动"), shortcuts);
        preview_drag_->setObjectName("tool-preview-drag");
        line->addWidget(preview_drag_);
        auto* bar = new QHBoxLayout();
        bar->setSpacing(3);
        for (int i = 0; i < kArrangeActionCount; ++i) {
            auto* button = new QToolButton(shortcuts);
            button->setObjectName(QStringLiteral("preview-arrange-%1").arg(i));
            button->setFixedSize(28, 28);
            button->setAutoRaise(true);
            button->setIcon(icon(kArrangeButtons[std::size_t(i)].icon, rgb(kTextColor)));
            button->setToolTip(QString::fromUtf8(kArrangeButtons[std::size_t(i)].tooltip));
            // The index is captured by value, as the loop variable is gone by the time of a click.
            connect(button, &QToolButton::clicked, this, [this, i] {
                if (toolbox_) arrange_previews(*toolbox_, ArrangeAction(i));
            });
            arrange_[std::size_t(i)] = button;
            bar->addWidget(button);
        }
        line->addLayout(bar);
        line->addStretch(1);
        controls_column->addWidget(shortcuts);
        controls_column->addWidget(divider(controls));
        column->addWidget(controls);

        // clicked fires for the user's action but not for setChecked, so refresh() can set both
        // boxes without writing back to the settings.
        connect(previews_enabled_, &QCheckBox::clicked, this, [this](bool on) {
            if (toolbox_) set_all_previews(*toolbox_, on);
        });
        connect(preview_drag_, &QCheckBox::clicked, this, [this](bool on) {
            if (toolbox_) set_default_drag(*toolbox_, on);
        });

        scroll_ = new QScrollArea(this);
        scroll_->setObjectName("tool-preview-scroll");
        // The content follows the viewport's width, and that width decides the column count; there
        // is no sideways scrolling.
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget(scroll_);
        auto* content_column = new QVBoxLayout(content);
        content_column->setContentsMargins(0, 0, 0, 0);
        empty_ = new QWidget(content);
        empty_->setObjectName("tool-preview-empty");
        auto* empty_line = new QVBoxLayout(empty_);
        auto* empty_text = muted_text(QStringLiteral("未发现 EVE 客户端"), empty_);
        empty_text->setFixedHeight(140);
        empty_line->addWidget(empty_text, 0, Qt::AlignCenter);
        content_column->addWidget(empty_);
        grid_host_ = new GridHost([this](int width) { update_preview_columns(width); }, content);
        grid_ = new QGridLayout(grid_host_);
        grid_->setContentsMargins(12, 12, 12, 12);
        grid_->setSpacing(12);
        content_column->addWidget(grid_host_);
        // The stretch takes the spare height, which keeps the cards at the top.
        content_column->addStretch(1);
        scroll_->setWidget(content);
        column->addWidget(scroll_, 1);

        // The first refresh comes last because it uses every widget created above. With the page
        // as context, the connection ends when the page is destroyed.
        connect(&toolbox, &Toolbox::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    static QWidget* divider(QWidget* parent) {
        auto* line = new QWidget(parent);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: #e4e5e8;"));
        return line;
    }

    // The column count for the grid's width, stored after the current layout when it changed.
    void update_preview_columns(int width) {
        if (!toolbox_) return;
        const std::uint16_t columns = grid_columns(width);
        // Stopping at an unchanged count also ends the loop of notify, refresh, layout and resize.
        if (columns == toolbox_->multibox.client_grid_columns) return;
        toolbox::defer_toolbox_update(*toolbox_, [columns](Toolbox& t) {
            t.multibox.client_grid_columns = columns;
            t.notify();
        });
    }

    // Counts the open windows of the current mode only; an entry whose window has gone is null and
    // adds nothing. The caller must have checked toolbox_.
    std::size_t open_previews() const {
        const auto& m = toolbox_->multibox;
        std::size_t n = 0;
        if (m.demo_mode) {
            for (const auto& [index, window] : m.demo_preview_windows) n += window ? 1 : 0;
        } else {
            for (const auto& [hwnd, window] : m.preview_windows) n += window ? 1 : 0;
        }
        return n;
    }

    void refresh() {
        if (!toolbox_) return;
        const auto& m = toolbox_->multibox;
        const auto keys = listed_clients(*toolbox_);
        count_->setText(QStringLiteral("客户端  %1").arg(keys.size()));
        demo_badge_->setVisible(m.demo_mode);

        // The test for an empty list is needed because all_of is true for no elements. A key
        // without an options entry counts as off, and hidden previews untick the box even if every
        // client has its preview on.
        const bool all_on =
            !m.previews_hidden && !keys.empty() && std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
                const auto found = m.window_shortcuts.options.find(key);
                return found != m.window_shortcuts.options.end() && found->second.preview;
            });
        previews_enabled_->setChecked(all_on);
        // Without clients the box shows the general default; otherwise one client with dragging
        // off is enough to untick it.
        const bool drag = keys.empty() ? m.window_shortcuts.allow_drag
                                       : std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
                                             return ws::effective_drag(m.window_shortcuts, key);
                                         });
        preview_drag_->setChecked(drag);
        // Arranging compares windows with each other, so it takes at least two.
        const bool arrangeable = open_previews() >= 2;
        for (auto* button : arrange_) button->setEnabled(arrangeable);

        // Demo mode has its own clients and does not show the empty state.
        const bool empty = !m.demo_mode && m.clients.empty();
        empty_->setVisible(empty);
        grid_host_->setVisible(!empty);
        // A stored count of 0 would divide by zero when the cards are placed.
        const std::uint16_t columns = std::max<std::uint16_t>(m.client_grid_columns, 1);
        // Cards are rebuilt only when the keys, their order, the column count or the mode differ
        // from what the grid shows. Any other change refreshes the existing cards, so they survive
        // ordinary notifications.
        if (keys != shown_keys_ || columns != shown_columns_ || m.demo_mode != shown_demo_) {
            // A card may be in the middle of an event (a drop, a drag's loop): it goes
            // once the event loop has it back.
            for (auto* card : cards_) {
                grid_->removeWidget(card);
                card->hide();
                card->deleteLater();
            }
            cards_.clear();
            for (std::size_t i = 0; i < keys.size(); ++i) {
                auto* card = new ClientCard(*toolbox_, keys[i], grid_host_);
                // Filled row by row: with 3 columns, the card at i = 4 goes to row 1, column 1.
                grid_->addWidget(card, int(i / columns), int(i % columns));
                cards_.push_back(card);
            }
            // QGridLayout does not drop columns once used. After going from 3 columns to 2, column
            // 2 is still counted and needs stretch 0, or it would keep a share of the width.
            for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
            shown_keys_ = keys;
            shown_columns_ = columns;
            shown_demo_ = m.demo_mode;
        } else {
            for (auto* card : cards_) card->refresh();
        }
    }

    // Becomes null if the toolbox is destroyed first; the handlers check it before use.
    QPointer<Toolbox> toolbox_;
    QLabel* count_ = nullptr;
    QLabel* demo_badge_ = nullptr;
    QCheckBox* previews_enabled_ = nullptr;
    QCheckBox* preview_drag_ = nullptr;
    std::array<QToolButton*, kArrangeActionCount> arrange_{};
    QScrollArea* scroll_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* grid_host_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<ClientCard*> cards_;
    // What the grid was last built from. shown_columns_ starts at 0, which cannot equal a count of
    // at least 1, so the first refresh always builds the grid.
    std::vector<std::string> shown_keys_;
    std::uint16_t shown_columns_ = 0;
    bool shown_demo_ = false;
};

}  // namespace

// A width of 675 gives 663 / 332 = 1 column and 676 gives 664 / 332 = 2. At 343 the division
// yields 0, which the clamp raises to 1; the upper bound keeps the result within 16 bits.
std::uint16_t grid_columns(int width) {
    const long columns = width < 12 ? 0 : (long(width) - 12) / 332;
    return std::uint16_t(std::clamp(columns, 1L, 65535L));
}

// The parent owns the returned page; with a null parent the caller does.
QWidget* render_multibox_page(Toolbox& toolbox, QWidget* parent) { return new MultiboxPage(toolbox, parent); }

}  // namespace tavrik::ui::toolbox_shortcuts
