#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "tools/logs/chat_message.h"
#include "ui/toolbox/toolbox.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

// The channel-intel settings the Toolbox draws on the settings page's "频道预警" tab:
// the chat-log folder row, where the current solar system comes from, spoken alerts,
// and the save button.
namespace tavrik::ui::toolbox_settings {

// The system a character's Local log last named; names compared ASCII case-insensitively.
std::optional<std::string> local_system_of(const tools::logs::LocalSystems& systems, std::string_view character);

class ChannelIntelSettings final : public QWidget {
    Q_OBJECT
public:
    ChannelIntelSettings(toolbox::Toolbox& toolbox, QWidget* parent);
    void refresh();

private:
    QPointer<toolbox::Toolbox> toolbox_;
    QAbstractButton* follow_ = nullptr;
    QAbstractButton* sound_ = nullptr;
    QWidget* origin_label_ = nullptr;
    QWidget* origin_box_ = nullptr;
    QLineEdit* origin_input_ = nullptr;
    QLabel* system_text_ = nullptr;
};

QWidget* render_channel_intel_settings(toolbox::Toolbox& toolbox, QWidget* parent);

}  // namespace tavrik::ui::toolbox_settings
