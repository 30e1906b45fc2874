// Where the settings root is, and the characters with their names from the (loopback) web API.

#include "tools/profiles/characters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "loopback_server.h"
#include "platform/fake/fake_game_folders.h"
#include "platform/linux/linux_game_folders.h"
#include "tree.h"

namespace tavrik::tools::profiles {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::real;

// The root the layer finds in a fake home, relative to the home.
TEST(SettingsRootChoice, LocalAppDataThenThePrefixesInTheLayersOrder) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    // Makes the game's settings folder inside a Wine prefix for the given user and returns its
    // path. Proton prefixes use the user name steamuser, the others here the user's own.
    auto eve_in = [](const fs::path& prefix, const std::string& user) {
        const fs::path eve = prefix / "drive_c/users" / user / "AppData/Local/CCP/EVE";
        fs::create_directories(eve);
        return eve;
    };
    const fs::path wine_prefix = dir / "games/eve-prefix";
    const fs::path from_wineprefix = eve_in(wine_prefix, "alice");
    // A Proton prefix in a second Steam library, listed by the native Steam's library list.
    const fs::path library = dir / "disk2/SteamLibrary";
    // The list has two entries: the native Steam folder itself and the library on the second disk.
    // The second prefix can be found just by reading this file.
    test::write_text(home / ".local/share/Steam/steamapps/libraryfolders.vdf",
                     "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" +
                         (home / ".local/share/Steam").string() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                         library.string() + "\"\n\t}\n}\n");
    const fs::path from_library = eve_in(library / "steamapps/compatdata/8500/pfx", "steamuser");
    const fs::path from_flatpak =
        eve_in(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/8500/pfx", "steamuser");
    const fs::path from_lutris = eve_in(home / "Games/eve-online", "alice");
    const fs::path from_bottles = eve_in(home / ".local/share/bottles/bottles/EVE", "alice");
    const fs::path from_wine = eve_in(home / ".wine", "alice");

    // The layer gets its home, prefix and user name as arguments, so the test does not depend on
    // the environment it runs in.
    platform::linux_layer::LinuxGameFolders layer({home, wine_prefix, "alice", std::nullopt});
    // A given local app data folder wins over the six prefixes that exist at this point. Nothing
    // creates the folder, so the path is returned without a check that it is there.
    EXPECT_EQ(find_settings_root(layer, std::string("/win/AppData/Local")), fs::path("/win/AppData/Local/CCP/EVE"));
    // The list is in the expected order of priority. Removing the winner after each check exposes
    // the next one, so a swap of two places would fail at the first of them.
    for (const fs::path& expected : {from_wineprefix, from_library, from_flatpak, from_lutris, from_bottles, from_wine}) {
        EXPECT_EQ(find_settings_root(layer, std::nullopt), expected);
        fs::remove_all(expected);  // the next one in the order is found
    }
    // With the six folders gone, the empty prefixes that remain must not count as a settings root.
    EXPECT_EQ(find_settings_root(layer, std::nullopt), std::nullopt);
    EXPECT_EQ(find_settings_root(platform::fake::FakeGameFolders(), std::nullopt), std::nullopt);
}

TEST(SettingsRootChoice, TheNoteSaysWhereItLookedAndHowToPointElsewhere) {
    // The home folder given here is what lets the note shorten /home/alice to ~ in the paths it
    // shows.
    platform::fake::FakeGameFolders folders({}, std::nullopt, fs::path("/home/alice"));
    folders.places = {"WINEPREFIX（~/eve）", "Steam 的 Proton 前缀", "~/.wine"};
    // The two possible last lines of the note. The first tells the user to set WINEPREFIX when the
    // prefix is elsewhere, the second says that LOCALAPPDATA is set and prefixes are not searched.
    const std::string wineprefix = "游戏的 Wine 前缀在别处时，请将 WINEPREFIX 设为该前缀的路径，再启动本程序";
    const std::string local = "已设置 LOCALAPPDATA，不再查找 Wine 前缀";
    struct Case {
        const char* name;
        std::optional<std::string> local_app_data;
        std::optional<fs::path> root;  // found, but it held no character
        std::string expected;
    };
    // A root that was found replaces the list of places in the note, as it is the one that was
    // searched. A root outside the home folder keeps its full path.
    const Case cases[] = {
        {"nothing found", std::nullopt, std::nullopt, "已查找：WINEPREFIX（~/eve）、Steam 的 Proton 前缀、~/.wine\n" + wineprefix},
        {"a root without characters", std::nullopt, fs::path("/home/alice/.wine/drive_c/users/alice/AppData/Local/CCP/EVE"),
         "已查找：~/.wine/drive_c/users/alice/AppData/Local/CCP/EVE\n" + wineprefix},
        {"a root outside home", std::nullopt, fs::path("/games/CCP/EVE"), "已查找：/games/CCP/EVE\n" + wineprefix},
        {"LOCALAPPDATA", "/win/AppData/Local", std::nullopt, "已查找：/win/AppData/Local/CCP/EVE\n" + local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings_search_note(folders, c.local_app_data, c.root), c.expected);
    }
    // Without places the line that lists them is left out entirely, so no empty heading is shown.
    folders.places.clear();  // nowhere to look (no home folder): only the way to point at a prefix
    EXPECT_EQ(settings_search_note(folders, std::nullopt, std::nullopt), wineprefix);
}

// A settings tree with character profiles, and a names server.
// One CA for every server of this program, removed once its tests have run.
std::unique_ptr<test::TempDir>& pki_holder() {
    // A static inside a function is constructed on first use, so the order in which
    // namespace-scope objects are initialised does not matter. The reference lets callers fill the
    // pointer and reset it.
    static std::unique_ptr<test::TempDir> dir;
    return dir;
}
const test::TempDir& pki_dir() {
    // Created when the first server needs it and then shared, so a run that starts no server makes
    // no directory.
    if (!pki_holder()) pki_holder() = std::make_unique<test::TempDir>();
    return *pki_holder();
}
// GoogleTest calls TearDown after the last test, which is when no server needs the certificates
// any more. Resetting the pointer destroys the temporary directory.
class PkiCleanup final : public ::testing::Environment {
public:
    void TearDown() override { pki_holder().reset(); }
};
// Registered while namespace-scope objects are initialised, so before the tests run. GoogleTest
// takes ownership of the environment and deletes it, and the pointer kept here must not be
// deleted.
[[maybe_unused]] const auto* const pki_cleanup = ::testing::AddGlobalTestEnvironment(new PkiCleanup);

// Every world has its own cache and server, so names and request counts do not carry over between
// tests. The CA directory is the one thing shared.
struct NamesWorld {
    test::SettingsTree tree;
    CharacterNameCache cache;
    std::unique_ptr<test::LoopbackServer> server;

    // The route tells the server how to answer: by default with a name for each ID, or with a
    // fixed body, status, delay or redirect. The certificate name selects what the server
    // presents.
    explicit NamesWorld(nlohmann::json route = {{"handler", "character_names"}}, std::string certificate = "server") {
        // Set here for every route, so that a test describes just the answer and cannot miss the
        // path that the client asks for.
        route["path"] = "/latest/universe/names/";
        test::LoopbackServer::Options options;
        options.routes = {route};
        options.certificate = std::move(certificate);
        options.pki = pki_dir().path();
        auto started = test::LoopbackServer::start(options);
        // A server that did not start fails the test, never hands on a missing one.
        if (!started) throw std::runtime_error(started.error().full_text());
        server = std::move(*started);
    }
    // The limit is the time allowed for the names. The default of 20 seconds is generous, so that
    // a slow machine does not fail tests that are not about time.
    NamesApi api(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        return NamesApi{server->base_url(), server->ca_file(), limit};
    }
    // Repeated calls share the cache member, which is how a test can tell whether known names are
    // asked for again.
    Result<ProfileScan> load(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return load_characters(real(), tree.root(), api(limit), cache);
    }
};

// Keeps the order of the entries, so a comparison checks the sorting together with the names.
std::vector<std::string> names_of(const ProfileScan& scan) {
    std::vector<std::string> out;
    for (const auto& e : scan.entries) out.push_back(e.display_name);
    return out;
}

TEST(LoadCharacters, AsksOnceForUnknownIdsAndNamesEveryEntry) {
    // ID 2 gets a name of its own with a non-ASCII character, and the other IDs get "Pilot" and
    // their number.
    NamesWorld w(nlohmann::json{{"handler", "character_names"}, {"names", {{"2", "Bravo \xE8\xA7\x92"}}}});
    // Written out of order, so that the sorted request and listing cannot come from the order of
    // creation.
    w.tree.put("srv/settings_Default/core_char_3.dat", "x");
    w.tree.put("srv/settings_Default/core_char_1.dat", "x");
    w.tree.put("srv/settings_Default/core_char_2.dat", "x");
    w.tree.put("srv/settings_Other/core_char_2.dat", "x");    // the same character twice
    w.tree.put("srv/settings_Default/core_user_1.dat", "x");  // an account: never asked for
    w.tree.put("srv/settings_Default/core_user_77.dat", "x");
    w.tree.put("srv/settings_Default/core_char_99999999999999999999.dat", "x");  // too long to ask

    auto scan = w.load();
    ASSERT_TRUE(scan) << scan.error().full_text();
    const auto requests = w.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/latest/universe/names/");
    EXPECT_EQ(requests[0].query, "datasource=tranquility");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // Seven profiles shrink to three IDs: the repeated 2 is sent once, and the two accounts and
    // the twenty-digit ID are left out.
    EXPECT_EQ(requests[0].body, "[1,2,3]");

    EXPECT_EQ(scan->root, w.tree.root());
    EXPECT_FALSE(scan->names_failed);
    ASSERT_EQ(scan->entries.size(), 7u);
    EXPECT_EQ(scan->entries[0], (ProfileEntry{"srv/settings_Default/core_char_1.dat", "srv", "settings_Default", "char",
                                              "1", "Pilot 1", false}));
    // Within a folder characters come before accounts and numbers sort by value; settings_Other
    // follows settings_Default. Entries without a known name show their ID.
    EXPECT_THAT(names_of(*scan), ElementsAre("Pilot 1", "Bravo \xE8\xA7\x92", "Pilot 3", "99999999999999999999",
                                             "Pilot 1", "77", "Bravo \xE8\xA7\x92"));
    EXPECT_EQ(scan->entries[4].kind, "user");  // an account of the same number shows the cached name

    // Known names cost no request.
    ASSERT_TRUE(w.load());
    EXPECT_EQ(w.server->requests().size(), 1u);
}

TEST(LoadCharacters, BatchesOfAThousandInAscendingOrder) {
    NamesWorld w;
    for (int i = 2500; i >= 1; --i) w.tree.put("srv/settings_Default/core_char_" + std::to_string(i) + ".dat", "");
    auto scan = w.load();
    ASSERT_TRUE(scan);
    const auto requests = w.server->requests();
    ASSERT_EQ(requests.size(), 3u);
    // Parses a request body back into numbers, so the checks do not depend on how the array is
    // spaced.
    auto ids = [](const std::string& body) { return nlohmann::json::parse(body).get<std::vector<long>>(); };
    std::vector<long> all;
    for (const auto& r : requests) {
        const auto batch = ids(r.body);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(ids(requests[0].body).size(), 1000u);
    EXPECT_EQ(ids(requests[1].body).size(), 1000u);
    EXPECT_EQ(ids(requests[2].body).size(), 500u);
    // The batches are joined in the order received, so this covers the order between requests as
    // well as inside them. 2,500 IDs make two full batches and one of 500.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.front(), 1);
    EXPECT_EQ(all.back(), 2500);
}

TEST(LoadCharacters, FailedRequestsListTheirCharactersByIdWithTheNote) {
    // The certificate has a default, so cases about the answer can leave it out.
    struct Case {
        const char* name;
        nlohmann::json route;
        std::string certificate = "server";
    };
    const std::string array_of_one = R"([{"id":1,"name":"One"}])";
    // The padding goes before the closing bracket, so the oversized body is still valid JSON and
    // fails for its size alone: (n - 1) + (limit - n + 1) + 1 is one byte over. The slow and
    // status 500 cases also send a good body, so the delay and the status are what must fail them.
    const std::vector<Case> cases = {
        {"not JSON", {{"body", "<html>busy</html>"}}},
        {"an object", {{"body", R"({"error":"nope"})"}}},
        {"oversized",
         {{"body", array_of_one.substr(0, array_of_one.size() - 1) +
                       std::string(kMaxNamesAnswerBytes - array_of_one.size() + 1, ' ') + "]"}}},
        {"slow", {{"body", array_of_one}, {"delay", 2}}},
        {"status 500", {{"body", array_of_one}, {"status", 500}}},
        {"redirect", {{"handler", "redirect"}, {"location", "/elsewhere"}}},
        {"certificate of another CA", {{"handler", "character_names"}}, "other"},
    };
    for (const auto& c : cases) {
        NamesWorld w(c.route, c.certificate);
        w.tree.put("srv/settings_Default/core_char_1.dat", "");
        w.tree.put("srv/settings_Default/core_user_5.dat", "");
        // Half a second is short enough for the delayed answer to miss it.
        auto scan = w.load(std::chrono::milliseconds(500));
        // Missing names do not fail the load. The profiles are still listed, with flags that say
        // the names could not be fetched.
        ASSERT_TRUE(scan) << c.name;
        EXPECT_TRUE(scan->names_failed) << c.name;
        EXPECT_EQ(scan->entries[0].display_name, "1") << c.name;
        EXPECT_TRUE(scan->entries[0].name_failed) << c.name;
        EXPECT_FALSE(scan->entries[1].name_failed) << c.name;  // accounts are never asked for
        // A failed request must store nothing, or a later load would take the IDs as known and not
        // ask again.
        EXPECT_THAT(w.cache.copy(), IsEmpty()) << c.name;
    }
}

TEST(LoadCharacters, AnswerOfExactlyTheLimitIsRead) {
    const std::string array_of_one = R"([{"id":1,"name":"One"}])";
    // One space fewer than in the oversized case: (n - 1) + (limit - n) + 1 is exactly the limit.
    NamesWorld w(nlohmann::json{{"body", array_of_one.substr(0, array_of_one.size() - 1) +
                                             std::string(kMaxNamesAnswerBytes - array_of_one.size(), ' ') + "]"}});
    w.tree.put("srv/settings_Default/core_char_1.dat", "");
    auto scan = w.load();
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->names_failed);
    EXPECT_EQ(scan->entries[0].display_name, "One");
}

TEST(LoadCharacters, OddElementsAreSkippedAndUnnamedIdsStayUnmarked) {
    // The server mixes odd elements into the array and leaves ID 2 out, while the request itself
    // succeeds.
    NamesWorld w(
        nlohmann::json{{"handler", "character_names"}, {"odd", true}, {"unnamed", nlohmann::json::array({2})}});
    w.tree.put("srv/settings_Default/core_char_1.dat", "");
    w.tree.put("srv/settings_Default/core_char_2.dat", "");
    auto scan = w.load();
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->names_failed);
    EXPECT_EQ(scan->entries[0].display_name, "Pilot 1");
    EXPECT_EQ(scan->entries[1].display_name, "2");  // the good answer left it out
    EXPECT_FALSE(scan->entries[1].name_failed);
    // Just the named character is cached. ID 2 is not stored with its number as a name.
    EXPECT_EQ(w.cache.copy().size(), 1u);
}

TEST(LoadCharacters, NoGameFolderAndListingErrors) {
    NamesWorld w;
    // No root, or a root that does not exist: an empty scan and no request.
    EXPECT_EQ(*load_characters(real(), std::nullopt, w.api(), w.cache), ProfileScan{});
    // A missing root is treated like no root at all, unlike a root that exists but is not a
    // directory, which is an error further down.
    EXPECT_EQ(*load_characters(real(), w.tree.base() / "nowhere", w.api(), w.cache), ProfileScan{});
    EXPECT_TRUE(w.server->requests().empty());

    // A listing error fails the load with the error's own message.
    const fs::path big = w.tree.put("srv/settings_Default/core_char_1.dat", "");
    // One byte over the limit, set by resizing so that the test need not write the contents.
    fs::resize_file(big, MAX_PROFILE_BYTES + 1);
    EXPECT_EQ(w.load().error().full_text(), "Profile exceeds size limit");
    const fs::path file_root = w.tree.put("file", "x");
    EXPECT_EQ(load_characters(real(), file_root, w.api(), w.cache).error().full_text(),
              "Settings root must be a real directory");
}

}  // namespace
}  // namespace tavrik::tools::profiles
