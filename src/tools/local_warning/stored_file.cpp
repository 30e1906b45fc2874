/*
 * Reads a settings file whole and sorts the outcome for the loaders: bytes when it was read,
 * nothing otherwise, with a warning logged only for a file that could not be read.
 */
#include "tools/local_warning/stored_file.h"

#include "core/files.h"
#include "core/log.h"

namespace tavrik::tools::local_warning {

std::optional<std::string> read_stored_file(const std::filesystem::path& path, std::string_view message,
                                            std::optional<Error>* unreadable, settings_file::FileState* state) {
    // Set before the read, so a missing file reports Loaded too.
    if (state != nullptr) *state = settings_file::FileState::Loaded;
    auto text = files::read_settings_file(path);
    switch (text.state) {
        // `unreadable` is left untouched for these two, since having no file yet is no failure.
        case files::SettingsText::State::Missing:
        case files::SettingsText::State::NotAFolder:
            return std::nullopt;
        case files::SettingsText::State::Unreadable:
            log::warn(kLogTarget, "could not read settings file, defaults in use",
                      {{"path", path.string()}, {"error", text.error.full_text()}});
            if (unreadable != nullptr) *unreadable = Error(std::string(message)).caused_by(text.error);
            if (state != nullptr) *state = settings_file::FileState::Unreadable;
            return std::nullopt;
        case files::SettingsText::State::Read:
            break;
    }
    // `bytes` is a member of a local, which a plain return would copy.
    return std::move(text.bytes);
}

}  // namespace tavrik::tools::local_warning
