/*
 * Lists the running processes by walking the numeric directories under root_. For each one it
 * reads the short name, the executable link and the command line. Processes can end during the
 * walk, so one without a readable name is skipped, while a missing executable or command line just
 * leaves that field empty.
 */
#include "platform/x11/proc_process_list.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

namespace tavrik::platform::x11 {

namespace {

// A /proc file's bytes, at most `limit`; nothing when it cannot be read.
std::optional<std::string> read_small(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads up to the limit without asking for the size first, since /proc files generally report
    // a size of 0.
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    // A file shorter than the limit sets eof and fail but not bad, so a short read is normal here
    // and gcount gives the real length.
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

Result<std::vector<ProcessInfo>> ProcProcessList::processes() {
    std::error_code ec;
    std::filesystem::directory_iterator it(root_, ec);
    if (ec) return fail(Error("cannot list processes").caused_by(errno_error(ec.value())));
    std::vector<ProcessInfo> out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(Error("cannot list processes").caused_by(errno_error(ec.value())));
        const std::string name = it->path().filename().string();
        // The largest 32-bit id, 4294967295, has ten digits. Longer names are dropped before
        // stoul, which throws on overflow.
        if (!all_digits(name) || name.size() > 10) continue;
        const unsigned long pid = std::stoul(name);
        // Ten digits can still exceed 32 bits: 4294967296 would become 0 in the cast below.
        if (pid == 0 || pid > 0xFFFFFFFFul) continue;
        ProcessInfo info;
        info.pid = static_cast<std::uint32_t>(pid);
        // The short name: gone with the process, so a process without one has ended.
        auto comm = read_small(it->path() / "comm", 64);
        if (!comm) continue;
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        info.name = std::move(*comm);
        // The link can be unreadable, as for another user's process or a kernel thread. The
        // process is still listed, without a path.
        std::error_code link_error;
        const auto exe = std::filesystem::read_symlink(it->path() / "exe", link_error);
        if (!link_error) {
            info.executable = exe.string();
            constexpr std::string_view kDeleted = " (deleted)";
            // Linux adds this suffix once the file has been removed or replaced, so "/usr/bin/foo
            // (deleted)" is reported as "/usr/bin/foo".
            if (info.executable.ends_with(kDeleted)) info.executable.resize(info.executable.size() - kDeleted.size());
        }
        // Arguments are separated by zero bytes: "ls\0-l\0" gives "ls" and "-l". Two zeros in a
        // row keep an empty argument. Anything beyond 64 KiB is cut.
        if (auto cmdline = read_small(it->path() / "cmdline", 1 << 16)) {
            std::size_t start = 0;
            while (start < cmdline->size()) {
                std::size_t end = cmdline->find('\0', start);
                // The last argument may lack its zero byte, for instance when the limit cut it,
                // and then runs to the end.
                if (end == std::string::npos) end = cmdline->size();
                info.command.push_back(cmdline->substr(start, end - start));
                start = end + 1;
            }
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace tavrik::platform::x11
