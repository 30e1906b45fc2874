// The update test program as the helper alone: the program's first steps (its allocator,
// its log, its built-in update settings with the test key and switches, helper mode) with
// the same exit codes, but none of the windows, sound or text recognition, whose libraries
// take most of a start. The walks run their helpers from it, hundreds of times; every other
// run of theirs, and every helper of the other end-to-end tests, is the whole test program.
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/linux/allocator.h"
#include "updates/helper.h"
#include "updates/settings.h"

int main(int argc, char** argv) {
    using namespace tavrik;
    platform::tune_allocator();
    if (auto installed = log::install(); !installed) {
        std::fprintf(stderr, "Unable to install global subscriber: %s\n", installed.error().full_text().c_str());
        return 101;
    }
    const std::vector<std::string> args(argv, argv + argc);
    auto helper = updates::run_update_helper(args, updates::built_in_update_settings());
    if (!helper) {
        std::fprintf(stderr, "Error: %s\n", helper.error().full_text().c_str());
        return 1;
    }
    if (*helper == updates::HelperOutcome::Handled) return 0;
    std::fprintf(stderr, "this test program runs only as the update helper\n");
    return 2;
}
