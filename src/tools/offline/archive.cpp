/*
 * Checks a model archive piece by piece as it arrives, and unpacks its wanted entries below a
 * staging folder. The digest object takes pieces in order through add() and is closed by one
 * finish(), which compares both length and hash. Unpacking is a separate step that does not
 * consult the digest, so the caller has to verify first. It walks the entries in archive order,
 * lets the entry plan decide on each name, and stops at the first error, leaving the files already
 * unpacked in place.
 */
#include "tools/offline/archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/files.h"
#include "tools/offline/model_files.h"

namespace tavrik::tools::offline {

namespace fs = std::filesystem;

ArchiveDigest::ArchiveDigest(std::uint64_t expected_size, std::string expected_sha256)
    : expected_size_(expected_size), expected_sha256_(std::move(expected_sha256)) {
    crypto_hash_sha256_init(&state_);
}

Result<> ArchiveDigest::add(std::string_view piece) {
    // A refused piece changes neither the count nor the hash, so the total never exceeds the
    // expected size.
    if (total_ + piece.size() > expected_size_) return fail("模型文件过大");
    total_ += piece.size();
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    return {};
}

// Finalising uses up the hash state, so call this once and add nothing afterwards.
Result<> ArchiveDigest::finish() {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state_, digest.data());
    // Two digits per byte plus the terminating NUL that sodium_bin2hex writes; the comparison
    // leaves that NUL out.
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    if (total_ != expected_size_ || std::string_view(hex.data(), hex.size() - 1) != expected_sha256_) {
        return fail("模型校验失败");
    }
    return {};
}

std::uint8_t ArchiveDigest::percent() const {
    if (expected_size_ == 0) return 100;
    // Rounds down, so 100 appears only when every expected byte is counted: 999 of 1000 gives 99.
    return static_cast<std::uint8_t>(total_ * 100 / expected_size_);
}

namespace {

struct ZipCloser {
    // The archive is only read, so it is discarded rather than closed with zip_close(), which
    // would write back changes.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

Error zip_open_error(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The message text belongs to the zip error, so the result is built before that is released.
    Error result(zip_error_strerror(&error));
    zip_error_fini(&error);
    return result;
}

// write() may take only part of the data, so the pointer and size advance until nothing is left;
// an interrupted call is repeated.
Result<> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<> extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& target) {
    if (!target.has_parent_path()) return fail("模型目录无效");
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(errno_error(ec.value()));
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return fail(Error(zip_strerror(archive)));
    auto file = files::open_regular(target, files::Access::Write);
    if (!file) return fail(file.error());
    // Ownership is taken over so that the result of close() can be checked below; from here on
    // each path must reach that close.
    const int fd = file->release();
    std::vector<char> buffer(1 << 16);
    Result<> result;
    // A failed read or write turns the result false and ends the loop; a partly written target is
    // not removed.
    while (result) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
            result = fail(Error(zip_file_strerror(entry.get())));
        } else if (n == 0) {
            break;
        } else {
            result = write_all(fd, buffer.data(), static_cast<std::size_t>(n));
        }
    }
    // A close error counts as a failed write, but does not replace an earlier error.
    if (::close(fd) != 0 && result) result = fail(errno_error(errno));
    return result;
}

}  // namespace

Result<> extract_model_archive(const fs::path& archive_path, const fs::path& staging) {
    // Opened here, so that a pipe or link at the archive's place is refused without waiting.
    auto file = files::open_regular(archive_path, files::Access::Read);
    if (!file) return fail(file.error());
    int code = 0;
    // zip_fdopen() closes the descriptor once it succeeded, and leaves it to us otherwise.
    std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(file->get(), 0, &code));
    if (!archive) return fail(zip_open_error(code));
    (void)file->release();
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            return fail(Error(zip_strerror(archive.get())));
        }
        // The name's length as stored, so that a NUL inside it is seen.
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (raw == nullptr) return fail(Error(zip_strerror(archive.get())));
        const EntryPlan plan = plan_model_entry(raw);
        if (plan.kind == EntryPlan::Kind::Invalid) return fail("模型文件路径无效");
        if (plan.kind == EntryPlan::Kind::Skip) continue;
        // The planned target is relative, which matters because joining an absolute path would
        // replace the staging folder.
        if (auto r = extract_entry(archive.get(), index, staging / plan.target); !r) return r;
    }
    return {};
}

}  // namespace tavrik::tools::offline
