/*
 * Checks Data from outside, in temporary folders: a polled map of characters to systems, the saved
 * alarm sound, and window titles. Counter hooks the changed signal, so a test can compare the
 * number of notices with the number of real changes. The polling test shares its map with the
 * reader callback under a mutex, and waits on a pass counter before it reads the count.
 */
#include "tools/local_warning/data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace tavrik::tools::local_warning {
namespace {

struct Counter {
    int count = 0;
    // The slot keeps this Counter's address, so a Counter must stay in place while data can still
    // emit.
    explicit Counter(Data& data) {
        QObject::connect(&data, &Data::changed, [this] { ++count; });
    }
};

TEST(LocalWarningData, LocalSystemsPassesTellOnlyRealChanges) {
    test::TempDir dir;
    std::mutex mutex;
    LocalSystems next{{"Me", "Jita"}};
    std::atomic<int> passes = 0;
    Data::Options options;
    options.data_dir = dir.path();
    options.period = std::chrono::milliseconds(5);
    options.read_local_systems = [&] {
        ++passes;
        // The test body changes next while passes go on. The return value is copied before the
        // guard lets go.
        std::lock_guard lock(mutex);
        return next;
    };
    Data data(options);
    Counter changes(data);
    ASSERT_TRUE(test::wait_until([&] { return data.systems().size() == 1; }));
    EXPECT_EQ(data.system_for("Me"), "Jita");
    EXPECT_EQ(data.system_for("Other"), "本地");
    const int seen = passes;
    // passes goes up at the start of a read: with seen at 5 the wait ends once a ninth read has
    // begun.
    ASSERT_TRUE(test::wait_until([&] { return passes > seen + 3; }));  // equal maps tell nothing
    EXPECT_EQ(changes.count, 1);
    {
        std::lock_guard lock(mutex);
        next.clear();  // the chat-log folder went away
    }
    ASSERT_TRUE(test::wait_until([&] { return data.systems().empty(); }));
    const int after = passes;
    ASSERT_TRUE(test::wait_until([&] { return passes > after + 3; }));
    // One notice for the map filling and one for it emptying; the passes between add none.
    EXPECT_EQ(changes.count, 2);
}

TEST(LocalWarningData, SoundChangesSaveAndAlwaysNotify) {
    test::TempDir dir;
    Data::Options options;
    options.data_dir = dir / "new";
    Data data(options);
    Counter changes(data);
    ASSERT_TRUE(data.set_alarm_sound("/sounds/a.wav"));
    EXPECT_EQ(data.settings().local_alarm_sound, "/sounds/a.wav");
    EXPECT_EQ(load_settings(dir / "new").local_alarm_sound, "/sounds/a.wav");
    // A save that fails keeps the old sound and still tells the observers.
    std::filesystem::remove_all(dir / "new");
    // A plain file at the folder's path makes the save fail whatever rights the user running the
    // tests has.
    test::write_text(dir / "new", "a file where the folder was");
    auto failed = data.set_alarm_sound("/sounds/b.wav");
    ASSERT_FALSE(failed);
    // The page shows the message: Chinese, with the system's English kept for the log.
    EXPECT_TRUE(failed.error().message().starts_with("无法保存报警设置")) << failed.error().message();
    // UTF-8 bytes of Chinese text can be negative as char, which isalpha does not accept, hence
    // the cast.
    EXPECT_EQ(std::ranges::count_if(failed.error().message(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }), 0)
        << failed.error().message();
    EXPECT_FALSE(failed.error().causes().empty());
    EXPECT_EQ(data.settings().local_alarm_sound, "/sounds/a.wav");
    ASSERT_TRUE(test::wait_until([&] { return changes.count >= 1; }));
    // A second notice would come late, so events run a little longer before the exact count is
    // checked.
    test::pump_events(20);
    EXPECT_EQ(changes.count, 1);  // both changes in one notice
}

TEST(LocalWarningData, WindowsAndTitles) {
    EXPECT_TRUE(is_warning_title("EVE - A"));
    EXPECT_FALSE(is_warning_title("EVE - "));
    EXPECT_FALSE(is_warning_title("EVE -    "));
    EXPECT_FALSE(is_warning_title("EVE"));
    EXPECT_FALSE(is_warning_title("eve - A"));
    EXPECT_EQ(character_of("EVE - A"), "A");
    EXPECT_EQ(character_of("EVE"), "EVE");
    test::TempDir dir;
    Data::Options options;
    options.data_dir = dir.path();
    Data data(options);
    data.set_windows({{"EVE - A", 1}, {"EVE - A", 2}});
    // Two windows share the title, and the first in the list wins.
    EXPECT_EQ(data.window_for("EVE - A"), 1u);
    EXPECT_EQ(data.window_for("EVE - a"), std::nullopt);
}

}  // namespace
}  // namespace tavrik::tools::local_warning
