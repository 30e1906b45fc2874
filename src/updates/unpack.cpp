/*
 * Turns a bundle zip, read from a path or from memory, into files and folders below a destination
 * folder. Both entry points open the archive with libzip's consistency check and pass it to
 * unpack_archive(), which walks the entries in index order. Each entry's name, type and declared
 * size are checked before that entry touches the disk, and extract_file() then holds the data to
 * the declared size. The first failure ends the walk and is returned, while what earlier entries
 * wrote stays in the destination.
 */
#include "updates/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/files.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/disk.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyChunk = 8192;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
constexpr std::uint8_t kDosDirectory = 0x10;
constexpr std::uint8_t kDosReadOnly = 0x01;

// The steps of unpacking as a failure names them.
constexpr const char* kMakeFolder = "无法创建解压目录";
constexpr const char* kFlushFile = "无法将解压文件写入磁盘";

struct ZipCloser {
    // Closes without writing anything back, since the archive is only read.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The text belongs to `error`, so callers convert it before zip_error_fini().
Error zip_error_of(zip_error_t* error) { return Error(zip_error_strerror(error)); }

// What an entry's recorded attributes make of it.
enum class EntryKind { File, Directory, Special };

struct EntryType {
    EntryKind kind = EntryKind::File;
    // Empty unless Unix attributes name a regular file or a folder; unpack_archive() then uses
    // default modes.
    std::optional<mode_t> permissions;  // from Unix attributes
};

// Unix attributes carry the st_mode value in their upper 16 bits: 0x81A40000 shifted by 16 is
// 0100644, a regular file with mode 0644. A symbolic link (0120777), a device or a pipe becomes
// Special. Attributes that can't be read, or that come from a system not handled here, give a File
// without permissions.
EntryType entry_type(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return {};
    if (system == ZIP_OPSYS_UNIX) {
        const mode_t mode = attributes >> 16;
        switch (mode & S_IFMT) {
            case 0:
                return {};  // no type recorded
            case S_IFREG:
                // The mask drops the setuid, setgid and sticky bits.
                return {EntryKind::File, mode & 0777};
            case S_IFDIR:
                return {EntryKind::Directory, mode & 0777};
            default:
                return {EntryKind::Special, std::nullopt};
        }
    }
    if (system == ZIP_OPSYS_DOS) {
        // 0x10 alone gives Directory, while 0x11 gives File.
        const bool directory = (attributes & kDosDirectory) != 0 && (attributes & kDosReadOnly) == 0;
        return {directory ? EntryKind::Directory : EntryKind::File, std::nullopt};
    }
    return {};
}

// Creates a folder and its missing parents; new folders get the default mode.
Result<> make_folders(const fs::path& folder) {
    auto there = disk::look(folder);
    if (!there) return fail(disk::step_failed(kMakeFolder, there.error()));
    // A folder that already exists keeps its mode, so permissions set by an earlier folder entry
    // survive later files in it.
    if (*there == disk::Kind::Folder) return {};
    // The root is its own parent, which ends the recursion there.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto made = make_folders(folder.parent_path()); !made) return made;
    }
    // EEXIST is no failure yet: the name may have appeared since the first look, and the second
    // look decides whether it is a folder.
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return fail(disk::step_error(kMakeFolder, errno));
    there = disk::look(folder);
    if (!there) return fail(disk::step_failed(kMakeFolder, there.error()));
    if (*there != disk::Kind::Folder) return fail(disk::step_error(kMakeFolder, ENOTDIR));
    // mkdir() applies the umask, so 077 would leave 0700; chmod() sets exactly 0755.
    if (::chmod(folder.c_str(), kFolderMode) != 0) return fail(disk::step_error(kMakeFolder, errno));
    return {};
}

// write() may take fewer bytes than asked or be interrupted by a signal, so this goes on from
// where it stopped until nothing is left.
Result<> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(disk::step_error("无法写入解压文件", errno));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// Copies one entry's data into a new file, reading at most its declared size + 1 bytes.
Result<> extract_file(zip_t* archive, zip_uint64_t index, std::uint64_t declared, const fs::path& target, mode_t mode,
                      const UnpackOptions& options) {
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return fail(zip_error_of(zip_get_error(archive)));
    // O_EXCL and O_NOFOLLOW make an existing file or link at the target a failure, so nothing is
    // overwritten or written through. The file stays private to its owner until its final mode is
    // set.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(disk::step_error("无法创建解压文件", errno));
    // Runs as a lambda so that each way out of the copy still reaches close() below.
    auto result = [&]() -> Result<> {
        char buffer[kCopyChunk];
        std::uint64_t copied = 0;
        // The one byte allowed beyond the declared size reveals an entry that is too long. With
        // 8192 declared, the first read may fill the buffer and the second asks for 1 byte: 0
        // returned means a match, while 1 makes `copied` 8193 and ends the loop before that byte
        // is written. `declared + 1` can't wrap because the caller has already held the size to
        // kUnpackedLimit.
        while (copied <= declared) {
            const std::uint64_t allowed = declared + 1 - copied;
            const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(sizeof buffer, allowed));
            const zip_int64_t n = zip_fread(entry.get(), buffer, want);
            if (n < 0) return fail(zip_error_of(zip_file_get_error(entry.get())));
            if (n == 0) break;
            copied += static_cast<std::uint64_t>(n);
            if (copied > declared) break;
            if (auto written = write_all(fd, buffer, static_cast<std::size_t>(n)); !written) return written;
        }
        if (copied != declared) return fail("解压文件大小不匹配");
        // Set before fsync(), so that the flush covers the mode too; unlike the mode given to
        // open(), it is not cut by the umask.
        if (::fchmod(fd, mode) != 0) return fail(disk::step_error("无法设置解压文件权限", errno));
        if (options.sync && ::fsync(fd) != 0) return fail(disk::step_error(kFlushFile, errno));
        return {};
    }();
    // A failed close() is reported only when the copy succeeded, so the first error is the one
    // returned.
    if (::close(fd) != 0 && result) return fail(disk::step_error(kFlushFile, errno));
    return result;
}

// The reader refuses an archive with two entries of one name when it is opened.
Error open_error(zip_error_t* error) {
    Error reader = zip_error_of(error);
    if (zip_error_code_zip(error) == ZIP_ER_EXISTS) return Error("压缩包包含重复路径").caused_by(reader);
    return reader;
}

Result<> unpack_archive(zip_t* archive, const fs::path& dest, const UnpackOptions& options) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return fail(zip_error_of(zip_get_error(archive)));
    if (static_cast<std::uint64_t>(count) > kMaxZipEntries) return fail("压缩包文件过多");

    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // ZIP_FL_ENC_RAW gives the name's bytes as stored, without conversion, so the checks below
        // judge those bytes.
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
            return fail(zip_error_of(zip_get_error(archive)));
        }
        if ((stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
            return fail("Zip archive inconsistent");
        }
        const std::string raw_name = stat.name;
        std::string name = raw_name;
        while (!name.empty() && name.back() == '/') name.pop_back();

        // An empty name has to be refused here: begin() and raw_name.back() below need at least
        // one character.
        auto relative = safe_bundle_path(name);
        if (!relative) return fail(relative.error());
        if (*relative->begin() != kBundleRoot) return fail("压缩包根目录不匹配");
        // Compared without trailing slashes, so "Tavrik-Tools/a" and "Tavrik-Tools/a/" collide
        // although the reader sees two different names.
        if (!seen.insert(name).second) return fail("压缩包包含重复路径");

        const EntryType type = entry_type(archive, index);
        const bool ends_with_separator = raw_name.back() == '/' || raw_name.back() == '\\';
        // A folder type needs a name ending in '/'. The reverse is accepted: a File type whose
        // name ends in '/' is made as a folder.
        if (type.kind == EntryKind::Special || (type.kind == EntryKind::Directory && raw_name.back() != '/')) {
            return fail("压缩包包含链接或特殊文件");
        }

        // Tested by subtraction, because the sum itself could wrap and slip under the limit.
        if (stat.size > UINT64_MAX - total) return fail("解压大小溢出");
        total += stat.size;
        if (total > kUnpackedLimit) return fail("解压体积超过限制");

        const fs::path target = dest / *relative;
        if (ends_with_separator) {
            if (auto made = make_folders(target); !made) return made;
            // The owner keeps full access whatever the archive says (0555 becomes 0755), since
            // later entries may have to be created inside.
            if (type.permissions && ::chmod(target.c_str(), *type.permissions | 0700) != 0) {
                return fail(disk::step_error(kMakeFolder, errno));
            }
            continue;
        }
        if (!target.has_parent_path()) return fail("文件缺少父目录");
        if (auto made = make_folders(target.parent_path()); !made) return made;
        // The owner can always read and write: 0444 becomes 0644.
        const mode_t mode = type.permissions ? (*type.permissions | 0600) : kFileMode;
        if (auto extracted = extract_file(archive, index, stat.size, target, mode, options); !extracted) {
            return extracted;
        }
    }
    // Folders are flushed last, once all names exist in them; flushing a file does not by itself
    // secure its entry in the folder.
    if (options.sync) return disk::fsync_folders(dest, "无法将解压目录写入磁盘");
    return {};
}

}  // namespace

Result<> unpack_bundle(const fs::path& zip_path, const fs::path& dest, const UnpackOptions& options) {
    // Opened here, so that a pipe or link at the package's place is refused without waiting.
    auto file = files::open_regular(zip_path, files::Access::Read);
    if (!file) return fail(file.error());
    int code = 0;
    // zip_fdopen() closes the descriptor once it succeeded, and leaves it to us otherwise.
    ZipPtr archive(zip_fdopen(file->get(), ZIP_CHECKCONS, &code));
    if (archive) (void)file->release();
    if (!archive) {
        // zip_fdopen() reports a bare code, which is wrapped here so that both entry points share
        // open_error().
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        Error failure = open_error(&error);
        zip_error_fini(&error);
        return fail(failure);
    }
    return unpack_archive(archive.get(), dest, options);
}

Result<> unpack_bundle_bytes(std::string_view zip_bytes, const fs::path& dest, const UnpackOptions& options) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller, so `zip_bytes` must stay valid until the archive is
    // closed, which happens on return.
    zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
    if (source == nullptr) {
        Error failure = zip_error_of(&error);
        zip_error_fini(&error);
        return fail(failure);
    }
    ZipPtr archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        // zip_open_from_source() takes the source over only when it succeeds; after a failure it
        // must be freed here.
        zip_source_free(source);
        Error failure = open_error(&error);
        zip_error_fini(&error);
        return fail(failure);
    }
    zip_error_fini(&error);
    return unpack_archive(archive.get(), dest, options);
}

}  // namespace tavrik::updates
