// Stands in for the offline translator's Python interpreter in tests.
//
// It appends its arguments as one JSON line to "standin-calls.log" in its working
// folder (the model folder), then acts as the first line of "standin.mode" there says
// (no file: echo):
//   echo          copies standard input to standard output
//   slow MS       waits MS milliseconds, then echoes
//   exit N        reads its input and exits with code N, printing nothing
//   crash         reads its input and dies by SIGSEGV
//   blank         prints only white space
//   badutf8       prints bytes that are not UTF-8
//   hang          reads its input and sleeps until killed
//   flood         prints without end
//   closein       closes its input unread, waits a moment and exits 0 printing nothing
// It writes its process id to "standin.pid". While it runs it holds a lock on
// "standin.running"; finding it held (another run at the same time) appends a line to
// "standin-overlap.log".

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string read_all_input() {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return text;
}

void write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::ofstream("standin-calls.log", std::ios::app) << args.dump() << "\n";

    std::ofstream("standin.pid", std::ios::trunc) << ::getpid() << "\n";
    const int running = ::open("standin.running", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (::flock(running, LOCK_EX | LOCK_NB) != 0) std::ofstream("standin-overlap.log", std::ios::app) << "overlap\n";

    std::string mode = "echo";
    long value = 0;
    if (std::ifstream control("standin.mode"); control) {
        std::string line;
        std::getline(control, line);
        std::istringstream words(line);
        words >> mode >> value;
    }

    int code = 0;
    if (mode == "closein") {
        ::close(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
        const std::string input = read_all_input();
        if (mode == "slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(value));
            write_all(input);
        } else if (mode == "exit") {
            code = static_cast<int>(value);
        } else if (mode == "crash") {
            ::signal(SIGSEGV, SIG_DFL);
            ::raise(SIGSEGV);
        } else if (mode == "blank") {
            write_all(" \n\t\u3000");
        } else if (mode == "badutf8") {
            write_all("ok \xff\xfe");
        } else if (mode == "hang") {
            while (true) ::pause();
        } else if (mode == "flood") {
            const std::string block(1 << 16, 'x');
            while (true) write_all(block);
        } else {
            write_all(input);
        }
    }
    return code;
}
