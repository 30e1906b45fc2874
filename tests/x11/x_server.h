#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/env.h"
#include "x11/child_process.h"

namespace tavrik::test {

// A private X server (Xvfb with Composite) on a free display number, optionally
// with the openbox window manager. While it lives, DISPLAY names it in this
// process and the process has no D-Bus session bus; releasing it stops both and
// restores the environment.
class XServer final {
public:
    struct Options {
        bool window_manager = true;
        int width = 2560;
        int height = 1600;
        std::string openbox_config;  // a configuration file of openbox's own (its default when empty)
    };
    static Result<std::unique_ptr<XServer>> start(const Options& options);
    ~XServer();

    const std::string& display() const { return display_; }
    // Makes openbox read its configuration file again; returns once it has.
    Result<> reconfigure_window_manager();
    pid_t xvfb_pid() const { return xvfb_ ? xvfb_->pid() : -1; }

private:
    XServer() = default;
    std::optional<ChildProcess> xvfb_;
    std::optional<ChildProcess> openbox_;
    std::string display_;
    std::optional<std::string> old_display_;
    std::optional<ScopedEnv> no_session_bus_;
};

// A test environment that starts one server for the whole test program.
class XServerEnvironment final : public ::testing::Environment {
public:
    explicit XServerEnvironment(XServer::Options options) : options_(options) {}
    void SetUp() override;
    void TearDown() override;

private:
    XServer::Options options_;
    std::unique_ptr<XServer> server_;
};

}  // namespace tavrik::test
