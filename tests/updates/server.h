#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "loopback_server.h"
#include "support/temp_dir.h"

namespace tavrik::test {

// One set of test certificates for every server of the test program (made once).
inline const std::filesystem::path& shared_pki() {
    static TempDir* dir = new TempDir();
    return dir->path();
}

// The loopback update server serving `root`, with routes for hostile answers.
inline std::unique_ptr<LoopbackServer> start_update_server(const std::filesystem::path& root,
                                                           std::vector<nlohmann::json> routes = {}) {
    LoopbackServer::Options options;
    options.root = root;
    options.routes = std::move(routes);
    options.pki = shared_pki();
    options.lifetime_seconds = 60;
    auto server = LoopbackServer::start(options);
    EXPECT_TRUE(server) << server.error().full_text();
    return server ? std::move(*server) : nullptr;
}

}  // namespace tavrik::test
