#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/profiles/file_system.h"

// A file system that passes every call to another one and can fail or stop the process at
// any single call: the profile store's fault tables and the fault child use it.
namespace tavrik::test {

using tools::profiles::FileOp;

struct FaultPlan {
    enum class Mode {
        None,
        OneShot,  // call `at` fails with `error`; every other call works
        Persist,  // from call `at` on, every call that writes fails with `error` (a full disk)
        Kill,     // the process is killed with SIGKILL at call `at`, before it is made
    };
    Mode mode = Mode::None;
    std::uint64_t at = 0;  // 1 for the first call
    int error = 0;
};

// Calls that change the disk (what a full disk refuses).
bool writes_to_disk(FileOp op);

class FaultFileSystem final : public tools::profiles::FileSystem {
public:
    // With skip_sync the flushes are counted (and can fail) but not made: the tables do not
    // test power loss, and flushing thousands of times would only slow them.
    FaultFileSystem(tools::profiles::FileSystem& inner, FaultPlan plan, bool skip_sync);

    // The calls made so far, in order.
    const std::vector<FileOp>& calls() const { return calls_; }
    // Whether the plan's fault happened.
    bool fired() const { return fired_; }

    Result<tools::profiles::FileStat> stat(const tools::profiles::fs::path& path) override;
    Result<tools::profiles::FileStat> stat_open(int fd) override;
    Result<tools::profiles::fs::path> real_path(const tools::profiles::fs::path& path) override;
    Result<int> open_read(const tools::profiles::fs::path& path) override;
    Result<std::size_t> read(int fd, char* buffer, std::size_t size) override;
    Result<int> create(const tools::profiles::fs::path& path) override;
    Result<std::size_t> write(int fd, const char* data, std::size_t size) override;
    Result<> set_mode(int fd, std::uint32_t permissions) override;
    Result<> sync(int fd) override;
    Result<> close(int fd) override;
    Result<> rename(const tools::profiles::fs::path& from, const tools::profiles::fs::path& to) override;
    Result<> sync_dir(const tools::profiles::fs::path& path) override;
    Result<> remove(const tools::profiles::fs::path& path) override;
    Result<bool> make_dir(const tools::profiles::fs::path& path) override;
    Result<std::unique_ptr<tools::profiles::DirReader>> open_dir(const tools::profiles::fs::path& path) override;

    // Counts one call and applies the plan: the error this call fails with, or nothing.
    std::optional<Error> enter(FileOp op);

    // Called before each call is made, with its kind and number (tests change files here, as
    // another program would in the middle of an operation).
    std::function<void(FileOp op, std::uint64_t number)> before_call;

private:
    tools::profiles::FileSystem& inner_;
    FaultPlan plan_;
    bool skip_sync_;
    std::vector<FileOp> calls_;
    bool fired_ = false;
};

}  // namespace tavrik::test
