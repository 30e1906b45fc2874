/*
 * Reads one regular file into memory up to a limit and tells whether more was there. The size from
 * fstat only sets the first buffer; the loop reads on to the end of the file, so one that grows or
 * shrinks meanwhile is handled too.
 */
#include "tools/logs/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavrik::tools::logs {

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<LogFileBytes> read_log_file(const std::filesystem::path& path, std::uint64_t limit) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) return fail(errno_error(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(errno_error(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");

    LogFileBytes out;
    const std::uint64_t wanted = limit + 1;
    // One byte of spare room lets the end be seen without growing: a 10-byte file gets 11 bytes,
    // the first read can fill 10 and the next returns 0.
    out.bytes.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted, static_cast<std::uint64_t>(st.st_size) + 1)));
    std::uint64_t have = 0;
    for (;;) {
        if (have == out.bytes.size()) {
            if (have >= wanted) break;
            // The file grew since fstat: make room for more, up to the limit plus one.
            out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, have * 2 + 4096)));
        }
        // The buffer has room here, so a result of 0 means end of file and not a zero-length
        // request.
        const ssize_t n = ::read(file.fd, out.bytes.data() + have, out.bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) break;
        have += static_cast<std::uint64_t>(n);
    }
    // The extra byte only proves that the limit was passed; it is cut off below.
    out.too_large = have > limit;
    out.bytes.resize(static_cast<std::size_t>(std::min(have, limit)));
    return out;
}

}  // namespace tavrik::tools::logs
