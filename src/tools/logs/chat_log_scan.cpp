/*
 * Turns a chat-log folder into one sorted list of recent messages without duplicates. The folder
 * index in the cache tells what changed; files are then walked newest first, and only those whose
 * time or size differs from their cache entry are read, cut, decoded and parsed again. The merge
 * works on pointers into the cache entries, so those entries must stay in place until the result
 * is copied out. The stored result counts as current only while result_dir is set, which happens
 * at the very end of a pass.
 */
#include "tools/logs/chat_log_scan.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/log.h"
#include "tools/logs/chat_log_text.h"
#include "tools/logs/log_file.h"
#include "tools/logs/text.h"

namespace tavrik::tools::logs {

namespace fs = std::filesystem;

namespace {

// The extension is what follows the last dot; a name whose only dot leads it has none.
bool has_txt_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && ascii_iequals(name.substr(dot + 1), "txt");
}

std::string channel_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "a.b.txt" gives "a.b".
    const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
    return is_valid_utf8(stem) ? std::string(stem) : std::string("Unknown");
}

// The file's messages, or the reason it is passed over.
Result<std::vector<ChatMessage>> read_chat_log(const fs::path& path, std::string_view name, std::uint64_t size) {
    const std::string shown = path.string();
    if (size > kMaxChatLogBytes) return fail(std::string(kFileOverLimit) + shown);
    auto read = read_log_file(path, kMaxChatLogBytes);
    if (!read) return fail(read.error().context(std::string(kReadFailed) + shown));
    // The listed size may be out of date, so a file that has grown past the limit since then is
    // caught here.
    if (read->too_large) return fail(std::string(kReadOverLimit) + shown);
    const std::string_view complete = cut_after_last_line(read->bytes, detect_chat_log_encoding(read->bytes));
    auto text = decode_chat_log(complete);
    if (!text) return fail(text.error().context(std::string(kDecodeFailed) + shown));
    auto messages = parse_chat_log(*text, channel_of(name));
    // Messages are in file order, so the front holds the earliest lines: of 620 messages the first
    // 120 go.
    if (messages.size() > kMessagesPerFile) {
        messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kMessagesPerFile));
    }
    return messages;
}

}  // namespace

Result<std::vector<ChatMessage>> scan_chat_logs(ChatLogCache& cache, const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        cache.result_dir.reset();
        return fail(std::string(kFolderMissing) + dir.string());
    }
    auto changes = cache.folder.update(dir);
    if (!changes) {
        cache.result_dir.reset();
        return fail(changes.error());
    }
    // An empty result_dir equals no folder, so after a failed pass the result is built again even
    // if no file changed.
    if (changes->empty() && cache.result_dir == dir) return cache.result;
    cache.result_dir.reset();

    std::vector<fs::path> examined;
    std::vector<const ChatMessage*> found;
    for (const auto& [modified, name] : cache.folder.newest()) {
        if (examined.size() == kFilesPerPass) break;
        // The index also lists a file named just ".txt", which is dropped here; skipped names do
        // not count towards the limit.
        if (!has_txt_extension(name)) continue;
        const FolderIndex::File& file = cache.folder.files().at(name);
        fs::path path = dir / name;
        auto entry = cache.find(path);
        // Any difference counts, so a file replaced by one with an older time is read again too.
        if (entry == cache.end() || entry->second.modified != file.modified || entry->second.size != file.size) {
            auto messages = read_chat_log(path, name, file.size);
            if (!messages) {
                // Kept as an empty entry, so this version of the file is not tried (or
                // reported) again until it changes.
                log::warn(kLogTarget, "skipped chat log",
                          {{"path", path.string()}, {"error", messages.error().full_text()}});
            }
            // The time and size are those listed before the read; if the file grows meanwhile, the
            // next listing differs and it is read again.
            CachedChatLog fresh{messages ? std::move(*messages) : std::vector<ChatMessage>{}, file.modified, file.size};
            entry = cache.insert_or_assign(path, std::move(fresh)).first;
        }
        // Map entries do not move when others are inserted, and the clean-up below erases only
        // files not examined, so these pointers stay valid.
        for (const ChatMessage& message : entry->second.messages) found.push_back(&message);
        examined.push_back(std::move(path));
    }
    // The files were gathered by time, but the binary search needs them in path order.
    std::sort(examined.begin(), examined.end());
    std::erase_if(cache,
                  [&](const auto& item) { return !std::binary_search(examined.begin(), examined.end(), item.first); });

    // Equal identity keys mean equal messages (the key holds every field), so one of each.
    std::sort(found.begin(), found.end(), [](const ChatMessage* a, const ChatMessage* b) {
        // Breaking ties by key puts equal keys side by side, which std::unique relies on.
        return a->time != b->time ? a->time < b->time : a->id < b->id;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const ChatMessage* a, const ChatMessage* b) { return a->id == b->id; }),
                found.end());
    // With 1200 messages this starts at index 700 and copies 700 to 1199.
    const std::size_t first = found.size() > kMessagesPerPass ? found.size() - kMessagesPerPass : 0;
    std::vector<ChatMessage> result;
    result.reserve(found.size() - first);
    for (std::size_t i = first; i < found.size(); ++i) result.push_back(*found[i]);

    cache.result = result;
    cache.result_dir = dir;
    return result;
}

}  // namespace tavrik::tools::logs
