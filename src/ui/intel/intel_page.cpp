#include "ui/intel/intel_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>

#include "ui/intel/intel_poll.h"
#include "ui/intel/overlay.h"
#include "ui/kit/assets.h"
#include "ui/kit/widgets.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/menus.h"
#include "ui/toolbox/outside_text.h"

namespace tavrik::ui::toolbox::intel {

namespace {

QString hex(std::uint32_t color) { return QString("#%1").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')); }

// "03:04:05" of the message's time (game time, UTC).
QString time_of_day(const tools::logs::LogTime& time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::hh_mm_ss hms{time - day};
    return QString("%1:%2:%3")
        .arg(hms.hours().count(), 2, 10, QLatin1Char('0'))
        .arg(hms.minutes().count(), 2, 10, QLatin1Char('0'))
        .arg(hms.seconds().count(), 2, 10, QLatin1Char('0'));
}

QWidget* cell(const QString& text, float share, std::uint32_t color, QWidget* parent) {
    QWidget* widget = fixed_width_text(text, share, parent);
    QFont f = widget->font();
    f.setPixelSize(12);
    widget->setFont(f);
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, rgb(color));
    widget->setPalette(p);
    return widget;
}

// The alert table of one tab.
QWidget* render_alert_table(Toolbox& toolbox, const std::vector<IntelAlert>& alerts, const QString& title, bool current,
                            QWidget* parent) {
    auto* table = new QWidget(parent);
    table->setObjectName("tool-alert-list");
    table->setAttribute(Qt::WA_StyledBackground);
    table->setStyleSheet(QStringLiteral("#tool-alert-list { background: #ffffff; border-bottom: 1px solid %1; }")
                             .arg(hex(kDividerColor)));
    auto* column = new QVBoxLayout(table);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(table);
    header->setObjectName("tool-alert-header");
    header->setFixedHeight(38);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#tool-alert-header { background: #ffffff; border-bottom: 1px solid %1; }")
                              .arg(hex(kDividerColor)));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 0, 16, 0);
    header_row->setSpacing(8);
    auto* title_label = new QLabel(title, header);
    title_label->setStyleSheet(QStringLiteral("font-weight: 500; color: #171b26;"));
    header_row->addWidget(title_label);
    const QString count = QStringLiteral("%1 条").arg(alerts.size());
    if (current) {
        QWidget* count_label = muted_text(count, header);
        count_label->setObjectName("tool-alert-count");
        header_row->addWidget(count_label);
        header_row->addStretch(1);
        QPushButton* clear_all = ghost_button("tool-intel-clear-all", QStringLiteral("清除全部"), header);
        clear_all->setFixedHeight(26);
        clear_all->setStyleSheet(clear_all->styleSheet() + QStringLiteral("QPushButton { padding: 0px 10px; }"));
        clear_all->setEnabled(!alerts.empty());
        QPointer<Toolbox> weak(&toolbox);
        QObject::connect(clear_all, &QPushButton::clicked, header, [weak] {
            if (weak) clear_intel_alerts(*weak, std::nullopt);
        });
        header_row->addWidget(clear_all);
    } else {
        header_row->addStretch(1);
        auto* count_label = new QLabel(count, header);
        count_label->setObjectName("tool-alert-count");
        count_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #787c86;"));
        header_row->addWidget(count_label);
    }
    column->addWidget(header);

    auto* heads = new QWidget(table);
    heads->setObjectName("tool-alert-columns");
    heads->setFixedHeight(30);
    heads->setAttribute(Qt::WA_StyledBackground);
    heads->setStyleSheet(QStringLiteral("#tool-alert-columns { background: #f7f8fa; border-bottom: 1px solid %1; }")
                             .arg(hex(kDividerColor)));
    auto* heads_row = new QHBoxLayout(heads);
    heads_row->setContentsMargins(0, 0, 0, 0);
    heads_row->setSpacing(0);
    const float content_share = current ? 0.37f : 0.44f;
    for (const auto& [text, share] :
         std::initializer_list<std::pair<QString, float>>{{QStringLiteral("时间 / UTC"), 0.15f},
                                                          {QStringLiteral("星系"), 0.16f},
                                                          {QStringLiteral("跳数"), 0.08f},
                                                          {QStringLiteral("报告人"), 0.17f},
                                                          {QStringLiteral("情报内容"), content_share}}) {
        heads_row->addWidget(cell(text, share, kMutedTextColor, heads));
    }
    heads_row->addStretch(1);
    column->addWidget(heads);

    if (alerts.empty()) {
        auto* empty = new QLabel(QStringLiteral("暂无预警"), table);
        empty->setObjectName("tool-alert-empty");
        empty->setFixedHeight(140);
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("font-size: 12px; color: #787c86;"));
        column->addWidget(empty);
        column->addStretch(1);
        return table;
    }

    auto* scroll = new QScrollArea(table);
    scroll->setObjectName("tool-alert-scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(scroll);
    auto* rows_layout = new QVBoxLayout(rows);
    rows_layout->setContentsMargins(0, 0, 0, 0);
    rows_layout->setSpacing(0);
    QPointer<Toolbox> weak(&toolbox);
    for (std::size_t r = 0; r < alerts.size(); ++r) {
        const IntelAlert& alert = alerts[r];
        auto* row = new QWidget(rows);
        const QString name = QStringLiteral("tool-alert-row-%1").arg(r);
        row->setObjectName(name);
        row->setMinimumHeight(34);
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QStringLiteral("#%1 { border-bottom: 1px solid %2; }").arg(name, hex(kDividerColor)));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        line->addWidget(cell(time_of_day(alert.message.time), 0.15f, kMutedTextColor, row));
        line->addWidget(cell(QString::fromStdString(alert.system), 0.16f, kAlertSystemColor, row));
        line->addWidget(
            cell(alert.jumps ? QString::number(*alert.jumps) : QStringLiteral("—"), 0.08f, kTextColor, row));
        line->addWidget(cell(QString::fromStdString(alert.message.sender), 0.17f, kTextColor, row));
        auto* content = new QLabel(QString::fromStdString(alert.message.text), row);
        content->setTextFormat(Qt::PlainText);
        content->setWordWrap(true);
        content->setObjectName("tool-alert-text");
        content->setStyleSheet(QStringLiteral("padding: 8px 12px; color: #171b26;"));
        content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(content, static_cast<int>(content_share * 100));
        if (current) {
            QPushButton* clear = clear_alert_button(QStringLiteral("tool-intel-clear-%1").arg(r), row);
            const std::string key = alert.message.id;
            QObject::connect(clear, &QPushButton::clicked, row, [weak, key] {
                if (weak) clear_intel_alerts(*weak, key);
            });
            line->addWidget(clear, 7, Qt::AlignCenter);
        }
        rows_layout->addWidget(row);
    }
    rows_layout->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
    return table;
}

}  // namespace

std::set<std::string> intel_characters(const Toolbox& toolbox) {
    std::set<std::string> characters;
    for (const auto& m : toolbox.chat.chat_messages) {
        if (!m.listener.empty()) characters.insert(m.listener);
    }
    for (const auto& [character, system] : toolbox.intel.local_systems) {
        if (!character.empty()) characters.insert(character);
    }
    return characters;
}

std::set<std::string> intel_channels(const Toolbox& toolbox) {
    const std::string character = input_text(toolbox, InputName::Character);
    std::set<std::string> channels;
    for (const auto& m : toolbox.chat.chat_messages) {
        if (m.listener == character) channels.insert(m.channel);
    }
    return channels;
}

ChannelIntelPage::ChannelIntelPage(Toolbox& toolbox, QWidget* parent) : QWidget(parent), toolbox_(&toolbox) {
    setObjectName("tool-intel-page");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName("tool-intel-toolbar");
    toolbar->setFixedHeight(38);
    toolbar->setAttribute(Qt::WA_StyledBackground);
    toolbar->setStyleSheet(QStringLiteral("#tool-intel-toolbar { background: #ffffff; border-bottom: 1px solid %1; }")
                               .arg(hex(kDividerColor)));
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(16, 0, 16, 0);
    bar->setSpacing(8);
    const QString labels[2] = {QStringLiteral("当前预警"), QStringLiteral("预警记录")};
    for (std::size_t i = 0; i < 2; ++i) {
        tabs_[i] = ghost_button(QStringLiteral("tool-alert-tab-%1").arg(i), labels[i], toolbar);
        tabs_[i]->setFixedHeight(38);
        indicators_[i] = new FilledBox(0, 2, kAccentColor, 0, tabs_[i]);
        indicators_[i]->setObjectName("tab-indicator");
        connect(tabs_[i], &QPushButton::clicked, this, [this, i] {
            if (toolbox_) select_alert_tab(*toolbox_, i);
        });
        bar->addWidget(tabs_[i]);
    }
    character_ = make_dropdown(InputName::Character);
    channel_ = make_dropdown(InputName::Channel);
    bar->addWidget(character_);
    bar->addWidget(channel_);
    bar->addStretch(1);
    status_ = static_cast<QLabel*>(muted_text(QString(), toolbar));
    status_->setObjectName("tool-monitor-status");
    bar->addWidget(status_);
    monitor_ = new QPushButton(toolbar);
    monitor_->setObjectName("tool-monitor");
    monitor_->setFixedHeight(26);
    monitor_->setCursor(Qt::PointingHandCursor);
    connect(monitor_, &QPushButton::clicked, this, [this] {
        if (toolbox_) toggle_monitoring(*toolbox_);
    });
    bar->addWidget(monitor_);
    overlay_ = ghost_button("tool-intel-overlay", QStringLiteral("置顶小窗"), toolbar);
    overlay_->setFixedHeight(26);
    overlay_->setIcon(icon("icons/external-link.svg", rgb(kTextColor)));
    overlay_->setStyleSheet(
        QStringLiteral(
            "QPushButton { border: 1px solid %1; border-radius: 3px; padding: 0px 10px; background: transparent; }"
            "QPushButton:hover { background: #eff1f3; }")
            .arg(hex(kDividerColor)));
    connect(overlay_, &QPushButton::clicked, this, [this] {
        if (toolbox_) open_intel_overlay(*toolbox_);
    });
    bar->addWidget(overlay_);
    layout_->addWidget(toolbar);

    connect(&toolbox, &Toolbox::changed, this, &ChannelIntelPage::refresh);
    connect(&toolbox.input(InputName::Character), &TextInput::text_changed, this, &ChannelIntelPage::refresh);
    connect(&toolbox.input(InputName::Channel), &TextInput::text_changed, this, &ChannelIntelPage::refresh);
    refresh();
}

QPushButton* ChannelIntelPage::make_dropdown(InputName name) {
    auto* button = new QPushButton(this);
    button->setObjectName(QStringLiteral("tool-intel-%1").arg(input_name(name)));
    button->setFixedHeight(26);
    button->setMaximumWidth(132);
    button->setStyleSheet(
        QStringLiteral("QPushButton { padding: 0px 12px; border: 1px solid %1; border-radius: 3px; text-align: left; }")
            .arg(hex(kDividerColor)));
    connect(button, &QPushButton::clicked, this, [this, button, name] {
        if (!toolbox_) return;
        QMenu menu(button);
        menu.setObjectName(QStringLiteral("dropdown-menu:") + button->objectName());
        const auto options = name == InputName::Character ? intel_characters(*toolbox_) : intel_channels(*toolbox_);
        intel_option_menu(menu, name, input_text(*toolbox_, name), options, toolbox_);
        menu.exec(button->mapToGlobal(QPoint(0, button->height())));
    });
    return button;
}

void ChannelIntelPage::refresh_dropdown(QPushButton* button, InputName name, const QString& label,
                                        const std::set<std::string>& options) {
    const QString text = toolbox_->input(name).text();
    const QString shown = text.isEmpty() ? QStringLiteral("选择") + label : text;
    button->setText(label_text(button->fontMetrics().elidedText(shown, Qt::ElideRight, 132 - 26)));
    const bool no_logs = name == InputName::Character && options.empty();
    button->setToolTip(no_logs ? QString::fromUtf8(kNoChatLogsHint) : plain_tooltip(shown));
    const auto& intel = toolbox_->intel;
    button->setEnabled(!intel.channel_monitor && !intel.poll_in_flight && !options.empty());
}

void ChannelIntelPage::refresh() {
    if (!toolbox_) return;
    const Toolbox& t = *toolbox_;
    const auto& intel = t.intel;
    for (std::size_t i = 0; i < 2; ++i) {
        const bool active = intel.alert_tab == i;
        tabs_[i]->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; padding: 0px 6px; color: %1; }")
                .arg(hex(active ? kTextColor : kMutedTextColor)));
        indicators_[i]->setVisible(active);
        indicators_[i]->setGeometry(0, tabs_[i]->height() - 2, tabs_[i]->width(), 2);
    }
    refresh_dropdown(character_, InputName::Character, QStringLiteral("角色"), intel_characters(t));
    refresh_dropdown(channel_, InputName::Channel, QStringLiteral("频道"), intel_channels(t));
    const bool listening = intel.channel_monitor.has_value();
    status_->setText(listening ? QStringLiteral("监听中") : QStringLiteral("未启动"));
    monitor_->setText(listening ? QStringLiteral("停止监听") : QStringLiteral("开始监听"));
    monitor_->setProperty("primary", !listening);
    monitor_->setStyleSheet(
        listening
            ? QStringLiteral(
                  "QPushButton { padding: 0px 10px; border-radius: 3px; border: 1px solid %1; background: #ffffff; }")
                  .arg(hex(kDividerColor))
            : QStringLiteral("QPushButton { padding: 0px 10px; border-radius: 3px; border: none; background: #46aaad; "
                             "color: #ffffff; }"
                             "QPushButton:disabled { background: #a3d4d6; }"));
    monitor_->setEnabled(!intel.poll_in_flight);
    refresh_table();
}

void ChannelIntelPage::refresh_table() {
    if (table_) {
        table_->hide();
        table_->setParent(nullptr);
        table_->deleteLater();
        table_ = nullptr;
    }
    Toolbox& t = *toolbox_;
    const auto& intel = t.intel;
    if (intel.alert_tab == 0) {
        table_ = render_alert_table(t, intel.intel_alerts, QStringLiteral("当前预警"), true, this);
    } else if (intel.alert_tab == 1) {
        table_ = render_alert_table(t, intel.alert_history, QStringLiteral("预警记录"), false, this);
    }
    if (table_) layout_->addWidget(table_, 1);
}

QWidget* render_channel_intel_page(Toolbox& toolbox, QWidget* parent) { return new ChannelIntelPage(toolbox, parent); }

void select_alert_tab(Toolbox& toolbox, std::size_t tab) {
    toolbox.intel.alert_tab = tab;
    toolbox.notify();
}

void open_intel_overlay(Toolbox& toolbox) {
    IntelState& intel = toolbox.intel;
    if (intel.overlay_window) {
        const WindowHandle open = *intel.overlay_window;
        intel.overlay_window.reset();
        if (activate_window(open)) {
            intel.overlay_window = open;
            return;
        }  // gone ("window not found"): a new one below
    }
    QPointer<Toolbox> weak(&toolbox);
    intel_overlay::OverlayActions actions{[weak](const std::string& key) {
                                              if (weak) clear_intel_alerts(*weak, key);
                                          },
                                          [weak] {
                                              if (weak) clear_intel_alerts(*weak, std::nullopt);
                                          }};
    auto opened = intel_overlay::open_overlay_window(intel.intel_alerts, std::move(actions));
    if (!opened) {
        report_toolbox_error(toolbox, opened.error().context("无法打开预警小窗"));
        return;
    }
    intel_overlay::IntelOverlay* overlay = *opened;
    QObject::connect(&toolbox, &Toolbox::changed, overlay, [overlay, weak] {
        if (weak) overlay->sync_alerts(weak->intel.intel_alerts);
    });
    intel.overlay_window = WindowHandle(overlay);
}

}  // namespace tavrik::ui::toolbox::intel
