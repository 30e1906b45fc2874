#pragma once

#include "core/error.h"
#include "tools/window_shortcuts/shortcut_types.h"
#include "ui/toolbox/toolbox.h"

// The system-wide hotkeys of the multibox: registering the set a settings record binds
// (with both rollbacks), registering the saved set, and one pass of the hotkey pump.
namespace tavrik::ui::toolbox_shortcuts {

inline constexpr std::size_t kEventsPerPass = 32;

// Makes the registered hotkeys those the record binds (none while suspended). On failure
// the registrations are as they were: "快捷键无法注册 · <hotkey>：<the cause's phrase>",
// "快捷键更新失败", "快捷键功能不可用", or the record's own "无效快捷键"/"快捷键重复"; the
// facility's English text is logged and kept in the error's chain.
Result<> apply_global_hotkeys(toolbox::Toolbox& toolbox, const tools::window_shortcuts::Preferences& record);
// Registers the saved hotkeys; a failure's text goes to hotkey_error.
void refresh_global_hotkeys(toolbox::Toolbox& toolbox);
// Notes a newly focused game client, then acts on at most 32 hotkey events.
void handle_window_shortcut(toolbox::Toolbox& toolbox);

}  // namespace tavrik::ui::toolbox_shortcuts
