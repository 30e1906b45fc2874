/*
 * Checks the wording users see when something goes wrong. The first cases hand Error chains and
 * stored full texts to user_error_text and compare the result with the exact Chinese sentence
 * expected. The later cases use AppFixture to drive the program itself: a start with no tray puts
 * one toast on the main window, and an Updater with no usable address reports that through its
 * status.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "fixture.h"
#include "support/wait.h"
#include "ui/app/tray.h"
#include "ui/kit/toast.h"
#include "ui/kit/user_error.h"
#include "ui/updates/updater.h"

namespace tavrik::ui::test {

namespace {

// What users read never holds English library text or the name Windows.
void expect_user_facing(const std::string& text) {
    // The search is for plain substrings and minds case, so "host" also hits inside longer words,
    // while "Error" with a capital passes.
    EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
    for (const char* english : {"could not", "failed", "cannot", "denied", "No such", "error", "timed out", "host"}) {
        EXPECT_EQ(text.find(english), std::string::npos) << text;
    }
}

}  // namespace

TEST(UserErrorText, ChineseMessagesWithTheCauseAsAShortPhrase) {
    struct Case {
        Error error;
        std::string shown;
    };
    // Chinese messages are joined from the outside in with a full-width colon, and English ones
    // are dropped. A known cause adds its phrase at the end, as ENOSPC gives 磁盘空间不足. With no
    // Chinese message at all, 操作失败 stands in front.
    const std::vector<Case> cases = {
        // The channel list offline: the name lookup of the HTTP client.
        {Error("无法加载预警星系列表")
             .caused_by(Error("request failed")
                            .caused_by("could not resolve host: esi.example")
                            .with_cause(ErrorCause::NameLookup)),
         "无法加载预警星系列表：无法解析主机名"},
        // A request that could not even be set up has no common cause: the message alone.
        {Error("无法加载预警星系列表").caused_by("cannot set up the request"), "无法加载预警星系列表"},
        {Error("保存工具配置失败").caused_by(errno_error(ENOSPC)), "保存工具配置失败：磁盘空间不足"},
        {Error("无法读取更新错误记录").caused_by(errno_error(EACCES)), "无法读取更新错误记录：权限不足"},
        {Error("无法更新快捷键").caused_by(Error("HotKey already registered").with_cause(ErrorCause::HotkeyTaken)),
         "无法更新快捷键：快捷键已被其他程序占用"},
        // Nested Chinese messages are all kept; the English below them is not.
        {Error("无法打开预警小窗").caused_by(Error("无法创建窗口").caused_by("no native window")),
         "无法打开预警小窗：无法创建窗口"},
        // English on top of a Chinese message (a wrapped job error).
        {Error("background job failed").caused_by("无法复制配置文件"), "无法复制配置文件"},
        {Error("a").caused_by("b").caused_by("c"), "操作失败"},
        {Error("request failed").caused_by("connection refused").with_cause(ErrorCause::ConnectionRefused),
         "操作失败：连接被拒绝"},
    };
    for (const auto& c : cases) {
        const std::string shown = user_error_text(c.error).toStdString();
        EXPECT_EQ(shown, c.shown) << c.error.full_text();
        expect_user_facing(shown);
    }
}

// A stored text is only a string and carries no ErrorCause. "Permission denied" therefore vanishes
// here, while the EACCES error above still yields 权限不足.
TEST(UserErrorText, AStoredFullTextShowsItsChineseParts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"安装更新失败: 主程序或辅助进程未退出，已取消安装", "安装更新失败：主程序或辅助进程未退出，已取消安装"},
        {"安装更新失败: rename failed: Permission denied", "安装更新失败"},
        {"failed to swap: 无法替换安装目录: EXDEV", "无法替换安装目录"},
        {"spawn failed: No such file or directory", "操作失败"},
    };
    for (const auto& [stored, shown] : cases) EXPECT_EQ(user_error_text(stored).toStdString(), shown) << stored;
}

class Messages : public AppFixture {};

TEST_F(Messages, TheTrayFailureToastNamesNoLibraryAndNoWindows) {
    ASSERT_FALSE(build_tray(true));  // the test display has no notification area
    start_app({.health = false, .require_system_tray = true});
    const auto toasts = toast_host_of(AppState::instance().main_window())->toasts();
    // Fatal, because the next line reads toasts[0].
    ASSERT_EQ(toasts.size(), 1u);
    const std::string text = toasts[0].text.toStdString();
    EXPECT_EQ(text, "托盘创建失败：当前桌面没有系统托盘；关闭窗口将退出应用");
    expect_user_facing(text);
}

TEST_F(Messages, ABuildWithoutAnUpdateSourceSaysSoAndNeverChecks) {
    // No address, one that is no URL, and a scheme that does not count as a source must all end in
    // the same state.
    for (const char* base_url : {"", "not a url", "ftp://updates.example/"}) {
        updater::Updater updater({}, false, {.base_url = base_url});
        EXPECT_FALSE(updater.has_source) << base_url;
        int changes = 0;
        QObject::connect(&updater, &updater::Updater::changed, [&] { ++changes; });
        updater::check_for_updates(updater);
        EXPECT_FALSE(updater.checking) << base_url;
        EXPECT_EQ(updater.status.toStdString(), "此版本未配置更新源") << base_url;
        // One refused check announces itself once, so that the view can show the new status.
        EXPECT_EQ(changes, 1);
        // With delays of 1 ms a loop that did start would have run a check within the 30 ms pumped
        // below.
        updater::update_check_loop(updater, std::chrono::milliseconds(1), std::chrono::milliseconds(1));
        EXPECT_FALSE(updater.check_loop_running()) << base_url;
        tavrik::test::pump_events(30);
        EXPECT_FALSE(updater.checking) << base_url;
        EXPECT_EQ(updater.status.toStdString(), "此版本未配置更新源") << base_url;
    }
    // The counterpart: an https address counts as a source. The updater is only built here, so
    // nothing is requested.
    const updater::Updater with_source({}, false, {.base_url = "https://updates.example/"});
    EXPECT_TRUE(with_source.has_source);
}

}  // namespace tavrik::ui::test
