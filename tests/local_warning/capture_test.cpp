/*
 * Runs window capture, data URL decoding and the recognition jobs against a fake desktop. A
 * capture finds the window by handle, checks its title, process and minimised state, and then
 * takes the frame; the jobs build on that capture, so their tests vary the frame size or count the
 * captures. The fake desktop is owned by each test and must outlive the contexts that point to it.
 */
#include "tools/local_warning/personnel/capture.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/fake_window_system.h"
#include "tools/local_warning/personnel/recognition.h"
#include "tools/local_warning/runtime.h"

namespace tavrik::tools::local_warning {
namespace {

using platform::fake::FakeWindow;
using platform::fake::FakeWindowSystem;

struct Desktop {
    FakeWindowSystem windows;
    Desktop() {
        windows.put_process(100, "C:\\EVE\\bin\\exefile.exe");
        windows.put_process(200, "/usr/bin/firefox");
    }
    // The defaults describe a small window of the game process, so a test names just what it wants
    // to differ.
    void put(std::uint64_t handle, std::string title, std::uint32_t pid = 100, int w = 64, int h = 48) {
        FakeWindow window;
        window.handle = handle;
        window.title = std::move(title);
        window.pid = pid;
        window.width = w;
        window.height = h;
        windows.put_window(window);
    }
};

TEST(GameWindowCapture, ChecksTheWindowBeforeCapturing) {
    Desktop desktop;
    desktop.put(0x1'0000'0011, "EVE - Ashen Vale");  // the high bits are not compared
    desktop.put(0x12, "EVE");
    desktop.put(0x13, "eve - Ashen Vale");
    desktop.put(0x14, "EVE - Browser", 200);
    desktop.put(0x15, "EVE - Kira Tamsin");
    // This is a copy: the minimised flag has no effect until the window is put back under its
    // handle.
    auto minimised = *desktop.windows.window(0x15);
    minimised.minimized = true;
    desktop.windows.put_window(minimised);
    desktop.put(0x16, "EVE - Broken");
    auto broken = *desktop.windows.window(0x16);
    broken.capture_fails = true;
    desktop.windows.put_window(broken);

    auto frame = capture_eve_window(desktop.windows, 0x11);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->width, 64u);
    EXPECT_EQ(frame->height, 48u);

    struct Case {
        std::uint32_t window;
        std::string text;
    };
    // The windows fail for different reasons: no such handle, a title without a character part, a
    // title in the wrong case, a proper title owned by another program, and a minimised window.
    // The checks are told apart by their texts, which must stay distinct where they are.
    const Case cases[] = {
        {0x99, "EVE 窗口已关闭，请刷新窗口列表"},
        {0x12, "只能捕获 EVE 窗口"},
        {0x13, "只能捕获 EVE 窗口"},
        {0x14, "该窗口不是 EVE 游戏客户端，或无法验证所属进程；请刷新角色列表后重新选择"},
        {0x15, "请先还原 EVE 窗口，再识别人员列表"},
    };
    for (const Case& c : cases) {
        auto refused = capture_eve_window(desktop.windows, c.window);
        ASSERT_FALSE(refused) << c.window;
        EXPECT_EQ(refused.error().message(), c.text);
    }
    // This window passes the checks and fails in the capture itself, so the cause follows a fixed
    // prefix.
    auto failed = capture_eve_window(desktop.windows, 0x16);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("无法捕获 EVE 窗口：")) << failed.error().message();
    // Comes last because the error would spoil the captures above. The window that was captured at
    // the start now fails, and the listing's text is passed on without the prefix.
    desktop.windows.set_capture_list_error("listing failed");
    EXPECT_EQ(capture_eve_window(desktop.windows, 0x11).error().message(), "listing failed");
}

TEST(GameWindowCapture, OnePixelFrameMakesAPaddedDataUrl) {
    Desktop desktop;
    desktop.put(0x21, "EVE - One", 100, 1, 1);
    auto capture = frame_capture_job(desktop.windows, 0x21);
    ASSERT_TRUE(capture) << capture.error().message();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(capture->png_data_url.starts_with(prefix));
    // Padded base64 comes in groups of four characters, so a remainder would mean missing padding.
    EXPECT_EQ((capture->png_data_url.size() - prefix.size()) % 4, 0u);
    auto png = decode_data_url(capture->png_data_url);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
}

TEST(GameWindowCapture, DataUrlsDecodeOnlyCanonicalBase64) {
    struct Case {
        std::string url;
        const char* error;  // nullptr: decodes
    };
    const Case cases[] = {
        {"data:image/png;base64,QUJD", nullptr},
        {"data:image/png;base64,QUI=", nullptr},
        {"QUJD", "截图数据错误"},
        {"data:,QU=D", "截图编码错误"},
        {"data:,QUI", "截图编码错误"},
        {"data:,QUJ=", "截图编码错误"},  // the last character's spare bits are set
        {"data:,QU I=", "截图编码错误"},
        {"data:,", nullptr},
    };
    for (const Case& c : cases) {
        auto decoded = decode_data_url(c.url);
        if (c.error == nullptr) {
            EXPECT_TRUE(decoded) << c.url;
        } else {
            ASSERT_FALSE(decoded) << c.url;
            EXPECT_EQ(decoded.error().message(), c.error) << c.url;
        }
    }
}

TEST(MemberListJob, RefusesFramesOverSixtyFourMillionPixels) {
    Desktop desktop;
    desktop.put(0x31, "EVE - Huge", 100, 64'000'001, 1);
    // 3,200,000 x 20 is exactly 64,000,000 pixels, the largest frame accepted; the window above
    // has one pixel more.
    desktop.put(0x32, "EVE - Large", 100, 3'200'000, 20);
    // The deleter does nothing because the desktop lives on the test's stack. The empty factory
    // provides no engine, so a job that gets past the size limit fails at the next stage.
    RecognitionContext context{std::shared_ptr<clients::WindowSystem>(&desktop.windows, [](auto*) {}),
                               platform::OcrEngineFactory{}};
    auto huge = personnel_job(context, 0x31, {0, 0, 20, 1});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message(), "游戏截图超过6400万像素");
    // 64,000,000 pixels pass the limit and reach the engine (none here, on a thread
    // that has made none yet).
    std::thread([&] {
        // The engine's error, unlike the pixel limit's, proves that the frame was let through. The
        // thread is joined at once, which keeps the captured references valid.
        auto large = personnel_job(context, 0x32, {0, 0, 20, 20});
        ASSERT_FALSE(large);
        EXPECT_EQ(large.error().message(), personnel_failure(failure_text(kEngineUnavailable, kFailureCode)));
    }).join();
}

TEST(ScanJob, CapturesTheWindowOnceForBothRegions) {
    Desktop desktop;
    desktop.put(0x41, "EVE - Both", 100, 64, 48);
    RecognitionContext context{std::shared_ptr<clients::WindowSystem>(&desktop.windows, [](auto*) {}),
                               platform::create_ocr_engine};
    // Every capture looks the window's process up; a lone capture shows how often.
    int before = desktop.windows.process_lookups();
    ASSERT_TRUE(capture_eve_window(desktop.windows, 0x41));
    const int per_capture = desktop.windows.process_lookups() - before;
    // With no lookups per capture the final comparison would be 0 with 0 and prove nothing.
    ASSERT_GT(per_capture, 0);

    ScanRequest request;
    request.roi = Region{0, 0, 40, 40};
    // The regions overlap from 20 to 40 and both lie within the 64 x 48 frame, so one picture can
    // serve the two.
    request.keyword_roi = Region{20, 20, 30, 20};
    request.frame_size = FrameSize{64, 48};
    request.window = 0x41;
    before = desktop.windows.process_lookups();
    auto scan = ocr_scan_job(context, request);
    ASSERT_TRUE(scan) << scan.error().message();
    EXPECT_TRUE(scan->personnel && scan->keyword_text);
    // Counts the difference because the counter also holds the lone capture's lookups. A capture
    // for each region would give twice per_capture.
    EXPECT_EQ(desktop.windows.process_lookups() - before, per_capture) << "process lookups of one scan job";
}

}  // namespace
}  // namespace tavrik::tools::local_warning
