/*
 * Reads, checks and writes the manifest of an application bundle, and supplies the bounded file
 * reading, hashing and path checks used with it. Manifest text goes through read_file_limited into
 * parse_bundle_manifest, which returns a Bundle only after its format, target, file count and
 * entry name have passed. check_install_location joins these pieces to decide whether the running
 * program sits in a folder that can be updated as a whole. The functions keep no shared state and
 * report failures through Result, where the first failed check decides the error.
 */
#include "updates/bundle.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/data_dir.h"
#include "core/files.h"
#include "core/json.h"
#include "core/version.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/json_fields.h"
#include "updates/manifest.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = 65536;

// The path is kept as plain text here; safe_bundle_path is the step that turns such text into a
// relative path.
Result<BundleFile> read_bundle_file(const json::Value& value) {
    auto reader = json::ObjectReader::of(value, "BundleFile");
    if (!reader) return fail(reader.error());
    auto path = reader->string("path");
    if (!path) return fail(path.error());
    auto sha256 = reader->string("sha256");
    if (!sha256) return fail(sha256.error());
    auto size = read_unsigned(*reader, "size", UINT64_MAX, "u64");
    if (!size) return fail(size.error());
    return BundleFile{std::move(*path), std::move(*sha256), *size};
}

// Reads from `fd` until end of file or until more than `limit` bytes came, handing each
// piece to `sink`. Returns the byte count (at most limit + 1).
template <typename Sink>
Result<std::uint64_t> read_bounded(int fd, std::uint64_t limit, Sink sink) {
    std::string buffer(kReadChunk, '\0');
    std::uint64_t total = 0;
    while (total <= limit) {
        // One byte beyond the limit is asked for, which tells a file of exactly the limit from a
        // longer one. With a limit of 10, a 10-byte file returns 10 after a further read finds the
        // end; a 12-byte file gives 11 bytes, and the loop stops with 11.
        const std::uint64_t allowed = limit + 1 - total;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, allowed));
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply repeated.
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // The piece that crosses the limit is withheld, but earlier pieces have already gone to
        // the sink. Callers must compare the returned count with the limit before they use what
        // the sink collected.
        if (total <= limit) sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return total;
}

// Anything but a regular file where one is expected reads as the file's type being wrong.
Error type_error(const Error& error) {
    if (error.cause() == ErrorCause::NotRegularFile) return Error(kWrongFileType);
    return error;
}

// Windows reserves these device names in any letter case and with any extension, so only the part
// before the first dot is compared, in upper case. "nul.tar.gz" gives "NUL" and is reserved;
// "com1" is too, but "COM0" and "COM10" are not.
bool is_reserved_name(std::string_view piece) {
    std::string stem(piece.substr(0, piece.find('.')));
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

Result<Bundle> parse_bundle_manifest(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return fail(value.error());
    auto reader = json::ObjectReader::of(*value, "Bundle");
    if (!reader) return fail(reader.error());
    Bundle bundle;
    // The bound makes the cast to 32 bits below lossless.
    auto schema = read_unsigned(*reader, "schema", UINT32_MAX, "u32");
    if (!schema) return fail(schema.error());
    bundle.schema = static_cast<std::uint32_t>(*schema);
    // Pairs each key with the field it fills, so the three required texts share one error path.
    for (auto [key, field] : {std::pair{"version", &bundle.version}, std::pair{"target", &bundle.target},
                              std::pair{"entry", &bundle.entry}}) {
        auto text_value = reader->string(key);
        if (!text_value) return fail(text_value.error());
        *field = std::move(*text_value);
    }
    auto files = reader->required("files");
    if (!files) return fail(files.error());
    if (!(*files)->is_array()) return fail(json::type_error(**files, "a sequence"));
    bundle.files.reserve((*files)->size());
    for (const auto& entry : **files) {
        auto file = read_bundle_file(entry);
        if (!file) return fail(file.error());
        bundle.files.push_back(std::move(*file));
    }

    // The rules on content come after the whole structure has been read, so a malformed manifest
    // is reported as such before a wrong platform is.
    if (bundle.schema != 1 || bundle.target != UPDATE_TARGET) return fail("安装包平台或格式不匹配");
    if (bundle.files.size() > kMaxBundleFiles) return fail("应用文件过多");
    if (std::find(std::begin(kEntryNames), std::end(kEntryNames), bundle.entry) == std::end(kEntryNames)) {
        return fail("无效的应用入口");
    }
    return bundle;
}

// A missing, oversized or non-regular bundle.json means the folder isn't a complete bundle, and
// the original error is kept as the cause. Other read failures, such as denied access, say nothing
// about the bundle and are reported as a failed read. Parse errors pass through unchanged.
Result<Bundle> read_bundle_manifest(const fs::path& folder) {
    auto text = read_file_limited(folder / "bundle.json", kBundleManifestLimit);
    if (!text) {
        const Error& error = text.error();
        if (error.cause() == ErrorCause::MissingFile || error.message() == kFileTooLarge ||
            error.message() == kWrongFileType) {
            return fail(Error(kNotACompleteBundle).caused_by(error));
        }
        return fail(disk::step_failed("无法读取应用清单", error));
    }
    return parse_bundle_manifest(*text);
}

// Unlike read_bundle_manifest, puts the caller's step on every failure, parse errors included, and
// doesn't single out an incomplete bundle.
Result<Bundle> read_bundle_manifest_of(const fs::path& folder, std::string_view step) {
    auto text = read_file_limited(folder / "bundle.json", kBundleManifestLimit);
    if (!text) return fail(disk::step_failed(step, text.error()));
    auto bundle = parse_bundle_manifest(*text);
    if (!bundle) return fail(disk::step_failed(step, bundle.error()));
    return bundle;
}

std::string bundle_manifest_json(const Bundle& bundle) {
    json::Value files = json::Value::array();
    for (const auto& file : bundle.files) {
        json::Value record = json::Value::object();
        record["path"] = file.path;
        record["sha256"] = file.sha256;
        record["size"] = file.size;
        files.push_back(std::move(record));
    }
    json::Value root = json::Value::object();
    root["schema"] = bundle.schema;
    root["version"] = bundle.version;
    root["target"] = bundle.target;
    root["entry"] = bundle.entry;
    root["files"] = std::move(files);
    // An indent of -1 writes everything on one line. The strict handler makes dump throw on text
    // that isn't valid UTF-8 instead of replacing the bad bytes.
    return root.dump(-1, ' ', false, json::Value::error_handler_t::strict);
}

Result<std::string> read_file_limited(const fs::path& path, std::uint64_t limit) {
    // A pipe, device or link put where a manifest is expected is refused instead of hanging
    // the check or the helper that holds the locks.
    auto fd = files::open_regular(path, files::Access::Read);
    if (!fd) return fail(type_error(fd.error()));
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return fail(errno_error(errno));
    // Refuses an oversized file before reading any of it. The count is checked again after the
    // read, because the file can grow in between.
    if (static_cast<std::uint64_t>(info.st_size) > limit) return fail(kFileTooLarge);
    std::string content;
    auto total = read_bounded(fd->get(), limit, [&](std::string_view piece) { content.append(piece); });
    if (!total) return fail(total.error());
    if (*total > limit) return fail(kFileTooLarge);
    return content;
}

// Absence is a success with an empty optional, which differs from a present but empty file: that
// one gives an empty string. Other failures, including a file over the limit, remain errors.
Result<std::optional<std::string>> read_file_if_present(const fs::path& path, std::uint64_t limit) {
    auto kind = disk::look(path);
    if (!kind) return fail(kind.error());
    if (*kind == disk::Kind::Absent) return std::optional<std::string>{};
    auto text = read_file_limited(path, limit);
    // Gone since it was looked at: nothing is there now.
    if (!text && text.error().cause() == ErrorCause::MissingFile) return std::optional<std::string>{};
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<FileDigest> hash_file_limited(const fs::path& path, std::uint64_t limit) {
    struct stat link_info {};
    // lstat doesn't follow a link, so a link fails the regular-file test below even when it points
    // to a regular file.
    if (::lstat(path.c_str(), &link_info) != 0) return fail(errno_error(errno));
    if (!S_ISREG(link_info.st_mode) || static_cast<std::uint64_t>(link_info.st_size) > limit) {
        return fail(kWrongFileType);
    }
    // The name may have changed hands since it was looked at: the opened file must be the
    // regular file that was checked, reached without a link.
    auto fd = files::open_regular(path, files::Access::Read);
    if (!fd) return fail(type_error(fd.error()));
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return fail(errno_error(errno));
    // Device and inode together identify a file, so a file swapped in under the same name between
    // the two looks is noticed. The size is tested again for growth.
    if (info.st_dev != link_info.st_dev || info.st_ino != link_info.st_ino ||
        static_cast<std::uint64_t>(info.st_size) > limit) {
        return fail(kWrongFileType);
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    auto total = read_bounded(fd->get(), limit, [&](std::string_view piece) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    });
    if (!total) return fail(total.error());
    // Past the limit the last piece never reached the hash, so the digest would cover only part of
    // the file and must not be returned.
    if (*total > limit) return fail(kFileTooLarge);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return FileDigest{*total, to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest))};
}

// Accepts only relative paths with "/" between the pieces and rebuilds them piece by piece.
// "lib/icons/a.svg" passes as three components; "lib/../a", "lib//a" and "lib/" fail, the last two
// because of an empty piece.
Result<fs::path> safe_bundle_path(std::string_view text) {
    if (text.empty()) return fail("更新包包含危险路径");
    // The explicit length of 3 keeps the NUL byte in the set; as a plain C string it would end
    // before it. The colon and backslash cover Windows drive letters and separators.
    if (text.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return fail("更新包包含危险路径");
    if (text.front() == '/') return fail("更新包包含危险路径");
    fs::path result;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view piece = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return fail("更新包包含危险路径");
        // Windows drops trailing spaces and dots from names, so "a." and "a" would mean the same
        // file there.
        if (piece.back() == ' ' || piece.back() == '.') return fail("更新包包含危险路径");
        if (is_reserved_name(piece)) return fail("更新包包含保留路径");
        result /= fs::path(std::string(piece));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Checks the assembled path once more by the path library's own splitting into components,
    // rather than by the text splitting above.
    for (const auto& component : result) {
        if (component.has_root_path() || component == "." || component == ".." || component.empty()) {
            return fail("更新包路径越界");
        }
    }
    return result;
}

// Compares whole components, so "/opt/app2" isn't inside "/opt/app", while a path does start with
// itself. Only the names are compared and no link is resolved, which is why check_install_location
// passes canonical paths.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

// Returns the folder that holds the program, after checks that run from the location itself to the
// manifest found in it. Besides checking, it creates the data directory if that is missing.
Result<fs::path> check_install_location(const fs::path& executable) {
    auto program = disk::canonical(executable);
    if (!program) return fail(program.error());
    const fs::path app = program->parent_path();
    if (app.empty() || app == *program) return fail("无法定位应用目录");
    // Rules out the file system root: for "/prog" the folder is "/", whose parent is itself.
    if (!app.has_parent_path() || app.parent_path() == app || !app.has_filename() || app.filename() == "." ||
        app.filename() == "..") {
        return fail("应用安装位置无效");
    }
    for (const auto& component : app) {
        // macOS runs a quarantined application from a temporary, read-only copy under a folder of
        // this name, so an update there wouldn't reach the real installation.
        if (component == "AppTranslocation") return fail("请将应用移至应用程序目录后再更新");
    }
    // Created first so that the directory exists when its canonical path is taken.
    if (auto made = files::create_dirs(data_dir()); !made) return fail(made.error());
    auto data = disk::canonical(data_dir());
    if (!data) return fail(data.error());
    // The update replaces the whole folder, and user data stored inside it would be caught up in
    // that.
    if (path_starts_with(*data, app)) return fail("用户数据位于安装目录内，不能安全执行整包更新");

    auto bundle = read_bundle_manifest(app);
    if (!bundle) return fail(bundle.error());
    // Ties the manifest to the running program: one left by another version doesn't describe the
    // files of this one.
    if (bundle->version != kProgramVersion) return fail("当前应用版本与安装包清单不一致");
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return fail(entry.error());
    auto entry_path = disk::canonical(app / *entry);
    if (!entry_path) return fail(entry_path.error());
    // Both sides are canonical, so an entry reached through a link still matches, while a program
    // started from another file in the folder is refused.
    if (*entry_path != *program) return fail("应用安装入口不一致");
    return app;
}

}  // namespace tavrik::updates
