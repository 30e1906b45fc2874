#pragma once

#include <QPointer>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

#include "ui/toolbox/toolbox.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The channel-intel page: the toolbar (alert tabs, character and channel dropdowns,
// listening state and its button, the overlay button) and the alert table of the chosen
// tab. It reads the Toolbox on every redraw and forwards clicks to its operations.
namespace tavrik::ui::toolbox::intel {

inline constexpr std::uint32_t kAlertSystemColor = 0xD25F5F;
inline constexpr std::uint32_t kAccentColor = 0x46AAAD;
inline constexpr std::uint32_t kDividerColor = 0xE4E5E8;

// The dropdowns' choices: every non-empty listener of the chat messages and character of
// the Local systems; the channels heard by the typed character (byte for byte).
std::set<std::string> intel_characters(const Toolbox& toolbox);
// Why the character list is empty, and where the chat-log folder is set.
inline constexpr const char* kNoChatLogsHint = "未找到聊天日志，无法选择角色；请在 设置 → 频道预警 中设置日志目录";
std::set<std::string> intel_channels(const Toolbox& toolbox);

class ChannelIntelPage final : public QWidget {
    Q_OBJECT
public:
    ChannelIntelPage(Toolbox& toolbox, QWidget* parent);
    void refresh();

private:
    QPushButton* make_dropdown(InputName name);
    void refresh_dropdown(QPushButton* button, InputName name, const QString& label,
                          const std::set<std::string>& options);
    void refresh_table();

    QPointer<Toolbox> toolbox_;
    QPushButton* tabs_[2] = {};
    QWidget* indicators_[2] = {};
    QPushButton* character_ = nullptr;
    QPushButton* channel_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* monitor_ = nullptr;
    QPushButton* overlay_ = nullptr;
    QWidget* table_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

QWidget* render_channel_intel_page(Toolbox& toolbox, QWidget* parent);

// "tool-intel-overlay": opens the overlay window, or brings the open one to the front.
void open_intel_overlay(Toolbox& toolbox);
// "tool-alert-tab-{i}".
void select_alert_tab(Toolbox& toolbox, std::size_t tab);

}  // namespace tavrik::ui::toolbox::intel
