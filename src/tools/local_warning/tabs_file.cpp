#include "tools/local_warning/tabs_file.h"

#include "core/files.h"
#include "tools/local_warning/stored_file.h"

namespace tavrik::tools::local_warning {

std::vector<SavedTab> load_tabs(const std::filesystem::path& dir, const Clock& clock,
                                std::optional<Error>* unreadable) {
    const auto path = dir / kTabsFileName;
    const auto bytes = read_stored_file(path, kTabsLoadFailed, unreadable);
    if (!bytes) return {};
    auto tabs = parse_tabs(*bytes);
    if (tabs) return std::move(*tabs);
    keep_aside(path, tabs.error().full_text(), clock);
    return {};
}

Result<> save_tabs(const std::filesystem::path& dir, const std::vector<SavedTab>& tabs) {
    if (auto made = files::create_dirs(dir); !made) return made;
    return files::save_settings_file(dir / kTabsFileName, serialize_tabs(tabs));
}

}  // namespace tavrik::tools::local_warning
