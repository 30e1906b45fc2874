/*
 * Chooses the chat-log folder, preferring a saved setting to a search. The overload taking game
 * folders collects the Documents folders and hands over to the one taking a plain list, which
 * tests the candidates in order.
 */
#include "tools/logs/chat_log_dir.h"

#include "platform/game_folders.h"

namespace tavrik::tools::logs {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
    // With an error code, a missing or unreachable path gives false instead of an exception.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

std::optional<fs::path> default_chat_log_dir(const std::optional<fs::path>& saved,
                                             const std::vector<fs::path>& documents_folders) {
    const bool have_saved = saved && !saved->empty();
    if (have_saved && is_folder(*saved)) return saved;
    for (const fs::path& documents : documents_folders) {
        // An empty entry would make the candidate a relative path, looked up in the working
        // directory.
        if (documents.empty()) continue;
        fs::path candidate = documents / kChatLogsBelowDocuments;
        if (is_folder(candidate)) return candidate;
    }
    // Nothing was found, so a saved folder is returned even though it does not exist.
    if (have_saved) return saved;
    return std::nullopt;
}

std::vector<fs::path> chat_log_documents_folders(const platform::GameFolders& folders) {
    std::vector<fs::path> documents;
    if (auto xdg = folders.xdg_documents()) documents.push_back(*xdg);
    for (const platform::WinePrefix& prefix : folders.prefixes()) documents.push_back(prefix.documents());
    return documents;
}

std::optional<fs::path> default_chat_log_dir(const std::optional<fs::path>& saved,
                                             const platform::GameFolders& folders) {
    const bool have_saved = saved && !saved->empty();
    if (have_saved && is_folder(*saved)) return saved;  // the prefixes are not searched then
    return default_chat_log_dir(saved, chat_log_documents_folders(folders));
}

}  // namespace tavrik::tools::logs
