#pragma once

// A settings tree with named characters and the services of a settings-sync page over it: the
// real file system (or a faulty one), a fake process list, a name cache that knows the names,
// and a names address nothing answers at.

#include <sys/stat.h>

#include <memory>

#include "fault_file_system.h"
#include "platform/fake/fake_game_folders.h"
#include "platform/fake/fake_process_list.h"
#include "support/closed_port.h"
#include "support/wait.h"
#include "tree.h"
#include "ui/kit/reference_dialog.h"
#include "ui/settings_sync/settings_sync.h"

namespace tavrik::test {

struct SyncWorld {
    SettingsTree tree;
    ClosedPort no_names;  // the names service: a port that refuses, so names fail at once
    std::shared_ptr<platform::fake::FakeProcessList> processes = std::make_shared<platform::fake::FakeProcessList>();
    tools::profiles::CharacterNameCache cache;
    FaultFileSystem files{tools::profiles::real_file_system(), {}, true};
    std::optional<fs::path> root = tree.root();
    platform::fake::FakeGameFolders folders;  // what the note beneath "未找到角色配置" names
    ui::reference_dialog::DialogState dialog;
    ui::settings_sync::RoleSelectState select;
    std::unique_ptr<ui::settings_sync::SettingsSync> sync;

    // Characters 1 to `count` ("Pilot <n>") in srv/settings_Default, each with its own file.
    explicit SyncWorld(int count = 4, bool name_them = true) {
        std::map<std::int64_t, std::string> names;
        for (int i = 1; i <= count; ++i) {
            tree.put(key(i), settings_bytes(static_cast<std::uint32_t>(40 + i), 1500));
            if (name_them) names[i] = "Pilot " + std::to_string(i);
        }
        cache.replace(names);
        processes->set({{1, "init", "/sbin/init", {"/sbin/init"}}});
        sync = make();
    }

    static std::string key(int i) { return "srv/settings_Default/core_char_" + std::to_string(i) + ".dat"; }
    std::string bytes(int i) const { return tree.get(key(i)); }

    std::unique_ptr<ui::settings_sync::SettingsSync> make() {
        ui::settings_sync::SyncServices services;
        services.files = &files;
        services.processes = processes;
        services.settings_root = [this] { return root; };
        services.search_note = [this](const std::optional<fs::path>& found) {
            return tools::profiles::settings_search_note(folders, std::nullopt, found);
        };
        services.names = {no_names.url(), {}, std::chrono::milliseconds(2000)};
        services.cache = &cache;
        auto made = std::make_unique<ui::settings_sync::SettingsSync>(&select, &dialog, services);
        QObject::connect(&select, &ui::settings_sync::RoleSelectState::confirmed, made.get(),
                         &ui::settings_sync::SettingsSync::on_sync_source_selected);
        return made;
    }

    // Waits until no operation runs (and lets the coalesced notification out).
    bool settle(int timeout_ms = 20'000) {
        const bool done = wait_until([&] { return !sync->in_flight(); }, timeout_ms);
        QCoreApplication::processEvents();
        return done;
    }
    bool load() {
        sync->refresh_characters();
        return settle();
    }
    // The current dialog message as "title|body", then dismissed; empty when none.
    std::string take_dialog() {
        if (!dialog.current()) return {};
        const std::string text = (dialog.current()->title + "|" + dialog.current()->body).toStdString();
        dialog.dismiss_dialog();
        return text;
    }
};

}  // namespace tavrik::test
