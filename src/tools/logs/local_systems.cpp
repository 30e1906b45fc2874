#include "tools/logs/local_systems.h"

#include <algorithm>

#include "tools/logs/chat_log_text.h"
#include "tools/logs/local_fix.h"
#include "tools/logs/log_file.h"

namespace tavrik::tools::logs {

namespace fs = std::filesystem;

namespace {

// The newest fix of one Local log; nothing when it cannot be read or decoded.
std::optional<LocalFix> read_local_fix(const fs::path& path) {
    auto read = read_log_file(path, kMaxLocalLogBytes);
    if (!read || read->too_large) return std::nullopt;
    // Only complete lines: a line still being written could name the wrong system
    // ("Ala" for "Alamel") or leave an odd number of UTF-16 bytes.
    auto text = decode_chat_log(cut_after_last_line(read->bytes, detect_chat_log_encoding(read->bytes)));
    if (!text) return std::nullopt;
    return newest_local_fix(parse_chat_log(*text, "Local"));
}

bool eligible(const std::string& name, const FolderIndex::File& file) {
    return is_local_log_name(name) && file.size <= kMaxLocalLogBytes;
}

// Brings the cache's entry for one Local log up to date.
void examine(LocalLogCache& cache, const fs::path& path, const FolderIndex::File& file) {
    auto entry = cache.find(path);
    if (entry != cache.end() && entry->second.modified == file.modified && entry->second.size == file.size) return;
    cache.insert_or_assign(path, CachedLocalLog{file.size, file.modified, read_local_fix(path)});
}

}  // namespace

LocalSystems track_local_systems(LocalLogCache& cache, const fs::path& dir) {
    auto changes = cache.folder.update(dir);
    if (!changes) {
        cache.result_dir.reset();
        return {};
    }
    const auto& files = cache.folder.files();
    if (changes->rebuilt || cache.result_dir != dir) {
        std::vector<fs::path> examined;
        for (const auto& [name, file] : files) {
            if (!eligible(name, file)) continue;
            fs::path path = dir / name;
            examine(cache, path, file);
            examined.push_back(std::move(path));
        }
        std::sort(examined.begin(), examined.end());
        std::erase_if(
            cache, [&](const auto& item) { return !std::binary_search(examined.begin(), examined.end(), item.first); });
    } else {
        const bool relevant = std::any_of(changes->names.begin(), changes->names.end(),
                                          [](const std::string& name) { return is_local_log_name(name); });
        if (!relevant) return cache.result;
        for (const std::string& name : changes->names) {
            if (!is_local_log_name(name)) continue;
            const auto file = files.find(name);
            if (file != files.end() && eligible(name, file->second)) {
                examine(cache, dir / name, file->second);
            } else {
                cache.erase(dir / name);
            }
        }
    }

    // The cache now holds exactly the folder's Local logs; paths of one folder sort by name.
    std::map<std::string, const LocalFix*> newest;
    for (const auto& [path, entry] : cache) {
        if (!entry.fix) continue;
        auto [it, inserted] = newest.try_emplace(entry.fix->listener, &*entry.fix);
        if (!inserted && entry.fix->time > it->second->time) it->second = &*entry.fix;
    }
    LocalSystems systems;
    for (const auto& [character, fix] : newest) systems.emplace_hint(systems.end(), character, fix->system);
    cache.result = systems;
    cache.result_dir = dir;
    return systems;
}

}  // namespace tavrik::tools::logs
