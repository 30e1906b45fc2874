#include "core/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "core/files.h"

extern char** environ;

namespace tavrik::process::detail {

namespace fs = std::filesystem;

namespace {

// Moves a new descriptor above 2, so that placing it on 0-2 in the child is always
// a real dup2 (which clears close-on-exec), even when our own 0-2 are closed.
Result<Fd> above_standard(int fd, const char* what) {
    if (fd < 0) return fail(errno_error(what, errno));
    if (fd > 2) return Fd(fd);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int code = errno;
    ::close(fd);
    if (moved < 0) return fail(errno_error(what, code));
    return Fd(moved);
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Not found, a folder or without execute permission: told apart before the spawn,
// since posix_spawn reports all three (and a missing working folder) as bare errno.
Result<> check_executable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR || code == ELOOP) {
            return fail(errno_error("program not found: " + path, code));
        }
        return fail(errno_error("cannot start program: " + path, code));
    }
    if (S_ISDIR(st.st_mode)) return fail(errno_error("program is not executable: " + path, EISDIR));
    if (::access(path.c_str(), X_OK) != 0) {
        return fail(errno_error("program is not executable: " + path, errno));
    }
    return {};
}

Result<std::string> resolve_program(const fs::path& program) {
    const std::string text = program.string();
    if (text.empty()) return fail("program not found: (empty path)");
    if (has_nul(text)) return fail("program path holds a NUL byte");
    if (text.find('/') != std::string::npos) {
        std::error_code ec;
        const fs::path absolute = program.is_absolute() ? program : fs::absolute(program, ec);
        if (ec) return fail(Error("cannot start program: " + text).caused_by(ec.message()));
        const std::string path = absolute.string();
        if (auto checked = check_executable(path); !checked) return fail(checked.error());
        return path;
    }
    // A bare name: the first executable file of that name in PATH's absolute folders.
    const char* path_variable = std::getenv("PATH");
    const std::string_view search = path_variable != nullptr ? path_variable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string_view::npos) end = search.size();
        const std::string_view folder = search.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/') continue;
        std::string candidate(folder);
        if (candidate.back() != '/') candidate += '/';
        candidate += text;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return fail(Error("program not found: " + text).caused_by("not in any folder of PATH"));
}

Result<std::vector<std::string>> child_environment(const std::vector<EnvChange>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    for (const EnvChange& change : changes) {
        if (change.name.empty() || change.name.find('=') != std::string::npos || has_nul(change.name)) {
            return fail("invalid environment variable name: " + change.name);
        }
        if (change.value && has_nul(*change.value)) {
            return fail("environment value holds a NUL byte: " + change.name);
        }
        const std::string prefix = change.name + "=";
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
        if (change.value) entries.push_back(prefix + *change.value);
    }
    return entries;
}

Result<> check_working_dir(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return fail(errno_error("working folder not found: " + dir.string(), errno));
    if (!S_ISDIR(st.st_mode)) return fail(errno_error("working folder not found: " + dir.string(), ENOTDIR));
    return {};
}

struct SpawnAttr {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttr() {
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttr() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

}  // namespace

Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(errno_error("cannot create a pipe", errno));
    auto read = above_standard(ends[0], "cannot create a pipe");
    auto write = above_standard(ends[1], "cannot create a pipe");
    if (!read) return fail(read.error());
    if (!write) return fail(write.error());
    return Pipe{std::move(*read), std::move(*write)};
}

Result<Fd> open_output(const Output& output) {
    switch (output.kind) {
        case Output::Kind::Inherit:
            return Fd();
        case Output::Kind::Discard:
            return above_standard(::open("/dev/null", O_WRONLY | O_CLOEXEC), "cannot open /dev/null");
        case Output::Kind::AppendToFile: {
            // Never blocks on a pipe put at the path, and refuses anything but a regular file.
            const std::string what = "cannot open output file: " + output.file.string();
            auto file = files::open_regular(output.file, files::Access::Append);
            if (!file) return fail(file.error().context(what));
            return above_standard(file->release(), what.c_str());
        }
        case Output::Kind::Capture:
            break;
    }
    return fail("a captured output needs a pipe");
}

Result<Fd> open_null_input() {
    return above_standard(::open("/dev/null", O_RDONLY | O_CLOEXEC), "cannot open /dev/null");
}

Result<pid_t> spawn(const Command& command, const ChildStdio& stdio, Grouping grouping) {
    auto path = resolve_program(command.program);
    if (!path) return fail(path.error());
    if (!command.working_dir.empty()) {
        if (auto checked = check_working_dir(command.working_dir); !checked) return fail(checked.error());
    }
    std::vector<std::string> argument_texts;
    argument_texts.reserve(command.args.size() + 1);
    argument_texts.push_back(command.program.string());
    for (const std::string& arg : command.args) {
        if (has_nul(arg)) return fail("program argument holds a NUL byte");
        argument_texts.push_back(arg);
    }
    auto environment = child_environment(command.env);
    if (!environment) return fail(environment.error());

    std::vector<char*> argv;
    for (std::string& text : argument_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : *environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    SpawnAttr spawn;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    flags |= grouping == Grouping::OwnSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    sigset_t empty;
    sigset_t all;
    ::sigemptyset(&empty);
    ::sigfillset(&all);
    ::sigdelset(&all, SIGKILL);
    ::sigdelset(&all, SIGSTOP);
    int rc = ::posix_spawnattr_setflags(&spawn.attr, flags);
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&spawn.attr, 0);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&spawn.attr, &empty);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&spawn.attr, &all);
    if (rc == 0 && !command.working_dir.empty()) {
        rc = ::posix_spawn_file_actions_addchdir_np(&spawn.actions, command.working_dir.c_str());
    }
    const int sources[3] = {stdio.in, stdio.out, stdio.err};
    for (int target = 0; rc == 0 && target < 3; ++target) {
        if (sources[target] >= 0) rc = ::posix_spawn_file_actions_adddup2(&spawn.actions, sources[target], target);
    }
    // Whatever another thread opened without close-on-exec stays with us.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
    if (rc != 0) return fail(errno_error("cannot start program: " + *path, rc));

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, path->c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data());
    if (rc == EACCES || rc == ENOEXEC) return fail(errno_error("program is not executable: " + *path, rc));
    if (rc != 0) return fail(errno_error("cannot start program: " + *path, rc));
    return pid;
}

ExitStatus status_from_wait(int wait_status) {
    ExitStatus status;
    if (WIFSIGNALED(wait_status)) {
        status.signal = WTERMSIG(wait_status);
    } else {
        status.code = WEXITSTATUS(wait_status);
    }
    return status;
}

Result<ExitStatus> reap(pid_t pid) {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return fail(errno_error("waiting for the child failed", errno));
    }
    return status_from_wait(wait_status);
}

ExitStatus kill_and_reap(pid_t pid) noexcept {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it left its group
    auto status = reap(pid);
    return status ? *status : ExitStatus{std::nullopt, SIGKILL};
}

}  // namespace tavrik::process::detail
