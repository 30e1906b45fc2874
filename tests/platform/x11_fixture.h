/*
 * Gives tests a display to look at and fake clients to look for. Clients started through start()
 * stay in clients until the test drops them or the fixture is destroyed. The code under test works
 * through system, while x is a separate connection for the test's own requests, usable once SetUp
 * has opened it.
 */
#pragma once

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/x11_window_system.h"
#include "support/wait.h"
#include "tools/clients/windows.h"
#include "x11/fake_client.h"

namespace tavrik::test {

// Fake clients started by one test, a window system and a connection of the
// test's own for looking at the display.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = platform::x11::Connection::open();
        ASSERT_TRUE(c) << c.error().full_text();
        x = std::move(*c);
    }

    FakeClient& start(FakeClient::Options options) {
        auto client = FakeClient::start(options);
        EXPECT_TRUE(client) << client.error().full_text();
        // ASSERT macros need a void function, so a throw ends the test here instead of returning a
        // reference to nothing.
        if (!client) throw std::runtime_error("fake client");
        clients.push_back(std::move(*client));
        // The client lives on the heap, so this reference survives growth of the vector but not
        // removal of its element.
        return *clients.back();
    }

    void command(FakeClient& client, const std::string& line) {
        auto done = client.command(line);
        ASSERT_TRUE(done) << done.error().full_text();
    }

    // The listed game windows that belong to this test's clients.
    std::vector<tools::clients::ClientWindow> listed() {
        auto all = tools::clients::list_game_windows(system);
        EXPECT_TRUE(all) << all.error().full_text();
        std::vector<tools::clients::ClientWindow> mine;
        if (!all) return mine;
        // Keeps the order of list_game_windows, so tests can compare order as well as content.
        for (const auto& c : *all) {
            for (const auto& f : clients) {
                if (std::uint32_t(f->pid()) == c.pid) {
                    mine.push_back(c);
                    break;
                }
            }
        }
        return mine;
    }

    tools::clients::ClientWindow value_of(FakeClient& client, const std::string& title) {
        return {title, client.window(), std::uint32_t(client.pid()), false};
    }

    platform::x11::X11WindowSystem system;
    std::unique_ptr<platform::x11::Connection> x;
    std::vector<std::unique_ptr<FakeClient>> clients;
};

}  // namespace tavrik::test
