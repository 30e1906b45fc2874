#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/http.h"
#include "loopback_server.h"

namespace tavrik::http {

// The routes of the shared HTTPS server: small answers and every fault.
std::vector<nlohmann::json> fault_routes();

// One HTTPS loopback server for the whole test program, and a client that trusts it.
class HttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static test::LoopbackServer& server() { return *server_; }
    static Client trusting_client(ClientOptions options = {});
    static std::string url(std::string_view path) { return server_->url(path); }

    static std::unique_ptr<test::LoopbackServer> server_;
};

// Prints a failed outcome's kind and text in assertion messages.
inline std::string describe(const Outcome<Response>& outcome) {
    if (outcome) return "status " + std::to_string(outcome->status);
    return std::string(kind_name(outcome.error().kind)) + ": " + outcome.error().full_text();
}

}  // namespace tavrik::http
