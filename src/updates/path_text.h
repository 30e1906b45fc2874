#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

// Paths in the updater's records and in the texts users read. A path is any string of bytes
// but NUL: a folder unpacked from an archive made elsewhere may be named in another encoding
// (GBK, for one), which no JSON text can hold. The records keep such a path losslessly as its
// bytes in hexadecimal; users read it with each byte that is no part of UTF-8 written "\xNN".
namespace tavrik::updates {

// The text as users read it: valid UTF-8, each byte that is no part of it written "\xNN".
std::string shown_text(std::string_view text);
// The same for a path.
std::string shown_path(const std::filesystem::path& path);

// Puts `path` into `record`: as the text field `key` when it is UTF-8 (the form every reader
// knows), else as its bytes in hexadecimal in the field `key` + "_hex".
void put_path(json::Value& record, const std::string& key, const std::filesystem::path& path);
// The path that put_path() put there, or one of the text form alone; none when neither field
// holds one (also an empty path, a NUL byte, or digits that are no hexadecimal bytes).
std::optional<std::filesystem::path> path_field(const json::Value& record, const std::string& key);

// The most a record of the updater (a mark, the installation's record) may hold, in bytes.
inline constexpr std::uint64_t kRecordLimit = 65'536;

// Whether the records of an installation can name `install` (its path and what it reads back
// as); else "无法在更新记录中保存安装目录 " and the folder. Checked before anything is moved.
Result<> check_recordable(const std::filesystem::path& install);

// A record as compact JSON. Never throws: paths are put there by put_path(), and any other text
// that is no UTF-8 has its stray bytes replaced.
std::string record_text(const json::Value& record);

}  // namespace tavrik::updates
