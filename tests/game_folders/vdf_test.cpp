// The KeyValues reader of Steam's library list.
#include "platform/linux/vdf.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavrik::platform::vdf {
namespace {

using Paths = std::vector<std::string>;

TEST(Vdf, ReadsLibraryPathsOfEachForm) {
    struct Case {
        const char* name;
        std::string text;
        Paths expected;
    };
    const Case cases[] = {
        {"current form",
         "\xEF\xBB\xBF\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/a/.local/share/Steam\"\n"
         "\t\t\"apps\"\n\t\t{\n\t\t\t\"path\"\t\"/not/this\"\n\t\t}\n\t}\n"
         "\t\"1\"\n\t{\n\t\t\"label\"\t\"\"\n\t\t\"PATH\"\t\"/mnt/Steam Library\"\n\t}\n}\n",
         {"/home/a/.local/share/Steam", "/mnt/Steam Library"}},
        {"older form", "\"LibraryFolders\" { \"TimeNextStatsReport\" \"1\" \"1\" \"/mnt/games\" \"2\" \"/mnt/more\" }",
         {"/mnt/games", "/mnt/more"}},
        {"escapes", R"("libraryfolders" { "0" { "path" "D:\\Steam \"x\"\q\n" } })", {"D:\\Steam \"x\"\\q\n"}},
        {"comments, bare words and conditions",
         "// written by hand\nlibraryfolders // the list\n{\n  0 [$LINUX] { path /srv/steam [$LINUX] }\n"
         "  \"1\" { \"path\" \"/a//b\" } // \"2\" { \"path\" \"/c\" }\n}\n",
         {"/srv/steam", "/a//b"}},
        {"other blocks first", "\"config\" { \"a\" \"b\" } \"libraryfolders\" { }", {}},
        {"an entry without a path", "\"libraryfolders\" { \"0\" { \"label\" \"x\" } \"1\" { \"path\" \"/y\" } }", {"/y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto paths = library_paths(c.text);
        ASSERT_TRUE(paths) << paths.error().full_text();
        EXPECT_EQ(*paths, c.expected);
    }
}

TEST(Vdf, RefusesMalformedTextWithWhereItWentWrong) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"\"libraryfolders\"\n{\n\"0\" \"/x", "unterminated quoted string from line 3"},
        {"\"libraryfolders\" { \"0\" { }", "missing '}' at the end of the text"},
        {"\"a\" \"b\"\n}", "unexpected '}' on line 2"},
        {"\"a\"", "key without a value on line 1"},
        {"\"a\"\n}", "key without a value on line 1"},
        {"{ \"a\" \"b\" }", "block without a key on line 1"},
        {std::string(200, '\0'), "key without a value on line 1"},
        {"", "no \"libraryfolders\" block"},
        {"\"libraryfolders\" \"flat\"", "no \"libraryfolders\" block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto paths = library_paths(c.text);
        ASSERT_FALSE(paths);
        EXPECT_EQ(paths.error().full_text(), c.message);
    }
}

TEST(Vdf, RefusesNestingPastTheLimitWithoutExhaustingTheStack) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "k {";
        return text + std::string(depth, '}');
    };
    EXPECT_TRUE(parse(nested(kMaxDepth)));
    auto deep = parse(nested(kMaxDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "blocks nested deeper than 64");
    EXPECT_FALSE(parse(nested(100000)));
}

TEST(Vdf, ReadsFilesUpToOneMebibyte) {
    test::TempDir dir;
    const std::string list = "\"libraryfolders\" { \"0\" { \"path\" \"/lib\" } }\n";
    const auto at_limit = dir / "limit.vdf";
    test::write_text(at_limit, list + std::string(kMaxFileBytes - list.size(), ' '));
    auto read = read_library_paths(at_limit);
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(*read, Paths{"/lib"});

    const auto over = dir / "over.vdf";
    test::write_text(over, list + std::string(kMaxFileBytes - list.size() + 1, ' '));
    auto refused = read_library_paths(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "file larger than 1 MiB");

    auto missing = read_library_paths(dir / "missing.vdf");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().full_text().starts_with("cannot open the file: No such file")) << missing.error().full_text();
}

}  // namespace
}  // namespace tavrik::platform::vdf
