#pragma once

// Category merge of settings files: copies chosen groups of settings from one settings file
// into another and verifies the result by reading it back. Pure functions; no file system.
// It lives beside the codec so that both stay free of Qt.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "gamesettings/marshal.h"

namespace tavrik::gamesettings {

// The six setting groups, in this order.
enum class SyncCategory : std::uint8_t {
    Windows = 0,
    Overview = 1,
    Shortcuts = 2,
    Chat = 3,
    Market = 4,
    Audio = 5,
};

inline constexpr std::size_t kSyncCategoryCount = 6;

// 8 MiB: larger settings files are refused, and so is a larger result.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = 8 * 1024 * 1024;

// "windows", "overview", "shortcuts", "chat", "market", "audio".
std::string_view sync_category_key(SyncCategory category);
// Exactly one of the six keys; anything else is nothing.
std::optional<SyncCategory> sync_category_from_key(std::string_view key);
// The categories named by the keys, in the order of the enumeration, each at most once; other
// texts are ignored.
std::vector<SyncCategory> sync_categories_from_keys(std::span<const std::string> keys);
// Every category, in order.
std::vector<SyncCategory> all_sync_categories();

// The top-level keys a category covers (matched exactly) and the keys of the "ui" dictionary
// (matched by prefix).
std::span<const std::string_view> sync_category_top_level_keys(SyncCategory category);
std::span<const std::string_view> sync_category_ui_prefixes(SyncCategory category);

// The text of a dictionary key: a String, or Bytes that are valid UTF-8; otherwise nothing.
std::optional<std::string_view> settings_text_key(const MarshalValue& key);

// Reads a settings file: its header ("~" with a count, or "}" and 0x01), the codec, and no
// bytes between the value and the shared-object map or after it.
Result<MarshalDecoded> parse_settings_file(std::string_view bytes);

// The value must be a Dict whose text keys are all different.
Result<void> require_unique_keys(const MarshalValue& value);

// The target's bytes with the chosen categories taken from the source, in the target's header
// form; verified by reading it back. Errors carry the user-facing messages below (with the
// codec's error text as the cause where one applies).
Result<std::string> merge_categories(std::string_view source, std::string_view target,
                                     std::span<const SyncCategory> categories);

}  // namespace tavrik::gamesettings
