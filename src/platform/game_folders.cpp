/*
 * Turns the list of prefixes into lists of folders, in prefix order. Only the documents folders
 * are freed of duplicates, and none of the folders has to exist.
 */
#include "platform/game_folders.h"

#include <set>

namespace tavrik::platform {

namespace fs = std::filesystem;

std::vector<fs::path> documents_folders(const GameFolders& folders) {
    std::vector<fs::path> found;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& folder) {
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(folder, ec);
        // Compared by resolved path but returned as first written; when resolving fails, the path
        // as given is the key.
        if (seen.insert(ec ? folder : real).second) found.push_back(folder);
    };
    for (const WinePrefix& prefix : folders.prefixes()) add(prefix.documents());
    if (auto documents = folders.xdg_documents()) add(*documents);
    return found;
}

std::vector<fs::path> local_app_data_folders(const GameFolders& folders) {
    std::vector<fs::path> found;
    for (const WinePrefix& prefix : folders.prefixes()) found.push_back(prefix.local_app_data());
    return found;
}

}  // namespace tavrik::platform
