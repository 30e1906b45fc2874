#pragma once

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/env.h"
#include "support/temp_dir.h"
#include "ui/app.h"
#include "ui/app_state.h"

namespace tavrik::ui::test {

// Each case starts with empty application state, a fresh data folder, and a quit
// that only counts instead of ending the test program's loop.
class AppFixture : public ::testing::Test {
protected:
    AppFixture() : env_("TAVRIK_DATA_DIR", dir_.path().string()) {
        AppState::instance().reset();
        set_quit_handler([this] { ++quits_; });
    }
    ~AppFixture() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
        AppState::instance().reset();
        set_quit_handler([] { QCoreApplication::quit(); });
    }

    tavrik::test::TempDir dir_;
    tavrik::test::ScopedEnv env_;
    int quits_ = 0;
};

}  // namespace tavrik::ui::test
