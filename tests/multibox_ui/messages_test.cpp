/*
 * Makes one failure after another happen in the multibox and checks the exact text the user gets
 * to read. Every case sets up its own toolbox, breaks one thing in a fake or on disk, and returns
 * the shown texts, taken from toasts, from a preview's label or from a card's stored error. The
 * loop at the end resets the shared fixture between cases, compares the last text with the
 * expected one and runs all of them through expect_user_facing.
 */
#include <QLabel>
#include <QRegularExpression>
#include <filesystem>
#include <functional>
#include <regex>

#include "fixture.h"
#include "support/temp_dir.h"
#include "ui/multibox/client_preview/client_preview.h"
#include "ui/multibox/open_previews.h"
#include "ui/multibox/shortcut_settings.h"

namespace tavrik::ui::toolbox::test {

using client_preview::ClientPreview;
using client_preview::PreviewWindow;
using namespace toolbox_shortcuts;

namespace {

// Chinese, with no phrase of a library's English and no foreign system named. Key names
// such as "Ctrl + F13" and the product's own words stand alone, never two English words
// in a row.
void expect_user_facing(const std::string& text) {
    // The range holds the common Chinese characters; one of them anywhere in the text is enough.
    EXPECT_TRUE(QString::fromStdString(text).contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))))
        << text;
    EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
    EXPECT_EQ(text.find("macOS"), std::string::npos) << text;
    // Finds two runs of at least two letters with just spaces or punctuation between them, as in
    // "connection error". "Ctrl + F13" passes: the plus sign is not among the separators, and F13
    // has a single letter.
    EXPECT_FALSE(std::regex_search(text, std::regex("[A-Za-z]{2,}[ :,.'()-]+[A-Za-z]{2,}"))) << text;
}

}  // namespace

class MultiboxMessages : public MultiboxTest {
protected:
    // One hour in milliseconds, so that no toast hides itself before a case has read it.
    MultiboxMessages() { toast_host_of(&window)->set_hide_after_ms(3'600'000); }

    // The toasts shown while `step` runs.
    std::vector<std::string> toasts_of(const std::function<void()>& step) {
        ToastHost* host = toast_host_of(&window);
        for (const auto& toast : host->toasts()) host->dismiss(toast.id);
        step();
        // Earlier toasts were dismissed before the step, so what is on show now was raised by it.
        return toast_texts();
    }
};

// Each failure path the multibox can show: the library's English goes to the log, the
// user reads the program's Chinese message with the cause's phrase.
TEST_F(MultiboxMessages, FailuresReadInChineseWithTheLibrarysTextOnlyInTheLog) {
    // The path names the case in a failure's trace. The run function does the whole setup,
    // including make(), because some faults have to be in place before the start and others after
    // it.
    struct Case {
        const char* path;
        std::function<std::vector<std::string>()> run;  // what the user read
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the hotkey facility cannot start",
         [this] {
             ToolboxServices s = services();
             // The error has two levels, a message and its cause, both in English. Neither may
             // reach the toast.
             s.create_hotkey_facility = []() -> Result<std::unique_ptr<platform::HotkeyFacility>> {
                 return fail(Error("cannot open display \":99\"").caused_by("Connection refused"));
             };
             return toasts_of([&] { make(std::move(s)); });
         },
         "快捷键功能不可用"},
        {"a recorded key this keyboard lacks",
         [this] {
             make();
             // Set after make(), so the saved hotkeys register normally and the failure belongs to
             // the new combination.
             hotkeys->lack_key("F13");
             return toasts_of([&] {
                 toolbox->multibox.window_shortcuts.previews = "Ctrl+F13";
                 commit_shortcut_settings(*toolbox);
             });
         },
         "快捷键无法注册 · Ctrl + F13：当前键盘没有这个按键"},
        {"the shortcuts file cannot be written",
         [this] {
             make();
             // A plain file takes the folder's place, so nothing can be created below it. Unlike a
             // permission bit, this stops an administrator's account too.
             std::filesystem::remove_all(dir / "data");
             tavrik::test::write_text(dir / "data", "a file where the data folder belongs");
             return toasts_of([&] {
                 toolbox->multibox.window_shortcuts.notes["EVE - A"] = "n";
                 update_shortcut_settings(*toolbox);
             });
         },
         "无法保存快捷键设置"},
        {"the client list cannot be read",
         [this] {
             make();
             // The list is readable during the start and breaks afterwards, so the toast comes
             // from the refresh.
             desktop->set_enumeration_error("xcb_query_tree failed: connection error");
             return toasts_of([&] { refresh(); });
         },
         "无法枚举游戏窗口"},
        {"a preview's picture cannot be updated",
         [this] {
             add_client(11, "EVE - Alpha");
             make();
             toolbox->multibox.window_shortcuts.options["EVE - Alpha"].preview = true;
             open_client_previews(*toolbox);
             settle();
             auto* window = static_cast<PreviewWindow*>(toolbox->multibox.preview_windows.at(11).data());
             auto* view = window->findChild<ClientPreview*>();
             // The next update fails, but one has to be due first: moving the window and then
             // checking the native preview brings it about.
             thumbnails->fail_next_update("BadWindow (invalid Window parameter)");
             window->move(window->pos() + QPoint(5, 0));
             view->check_native_preview();
             settle();
             // This failure is shown inside the preview window and not as a toast, so the label's
             // text is returned.
             return std::vector<std::string>{view->message_label()->text().toStdString()};
         },
         "无法更新游戏预览"},
        {"a card's picture cannot be captured",
         [this] {
             desktop->put_process(1011, "C:\\EVE\\bin\\exefile.exe");
             // The window is spelled out instead of using add_client because it needs
             // capture_fails.
             desktop->put_window({.handle = 11,
                                  .title = "EVE - Alpha",
                                  .pid = 1011,
                                  .width = 1600,
                                  .height = 900,
                                  .capture_fails = true});
             make();
             refresh();
             capture_client_thumbnails(*toolbox);
             settle();
             // A failed capture is kept per window handle, for the card to show where its picture
             // would be.
             return std::vector<std::string>{toolbox->multibox.thumbnail_errors.at(11)};
         },
         "无法捕获游戏窗口；最小化窗口可能不可捕获：无法读取窗口画面"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The old toolbox goes first, and its remaining events are run, before the desktop and the
        // data it worked with are replaced.
        toolbox.reset();
        settle();
        // A new desktop drops the clients and the enumeration error that earlier cases left
        // behind.
        desktop = std::make_shared<platform::fake::FakeWindowSystem>();
        // Also removes the plain file that the failed-write case put in the folder's place.
        std::filesystem::remove_all(dir / "data");
        const std::vector<std::string> shown = c.run();
        ASSERT_FALSE(shown.empty());
        // A case may raise more than one toast. The last has to be the expected one, while the
        // wording rules below hold for all.
        EXPECT_EQ(shown.back(), c.expected);
        for (const auto& text : shown) expect_user_facing(text);
    }
}

}  // namespace tavrik::ui::toolbox::test
