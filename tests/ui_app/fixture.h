#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "platform/fake/fake_window_system.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "ui/app/app.h"
#include "ui/kit/app_state.h"
#include "ui/toolbox/services.h"

namespace tavrik::ui::test {

// Each case starts with empty application state, a fresh data folder, a desktop without
// game clients for the Toolbox, and a quit that only counts instead of ending the test
// program's loop.
class AppFixture : public ::testing::Test {
protected:
    AppFixture() : env_("TAVRIK_DATA_DIR", dir_.path().string()) {
        AppState::instance().reset();
        set_quit_handler([this] { ++quits_; });
        toolbox::set_toolbox_services_factory([] {
            auto services = toolbox::default_toolbox_services();
            services.window_system = std::make_shared<platform::fake::FakeWindowSystem>();
            return services;
        });
    }
    ~AppFixture() override {
        stop_watching_windows();
        // The list holds every window, also those owned by another widget (menus, dialogs,
        // a window's own tool windows), which go with their owner: only windows without
        // a parent are deleted here, and only while still alive.
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->parentWidget() == nullptr) windows.emplace_back(widget);
        }
        for (const QPointer<QWidget>& window : windows) delete window.data();
        AppState::instance().reset();
        set_quit_handler([] { QCoreApplication::quit(); });
        toolbox::set_toolbox_services_factory(nullptr);
    }

    tavrik::test::TempDir dir_;
    tavrik::test::ScopedEnv env_;
    int quits_ = 0;
};

}  // namespace tavrik::ui::test
