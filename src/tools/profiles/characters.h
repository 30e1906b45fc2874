#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/game_folders.h"
#include "tools/profiles/file_system.h"

// The characters that have settings files on this machine, and their names from the game's
// public web API.
namespace tavrik::tools::profiles {

// One listed profile, as the settings-sync page shows it.
struct ProfileEntry {
    std::string key;
    std::string server_folder;  // the key's first component
    std::string settings_folder;
    std::string kind;  // "char" or "user"
    std::string id;
    std::string display_name;  // the cached name, else the id
    bool name_failed = false;  // its id was in a names request that failed

    bool operator==(const ProfileEntry&) const = default;
};

struct ProfileScan {
    std::vector<ProfileEntry> entries;  // in the listing's order
    std::optional<fs::path> root;       // absent when the game's folder does not exist
    bool names_failed = false;          // some names request failed

    bool operator==(const ProfileScan&) const = default;
};

// Where the names come from.
struct NamesApi {
    std::string base_url;                     // the game's public web API
    fs::path ca_file;                         // empty: the system's CA store
    std::chrono::milliseconds limit{20'000};  // each whole request, answer included
};

// The build's address of the game's public web API.
std::string_view game_api_base_url();

inline constexpr std::size_t NAME_BATCH_SIZE = 1000;
// A names answer longer than this is a failed request.
inline constexpr std::uint64_t kMaxNamesAnswerBytes = 1024 * 1024;

inline constexpr std::string_view kNamesFailedNote = "无法获取角色名称，部分角色以 ID 显示";

// Character names known to this process: loads add names and never remove one.
class CharacterNameCache {
public:
    std::map<std::int64_t, std::string> copy() const;
    void replace(std::map<std::int64_t, std::string> names);

private:
    mutable std::mutex mutex_;
    std::map<std::int64_t, std::string> names_;
};

// The process's cache.
CharacterNameCache& character_name_cache();

// The game's settings root: LOCALAPPDATA + "CCP/EVE" when LOCALAPPDATA is set, else the first
// prefix, in the layer's order, whose AppData/Local holds CCP/EVE; nothing when none does.
std::optional<fs::path> find_settings_root(const platform::GameFolders& folders,
                                           const std::optional<std::string>& local_app_data);
// The same with this process's LOCALAPPDATA (empty counts as unset).
std::optional<fs::path> find_settings_root(const platform::GameFolders& folders);

// What the settings-sync page says beneath "未找到角色配置", one line each: where the
// settings were looked for ("已查找：" and the settings root that held no character, else
// LOCALAPPDATA's CCP/EVE, else the game-folders layer's places; home written as "~"), then
// how to point at another prefix (WINEPREFIX), or that LOCALAPPDATA rules it out.
std::string settings_search_note(const platform::GameFolders& folders,
                                 const std::optional<std::string>& local_app_data,
                                 const std::optional<fs::path>& root);
// The same with this process's LOCALAPPDATA (empty counts as unset).
std::string settings_search_note(const platform::GameFolders& folders, const std::optional<fs::path>& root);

// Lists the profiles below the root and names the characters: unknown ids are asked for in
// batches of at most 1000, ascending; a failed batch fails nothing, its characters keep their
// id and are marked. A root that does not exist gives an empty scan without a request. The
// error is the listing's own message.
Result<ProfileScan> load_characters(FileSystem& files, const std::optional<fs::path>& root, const NamesApi& api,
                                    CharacterNameCache& cache = character_name_cache());

}  // namespace tavrik::tools::profiles
