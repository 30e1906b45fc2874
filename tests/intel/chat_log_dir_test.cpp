#include "tools/logs/chat_log_dir.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavrik::tools::logs {
namespace {

namespace fs = std::filesystem;

TEST(ChatLogDir, SavedFolderThenTheFirstDocumentsWithLogsThenSavedText) {
    test::TempDir home;
    const fs::path xdg = home / "Documents", wine = home / "prefix" / "Documents", proton = home / "pfx" / "Documents";
    fs::create_directories(wine / kChatLogsBelowDocuments);
    fs::create_directories(proton / kChatLogsBelowDocuments);
    fs::create_directories(xdg);
    fs::create_directories(home / "chosen");
    test::write_text(home / "file", "x");
    const std::vector<fs::path> documents{xdg, wine, proton};
    struct Case {
        const char* what;
        std::optional<fs::path> saved;
        std::vector<fs::path> documents;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"saved folder", home / "chosen", documents, home / "chosen"},
        {"saved missing: first documents with logs", home / "gone", documents, wine / kChatLogsBelowDocuments},
        {"saved is a file", home / "file", {proton}, proton / kChatLogsBelowDocuments},
        {"nothing saved", std::nullopt, documents, wine / kChatLogsBelowDocuments},
        {"empty saved", fs::path(), {xdg}, std::nullopt},
        {"no logs anywhere: the saved text", home / "gone", {xdg}, home / "gone"},
        {"nothing at all", std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(default_chat_log_dir(c.saved, c.documents), c.expected) << c.what;
    // Wine often links its Documents to the desktop's: a link is followed.
    fs::create_directories(home / "real" / kChatLogsBelowDocuments);
    fs::create_directory_symlink(home / "real", home / "linked");
    EXPECT_EQ(default_chat_log_dir(std::nullopt, {home / "linked"}), home / "linked" / kChatLogsBelowDocuments);
}

}  // namespace
}  // namespace tavrik::tools::logs
