/*
 * Builds a settings panel that keeps no setting of its own. A click goes to a toolbox handler, and
 * refresh() reads the controls' states back from the toolbox whenever it reports a change, or when
 * the character or origin text changes. The constructor makes the widgets, then connects them, and
 * calls refresh() last because that method uses nearly all of them.
 */
#include "ui/intel/settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/widgets.h"
#include "ui/toolbox/log_panel.h"
#include "ui/toolbox/settings_actions.h"
#include "ui/toolbox/switch_button.h"

namespace tavrik::ui::toolbox_settings {

using toolbox::InputName;

namespace {

// Folds only the letters A to Z, byte by byte: "Abc" equals "aBC", while the bytes of non-ASCII
// letters must match exactly. This keeps the result independent of the locale.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> local_system_of(const tools::logs::LocalSystems& systems, std::string_view character) {
    // The exact spelling wins, so two names that differ only by case are still told apart. The
    // scan below runs only without an exact match and takes the first fitting entry in the
    // container's order.
    if (const auto exact = systems.find(std::string(character)); exact != systems.end()) return exact->second;
    for (const auto& [name, system] : systems) {
        if (ascii_equal_ignoring_case(name, character)) return system;
    }
    return std::nullopt;
}

ChannelIntelSettings::ChannelIntelSettings(toolbox::Toolbox& toolbox, QWidget* parent)
    : QWidget(parent), toolbox_(&toolbox) {
    setObjectName("tool-channel-config");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(6);
    column->addWidget(toolbox::render_log_panel(toolbox, this));

    QWidget* location = form_label(QStringLiteral("跟随本地日志"), this);
    location->setObjectName("intel-location");
    follow_ = new toolbox::SwitchButton("tool-intel-follow-position", location);
    follow_->setToolTip(QStringLiteral("跟随本地日志"));
    row_layout(location)->addWidget(follow_, 0, Qt::AlignVCenter);
    origin_label_ = muted_text(QStringLiteral("当前星系"), location);
    row_layout(location)->addWidget(origin_label_, 0, Qt::AlignVCenter);
    origin_box_ = new QWidget(location);
    origin_box_->setFixedWidth(168);
    auto* box_layout = new QHBoxLayout(origin_box_);
    box_layout->setContentsMargins(0, 0, 0, 0);
    origin_input_ = new QLineEdit(origin_box_);
    origin_input_->setObjectName("tool-input-origin");
    origin_input_->setFixedHeight(32);
    toolbox::bind_line_edit(toolbox.input(InputName::Origin), *origin_input_);
    box_layout->addWidget(origin_input_);
    row_layout(location)->addWidget(origin_box_, 0, Qt::AlignVCenter);
    // The cast is unchecked, so it holds only as long as muted_text() really makes a QLabel.
    system_text_ = static_cast<QLabel*>(muted_text({}, location));
    system_text_->setObjectName("intel-current-system");
    row_layout(location)->addWidget(system_text_, 0, Qt::AlignVCenter);
    row_layout(location)->addStretch(1);
    column->addWidget(location);

    QWidget* sound = form_label(QStringLiteral("语音播报"), this);
    sound->setObjectName("intel-sound");
    sound_ = new toolbox::SwitchButton("tool-alert-sound", sound);
    sound_->setToolTip(QStringLiteral("语音播报"));
    row_layout(sound)->addWidget(sound_, 0, Qt::AlignVCenter);
    row_layout(sound)->addStretch(1);
    column->addWidget(sound);

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    QPushButton* save = primary_button("tool-save-alerts", QStringLiteral("保存设置"), this);
    footer->addWidget(save);
    column->addLayout(footer);
    column->addStretch(1);

    // A click asks for the opposite state; the Toolbox decides what is shown.
    connect(follow_, &QAbstractButton::clicked, this, [this](bool checked) {
        // The pointer turns null when the toolbox is destroyed, so a click on a panel that
        // outlives it does nothing.
        if (toolbox_) toolbox::on_follow_position_switch(*toolbox_, checked);
    });
    connect(sound_, &QAbstractButton::clicked, this, [this](bool checked) {
        if (toolbox_) toolbox::on_alert_sound_switch(*toolbox_, checked);
    });
    connect(save, &QPushButton::clicked, this, [this] {
        if (toolbox_) toolbox::on_save_alerts_click(*toolbox_);
    });
    connect(&toolbox, &toolbox::Toolbox::changed, this, &ChannelIntelSettings::refresh);
    // The character name is the lookup key for the followed system, so editing it can change the
    // system shown even if no setting changed.
    connect(&toolbox.input(InputName::Character), &toolbox::TextInput::text_changed, this,
            &ChannelIntelSettings::refresh);
    // The origin text needs its own connection too: in manual mode the read-only label repeats it
    // while the controls are locked.
    connect(&toolbox.input(InputName::Origin), &toolbox::TextInput::text_changed, this, &ChannelIntelSettings::refresh);
    refresh();
}

// Can be called at any time, repeatedly. setChecked() does not emit clicked, so updating the
// switches here cannot call the toolbox handlers again.
void ChannelIntelSettings::refresh() {
    if (!toolbox_) return;
    const auto& intel = toolbox_->intel;
    // A running monitor or a poll still in flight locks the position source. The voice switch
    // stays usable meanwhile.
    const bool locked = intel.channel_monitor.has_value() || intel.poll_in_flight;
    // The switch shows the inverse of the stored flag: manual position true means following is
    // off.
    follow_->setChecked(!intel.manual_alert_position);
    follow_->setEnabled(!locked);
    sound_->setChecked(intel.voice_alerts);

    // The editor and the plain label exclude each other. Manual without a monitor or poll shows
    // the editor; manual with a monitor running shows the origin text as a label; following shows
    // the label with the logged system.
    const bool editable = intel.manual_alert_position && !locked;
    origin_label_->setVisible(editable);
    origin_box_->setVisible(editable);
    system_text_->setVisible(!editable);
    if (intel.manual_alert_position) {
        system_text_->setText(toolbox_->input(InputName::Origin).text());
    } else {
        const auto system =
            local_system_of(intel.local_systems, toolbox_->input(InputName::Character).text().toStdString());
        // No entry for the character, which includes a name not yet typed in unless the logs hold
        // an empty one, shows the waiting text.
        system_text_->setText(system ? QString::fromStdString(*system) : QStringLiteral("等待本地日志"));
    }
}

QWidget* render_channel_intel_settings(toolbox::Toolbox& toolbox, QWidget* parent) {
    return new ChannelIntelSettings(toolbox, parent);
}

}  // namespace tavrik::ui::toolbox_settings
