/*
 * Checks which environment value decides the data directory, using made-up environments so that
 * the real one plays no part.
 */
#include "core/data_dir.h"

#include <gtest/gtest.h>

namespace tavrik {

// tavrik_data_dir wins and is used unchanged, even when relative or empty. The others get "Tavrik"
// appended, and a relative xdg_data_home is passed over in favour of home.
TEST(DataDir, ResolvesInOrderOfPrecedence) {
    struct Case {
        DataDirEnv env;
        const char* expected;
    } cases[] = {
        {{.tavrik_data_dir = "/data", .local_app_data = "/local"}, "/data"},
        {{.tavrik_data_dir = "rel/dir"}, "rel/dir"},
        {{.tavrik_data_dir = ""}, ""},
        {{.local_app_data = "/local", .app_data = "/roaming", .xdg_data_home = "/xdg"}, "/local/Tavrik"},
        {{.app_data = "/home/u/AppData/Roaming", .xdg_data_home = "/xdg"}, "/home/u/AppData/Roaming/Tavrik"},
        {{.xdg_data_home = "/xdg", .home = "/home/u"}, "/xdg/Tavrik"},
        {{.xdg_data_home = "relative", .home = "/home/u"}, "/home/u/.local/share/Tavrik"},
        {{.home = "/home/u"}, "/home/u/.local/share/Tavrik"},
        {{}, "./Tavrik"},
    };
    for (const auto& c : cases) EXPECT_EQ(data_dir_from(c.env).string(), c.expected);
}

}  // namespace tavrik
