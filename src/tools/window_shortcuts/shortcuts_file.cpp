#include "tools/window_shortcuts/shortcuts_file.h"

#include "core/data_dir.h"
#include "core/files.h"
#include "core/log.h"

namespace tavrik::tools::window_shortcuts {

std::filesystem::path window_shortcuts_path() { return data_dir() / kFileName; }

Preferences default_window_shortcuts() { return Preferences{}; }

Result<Preferences> load_window_shortcuts(const std::filesystem::path& path) {
    // Through the links a user may keep at the file's place; a link to nothing is no file.
    auto text = files::read_settings_file(path);
    switch (text.state) {
        case files::SettingsText::State::Missing:
        case files::SettingsText::State::NotAFolder:
            return default_window_shortcuts();
        case files::SettingsText::State::Unreadable:
            return fail(Error(std::string(kUnreadable)).caused_by(text.error));
        case files::SettingsText::State::Read:
            break;
    }
    std::vector<std::string> dropped;
    auto parsed = parse_window_shortcuts(text.bytes, &dropped);
    if (!parsed) return fail(Error(std::string(kDamaged)).caused_by(parsed.error()));
    // Beyond the float range a number would load as infinity and be written as null,
    // which the next start refuses: such a layout goes instead.
    for (const auto& key : dropped) log::warn(kLogTarget, "dropped preview layout out of range", {{"client", key}});
    return parsed;
}

bool is_damaged(const Error& load_error) { return load_error.message() == kDamaged; }

Result<> save_window_shortcuts(const Preferences& preferences, const std::filesystem::path& path) {
    auto planned = plan_window_shortcuts(path, settings_file::FileState::Loaded, preferences, preferences);
    if (!planned) return fail(planned.error());
    return write_window_shortcuts(path, *planned, std::chrono::system_clock::now());
}

Result<ShortcutsSave> plan_window_shortcuts(const std::filesystem::path& path, settings_file::FileState state,
                                            const Preferences& base, const Preferences& preferences) {
    for (const auto& [key, layout] : preferences.layouts) {
        if (!layout_is_finite(layout))
            log::warn(kLogTarget, "left out preview layout that is not finite", {{"client", key}});
    }
    if (auto made = files::create_dirs(path.parent_path()); !made) return fail(made.error());
    // A client without an entry behaves as one with the default entry: the change of an
    // option the user turned on for it is that option alone.
    Preferences from = base;
    for (const auto& [key, options] : preferences.options) from.options.try_emplace(key);
    const auto normalize = settings_file::normalize_by(
        [](std::string_view text) { return parse_window_shortcuts(text); }, serialize_window_shortcuts);
    auto planned = settings_file::plan_save(path, state, serialize_window_shortcuts(from),
                                            serialize_window_shortcuts(preferences), normalize);
    if (!planned) return fail(planned.error());
    ShortcutsSave save{std::move(*planned), preferences};
    if (save.save.merged) {
        auto record = parse_window_shortcuts(save.save.text);
        if (!record) return fail(record.error());
        save.record = std::move(*record);
    }
    return save;
}

Result<> write_window_shortcuts(const std::filesystem::path& path, ShortcutsSave& save,
                                std::chrono::system_clock::time_point now) {
    return settings_file::write_save(path, save.save, now);
}

}  // namespace tavrik::tools::window_shortcuts
