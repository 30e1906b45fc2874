#include "tools/preferences/preferences.h"

#include "core/data_dir.h"
#include "core/files.h"

namespace tavrik::tools::preferences {

std::filesystem::path preferences_path() { return data_dir() / "tools.json"; }

Result<Preferences> load_preferences() { return load_preferences_from(preferences_path()); }

Result<Preferences> load_preferences_from(const std::filesystem::path& path) {
    // Only a missing file means a first run. Anything else that keeps the file from being
    // read must not look like one: the user's file stays, and a save refuses it likewise.
    // Users may keep the file as a link to one elsewhere; a link to nothing is a missing file.
    auto text = files::read_settings_file(path);
    switch (text.state) {
        case files::SettingsText::State::Missing:
            return Preferences{};
        case files::SettingsText::State::NotAFolder:
        case files::SettingsText::State::Unreadable:
            return fail(Error(kLoadFailed + path.string()).caused_by(text.error));
        case files::SettingsText::State::Read:
            break;
    }
    auto parsed = parse_preferences(text.bytes);
    if (!parsed) return fail(Error(kCorrupt).caused_by(parsed.error()));
    return parsed;
}

Result<> save_preferences(const Preferences& preferences) {
    return save_preferences_to(preferences_path(), preferences);
}

Result<> save_preferences_to(const std::filesystem::path& path, const Preferences& preferences) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return fail(kNoFolder);
    auto text = serialize_preferences(preferences);
    if (!text) return fail(text.error());
    if (auto made = files::create_dirs(folder); !made) return fail(Error(kSaveFailed).caused_by(made.error()));
    if (auto replaced = files::save_settings_file(path, *text); !replaced) {
        return fail(Error(kSaveFailed).caused_by(replaced.error()));
    }
    return {};
}

}  // namespace tavrik::tools::preferences
