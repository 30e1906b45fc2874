/*
 * Loads and stores the recognition tabs, with their text format left to parse_tabs and
 * serialize_tabs. Loading gives an empty list whenever there is nothing usable, so `state` is what
 * tells a damaged file from a missing one. Saving creates the folder first, then hands over old
 * and new text together.
 */
#include "tools/local_warning/tabs_file.h"

#include "core/files.h"
#include "tools/local_warning/stored_file.h"

namespace tavrik::tools::local_warning {

std::vector<SavedTab> load_tabs(const std::filesystem::path& dir, std::optional<Error>* unreadable,
                                settings_file::FileState* state) {
    const auto bytes = read_stored_file(dir / kTabsFileName, kTabsLoadFailed, unreadable, state);
    if (!bytes) return {};
    auto tabs = parse_tabs(*bytes);
    if (tabs) return std::move(*tabs);
    if (state != nullptr) *state = settings_file::FileState::Damaged;
    return {};
}

Result<> save_tabs(const std::filesystem::path& dir, const std::vector<SavedTab>& tabs) {
    // A throwaway state: with the same list as base and as change, the caller learns only whether
    // the save worked.
    auto state = settings_file::FileState::Loaded;
    auto saved = save_tabs_change(dir, state, tabs, tabs);
    if (!saved) return fail(saved.error());
    return {};
}

Result<std::vector<SavedTab>> save_tabs_change(const std::filesystem::path& dir, settings_file::FileState& state,
                                               const std::vector<SavedTab>& base, const std::vector<SavedTab>& tabs,
                                               const Clock& clock) {
    // Errors leave this function as they came, without a message for the user put over them.
    if (auto made = files::create_dirs(dir); !made) return fail(made.error());
    const auto normalize = settings_file::normalize_by(parse_tabs, serialize_tabs);
    auto saved = settings_file::save(dir / kTabsFileName, state, serialize_tabs(base), serialize_tabs(tabs), normalize,
                                     clock.now());
    if (!saved) return fail(saved.error());
    // Without a merge the given tabs are the result; after one, the saved text may hold further
    // tabs and is parsed.
    if (!saved->merged) return tabs;
    return parse_tabs(saved->text);
}

}  // namespace tavrik::tools::local_warning
