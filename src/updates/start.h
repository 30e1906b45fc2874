#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updates/settings.h"

// What a normal start of the program does about updates before anything is shown: it ends
// at once while an installation runs, and it finishes an installation that a killed run left
// unfinished in its own install folder, so that it never runs a version that an installation
// put there and that has not passed its health run there. Then it runs the program then
// installed in its own place, or, when that may not run now, says why.
namespace tavrik::updates {

// Set in the environment of the program that a start runs in its place after it tried to
// finish an installation: the uuid of that installation. The program started so does not
// try the same installation again (it logs that it skips it); any other, or the variable with
// any other value, is finished as usual.
inline constexpr const char* kFinishedBeforeStart = "TAVRIK_UPDATE_FINISHED_BEFORE_START";

struct StartPlan {
    enum class Kind {
        Run,       // the program opens as usual
        End,       // an installation is running: the start ends at once and shows nothing
        HandOver,  // `program` runs in this process's place
        Refuse,    // what is installed may not run now: the start shows `refusal` and ends
    };
    Kind kind = Kind::Run;
    std::filesystem::path program;  // HandOver: the installed program
    std::string record;             // HandOver: the uuid of the installation it was tried for, or empty
    std::string refusal;            // Refuse: what users read, with what they can do
};

// What a start shows while it finishes an installation, or waits for another start that does:
// run in a process of its own (forked from the start, with nothing of it open but its standard
// streams), it shows "正在完成上次的更新…", calls `shown` once that is on the screen (the start
// waits for it, at most `start_wait`), and returns once `done` is true, handling the window's
// events meanwhile. The process ends then.
using StartNotice = std::function<void(const std::function<void()>& shown, const std::function<bool()>& done)>;

// Decides the start (what is unfinished is read once, under the helper's locks, which are
// waited for at most `install_timings.start_wait`; while it finishes, its output goes to
// install.log). `handed` is the value of kFinishedBeforeStart the program was started with;
// `finishing` is called once, before the start begins to finish an installation or to wait for
// another start that does. A start while another start finishes waits until that one is done
// and ends (the other opens the program). Ends silently (no line) during an installation by a
// helper; logs its other decisions (target tavrik::updates): "an unfinished installation of
// another folder is left alone", "not finishing the installation again" (a skip), "start
// refused" with the fields `error` and `shown`.
StartPlan plan_start(const UpdateSettings& settings, const std::optional<std::string>& handed = std::nullopt,
                     const std::function<void()>& finishing = {});

// Takes kFinishedBeforeStart out of the environment, runs plan_start() with `notice` shown
// meanwhile when it finishes, and then the hand-over: runs the installed program with `args`
// (its first word replaced) in this process's place, logging "starting the installed program"
// with the fields `program` and `record`. Returns Run, End or Refuse; a hand-over that fails is
// a refusal.
StartPlan prepare_start(const std::vector<std::string>& args, const UpdateSettings& settings,
                        const StartNotice& notice = {});

}  // namespace tavrik::updates
