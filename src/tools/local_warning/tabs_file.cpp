#include "tools/local_warning/tabs_file.h"

#include "core/files.h"
#include "tools/local_warning/stored_file.h"

namespace tavrik::tools::local_warning {

std::vector<SavedTab> load_tabs(const std::filesystem::path& dir, const Clock& clock) {
    const auto path = dir / kTabsFileName;
    const StoredText stored = read_stored_file(path);
    if (stored.state != StoredText::State::Read) return {};
    auto tabs = parse_tabs(stored.bytes);
    if (tabs) return std::move(*tabs);
    keep_aside(path, tabs.error().full_text(), clock);
    return {};
}

Result<> save_tabs(const std::filesystem::path& dir, const std::vector<SavedTab>& tabs) {
    if (auto made = files::create_dirs(dir); !made) return made;
    return files::replace_file_through_links(dir / kTabsFileName, serialize_tabs(tabs));
}

}  // namespace tavrik::tools::local_warning
