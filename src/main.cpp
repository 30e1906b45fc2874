#include <cstdio>
#include <string>
#include <vector>

#include "core/exit.h"
#include "core/log.h"
#include "core/version.h"
#include "platform/linux/allocator.h"
#include "ui/app/app.h"
#include "ui/app/start_screen.h"
#include "updates/helper.h"
#include "updates/settings.h"
#include "updates/start.h"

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
        // Ends while an installation runs; finishes one that a killed run left unfinished and
        // runs the program then installed in this one's place; refuses to run a version that
        // has not passed its health run.
        // While it finishes, it shows a notice.
        ui::StartScreen screen(argc, argv);
        const updates::StartPlan start = updates::prepare_start(
            args, update_settings, [&](const std::function<void()>& shown, const std::function<bool()>& done) {
                screen.show_notice(shown, done);
            });
        if (start.kind == updates::StartPlan::Kind::End) end_process(0);
        if (start.kind == updates::StartPlan::Kind::Refuse) {
            screen.show_refusal(start.refusal);
            end_process(1);
        }
    }

    ui::run_app(argc, argv, health, update_settings);
    // The application object and the audio output are gone: end here, without the
    // libraries' exit-time clean-up (see end_process).
    end_process(0);
}
