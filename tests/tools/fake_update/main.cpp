// A stand-in for a new version of the program, the entry file of test bundles. Started with
// "--update-health <version>" it behaves as the word in the file `behaviour` beside it says:
//   confirm   writes "ready" into $TAVRIK_DATA_DIR/ready and exits 0 (also when the file is missing)
//   no-ready  exits 0 without writing it
//   exit1     exits 1
//   hang      never exits
//   crash     ends by SIGSEGV
//   linger    leaves a child running from the same file for 30 s and exits 1
//   slow      confirms after 2 s
// Started otherwise it prints "fake update" and its arguments and exits 0.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string beside(const char* name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

std::string read_word(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--update-health") {
        std::printf("fake update:");
        for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
        std::printf("\n");
        return 0;
    }
    if (std::string(argv[2]) == "linger-child") {
        ::sleep(30);
        return 0;
    }
    const std::string behaviour = read_word(beside("behaviour"));
    std::printf("fake update health run: %s\n", behaviour.empty() ? "confirm" : behaviour.c_str());
    std::fflush(stdout);
    if (behaviour == "exit1") return 1;
    if (behaviour == "hang") {
        while (true) ::pause();
    }
    if (behaviour == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (behaviour == "no-ready") return 0;
    if (behaviour == "slow") ::sleep(2);
    if (behaviour == "linger") {
        if (::fork() == 0) {
            ::setsid();
            ::execl("/proc/self/exe", "fake-update", "--update-health", "linger-child", nullptr);
            _exit(1);
        }
        return 1;
    }

    const char* data = std::getenv("TAVRIK_DATA_DIR");
    if (data == nullptr) return 2;
    std::ofstream ready(std::string(data) + "/ready", std::ios::binary | std::ios::trunc);
    ready << "ready";
    return ready.good() ? 0 : 3;
}
