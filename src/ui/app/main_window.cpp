/*
 * Builds the main window as two screens on one stacked layout: the frame with sidebar and pages,
 * and a screen that replaces it while an update is required. Navigation, the sidebar toggle and
 * the settings tabs change page_, sidebar_collapsed_ or settings_tab_ and then call refresh(),
 * which brings the widgets in line with those fields. The tool pages are views on one Toolbox held
 * by AppState, so take_toolbox() must come before build_frame(). open_tools_window() creates and
 * registers the window; closing it later hides or destroys it, depending on hide_on_close_.
 */
#include "ui/app/main_window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <optional>

#include "core/log.h"
#include "core/version.h"
#include "ui/app/about.h"
#include "ui/app/app.h"
#include "ui/app/toolbox_settings.h"
#include "ui/kit/app_state.h"
#include "ui/kit/assets.h"
#include "ui/kit/resize_edges.h"
#include "ui/kit/spring.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/toolbox/services.h"
#include "ui/toolbox/tool_page.h"
#include "ui/toolbox/toolbox.h"
#include "ui/updates/updater.h"

namespace tavrik::ui {

namespace {

// Screen readers find the sidebar's page list as a navigation group, "工具导航". Qt has no
// landmark role, so the list is offered as a grouping of its buttons.
QAccessibleInterface* navigation_accessible(const QString& class_name, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Qt offers this factory other objects too; returning nullptr leaves them their usual
    // accessible interface. Only the object name tells the page list from other plain widgets.
    if (class_name != QLatin1String("QWidget") || widget == nullptr ||
        widget->objectName() != QLatin1String("tools-navigation")) {
        return nullptr;
    }
    return new QAccessibleWidget(widget, QAccessible::Grouping, QStringLiteral("工具导航"));
}

// The page's number ends the name, and refresh() reads it back from there, so the two must agree
// on the format.
QString page_id(const char* name, ToolPage page) { return QString("%1-%2").arg(name).arg(static_cast<int>(page)); }

// The window's own title bar: drags the frameless window and holds its buttons.
class TitleBar final : public QWidget {
public:
    explicit TitleBar(QWidget* parent) : QWidget(parent) {
        setObjectName("tools-title-bar");
        setFixedHeight(kTitleBarHeight);
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(12, 0, 4, 0);
        layout_->setSpacing(10);
        content_ = new QHBoxLayout();
        content_->setSpacing(10);
        // The stretch gives the content all spare width and keeps the window buttons at the right
        // end.
        layout_->addLayout(content_, 1);
        // An empty glyph marks the button that shows a text character in place of an icon.
        for (const auto& [id, glyph] : {std::pair{"title-minimize", ""},
                                        {"title-maximize", "icons/maximize-2.svg"},
                                        {"title-close", "icons/x.svg"}}) {
            auto* button = new QPushButton(this);
            if (*glyph == '\0') {
                button->setText("—");
            } else {
                button->setIcon(icon(glyph, QColor(0x454851)));
                button->setIconSize(QSize(14, 14));
            }
            button->setObjectName(id);
            button->setProperty("ghost", true);
            button->setFixedSize(32, 28);
            // A click on a window button leaves the keyboard focus where it was in the page.
            button->setFocusPolicy(Qt::NoFocus);
            layout_->addWidget(button);
            const QString name = id;
            connect(button, &QPushButton::clicked, this, [this, name] {
                QWidget* top = window();
                if (name == "title-minimize") top->showMinimized();
                if (name == "title-maximize") top->isMaximized() ? top->showNormal() : top->showMaximized();
                // close() goes through closeEvent(), so this button may merely hide the window.
                if (name == "title-close") top->close();
            });
        }
    }
    QHBoxLayout* content() const { return content_; }

protected:
    // The native window exists once the bar is shown. Installing the same filter again on a later
    // show does not double it, so each press is counted once.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Every press in the window passes the window first, also those a button takes.
        if (QWindow* handle = window()->windowHandle()) handle->installEventFilter(this);
    }
    // A double click counts only when both its presses came to the bar itself: the first
    // of two quick clicks on the sidebar toggle, which then slides away, went to the
    // button, and the second lands on the bar.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The two flags move on with each left press. A press on the toggle followed by one on
            // the bar leaves earlier_press_here_ false and press_here_ true, and the double click
            // is then ignored.
            earlier_press_here_ = press_here_;
            press_here_ = lands_here(static_cast<QMouseEvent*>(event)->position().toPoint());
        }
        return QWidget::eventFilter(watched, event);
    }
    // The window manager takes the move over only once the pointer has left the press's
    // place: a move begun on the press itself holds the pointer until the release, and the
    // window manager then keeps the clicks of a double click from the window.
    void mousePressEvent(QMouseEvent* event) override {
        // Global coordinates keep the distance right whatever widget or window position the event
        // is relative to.
        if (event->button() == Qt::LeftButton) press_ = event->globalPosition().toPoint();
        QWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // The distance is the sum of both axes: 3 px across and 4 px down count as 7.
        if (press_ && (event->buttons() & Qt::LeftButton) &&
            (event->globalPosition().toPoint() - *press_).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared first, so one press starts at most one move; once the window manager has
            // taken over, the release may not arrive here.
            press_.reset();
            if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
        }
        QWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) press_.reset();
        QWidget::mouseReleaseEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // A slight movement while the second press is held must not start dragging the window
            // that has just changed size.
            press_.reset();
            if (earlier_press_here_ && press_here_) {
                QWidget* top = window();
                top->isMaximized() ? top->showNormal() : top->showMaximized();
            }
        }
        QWidget::mouseDoubleClickEvent(event);
    }

private:
    // Whether a press at that place of the window goes to the bar: on the bar or on a
    // child of it that is no button (the page title).
    bool lands_here(QPoint in_window) const {
        // The frame and the update screen each have a bar in the same window; the hidden one must
        // not claim a press.
        if (!isVisible()) return false;
        // Climbs from the innermost widget at that point. A button in the bar is met before the
        // bar itself and ends the search with false, while the title label passes it on upwards.
        for (QWidget* at = window()->childAt(in_window); at != nullptr; at = at->parentWidget()) {
            if (at == this) return true;
            if (qobject_cast<QAbstractButton*>(at) != nullptr) return false;
        }
        return false;
    }

    QHBoxLayout* layout_;
    QHBoxLayout* content_;
    std::optional<QPoint> press_;  // where the left button went down, until a move or the release
    // Whether the window's latest left press, and the one before it, went to the bar.
    bool press_here_ = false;
    bool earlier_press_here_ = false;
};

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Text from outside, such as release notes, appears as written, even if it looks like markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* logo_label(int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    // The image is made in device pixels and marked with the ratio afterwards: size 34 at ratio
    // 1.5 allows 51 x 51 pixels, shown as 34 x 34. Without a parent the ratio is taken as 1.
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pixmap = QPixmap::fromImage(app_logo().scaled(
        static_cast<int>(size * ratio), static_cast<int>(size * ratio), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    return label;
}

}  // namespace

// The order here is that of the buttons from top to bottom. It is independent of the order in the
// page stack, since refresh() finds a page by its "page" property.
const std::array<NavItem, 5> kMainNavigation = {{
    {ToolPage::LocalWarning, "本地预警", "icons/bell-ring.svg"},
    {ToolPage::ChannelIntel, "频道预警", "icons/radio-tower.svg"},
    {ToolPage::Multibox, "多开视窗", "icons/monitor.svg"},
    {ToolPage::ChatTranslation, "聊天翻译", "icons/languages.svg"},
    {ToolPage::SettingsSync, "配置同步", "icons/folder-sync.svg"},
}};
const std::array<NavItem, 2> kBottomNavigation = {{
    {ToolPage::Settings, "设置", "icons/settings.svg"},
    {ToolPage::About, "关于", "icons/info.svg"},
}};

const char* page_label(ToolPage page) {
    // These texts become the title above the page, while the sidebar takes its own from the tables
    // above, so a renamed page needs both changed. With no default case, a compiler can warn about
    // a page left out.
    switch (page) {
        case ToolPage::LocalWarning:
            return "本地预警";
        case ToolPage::Multibox:
            return "多开视窗";
        case ToolPage::ChatTranslation:
            return "聊天翻译";
        case ToolPage::SettingsSync:
            return "配置同步";
        case ToolPage::Settings:
            return "设置";
        case ToolPage::About:
            return "关于";
        case ToolPage::ChannelIntel:
            return "频道预警";
    }
    return "";
}

const char* page_icon(ToolPage page) {
    for (const auto& item : kMainNavigation) {
        if (item.page == page) return item.icon;
    }
    for (const auto& item : kBottomNavigation) {
        if (item.page == page) return item.icon;
    }
    return "";
}

ToolsWindow::ToolsWindow(QWidget* parent) : QWidget(parent) {
    setObjectName("tools-window-root");
    setWindowTitle(kProductName);
    setWindowFlag(Qt::FramelessWindowHint);
    // An accepted close destroys the window, while hide() leaves it alive for
    // restore_main_window().
    setAttribute(Qt::WA_DeleteOnClose);
    ResizeEdges::install(this);  // no system frame: the edges resize through the window manager
    fit_minimum_to_screen();
    resize(kDefaultWindowSize);
    // build_frame() dereferences toolbox_ for the settings page and the tool views, so the Toolbox
    // has to be there first.
    take_toolbox();
    root_ = new QStackedLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    frame_ = build_frame();
    update_screen_ = build_update_screen();
    root_->addWidget(frame_);
    root_->addWidget(update_screen_);
    // Toasts stay clear of the title bar and the line under it.
    toast_host_of(this)->set_top_inset(kTitleBarHeight + 1);
    watch_updater();
    // start_app() opens the window before it creates the updater, so the call above may find none;
    // this signal catches the one that comes later.
    connect(&AppState::instance(), &AppState::updater_changed, this, [this] {
        watch_updater();
        refresh();
    });
    refresh();
}

ToolsWindow::~ToolsWindow() = default;

void ToolsWindow::fit_minimum_to_screen() {
    const QScreen* shown_on = screen();
    // boundedTo() takes the smaller value of each dimension, so on a small screen the minimum
    // shrinks to the free area and the window can still fit. Without a known screen the plain
    // minimum applies.
    setMinimumSize(shown_on != nullptr ? kMinimumWindowSize.boundedTo(shown_on->availableGeometry().size())
                                       : kMinimumWindowSize);
}

void ToolsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The minimum follows the screen the window is on, and that screen's free area.
    QWindow* handle = windowHandle();
    // Later shows with the same native window return here, which keeps the connections below from
    // piling up. A newly created native window is watched afresh.
    if (handle == nullptr || watched_handle_ == handle) return;
    watched_handle_ = handle;
    auto watch_screen = [this](QScreen* screen) {
        // Only the current screen counts: without this, a change on a screen the window has left
        // would still call fit_minimum_to_screen().
        disconnect(screen_watch_);
        if (screen != nullptr) {
            screen_watch_ =
                connect(screen, &QScreen::availableGeometryChanged, this, &ToolsWindow::fit_minimum_to_screen);
        }
        fit_minimum_to_screen();
    };
    connect(handle, &QWindow::screenChanged, this, watch_screen);
    // screenChanged reports only later moves, so the screen the window starts on is taken here.
    watch_screen(handle->screen());
}

toolbox::Toolbox* ToolsWindow::toolbox() const { return toolbox_; }

void ToolsWindow::take_toolbox() {
    auto& state = AppState::instance();
    toolbox::Toolbox* shown = state.toolbox();
    // The Toolbox belongs to AppState and outlives a window that is destroyed on close. The first
    // window builds it, and a later one finds it here and takes it over.
    if (shown == nullptr) {
        auto built = toolbox::Toolbox::create(this, toolbox::make_toolbox_services());
        // The plain pointer is taken before the ownership moves to AppState on the next line.
        shown = built.get();
        state.set_toolbox(std::move(built));
        // Once per run: the preview layouts are saved at quit.
        state.add_quit_hook([] {
            // Looked up when the hook runs, not captured. The hooks run before AppState::reset()
            // releases the Toolbox, so it can still save.
            if (auto* t = AppState::instance().toolbox()) t->seams().save_preview_layouts(*t);
        });
    } else {
        // The Toolbox's toasts follow the window that shows it now.
        shown->window = this;
    }
    toolbox_ = shown;
    toolbox::sync_toolbox_page(*shown, ToolPage::LocalWarning, toolbox::PageSync::Open);
    connect(shown, &toolbox::Toolbox::open_channel_settings, this, &ToolsWindow::open_channel_intel_settings);
}

QWidget* ToolsWindow::build_frame() {
    auto* frame = new QWidget(this);
    frame->setObjectName("tools-window");
    frame->setStyleSheet("#tools-window { background: #ffffff; color: #171b26; }");
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(build_sidebar());

    auto* column = new QWidget(frame);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(0);

    auto* bar_box = new QWidget(column);
    bar_box->setObjectName("tools-title-box");
    bar_box->setAttribute(Qt::WA_StyledBackground);
    bar_box->setStyleSheet("#tools-title-box { border-bottom: 1px solid #e4e5e8; }");
    auto* bar_box_layout = new QVBoxLayout(bar_box);
    // The 1 px below the bar leaves room for the line under it; the toast inset of kTitleBarHeight
    // + 1 counts the same pixel.
    bar_box_layout->setContentsMargins(0, 0, 0, 1);
    auto* bar = new TitleBar(bar_box);
    bar_box_layout->addWidget(bar);
    toggle_ = new QPushButton(bar);
    toggle_->setObjectName("toggle-sidebar");
    toggle_->setProperty("ghost", true);
    toggle_->setFixedSize(28, 28);
    toggle_->setIconSize(QSize(16, 16));
    connect(toggle_, &QPushButton::clicked, this, &ToolsWindow::toggle_sidebar);
    bar->content()->addWidget(toggle_);
    // Left empty here, since refresh() writes the page's name into it. A label ignores mouse
    // presses, so they reach the bar and the window can be dragged by its title too.
    title_ = plain_label({}, bar);
    title_->setObjectName("tools-page-title");
    QFont title_font = title_->font();
    title_font.setWeight(QFont::DemiBold);
    title_->setFont(title_font);
    bar->content()->addWidget(title_, 1);
    column_layout->addWidget(bar_box);
    column_layout->addWidget(build_page_host(), 1);
    row->addWidget(column, 1);
    return frame;
}

QWidget* ToolsWindow::build_sidebar() {
    sidebar_ = new QWidget(this);
    sidebar_->setObjectName("tools-sidebar");
    sidebar_->setAttribute(Qt::WA_StyledBackground);
    sidebar_->setStyleSheet("#tools-sidebar { background: #f8f9fa; border-right: 1px solid #e4e5e8; }");
    sidebar_->setFixedWidth(kSidebarExpandedWidth);
    auto* layout = new QVBoxLayout(sidebar_);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(0);

    brand_row_ = new QWidget(sidebar_);
    brand_row_->setObjectName("tools-brand");
    brand_row_->setFixedHeight(54);
    auto* brand = new QHBoxLayout(brand_row_);
    brand->setContentsMargins(10, 0, 0, 0);
    brand->setSpacing(9);
    brand->addWidget(logo_label(22, brand_row_));
    brand_name_ = plain_label(kProductName, brand_row_);
    brand_name_->setObjectName("tools-brand-name");
    QFont brand_font = brand_name_->font();
    brand_font.setWeight(QFont::DemiBold);
    brand_name_->setFont(brand_font);
    brand->addWidget(brand_name_, 1);
    layout->addWidget(brand_row_);

    auto* navigation = new QWidget(sidebar_);
    navigation->setObjectName("tools-navigation");
    navigation->setAccessibleName("工具导航");
    // The factory is installed for the whole process, so the static runs this once even when a
    // second window builds its sidebar.
    static const bool navigation_role = [] {
        QAccessible::installFactory(navigation_accessible);
        return true;
    }();
    (void)navigation_role;
    auto* nav_layout = new QVBoxLayout(navigation);
    nav_layout->setContentsMargins(0, 0, 0, 0);
    nav_layout->setSpacing(4);
    // The layout moves each button from sidebar_ to this list; refresh() still finds them because
    // findChildren() searches all levels.
    for (const auto& item : kMainNavigation) nav_layout->addWidget(build_nav_button(item));
    layout->addWidget(navigation);
    layout->addStretch(1);

    auto* bottom = new QWidget(sidebar_);
    bottom->setObjectName("tools-navigation-bottom");
    bottom->setAttribute(Qt::WA_StyledBackground);
    bottom->setStyleSheet("#tools-navigation-bottom { border-top: 1px solid #e4e5e8; }");
    auto* bottom_layout = new QVBoxLayout(bottom);
    bottom_layout->setContentsMargins(0, 8, 0, 12);
    bottom_layout->setSpacing(4);
    for (const auto& item : kBottomNavigation) bottom_layout->addWidget(build_nav_button(item));
    layout->addWidget(bottom);

    sidebar_animation_ = std::make_unique<SpringAnimation>(Spring(625.0, 50.0, 1.0, 0.001), [this](double width) {
        // Adding 0.5 before the cut rounds to the nearest pixel: 59.6 becomes 60 and 59.4 becomes
        // 59. The width is fixed at every step, so the page column takes up the rest as the
        // sidebar slides.
        sidebar_->setFixedWidth(static_cast<int>(width + 0.5));
    });
    // Matches the fixed width set above, so the first toggle starts from the width on the screen.
    sidebar_animation_->jump_to(kSidebarExpandedWidth);
    return sidebar_;
}

QWidget* ToolsWindow::build_nav_button(const NavItem& item) {
    auto* button = new QPushButton(sidebar_);
    button->setObjectName(page_id("tool-nav", item.page));
    // Qt flips the check mark on each click, so clicking the active page would clear it;
    // refresh(), reached through navigate_tool_page(), sets it right again.
    button->setCheckable(true);
    button->setFixedHeight(34);
    // The button can be reached with the Tab key but does not take the focus when clicked.
    button->setFocusPolicy(Qt::TabFocus);
    // The text is kept as a property so that refresh() can offer it as a tooltip while the label
    // is hidden.
    button->setProperty("nav_label", QString(item.label));
    auto* inner = new QHBoxLayout(button);
    inner->setContentsMargins(10, 0, 0, 0);
    inner->setSpacing(10);
    auto* icon = new QLabel(button);
    icon->setObjectName(page_id("tool-nav-icon", item.page));
    icon->setFixedSize(16, 16);
    // The icon and label lie on top of the button; without this they could keep clicks and
    // hovering from it.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    // refresh() redraws the icon from this path whenever its colour may have changed.
    icon->setProperty("icon_path", QString(item.icon));
    inner->addWidget(icon);
    auto* label = plain_label(item.label, button);
    label->setObjectName(page_id("tool-nav-label", item.page));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(label, 1);
    const ToolPage page = item.page;
    connect(button, &QPushButton::clicked, this, [this, page] { navigate_tool_page(page); });
    return button;
}

QWidget* ToolsWindow::build_page_host() {
    pages_ = new QStackedWidget(this);
    pages_->setObjectName("tools-page-host");
    // The about page is missing on purpose: navigate_tool_page() creates it on arrival and deletes
    // it on leaving. Each tool page gets its own ToolboxView on the one shared Toolbox.
    for (ToolPage page : {ToolPage::LocalWarning, ToolPage::Multibox, ToolPage::ChatTranslation, ToolPage::SettingsSync,
                          ToolPage::Settings, ToolPage::ChannelIntel}) {
        QWidget* host = nullptr;
        if (page == ToolPage::Settings) {
            settings_page_ = new toolbox_settings::SettingsPage(
                *toolbox_, [this](int index) { select_settings_tab(index); }, pages_);
            host = settings_page_;
        } else if (page == ToolPage::LocalWarning || page == ToolPage::ChannelIntel) {
            // These pages grow with their content; the host scrolls them, each keeping its
            // own position.
            auto* scroll = new QScrollArea();
            scroll->setFrameShape(QFrame::NoFrame);
            // The view follows the width of the scroll area, and only content taller than the page
            // has to scroll.
            scroll->setWidgetResizable(true);
            scroll->setWidget(new toolbox::ToolboxView(*toolbox_, scroll));
            host = scroll;
            host->setObjectName(page_id("tool-page", page));
        } else {
            // These pages scroll inside themselves.
            host = new QWidget();
            auto* layout = new QVBoxLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new toolbox::ToolboxView(*toolbox_, host));
            host->setObjectName(page_id("tool-page", page));
        }
        // refresh() picks the page to show by this property, not by its position in the stack.
        host->setProperty("page", static_cast<int>(page));
        pages_->addWidget(host);
    }
    return pages_;
}

QWidget* ToolsWindow::build_update_screen() {
    auto* screen = new QWidget(this);
    screen->setObjectName("required-update-screen");
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar_box = new QWidget(screen);
    auto* bar_layout = new QVBoxLayout(bar_box);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    // The window has no system frame and the normal bar is hidden behind this screen, so without a
    // bar here it could be neither moved nor closed by mouse.
    bar_layout->addWidget(new TitleBar(bar_box));
    layout->addWidget(bar_box);

    auto* centre = new QWidget(screen);
    auto* centre_layout = new QVBoxLayout(centre);
    centre_layout->setAlignment(Qt::AlignCenter);
    auto* card = new QWidget(centre);
    card->setFixedWidth(480);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(0, 0, 0, 0);
    card_layout->setSpacing(20);
    update_card_ = card;

    auto* notes_scroll = new QScrollArea(card);
    notes_scroll->setObjectName("required-update-notes");
    notes_scroll->setFrameShape(QFrame::NoFrame);
    notes_scroll->setWidgetResizable(true);
    // Long release notes scroll inside this height instead of pushing the install button off the
    // card.
    notes_scroll->setMaximumHeight(280);
    notes_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    update_notes_ = new QWidget();
    new QVBoxLayout(update_notes_);
    notes_scroll->setWidget(update_notes_);
    card_layout->addWidget(notes_scroll);

    auto* install = new QPushButton("安装并退出", card);
    install->setObjectName("required-install");
    install->setProperty("primary", true);
    install->setFixedHeight(36);
    // The button only asks to quit. The installation itself is started by the quit hook that
    // start_app() adds when automatic updates are available.
    connect(install, &QPushButton::clicked, this, [] { request_quit(); });
    card_layout->addWidget(install);
    centre_layout->addWidget(card);
    layout->addWidget(centre, 1);
    return screen;
}

void ToolsWindow::refresh_update_screen() {
    const auto* updater = AppState::instance().updater();
    if (updater == nullptr || !updater->required_update) return;
    const auto& required = *updater->required_update;
    // The row is rebuilt on each refresh, as the version may have changed; deleting a widget also
    // takes it out of its layout.
    delete update_row_;
    update_row_ = setting_row(
        logo_label(34, update_card_), QString("需要更新") + kProductName,
        QString("v%1  →  v%2   ·   安装后可继续使用").arg(kProgramVersion, QString::fromStdString(required.version)),
        update_card_);
    update_row_->setObjectName("required-update-row");
    // Position 0 keeps the row above the notes and the button, which build_update_screen() added
    // before it.
    static_cast<QVBoxLayout*>(update_card_->layout())->insertWidget(0, update_row_);
    auto* layout = static_cast<QVBoxLayout*>(update_notes_->layout());
    // takeAt() gives up the item but not its widget, so both are deleted. The stretch at the end
    // has no widget, and deleting its null pointer does nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int index = 0;
    for (const auto& release : updater::newer_releases(required)) {
        auto* block = new QWidget(update_notes_);
        block->setObjectName(QString("required-update-release-%1").arg(index++));
        auto* block_layout = new QVBoxLayout(block);
        block_layout->setContentsMargins(0, 0, 0, 12);
        block_layout->setSpacing(6);
        auto* heading = plain_label(QString::fromStdString("v" + release.version.to_string()), block);
        QFont font = heading->font();
        font.setWeight(QFont::DemiBold);
        heading->setFont(font);
        block_layout->addWidget(heading);
        for (const auto& change : release.changes) {
            auto* line = plain_label(QString::fromStdString(change), block);
            line->setWordWrap(true);
            line->setStyleSheet("color: #454851;");
            block_layout->addWidget(line);
        }
        layout->addWidget(block);
    }
    // Keeps the blocks at the top when they do not fill the scroll area.
    layout->addStretch(1);
}

void ToolsWindow::watch_updater() {
    if (auto* updater = AppState::instance().updater()) {
        // This runs again on every updater_changed; the unique connection prevents a second
        // refresh per change for an updater already watched. A new updater is connected here, and
        // the old one's connection ends with it.
        connect(updater, &updater::Updater::changed, this, &ToolsWindow::refresh, Qt::UniqueConnection);
    }
}

int ToolsWindow::sidebar_width() const { return sidebar_->width(); }

bool ToolsWindow::showing_update_screen() const { return root_->currentWidget() == update_screen_; }

void ToolsWindow::refresh() {
    const auto* updater = AppState::instance().updater();
    // A required update comes before everything else. The return leaves the normal frame
    // untouched, and the first refresh after the requirement is gone brings it up to date.
    if (updater != nullptr && updater->required_update) {
        refresh_update_screen();
        root_->setCurrentWidget(update_screen_);
        return;
    }
    root_->setCurrentWidget(frame_);

    const bool collapsed = sidebar_collapsed_;
    brand_name_->setVisible(!collapsed);
    // With the name hidden, the left margin goes too, so that the logo can sit in the middle of
    // the narrow sidebar.
    brand_row_->layout()->setContentsMargins(collapsed ? 0 : 10, 0, 0, 0);
    brand_row_->layout()->setAlignment(collapsed ? Qt::AlignHCenter : Qt::Alignment());
    for (auto* button : sidebar_->findChildren<QPushButton*>()) {
        const QString name = button->objectName();
        // Leaves out buttons in the sidebar that are not for navigation, whose names carry no page
        // number to read.
        if (!name.startsWith("tool-nav-")) continue;
        // The number is what follows the prefix, so "tool-nav-3" gives 3.
        const auto page = static_cast<ToolPage>(name.mid(QString("tool-nav-").size()).toInt());
        const bool active = page == page_;
        const QString text_colour = active ? "#226565" : "#454851";
        button->setChecked(active);
        // The tooltip stands in for the label only while that is hidden.
        button->setToolTip(collapsed ? button->property("nav_label").toString() : QString());
        button->setStyleSheet(QString("QPushButton { background: #f8f9fa; border: none; border-radius: 6px; }"
                                      "QPushButton:hover { background: #eff1f3; }"
                                      "QPushButton:pressed, QPushButton:checked { background: #e5f3f3; }"
                                      "QLabel { color: %1; }")
                                  .arg(text_colour));
        button->layout()->setContentsMargins(collapsed ? 0 : 10, 0, 0, 0);
        button->layout()->setAlignment(collapsed ? Qt::AlignHCenter : Qt::Alignment());
        if (auto* icon = button->findChild<QLabel*>(page_id("tool-nav-icon", page))) {
            // A pixmap does not follow the style sheet, so the icon is drawn anew in the label's
            // colour and for the window's pixel ratio.
            icon->setPixmap(icon_pixmap(icon->property("icon_path").toString().toStdString(), 16, QColor(text_colour),
                                        devicePixelRatioF()));
        }
        if (auto* label = button->findChild<QLabel*>(page_id("tool-nav-label", page))) {
            label->setVisible(!collapsed);
            QFont font = label->font();
            font.setPixelSize(13);
            font.setWeight(active ? QFont::DemiBold : QFont::Normal);
            label->setFont(font);
        }
    }
    toggle_->setIcon(icon(collapsed ? "icons/panel-left-open.svg" : "icons/panel-left-close.svg", QColor("#171b26")));
    toggle_->setToolTip(collapsed ? "展开侧边栏" : "收起侧边栏");
    title_->setText(page_label(page_));
    // Set even while another page is on show, so the settings page already has the right tab when
    // it is opened.
    settings_page_->set_tab(settings_tab_);

    // The about page carries no "page" property, so the search below would not find it.
    if (page_ == ToolPage::About) {
        if (about_ != nullptr && pages_->indexOf(about_) < 0) pages_->addWidget(about_);
        if (about_ != nullptr) pages_->setCurrentWidget(about_);
        return;
    }
    for (int i = 0; i < pages_->count(); ++i) {
        QWidget* host = pages_->widget(i);
        // The validity check matters because a missing property converts to 0, which could be
        // mistaken for a page number.
        if (host->property("page").isValid() && host->property("page").toInt() == static_cast<int>(page_)) {
            pages_->setCurrentWidget(host);
        }
    }
}

void ToolsWindow::navigate_tool_page(ToolPage page) {
    // Clicking the page already shown keeps an existing about page and its current tip, but still
    // syncs the Toolbox and refreshes.
    if (page != page_) {
        // Deleting the about page on leaving also ends its tip timer and animation, so nothing
        // runs unseen; the next visit starts again at the first tip.
        if (about_ != nullptr) {
            pages_->removeWidget(about_);
            delete about_;
        }
        if (page == ToolPage::About) {
            about_ = new about::About(pages_);
            about_->setObjectName("tool-about-page");
            connect(about_, &about::About::open_release_history, this, [this] { updater::open_release_history(this); });
            pages_->addWidget(about_);
        }
    }
    // Stored before refresh(), which reads it to choose the page, the title and the checked
    // button.
    page_ = page;
    if (toolbox_) toolbox::sync_toolbox_page(*toolbox_, page, toolbox::PageSync::Navigate);
    refresh();
}

void ToolsWindow::toggle_sidebar() {
    sidebar_collapsed_ = !sidebar_collapsed_;
    // Only the width slides. The refresh() below hides or shows the labels at once, so while
    // collapsing they are gone before the sidebar has narrowed.
    sidebar_animation_->animate_to(sidebar_collapsed_ ? kSidebarCollapsedWidth : kSidebarExpandedWidth);
    refresh();
}

void ToolsWindow::select_settings_tab(int index) {
    static constexpr SettingsTab kTabs[] = {SettingsTab::SoftwareUpdate, SettingsTab::ChatTranslation,
                                            SettingsTab::ChannelIntel};
    // The index comes from the settings page and picks from the table above; anything outside 0 to
    // 2 leaves the tab as it was.
    if (index < 0 || index > 2) return;
    settings_tab_ = kTabs[index];
    refresh();
}

void ToolsWindow::open_channel_intel_settings() {
    // Page and tab are set together, so a single refresh opens the right tab at once. The Toolbox
    // is told with PageSync::Settings, not with the Navigate that a click in the sidebar sends.
    page_ = ToolPage::Settings;
    settings_tab_ = SettingsTab::ChannelIntel;
    if (toolbox_) toolbox::sync_toolbox_page(*toolbox_, ToolPage::Settings, toolbox::PageSync::Settings);
    refresh();
}

bool ToolsWindow::main_window_should_close() {
    // While the application quits the window may really close. Otherwise the answer is no, and the
    // window has already been hidden by the time the caller gets it.
    if (AppState::instance().quitting()) return true;
    hide_main_window();
    return false;
}

void ToolsWindow::hide_main_window() { hide(); }

void ToolsWindow::restore_main_window() {
    // show() alone would leave a minimized window minimized, so that case needs showNormal().
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void ToolsWindow::closeEvent(QCloseEvent* event) {
    // The order of the test matters, because main_window_should_close() hides the window as it
    // answers; it is asked only when closing is meant to hide. An accepted close destroys the
    // window through WA_DeleteOnClose.
    if (hide_on_close_ && !main_window_should_close()) {
        event->ignore();
        return;
    }
    event->accept();
}

ToolsWindow* open_tools_window(bool visible) {
    auto* window = new ToolsWindow();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = kDefaultWindowSize.boundedTo(area.size());
        window->resize(size);
        // Half the spare room goes on each side: a window 1200 px wide in a free area of 1920 px
        // starts 360 px from its left edge. Adding topLeft() accounts for panels at the top or
        // left and for the screen's own position.
        window->move(area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2));
    }
    auto& state = AppState::instance();
    state.set_main_window(window);
    // The tray has to be in AppState by now, as in start_app(), which builds it first. Without a
    // tray, a hidden window could not be brought back from there, so closing is left as it is.
    if (state.tray() != nullptr) window->configure_main_window_close();
    // A health run passes false: the window is built in full but does not appear.
    if (visible) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    return window;
}

void show_tools_window() {
    // The cast gives nullptr when no main window is registered. The new window opened below then
    // takes over the Toolbox that AppState still holds.
    auto* window = qobject_cast<ToolsWindow*>(AppState::instance().main_window());
    if (window != nullptr) {
        window->restore_main_window();
        return;
    }
    log::warn(kAppLogTarget, "main window no longer exists", {{"error", "window not found"}});
    open_tools_window(true);
}

}  // namespace tavrik::ui
