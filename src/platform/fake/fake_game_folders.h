/*
 * Answers the game folder queries from public fields that the caller fills in. Each query returns
 * a copy, so changing a field affects later calls but not results already handed out. There is no
 * locking.
 */
#pragma once

#include "platform/game_folders.h"

// Game folders that a test or the demo sets directly.
namespace tavrik::platform::fake {

class FakeGameFolders final : public GameFolders {
public:
    FakeGameFolders() = default;
    // The search places are not a parameter; they start empty and are set through the field.
    FakeGameFolders(std::vector<WinePrefix> prefixes, std::optional<std::filesystem::path> xdg_documents,
                    std::optional<std::filesystem::path> home)
        : prefix_list(std::move(prefixes)), documents_folder(std::move(xdg_documents)), home_folder(std::move(home)) {}

    std::vector<WinePrefix> prefixes() const override { return prefix_list; }
    std::optional<std::filesystem::path> xdg_documents() const override { return documents_folder; }
    std::optional<std::filesystem::path> home() const override { return home_folder; }
    std::vector<std::string> search_places() const override { return places; }

    // What the answers are; set them freely.
    std::vector<WinePrefix> prefix_list;
    std::vector<std::string> places;
    std::optional<std::filesystem::path> documents_folder;
    std::optional<std::filesystem::path> home_folder;
};

}  // namespace tavrik::platform::fake
