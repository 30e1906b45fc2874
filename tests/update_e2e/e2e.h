#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/process.h"
#include "support/closed_port.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tree.h"
#include "update_world.h"
#include "updates/bundle.h"
#include "updates/install.h"
#include "updates/journal.h"

namespace tavrik::test {

// The processes whose program file lies below `folder` (canonical); none when the list
// cannot be read.
inline std::vector<pid_t> programs_running_from(const std::filesystem::path& folder) {
    std::vector<pid_t> running;
    auto processes = updates::list_processes();
    if (!processes) return running;
    for (const auto& process : *processes) {
        if (updates::path_starts_with(process.executable, folder)) running.push_back(process.pid);
    }
    return running;
}

// A user's machine with the update test program installed (1.0.0, entry "Tavrik-Tools"),
// signed packages made with the key it was built with, and ways to run it.
class E2e : public ::testing::Test {
protected:
    void SetUp() override {
        install_old_version();
        if (!HasFatalFailure()) old_tree_ = snapshot(world_.install);
    }

    // Signs with the key the test program was built with, and installs that program as 1.0.0.
    void install_old_version() {
        sign_as_built();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(world_.make_installation("1.0.0", entry_, TAVRIK_UPDATE_E2E));
    }
    // Signs with the key the test program was built with.
    void sign_as_built() {
        auto key = release::read_key_pair(TAVRIK_UPDATE_E2E_SECRET);
        ASSERT_TRUE(key) << key.error().full_text();
        world_.key = *key;
    }

    // The environment of every run: the data directory, offscreen, debug lines of ours, and
    // the update server: the one a test started (serve_from), else a port that refuses.
    std::vector<process::EnvChange> env() const {
        return {{"TAVRIK_DATA_DIR", world_.data.string()},   {"QT_QPA_PLATFORM", std::string("offscreen")},
                {"TAVRIK_LOG", std::string("tavrik=debug")}, {"NO_COLOR", std::string("1")},
                {"TAVRIK_UPDATE_TEST_BASE_URL", base_url_},  {"TAVRIK_UPDATE_TEST_CA_FILE", ca_file_.string()}};
    }
    // Points the program at a loopback server ("https://127.0.0.1:<port>" and its CA).
    void serve_from(const std::string& base_url, const std::filesystem::path& ca_file) {
        base_url_ = base_url + "/";
        ca_file_ = ca_file;
    }
    std::filesystem::path log() const { return world_.updates / "install.log"; }

    // Runs the helper as a quitting program starts it: a copy of the program (helper_program_)
    // in tools-updates, its outputs appended to install.log; `prefix` runs it under another
    // program (strace); `more_env` is added to the environment; `install` is the install folder
    // it is given, when not the world's.
    process::RunResult run_helper(const std::vector<std::string>& prefix = {},
                                  const std::vector<process::EnvChange>& more_env = {},
                                  const std::filesystem::path& install = {}) {
        const auto helper = world_.updates / "update-helper";
        // Linked, not copied: the program is large, the helper never changes its copy, and a
        // start removes it once no helper runs.
        if (!std::filesystem::exists(helper)) {
            std::error_code linked;
            std::filesystem::create_hard_link(helper_program_, helper, linked);
            if (linked) std::filesystem::copy_file(helper_program_, helper);
        }
        std::vector<std::string> words = prefix;
        auto environment = env();
        environment.insert(environment.end(), more_env.begin(), more_env.end());
        for (const auto& word : {helper.string(), std::string("--update-helper"),
                                 (install.empty() ? world_.install : install).string(), std::string("0")}) {
            words.push_back(word);
        }
        auto result = process::run({.program = words.front(),
                                    .args = {words.begin() + 1, words.end()},
                                    .working_dir = world_.updates,
                                    .env = environment},
                                   {.input = std::nullopt,
                                    .out = process::Output::append_to(log()),
                                    .err = process::Output::append_to(log()),
                                    .time_limit = std::chrono::seconds(120)});
        EXPECT_TRUE(result) << (result ? "" : result.error().full_text());
        return result ? *result : process::RunResult{};
    }

    // Starts a program in normal mode (a user's start when it is the installed one), its
    // outputs appended to `output`; `prefix` runs it under another program (strace).
    static Result<process::Child> start_program(const std::filesystem::path& program,
                                                const std::vector<process::EnvChange>& env,
                                                const std::filesystem::path& output,
                                                const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> words = prefix;
        words.push_back(program.string());
        return process::Child::start(
            {.program = words.front(), .args = {words.begin() + 1, words.end()}, .working_dir = {}, .env = env},
            {.out = process::Output::append_to(output), .err = process::Output::append_to(output)});
    }

    // The entries of the data directory's updates folder.
    std::vector<std::string> updates_entries() const { return entries(world_.updates); }

    TempDir dir_;
    ClosedPort refusing_;
    std::string base_url_ = refusing_.url() + "/";
    std::filesystem::path ca_file_ = dir_ / "no-server-ca.pem";
    release::UpdateWorld world_{dir_.path(), TAVRIK_FAKE_UPDATE};
    std::string entry_ = "Tavrik-Tools";
    // What run_helper runs: the whole test program, or the same as the helper alone.
    std::filesystem::path helper_program_ = TAVRIK_UPDATE_E2E;
    std::map<std::string, std::string> old_tree_;
};

}  // namespace tavrik::test
