#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// The manifest `bundle.json` of an installation, the bounded readers the updater reads
// through, the rule that turns outside paths into safe relative paths, and the check of
// the running program's install location.
namespace tavrik::updates {

struct BundleFile {
    std::string path;    // relative, components separated by "/"
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
};

struct Bundle {
    std::uint32_t schema = 0;
    std::string version;
    std::string target;
    std::string entry;  // the program file
    std::vector<BundleFile> files;
};

// What a folder without a readable bundle.json is, when it is the running program's: no
// complete installation, which only the whole package puts right.
inline constexpr const char* kNotACompleteBundle = "当前程序不是可自动更新的完整安装包，请下载工具箱完整安装包";
inline constexpr const char* kFileTooLarge = "文件超过大小限制";
inline constexpr const char* kWrongFileType = "文件类型或大小无效";

// Reads and checks the folder's `bundle.json` (8 MiB at most). A manifest that is missing,
// too large or no regular file fails with kNotACompleteBundle and that as its cause; any other
// failure to read it (the disk, a permission) is "无法读取应用清单" with its cause.
Result<Bundle> read_bundle_manifest(const std::filesystem::path& folder);
// The same for a folder that is not the running program's own (a new version, a copy beside
// the install folder): any failure is `step` with the failure as its cause, never the advice
// that belongs to the running program.
Result<Bundle> read_bundle_manifest_of(const std::filesystem::path& folder, std::string_view step);
// Parses and checks a `bundle.json` text (the checks after the read).
Result<Bundle> parse_bundle_manifest(std::string_view text);
// Compact JSON with the keys in their declared order.
std::string bundle_manifest_json(const Bundle& bundle);

// The whole file, refused with "文件超过大小限制" when it is longer than `limit` bytes,
// also when it grows while being read.
Result<std::string> read_file_limited(const std::filesystem::path& path, std::uint64_t limit);
// The same, with none when nothing is at `path` (disk::look()); every other failure,
// something other than a regular file there included, is an error.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path, std::uint64_t limit);

struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hexadecimal
};
// Streams a regular file (never through a link) into SHA-256: "文件类型或大小无效" for a
// link, folder, other special file or a length above the limit, "文件超过大小限制" when
// it grows past the limit while being read.
Result<FileDigest> hash_file_limited(const std::filesystem::path& path, std::uint64_t limit);

// A relative path of plain name components, or "更新包包含危险路径" /
// "更新包包含保留路径" / "更新包路径越界".
Result<std::filesystem::path> safe_bundle_path(std::string_view text);

// The canonical install folder of the program whose executable is `executable` (such as
// /proc/self/exe), or why it cannot update itself as a whole.
Result<std::filesystem::path> check_install_location(const std::filesystem::path& executable);

// Whether `path` starts with all components of `prefix`.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace tavrik::updates
