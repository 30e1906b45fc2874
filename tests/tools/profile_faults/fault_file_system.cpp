/*
 * Counts file system calls, passes them on to an inner implementation, and can make a chosen one
 * fail or kill the process there. Each override first gives its kind to enter(), which logs the
 * call and applies the plan. An error from there goes straight back to the caller, and apart from
 * close() the inner system is then not touched. Directory readers from open_dir() report to the
 * same log, so numbers run across the whole object, not per file or per kind.
 */
#include "fault_file_system.h"

#include <signal.h>
#include <unistd.h>

namespace tavrik::test {

namespace pf = tools::profiles;

namespace {

// Each next() takes a call number of its own, so a fault can land between two entries of one
// listing. The reader keeps a reference to its owner and must not outlive it.
class FaultDirReader final : public pf::DirReader {
public:
    FaultDirReader(FaultFileSystem& owner, std::unique_ptr<pf::DirReader> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    Result<std::optional<std::string>> next() override {
        if (auto e = owner_.enter(FileOp::ReadDir)) return fail(*e);
        return inner_->next();
    }

private:
    FaultFileSystem& owner_;
    std::unique_ptr<pf::DirReader> inner_;
};

}  // namespace

// Remove and Close fall to the default, so under a Persist plan a caller can still clean up after
// a refused write.
bool writes_to_disk(FileOp op) {
    switch (op) {
        case FileOp::Create:
        case FileOp::Write:
        case FileOp::SetMode:
        case FileOp::Sync:
        case FileOp::Rename:
        case FileOp::SyncDir:
        case FileOp::MakeDir:
            return true;
        default:
            return false;
    }
}

FaultFileSystem::FaultFileSystem(pf::FileSystem& inner, FaultPlan plan, bool skip_sync)
    : inner_(inner), plan_(plan), skip_sync_(skip_sync) {}

// A call is logged before the plan is looked at, so failed calls take numbers too. With OneShot
// and at = 3, calls 1 and 2 pass, call 3 gets the error and call 4 passes again.
std::optional<Error> FaultFileSystem::enter(FileOp op) {
    calls_.push_back(op);
    const std::uint64_t n = calls_.size();
    // The hook runs before the fault is decided, so it also sees a call that then fails or is
    // killed.
    if (before_call) before_call(op, n);
    switch (plan_.mode) {
        case FaultPlan::Mode::None:
            return std::nullopt;
        case FaultPlan::Mode::OneShot:
            // n is at least 1 here, so a plan with at = 0 never matches.
            if (n != plan_.at) return std::nullopt;
            break;
        case FaultPlan::Mode::Persist:
            // With at = 5, a Read as call 6 passes while a Write as call 7 fails.
            if (n < plan_.at || !writes_to_disk(op)) return std::nullopt;
            break;
        case FaultPlan::Mode::Kill:
            if (n != plan_.at) return std::nullopt;
            ::kill(::getpid(), SIGKILL);
            ::pause();
            return std::nullopt;
    }
    fired_ = true;
    return errno_error(plan_.error);
}

Result<pf::FileStat> FaultFileSystem::stat(const pf::fs::path& path) {
    if (auto e = enter(FileOp::Stat)) return fail(*e);
    return inner_.stat(path);
}

Result<pf::FileStat> FaultFileSystem::stat_open(int fd) {
    if (auto e = enter(FileOp::StatOpen)) return fail(*e);
    return inner_.stat_open(fd);
}

Result<pf::fs::path> FaultFileSystem::real_path(const pf::fs::path& path) {
    if (auto e = enter(FileOp::RealPath)) return fail(*e);
    return inner_.real_path(path);
}

Result<int> FaultFileSystem::open_read(const pf::fs::path& path) {
    if (auto e = enter(FileOp::OpenRead)) return fail(*e);
    return inner_.open_read(path);
}

Result<std::size_t> FaultFileSystem::read(int fd, char* buffer, std::size_t size) {
    if (auto e = enter(FileOp::Read)) return fail(*e);
    return inner_.read(fd, buffer, size);
}

Result<int> FaultFileSystem::create(const pf::fs::path& path) {
    if (auto e = enter(FileOp::Create)) return fail(*e);
    return inner_.create(path);
}

Result<std::size_t> FaultFileSystem::write(int fd, const char* data, std::size_t size) {
    if (auto e = enter(FileOp::Write)) return fail(*e);
    return inner_.write(fd, data, size);
}

Result<> FaultFileSystem::set_mode(int fd, std::uint32_t permissions) {
    if (auto e = enter(FileOp::SetMode)) return fail(*e);
    return inner_.set_mode(fd, permissions);
}

Result<> FaultFileSystem::sync(int fd) {
    if (auto e = enter(FileOp::Sync)) return fail(*e);
    // This test comes after enter(), so call numbers are the same with and without skip_sync_.
    if (skip_sync_) return {};
    return inner_.sync(fd);
}

Result<> FaultFileSystem::close(int fd) {
    if (auto e = enter(FileOp::Close)) {
        // A failed close still releases the descriptor, as close(2) does.
        (void)inner_.close(fd);
        // The plan's error is reported whatever the inner close returned.
        return fail(*e);
    }
    return inner_.close(fd);
}

Result<> FaultFileSystem::rename(const pf::fs::path& from, const pf::fs::path& to) {
    if (auto e = enter(FileOp::Rename)) return fail(*e);
    return inner_.rename(from, to);
}

Result<> FaultFileSystem::sync_dir(const pf::fs::path& path) {
    if (auto e = enter(FileOp::SyncDir)) return fail(*e);
    if (skip_sync_) return {};
    return inner_.sync_dir(path);
}

Result<> FaultFileSystem::remove(const pf::fs::path& path) {
    if (auto e = enter(FileOp::Remove)) return fail(*e);
    return inner_.remove(path);
}

Result<bool> FaultFileSystem::make_dir(const pf::fs::path& path) {
    if (auto e = enter(FileOp::MakeDir)) return fail(*e);
    return inner_.make_dir(path);
}

Result<std::unique_ptr<pf::DirReader>> FaultFileSystem::open_dir(const pf::fs::path& path) {
    if (auto e = enter(FileOp::OpenDir)) return fail(*e);
    auto reader = inner_.open_dir(path);
    // A real error of the inner system is passed on without setting fired_, so fired() tells
    // planned faults from real ones.
    if (!reader) return fail(reader.error());
    return std::unique_ptr<pf::DirReader>(std::make_unique<FaultDirReader>(*this, std::move(*reader)));
}

}  // namespace tavrik::test
