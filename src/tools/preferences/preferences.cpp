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
    auto state = settings_file::FileState::Loaded;
    auto saved = save_preferences_change(path, state, preferences, preferences, std::chrono::system_clock::now());
    if (!saved) return fail(saved.error());
    return {};
}

bool is_damaged(const Error& load_error) { return load_error.message() == kCorrupt; }

Result<Preferences> save_preferences_change(const std::filesystem::path& path, settings_file::FileState& state,
                                            const Preferences& base, const Preferences& preferences,
                                            std::chrono::system_clock::time_point now) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return fail(kNoFolder);
    auto ours = serialize_preferences(preferences);
    if (!ours) return fail(ours.error());
    auto from = serialize_preferences(base);
    if (!from) return fail(from.error());
    if (auto made = files::create_dirs(folder); !made) return fail(Error(kSaveFailed).caused_by(made.error()));
    const auto normalize = settings_file::normalize_by(parse_preferences, serialize_preferences);
    auto saved = settings_file::save(path, state, *from, *ours, normalize, now);
    if (!saved) return fail(Error(kSaveFailed).caused_by(saved.error()));
    if (!saved->merged) return preferences;
    return parse_preferences(saved->text);
}

}  // namespace tavrik::tools::preferences
