// Translation and chat, measured. Run: build/bench/chat/tavrik_chat_bench
//
//   online    translate_online over loopback HTTPS, a new client per call as in the
//             program, trusting the system's CA bundle plus the test CA (so the store
//             has the system's size); handshake included.
//   offline   translate_offline with a stand-in interpreter that echoes at once, against
//             a bare posix_spawn/write/read/waitpid loop of the same program.
//   download  the full-size archive (70,743,021 bytes) downloaded, hashed and written,
//             with the growth of the resident set while it runs.
//   panel, ui the chat panel with 500 messages, click to Done, and the UI thread's
//             lateness under load (panel_bench.cpp).

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench_support.h"
#include "loopback_server.h"
#include "support/temp_dir.h"
#include "tools/chat_api/client.h"
#include "tools/offline/model_install.h"
#include "tools/offline/translator.h"
#include "tools/offline/translator_script.h"

// Handed to posix_spawn in the bare loop, so that child runs with this process's environment.
// POSIX leaves this declaration to the program.
extern char** environ;

namespace tavrik::bench {
namespace {

namespace fs = std::filesystem;

// Ends the whole run with status 1, so a failed call can't slip into the figures as a fast one.
// Being noreturn, it lets callers use a result right after the check.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// A file that can't be opened gives an empty string, not an error. Without the system bundle, the
// store in bench_online would hold just the test CA and the time would no longer be that of a
// system-size store.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void bench_online(const fs::path& work) {
    // A braced list made up of name/value pairs becomes a JSON object and other lists become
    // arrays, so this is {"choices":[{"message":{"content":"你好"}}]}. One brace level fewer would
    // lose the array around the message.
    const nlohmann::json completion = {{"choices", {{{"message", {{"content", "你好"}}}}}}};
    test::LoopbackServer::Options options;
    options.routes = {{{"path", "/v1/chat/completions"}, {"body", completion.dump()}}};
    auto server = test::LoopbackServer::start(options);
    if (!server) die(server.error().full_text());
    const fs::path bundle = work / "bundle.pem";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a client reads the bundle.
    std::ofstream(bundle, std::ios::binary)
        << file_text("/etc/ssl/certs/ca-certificates.crt") << file_text((*server)->ca_file());
    tools::chat_api::ChatApiOptions api;
    api.trust.ca_file = bundle;
    const tools::chat_api::OnlineTranslationRequest request{(*server)->url("/v1"), "sk-bench", "m", "简体中文",
                                                            "o7 fleet"};
    auto times = time_runs(5, 200, [&] {
        auto out = tools::chat_api::translate_online(request, api);
        if (!out) die(out.error().full_text());
    });
    report("online: translate_online, loopback HTTPS, system-size store", times, "median < 5 ms");
}

void bench_offline(const fs::path& work) {
    fs::create_directories(work / "program/translator/bin");
    // create_symlink throws if the link already exists, so this needs a work directory without an
    // earlier program/translator/bin/python3.
    fs::create_symlink(TAVRIK_STANDIN_PYTHON, work / "program/translator/bin/python3");
    tools::offline::TranslatorSetup setup;
    setup.roots = tools::offline::OfflineRoots{work / "data", work / "program", work / "home"};
    fs::create_directories(setup.roots.model_dir());
    const std::string text = "Warp to ABCDE-12345, fleet is forming up at the station.";

    auto ours = time_runs(5, 300, [&] {
        auto out = tools::offline::translate_offline(setup, text);
        if (!out || *out != text) die("offline translation failed");
    });

    const std::string program = (work / "program/translator/bin/python3").string();
    const std::string model_dir = setup.roots.model_dir().string();
    const std::string& script = tools::offline::translator_script();
    auto bare = time_runs(5, 300, [&] {
        int in[2], out[2];
        // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2
        // onto 0 and 1 stay open. A child that inherited in[1] would hold its own input open and
        // never see its end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_addchdir_np(&actions, model_dir.c_str());
        // argv wants pointers to mutable char, though posix_spawn doesn't write through them. The
        // list must end with nullptr, and the script travels as a single argument after -c.
        char* argv[] = {const_cast<char*>(program.c_str()),
                        const_cast<char*>("-I"),
                        const_cast<char*>("-B"),
                        const_cast<char*>("-X"),
                        const_cast<char*>("utf8"),
                        const_cast<char*>("-c"),
                        const_cast<char*>(script.c_str()),
                        nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) die("spawn");
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The 56 bytes fit in an empty pipe, so one write takes them all without waiting for the
        // child. Closing in[1] afterwards is what tells the child its input is complete.
        if (::write(in[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) die("write");
        ::close(in[1]);
        std::string answer;
        char buffer[4096];
        // read returns 0 once the last write end is closed. The parent has already closed its own
        // out[1]; had it not, this loop would hang after the child exits.
        for (ssize_t n = 0; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, std::size_t(n));
        ::close(out[0]);
        // Reaping comes after the answer is drained, so the child can't block on a full pipe while
        // the parent waits for it. It also keeps the 305 runs from leaving zombies.
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (answer != text) die("bare loop answer");
    });
    report("offline: bare spawn/write/read/reap of the stand-in", bare, "reference");
    report("offline: translate_offline with the echoing stand-in", ours, "<= bare + 1 ms");
    // A positive figure means translate_offline is slower than the bare loop.
    std::printf("%-58s %+8.3f ms\n", "offline: difference of the medians", median(ours) - median(bare));
}

// The expected digest is computed up front from the same byte pattern the server sends, so hashing
// here stays outside the timed runs and the download's check can succeed.
void bench_download(const fs::path& work) {
    const std::uint64_t size = tools::offline::kModelArchiveSize;
    // The server's pattern bytes: byte i is (i * 31 + 7) & 0xff.
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> block(1 << 20);
    for (std::uint64_t done = 0; done < size;) {
        // The last block is shorter: 70,743,021 bytes make 67 full blocks of 1,048,576 and one of
        // 488,429.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        // The offset counts from the start of the archive, not of the block, so the pattern runs
        // on across blocks. Byte 0 is 7, byte 8 is 255 and byte 9 wraps to 30.
        for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<unsigned char>(((done + i) * 31 + 7) & 0xff);
        crypto_hash_sha256_update(&state, block.data(), n);
        done += n;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // Two hex digits for each of the 32 bytes, plus the closing NUL: 65 characters.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    block = {};

    test::LoopbackServer::Options options;
    options.routes = {{{"path", "/model.argosmodel"}, {"size", size}}};
    auto server = test::LoopbackServer::start(options);
    if (!server) die(server.error().full_text());
    tools::offline::ModelSetup setup;
    setup.trust.ca_file = (*server)->ca_file();
    setup.archive_size = size;
    setup.archive_sha256 = hex;
    const fs::path destination = work / "model.zip";

    auto [sender, receiver] = tools::offline::progress_channel();
    long growth = 0;
    auto times = time_runs(0, 5, [&] {
        const long before = status_kb("VmRSS:");
        // Lowers the recorded peak to the current resident set. Without it VmHWM would still hold
        // the highest value from earlier runs or benches.
        reset_peak_rss();
        auto done =
            tools::offline::download_model_archive(setup, (*server)->url("/model.argosmodel"), destination, sender);
        if (!done) die(done.error().full_text());
        // Peak minus starting size, keeping the largest of the five runs: 50,000 kB before and a
        // peak of 56,000 kB count as 6,000.
        growth = std::max(growth, status_kb("VmHWM:") - before);
        receiver.take();
    });
    report("download: 70,743,021 bytes downloaded, hashed, written", times, "< 600 ms");
    // The first run is measured too: it is the one that sets up the TLS store and buffers.
    std::printf("%-58s %8ld KiB  target: < 8 MiB\n", "download: largest growth of the resident set", growth);
}

}  // namespace
}  // namespace tavrik::bench

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A value
    // already set by the caller is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Widgets need a living QApplication, so it is built before bench_ui runs and, being declared
    // before the work directory, is destroyed after it.
    QApplication app(argc, argv);
    tavrik::test::TempDir work;
    tavrik::bench::bench_online(work.path());
    tavrik::bench::bench_offline(work.path());
    tavrik::bench::bench_download(work.path());
    tavrik::bench::bench_ui(work.path());
    return 0;
}
