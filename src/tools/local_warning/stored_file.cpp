#include "tools/local_warning/stored_file.h"

#include "core/files.h"
#include "core/log.h"

namespace tavrik::tools::local_warning {

std::optional<std::string> read_stored_file(const std::filesystem::path& path, std::string_view message,
                                            std::optional<Error>* unreadable) {
    auto text = files::read_settings_file(path);
    switch (text.state) {
        case files::SettingsText::State::Missing:
        case files::SettingsText::State::NotAFolder:
            return std::nullopt;
        case files::SettingsText::State::Unreadable:
            log::warn(kLogTarget, "could not read settings file, defaults in use",
                      {{"path", path.string()}, {"error", text.error.full_text()}});
            if (unreadable != nullptr) *unreadable = Error(std::string(message)).caused_by(text.error);
            return std::nullopt;
        case files::SettingsText::State::Read:
            break;
    }
    return std::move(text.bytes);
}

void keep_aside(const std::filesystem::path& path, std::string_view reason, const Clock& clock) {
    auto aside = files::set_aside_settings_file(path, clock.now());
    if (!aside) {
        log::warn(kLogTarget, "could not keep broken settings file aside",
                  {{"path", path.string()}, {"error", aside.error().full_text()}, {"reason", std::string(reason)}});
        return;
    }
    if (!*aside) return;
    log::warn(kLogTarget, "broken settings file kept aside, defaults in use",
              {{"path", path.string()}, {"kept", (*aside)->string()}, {"reason", std::string(reason)}});
}

}  // namespace tavrik::tools::local_warning
