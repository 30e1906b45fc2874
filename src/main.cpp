#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/allocator.h"
#include "core/exit.h"
#include "core/log.h"
#include "core/version.h"
#include "ui/app/app.h"
#include "updates/helper.h"
#include "updates/settings.h"

namespace {

int end_with_error(const tavrik::Error& error) {
    std::string text = "Error: " + error.message() + "\n";
    const auto causes = error.causes();
    if (!causes.empty()) {
        text += "\nCaused by:\n";
        for (std::size_t i = 0; i < causes.size(); ++i) {
            text += "    " + std::to_string(i) + ": " + causes[i] + "\n";
        }
    }
    std::fputs(text.c_str(), stderr);
    return 1;
}

// Runs `program` in this process's place with the same arguments; returns only when that
// fails, after recording why (this start then goes on and shows it).
void start_in_place(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> words(args);
    words[0] = program.string();
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::setenv(tavrik::updates::kFinishedBeforeStart, "1", 1);
    ::execv(program.c_str(), argv.data());
    const int error = errno;
    ::unsetenv(tavrik::updates::kFinishedBeforeStart);
    const tavrik::Error failed = tavrik::Error("无法启动已安装的程序").caused_by(tavrik::errno_error(error));
    tavrik::log::warn("tavrik", "could not start the installed program", {{"error", failed.full_text()}});
    tavrik::updates::record_update_error(failed);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavrik;
    platform::tune_allocator();
    if (auto installed = log::install(); !installed) {
        std::fprintf(stderr, "Unable to install global subscriber: %s\n", installed.error().full_text().c_str());
        return 101;
    }

    const std::vector<std::string> args(argv, argv + argc);

    const updates::UpdateSettings update_settings = updates::built_in_update_settings();
    auto helper = updates::run_update_helper(args, update_settings);
    if (!helper) return end_with_error(helper.error());
    if (*helper == updates::HelperOutcome::Handled) return 0;

    bool health = false;
    if (args.size() >= 2 && args[1] == "--update-health") {
        if (args.size() < 3 || args[2] != update_settings.program_version)
            return end_with_error(Error("新版程序版本与更新清单不符"));
        health = true;
    } else {
        auto running = updates::install_in_progress();
        if (!running) {
            log::warn("tavrik", "could not check update installation state", {{"error", running.error().full_text()}});
        } else if (*running) {
            return 0;
        }
        // A version a killed installation left unchecked is not run: the installation is
        // finished first, and the program then installed starts in place of this one.
        if (auto next = updates::finish_installation_before_start(update_settings); !next) {
            log::warn("tavrik", "could not finish an interrupted update", {{"error", next.error().full_text()}});
        } else if (*next) {
            start_in_place(**next, args);
        }
    }

    ui::run_app(argc, argv, health, update_settings);
    // The application object and the audio output are gone: end here, without the
    // libraries' exit-time clean-up (see end_process).
    end_process(0);
}
