#include "core/settings_file.h"

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"

namespace tavrik::settings_file {

namespace {

constexpr std::string_view kLogTarget = "tavrik::core::settings_file";

}  // namespace

Result<Save> plan_save(const fs::path& path, FileState state, std::string_view base, std::string_view ours,
                       const Normalize& normalize) {
    Save save;
    save.text = std::string(ours);
    if (state == FileState::Loaded) return save;
    auto found = files::read_settings_file(path);
    switch (found.state) {
        case files::SettingsText::State::Missing:
        case files::SettingsText::State::NotAFolder:  // nothing to keep; the write says why it cannot
            return save;
        case files::SettingsText::State::Unreadable:
            return fail(std::move(found.error));
        case files::SettingsText::State::Read:
            break;
    }
    auto theirs = normalize(found.bytes);
    if (!theirs) {
        save.set_aside = true;
        return save;
    }
    // The owner's own texts always parse; the file's does, as its owner wrote it again.
    auto from = json::parse_strict(base);
    auto to = json::parse_strict(ours);
    auto held = json::parse_strict(*theirs);
    if (!from || !to || !held) return fail("settings text does not parse");
    auto merged = normalize(json::to_pretty(json::merge_changes(*from, *to, *held)));
    if (!merged) return fail(Error("could not apply the change to the settings file").caused_by(merged.error()));
    save.text = std::move(*merged);
    save.merged = true;
    return save;
}

Result<> write_save(const fs::path& path, Save& save, std::chrono::system_clock::time_point now) {
    if (!save.set_aside) return files::save_settings_file(path, save.text);
    auto moved = files::set_aside_settings_file(path, now);
    if (!moved) return fail(moved.error());
    save.aside = *moved;
    if (!save.aside) return files::save_settings_file(path, save.text);
    log::warn(kLogTarget, "damaged settings file set aside", {{"path", path.string()}, {"kept", save.aside->string()}});
    return files::save_settings_file(path, save.text, *save.aside);
}

Result<Save> save(const fs::path& path, FileState& state, std::string_view base, std::string_view ours,
                  const Normalize& normalize, std::chrono::system_clock::time_point now) {
    auto planned = plan_save(path, state, base, ours, normalize);
    if (!planned) return fail(planned.error());
    if (auto written = write_save(path, *planned, now); !written) return fail(written.error());
    state = FileState::Loaded;
    return planned;
}

}  // namespace tavrik::settings_file
