#pragma once

#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// The model archive: its size and digest while it is downloaded, and which of its
// entries are unpacked where.
namespace tavrik::tools::offline {

// The archive's exact size in bytes.
inline constexpr std::uint64_t kModelArchiveSize = 70'743'021;

// Counts and hashes the archive as it arrives, before each piece is written.
class ArchiveDigest final {
public:
    ArchiveDigest(std::uint64_t expected_size, std::string expected_sha256);

    // Accounts for the next piece; "模型文件过大" when the total passes the size (the
    // piece must then not be written).
    Result<> add(std::string_view piece);
    // At the end: "模型校验失败" unless the total is the size and the lowercase hex
    // SHA-256 is the expected one.
    Result<> finish();

    std::uint64_t total() const { return total_; }
    // total × 100 / size in integer arithmetic.
    std::uint8_t percent() const;

private:
    std::uint64_t expected_size_;
    std::string expected_sha256_;
    std::uint64_t total_ = 0;
    crypto_hash_sha256_state state_;
};

// What becomes of one archive entry.
struct EntryPlan {
    enum class Kind { Extract, Skip, Invalid };
    Kind kind = Kind::Skip;
    std::filesystem::path target;  // below the staging folder, for Extract
};

// The rules for one entry name: a name that is absolute, holds a NUL or climbs out of
// the extraction folder is Invalid; names outside the top folder "translate-en_zh-1_9",
// folder entries (ending in "/" or "\") and files other than "model/…",
// "sentencepiece.model", "README.md" and "metadata.json" are skipped. "\" counts as
// a separator like "/".
EntryPlan plan_model_entry(std::string_view raw_name);

// Unpacks the model files of the zip archive into `staging` by those rules. Errors:
// the archive reader's or the system's, "模型文件路径无效" for an entry that climbs
// out (nothing of it is written), "模型目录无效" for a target without a folder.
Result<> extract_model_archive(const std::filesystem::path& archive, const std::filesystem::path& staging);

}  // namespace tavrik::tools::offline
