// A small program that the process tests start. Its first argument picks what it does:
//   exit N            exits with code N
//   signal N          ends itself with signal N
//   cat               copies its input to its output
//   flood OUT ERR     writes OUT bytes of the pattern "0123456789" to standard output
//                     and ERR bytes to standard error, then exits 0
//   close-input       closes its input, says "closed", waits for input to stop mattering, exits 0
//   sleeper           starts a grandchild that sleeps, prints its pid, sleeps itself
//   leave-grandchild  starts a grandchild that keeps the output open and sleeps, prints its
//                     pid and "done", exits 0
//   report            prints its open descriptors, blocked and ignored standard signals, session,
//                     group, working folder, the variables named by the other arguments
//                     ("NAME=value" or "NAME unset") and its arguments
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) std::_Exit(9);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_pattern(int fd, std::size_t total) {
    std::string block;
    while (block.size() < 65536) block += "0123456789";
    block.resize(65530);  // a multiple of the pattern's length
    while (total > 0) {
        const std::size_t n = total < block.size() ? total : block.size();
        write_all(fd, block.data(), n);
        total -= n;
    }
}

// The standard signals (1-31) of a signal set in /proc/self/status, in hexadecimal.
// Higher ones belong to the C library: its posix_spawn leaves two of them ignored.
std::string standard_signals(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%llx",
                          std::strtoull(line.c_str() + std::strlen(key), nullptr, 16) & 0x7fffffffULL);
            return std::string(key) + " " + text;
        }
    }
    return std::string(key) + " ?";
}

int report(int argc, char** argv) {
    std::string text = "fds";
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir)) continue;
            text += std::string(" ") + entry->d_name;
        }
        ::closedir(dir);
    }
    text += "\n" + standard_signals("SigBlk:") + "\n" + standard_signals("SigIgn:") + "\n";
    text += "session-leader " + std::string(::getsid(0) == ::getpid() ? "yes" : "no") + "\n";
    text += "group-leader " + std::string(::getpgrp() == ::getpid() ? "yes" : "no") + "\n";
    char cwd[4096] = {};
    text += std::string("cwd ") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    for (int i = 2; i < argc; ++i) {
        const char* value = std::getenv(argv[i]);
        text += value ? std::string(argv[i]) + "=" + value + "\n" : std::string(argv[i]) + " unset\n";
    }
    text += "argv0 " + std::string(argv[0]) + "\n";
    write_all(1, text.data(), text.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "signal" && argc > 2) {
        ::signal(std::atoi(argv[2]), SIG_DFL);
        ::raise(std::atoi(argv[2]));
        return 99;
    }
    if (mode == "cat") {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(0, buffer, sizeof buffer)) > 0) write_all(1, buffer, static_cast<std::size_t>(n));
        return n == 0 ? 0 : 8;
    }
    if (mode == "flood" && argc > 3) {
        write_pattern(1, std::strtoull(argv[2], nullptr, 10));
        write_pattern(2, std::strtoull(argv[3], nullptr, 10));
        return 0;
    }
    if (mode == "close-input") {
        ::close(0);
        write_all(1, "closed", 6);
        ::usleep(200 * 1000);
        return 0;
    }
    if (mode == "sleeper" || mode == "leave-grandchild") {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::sleep(30);
            std::_Exit(0);
        }
        const std::string line = std::to_string(grandchild) + "\n";
        write_all(1, line.data(), line.size());
        if (mode == "sleeper") {
            ::sleep(30);
            return 0;
        }
        write_all(1, "done", 4);
        return 0;
    }
    if (mode == "report") return report(argc, argv);
    std::fprintf(stderr, "probe: unknown mode\n");
    return 100;
}
