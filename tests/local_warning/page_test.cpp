/*
 * Checks the recognition page from loading its tabs to the texts it shows. Some tests let the page
 * start a scan or capture on the fixture's pool and wait with settle(); others skip the pool and
 * hand a made-up result straight to apply_ocr_result or apply_frame_capture. Tab fields are often
 * set directly to reach a state quickly, which bypasses the saving and resetting that the page's
 * own handlers do. Timing depends on the manual clock, which moves only when a test advances it.
 * Saved state is checked by reading the data folder again with load_tabs or load_settings.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <functional>

#include "page_fixture.h"
#include "support/temp_dir.h"

namespace tavrik::tools::local_warning {
namespace {

using test::PageFixture;
using test::read_text;
using test::write_text;

// Only the exact kind "hostile" gives the hostile label and colour; another kind gets the friendly
// ones. The kind is turned into a std::string first because comparing two char pointers would
// compare addresses.
PersonRow row(std::string name, const char* kind) {
    const bool hostile = std::string(kind) == "hostile";
    return {std::move(name), hostile ? "敌对" : "友好", kind, hostile ? "红色" : "蓝色"};
}

// A result with a people part and no keyword text. The size 400 x 200 is the one put_window()
// gives by default.
ScanOutcome people(std::vector<PersonRow> rows) {
    ScanOutcome outcome;
    outcome.personnel = PersonnelScan{std::move(rows), 400, 200};
    return outcome;
}

// Keeps order and duplicates, so a test can pass the same name twice and see how the page counts
// it.
ScanOutcome hostiles(std::vector<std::string> names) {
    std::vector<PersonRow> rows;
    for (auto& name : names) rows.push_back(row(std::move(name), "hostile"));
    return people(std::move(rows));
}

// Copies the tab's present key and scan_seq, which tie a result to the scan it came from. Call it
// afresh for a result that should be accepted; a copy taken before the tab moved on stands for a
// late one. The keyword is passed by the test and need not equal the tab's keyword_text.
OcrPage::ScanContext context_of(const OcrTab& tab, std::string keyword = "") {
    return {tab.title, std::move(keyword), tab.key, tab.scan_seq};
}

TEST(RecognitionPage, StartsWithOneNewTabWithoutWritingTheFile) {
    PageFixture f;
    f.start();
    ASSERT_EQ(f.page->tabs().size(), 1u);
    const OcrTab& tab = f.page->tab();
    EXPECT_EQ(tab.key, 1u);
    EXPECT_EQ(tab.interval_text, "10");
    EXPECT_EQ(tab.keyword_text, "");
    // The text form of a UUID has 36 characters in groups of 8-4-4-4-12. Index 14 is the first
    // character of the third group (8 + 1 + 4 + 1), which holds the version, so '4' means a random
    // UUID.
    EXPECT_EQ(tab.id.size(), 36u);
    EXPECT_EQ(tab.id[14], '4');
    EXPECT_EQ(f.page->next_key(), 2u);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "ocr-tabs.json"));
}

TEST(RecognitionPage, LoadsSavedTabsInFileOrder) {
    PageFixture f;
    // The second entry leaves out keyword and roi, which are optional. Its interval of 0 loads
    // too, although a scan would refuse it.
    write_text(f.dir / "ocr-tabs.json",
               R"([{"id": "a", "title": "EVE - One", "interval": 1000, "keyword": " CLS ", "roi": [1, 2, 30, 40]},
                   {"id": "b", "title": "", "interval": 0}])");
    f.start();
    ASSERT_EQ(f.page->tabs().size(), 2u);
    EXPECT_EQ(f.tab(0).key, 1u);
    EXPECT_EQ(f.tab(1).key, 2u);
    EXPECT_EQ(f.tab(0).interval_text, "1000");
    EXPECT_EQ(f.tab(1).interval_text, "0");
    EXPECT_EQ(f.tab(0).keyword_text, " CLS ");
    EXPECT_EQ(f.tab(0).roi, (Region{1, 2, 30, 40}));
    EXPECT_EQ(f.page->next_key(), 3u);
    // The new tab takes key 3, is selected at index 2 and is saved at once, which is why the file
    // then holds three tabs.
    f.page->on_add_tab();
    EXPECT_EQ(f.page->tabs().back().key, 3u);
    EXPECT_EQ(f.page->next_key(), 4u);
    EXPECT_EQ(f.page->selected(), 2u);
    EXPECT_EQ(load_tabs(f.dir.path()).size(), 3u);
    // A loaded interval of 1000 is shown as it was saved and refused when a scan starts.
    f.put_window(0x11, "EVE - One");
    f.page->start_ocr_scan(0);
    EXPECT_EQ(f.tab(0).status, "间隔必须为 1–999 秒");
}

TEST(RecognitionPage, AnInvalidFileGivesOneNewTabAndIsKeptAsideByTheFirstSave) {
    PageFixture f;
    // A negative interval makes the whole file invalid, unlike 0 or 1000, which load and are
    // refused only when a scan starts.
    const std::string invalid = R"([{"id": "a", "title": "t", "interval": -1}])";
    write_text(f.dir / "ocr-tabs.json", invalid);
    f.start();
    EXPECT_EQ(f.page->tabs().size(), 1u);
    EXPECT_EQ(read_text(f.dir / "ocr-tabs.json"), invalid);  // untouched until a save
    // This edit triggers the first save. The old contents have to survive it under another name,
    // since they may be all the user has left of the earlier tabs.
    f.page->on_tab_input_changed(0, "15", " x ");
    auto saved = load_tabs(f.dir.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].interval, 15u);
    EXPECT_EQ(saved[0].keyword, " x ");
    const auto names = test::entries(f.dir.path());
    // The rest of the name after the prefix is not fixed, so the entry is searched for. The list
    // stays in a local variable because the iterator points into it.
    const auto aside = std::find_if(names.begin(), names.end(),
                                    [](const std::string& name) { return name.starts_with("ocr-tabs.json.broken-"); });
    ASSERT_NE(aside, names.end());
    EXPECT_EQ(read_text(f.dir / *aside), invalid);
}

// Repaired before the first save, the file keeps its tabs: the page shows them after its own,
// and the tab the user works on stays selected.
TEST(RecognitionPage, AFileThatParsesByTheFirstSaveKeepsItsTabsAfterThePages) {
    PageFixture f;
    write_text(f.dir / "ocr-tabs.json", R"([{"id": "a", "title": "EVE - A", "interval": -1}])");
    f.start();
    const std::string own = f.page->tab().id;
    // The page has already started with its own tab when the file becomes valid. The save reads
    // the file again and merges: own tab first, then "a" and "b" in file order, three in all.
    write_text(f.dir / "ocr-tabs.json",
               R"([{"id": "a", "title": "EVE - A", "interval": 5}, {"id": "b", "title": "EVE - B", "interval": 9}])");
    f.page->on_tab_input_changed(0, "15", "");
    std::vector<std::string> ids;
    for (const auto& tab : f.page->tabs()) ids.push_back(tab.id);
    EXPECT_EQ(ids, (std::vector<std::string>{own, "a", "b"}));
    EXPECT_EQ(f.page->tab().id, own);
    EXPECT_EQ(f.page->tabs()[0].interval_text, "15");
    EXPECT_EQ(f.page->tabs()[1].title, "EVE - A");
    EXPECT_EQ(f.page->tabs()[1].interval_text, "5");
    const auto saved = load_tabs(f.dir.path());
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].interval, 15u);
    EXPECT_EQ(saved[2].id, "b");
    EXPECT_EQ(test::entries(f.dir.path()), std::vector<std::string>{"ocr-tabs.json"});  // nothing set aside
}

TEST(ScanStart, InvalidIntervalsStopMonitoring) {
    // Besides numbers outside 1 to 999, this covers empty text, a sign without digits, spaces on
    // either side, an exponent and a number of twenty digits. The window and the region are valid,
    // so the interval alone can be the reason for the refusal. A new fixture for each text keeps
    // an earlier status from passing for a new one.
    for (const char* text : {"0", "1000", "", "+", "-", "-5", " 10", "10 ", "1e2", "12345678901234567890"}) {
        PageFixture f;
        f.start();
        f.put_window(0x11, "EVE - One");
        OcrTab& tab = f.tab();
        tab.title = "EVE - One";
        tab.roi = Region{0, 0, 40, 40};
        tab.interval_text = text;
        tab.monitoring = true;
        f.page->start_ocr_scan(0);
        EXPECT_FALSE(tab.monitoring) << text;
        EXPECT_FALSE(tab.busy) << text;
        EXPECT_EQ(tab.status, "间隔必须为 1–999 秒") << text;
    }
    // A leading plus and a leading zero are accepted, and 999 is the upper limit itself.
    for (const char* text : {"+10", "010", "999"}) {
        PageFixture f;
        f.start();
        f.put_window(0x11, "EVE - One");
        OcrTab& tab = f.tab();
        tab.title = "EVE - One";
        tab.roi = Region{0, 0, 40, 40};
        tab.interval_text = text;
        tab.status = "old";
        f.page->start_ocr_scan(0);
        EXPECT_TRUE(tab.busy) << text;
        // Read before waiting: starting clears the old status, but this tab has a people region
        // and no picture, so the finished scan sets a failure status.
        EXPECT_EQ(tab.status, std::nullopt) << text;
        EXPECT_TRUE(f.settle());
    }
}

TEST(ScanStart, AClosedWindowWaitsAnIntervalAndForgetsHostiles) {
    PageFixture f;
    f.start();
    OcrTab& tab = f.tab();
    tab.title = "EVE - Gone";
    tab.roi = Region{0, 0, 40, 40};
    tab.monitoring = true;
    // A closed window breaks the run of scans, so a hostile seen before it must not count as
    // already seen once when the window returns.
    tab.previous_hostiles = {"A"};
    f.page->run_due_ocr_tabs();
    EXPECT_EQ(tab.status, "游戏窗口已关闭，等待重新打开");
    EXPECT_TRUE(tab.monitoring);
    EXPECT_FALSE(tab.busy);
    EXPECT_TRUE(tab.previous_hostiles.empty());
    // The new tab's interval is 10 seconds, counted from now. Without moving next_due the tab
    // would be due again on the very next pass.
    EXPECT_EQ(tab.next_due, f.clock.monotonic() + std::chrono::seconds(10));
    // Not due again before the interval has passed; then it scans as usual.
    f.put_window(0x11, "EVE - Gone");
    // 9999 ms leaves the tab 1 ms short of its 10 seconds. One more reaches next_due exactly, and
    // that already counts as due.
    f.clock.advance(std::chrono::milliseconds(9999));
    f.page->run_due_ocr_tabs();
    EXPECT_FALSE(tab.busy);
    f.clock.advance(std::chrono::milliseconds(1));
    f.page->run_due_ocr_tabs();
    EXPECT_TRUE(tab.busy);
    EXPECT_TRUE(f.settle());
}

TEST(ScanStart, NothingToScanOrBusyChangesNothing) {
    PageFixture f;
    f.start();
    f.put_window(0x11, "EVE - One");
    OcrTab& tab = f.tab();
    tab.title = "EVE - One";
    tab.keyword_roi = Region{0, 0, 40, 40};
    // A keyword region with a blank keyword counts as nothing to scan. The pass leaves next_due
    // and the status alone instead of reporting an error.
    tab.keyword_text = "  ";
    tab.monitoring = true;
    const auto due = tab.next_due;
    f.page->run_due_ocr_tabs();
    EXPECT_FALSE(tab.busy);
    EXPECT_EQ(tab.next_due, due);
    EXPECT_EQ(tab.status, std::nullopt);
    tab.keyword_text = "CLS";
    // Set by hand to stand for a running job. Both actions must return without effect, or two jobs
    // would work on one tab.
    tab.busy = true;
    f.page->on_scan_once();
    f.page->on_capture_frame();
    EXPECT_EQ(tab.next_due, due);
    tab.busy = false;
    // No listed window has this title. With busy cleared the capture gets as far as looking for
    // the window and reports that it is not running.
    tab.title = "EVE - Other";
    f.page->on_capture_frame();
    EXPECT_EQ(tab.status, "所选游戏窗口未运行");
}

TEST(ScanStart, TabsDueInOnePassAllStartAndTheFirstTitleWins) {
    PageFixture f;
    f.start();
    f.page->on_add_tab();
    f.put_window(0x11, "EVE - Twin");
    f.put_window(0x12, "EVE - Twin");  // same title: the first listed is used
    for (std::size_t i = 0; i < 2; ++i) {
        f.tab(i).title = "EVE - Twin";
        // A keyword region alone needs no picture in the tab, so these scans can succeed although
        // no frame was captured.
        f.tab(i).keyword_roi = Region{0, 0, 40, 40};
        f.tab(i).keyword_text = "CLS";
        f.tab(i).monitoring = true;
    }
    f.page->run_due_ocr_tabs();
    EXPECT_TRUE(f.tab(0).busy);
    EXPECT_TRUE(f.tab(1).busy);
    EXPECT_TRUE(f.settle(0));
    EXPECT_TRUE(f.settle(1));
    EXPECT_EQ(f.tab(0).status, std::nullopt);  // the keyword scan of the first window succeeded
}

TEST(ScanStart, APeopleRegionWithoutPictureFailsAfterRecognising) {
    PageFixture f;
    f.start();
    f.put_window(0x11, "EVE - One");
    OcrTab& tab = f.tab();
    tab.title = "EVE - One";
    tab.roi = Region{0, 0, 40, 40};
    // The start does not check for the picture. The scan runs, and only its result is refused,
    // because the size it was taken at has no frame to match.
    f.page->on_scan_once();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(tab.status, "游戏窗口尺寸发生变化，请停止监听、刷新画面并重新框选");
    // With the picture of the right size the scan succeeds.
    tab.frame = FrameImage{{}, 400, 200};
    f.page->on_scan_once();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(tab.status, std::nullopt);
    ASSERT_TRUE(tab.last_scan_at);
}

TEST(ScanResults, HostilesCountOnlyWhenSeenTwice) {
    PageFixture f;
    f.start();
    OcrTab& tab = f.tab();
    tab.title = "EVE - Me";
    tab.monitoring = true;
    struct Scan {
        std::vector<std::string> hostile;
        std::vector<std::string> kinds;  // the rows' kinds after the step
        std::vector<std::string> spoken;
    };
    // One tab goes through the five scans in order. A name is pending when first seen and hostile
    // when the next scan has it too. An announcement comes only when a scan confirms someone new,
    // but its number counts everyone confirmed: when B joins A it says 2, not 1. In the last scan
    // A is gone and B is known, so nothing is said. The clock stands still throughout, so elapsed
    // time plays no part.
    const Scan scans[] = {
        {{"A"}, {"pending"}, {}},
        {{"A"}, {"hostile"}, {"本地 本地 发现 1 名敌人"}},
        {{"A", "B"}, {"hostile", "pending"}, {}},
        {{"A", "B"}, {"hostile", "hostile"}, {"本地 本地 发现 2 名敌人"}},
        {{"B"}, {"hostile"}, {}},
    };
    for (const Scan& scan : scans) {
        f.page->apply_ocr_result(context_of(tab), hostiles(scan.hostile));
        std::vector<std::string> kinds;
        for (const PersonRow& r : tab.rows) kinds.push_back(r.kind);
        EXPECT_EQ(kinds, scan.kinds);
        EXPECT_EQ(f.take_spoken(), scan.spoken);
    }
    EXPECT_EQ(tab.rows[0].label, "敌对");
}

TEST(ScanResults, APilotWhoReplacesAnotherWithinTheMinuteIsAnnounced) {
    PageFixture f;
    f.start();
    // Systems are stored by character name. The title "EVE - Me" without its prefix gives "Me", so
    // the announcement names Jita where it otherwise falls back to 本地.
    f.data->store_local_systems({{"Me", "Jita"}});
    OcrTab& tab = f.tab();
    tab.title = "EVE - Me";
    tab.monitoring = true;
    f.page->apply_ocr_result(context_of(tab), hostiles({"A"}));
    f.page->apply_ocr_result(context_of(tab), hostiles({"A"}));
    EXPECT_EQ(f.take_spoken(), std::vector<std::string>{"本地 Jita 发现 1 名敌人"});
    f.clock.advance(std::chrono::seconds(10));
    f.page->apply_ocr_result(context_of(tab), hostiles({"B"}));  // A left, B arrives
    f.page->apply_ocr_result(context_of(tab), hostiles({"B"}));
    // The text equals the one spoken 10 seconds earlier, yet it is spoken again: what counts is
    // that B is newly confirmed, not that the wording or the number changed.
    EXPECT_EQ(f.take_spoken(), std::vector<std::string>{"本地 Jita 发现 1 名敌人"});
    f.page->apply_ocr_result(context_of(tab), hostiles({"B"}));  // the same B again: nothing
    EXPECT_TRUE(f.take_spoken().empty());
}

TEST(ScanResults, FailuresDuplicatesAndOtherRows) {
    PageFixture f;
    f.start();
    OcrTab& tab = f.tab();
    tab.title = "EVE";  // shorter than the prefix: used whole as the character
    tab.monitoring = true;
    // Three rows but two different names. The rows keep the duplicate while the announcement
    // counts each name once.
    f.page->apply_ocr_result(context_of(tab), hostiles({"A", "A", "C"}));
    f.page->apply_ocr_result(context_of(tab), hostiles({"A", "A", "C"}));
    EXPECT_EQ(f.take_spoken(), std::vector<std::string>{"本地 本地 发现 2 名敌人"});  // A once
    // A failed scan keeps the rows on show but breaks the run of sightings. A and C were confirmed
    // before it and still start again as pending in the next scan, so nothing is announced there.
    f.page->apply_ocr_result(context_of(tab), fail("scan failed"));
    EXPECT_EQ(tab.status, "scan failed");
    EXPECT_EQ(tab.rows.size(), 3u);  // kept
    f.page->apply_ocr_result(context_of(tab), hostiles({"A", "C", "D"}));
    EXPECT_EQ(tab.rows[0].kind, "pending");  // every hostile is first seen again
    EXPECT_TRUE(f.take_spoken().empty());
    // A is still present but now friendly. Both hostile sets follow the hostile rows of the latest
    // scan, so they become empty.
    f.page->apply_ocr_result(context_of(tab), people({row("A", "friendly")}));
    EXPECT_TRUE(tab.previous_hostiles.empty());
    EXPECT_TRUE(tab.confirmed_hostiles.empty());
    EXPECT_TRUE(f.take_spoken().empty());
}

TEST(ScanResults, KeywordAlarmsOnTheWayInAndOnlyWhileMonitoring) {
    PageFixture f;
    f.start();
    OcrTab& tab = f.tab();
    tab.title = "EVE - Me";
    // Makes a result with only the keyword part, as from a tab without a people region.
    auto text = [](std::string t) {
        ScanOutcome outcome;
        outcome.keyword_text = std::move(t);
        return outcome;
    };
    f.page->apply_ocr_result(context_of(tab, "CLS"), text("Scout: CLS gate"));
    EXPECT_FALSE(tab.keyword_hit);  // not monitoring: untouched, nothing raised
    tab.monitoring = true;
    const std::vector<std::string> alarm{"零 跳外，本地 发现 1 名敌人"};
    // The spaces around the keyword are trimmed before the search. This is the change from no hit
    // to hit, which raises the alarm; the same text in the next scan finds keyword_hit already set
    // and stays silent.
    f.page->apply_ocr_result(context_of(tab, " CLS "), text("Scout: CLS gate"));
    EXPECT_EQ(f.take_spoken(), alarm);
    f.page->apply_ocr_result(context_of(tab, "CLS"), text("Scout: CLS gate"));
    EXPECT_TRUE(f.take_spoken().empty());
    f.page->apply_ocr_result(context_of(tab, "cls"), text("Scout: CLS gate"));  // case matters
    EXPECT_FALSE(tab.keyword_hit);
    // The miss just before cleared keyword_hit, and now more than a minute passes. The next hit is
    // spoken again after both together, so this does not show that either would be enough alone.
    f.clock.advance(std::chrono::seconds(61));
    f.page->apply_ocr_result(context_of(tab, "CLS"), text("Scout: CLS gate"));
    EXPECT_EQ(f.take_spoken(), alarm);
    // The text has no CLS in it, but with a blank keyword there is nothing to look for, so the
    // earlier hit is not cleared.
    f.page->apply_ocr_result(context_of(tab, "  "), text("nothing"));  // blank keyword: kept
    EXPECT_TRUE(tab.keyword_hit);
}

TEST(ScanResults, SupersededResultsChangeNothing) {
    PageFixture f;
    f.start();
    f.put_window(0x11, "EVE - One");
    OcrTab& tab = f.tab();
    tab.title = "EVE - One";
    tab.keyword_roi = Region{0, 0, 40, 40};
    tab.keyword_text = "CLS";
    // Taken before monitoring is switched on, off and on again. At the end the key and the title
    // still match and the tab is monitoring, so the outdated scan_seq is what marks this result as
    // late.
    const auto old = context_of(tab);
    f.page->on_toggle_monitoring();  // starts a scan at once
    EXPECT_TRUE(tab.busy);
    f.page->on_toggle_monitoring();
    f.page->on_toggle_monitoring();
    EXPECT_TRUE(tab.monitoring);
    f.page->apply_ocr_result(old, hostiles({"A"}));
    EXPECT_TRUE(tab.rows.empty());
    // Here scan_seq is current but the key belongs to no tab, as when a tab is deleted while its
    // scan runs. The result must not land on another tab.
    f.page->apply_ocr_result({tab.title, "", 99, tab.scan_seq}, hostiles({"A"}));  // no such tab
    EXPECT_TRUE(tab.rows.empty());
    EXPECT_TRUE(f.settle());
}

TEST(FrameCapture, APictureOfAnotherSizeDropsTheRegions) {
    PageFixture f;
    f.start();
    OcrTab& tab = f.tab();
    auto apply = [&](std::uint32_t w, std::uint32_t h) {
        // Puts the tab in the state of a running capture, so that the test can see the result
        // clear it.
        tab.busy = true;
        f.page->apply_frame_capture(tab.key, tab.scan_seq, FrameImage{QByteArray("png"), w, h});
    };
    tab.roi = Region{10, 10, 100, 100};
    tab.keyword_roi = Region{0, 0, 20, 20};
    tab.rows = {row("A", "hostile")};
    tab.zoom = 2.0f;
    // With no earlier size to compare, the regions are checked against the picture: 10 + 100 = 110
    // fits both 400 and 200. They stay, and the size is stored as the one they belong to.
    apply(400, 200);  // no size yet, regions fit
    EXPECT_TRUE(tab.roi);
    EXPECT_EQ(tab.region_frame_size, (FrameSize{400, 200}));
    EXPECT_FALSE(tab.busy);
    apply(400, 200);
    EXPECT_TRUE(tab.roi);
    EXPECT_EQ(tab.zoom, 2.0f);
    // Regions are in pixels of the picture they were drawn on, so at another size they would point
    // at other content. The rows read through them and the zoom are reset as well, and the new
    // size is saved.
    apply(800, 600);  // another size
    EXPECT_FALSE(tab.roi);
    EXPECT_FALSE(tab.keyword_roi);
    EXPECT_TRUE(tab.rows.empty());
    EXPECT_EQ(tab.zoom, 1.0f);
    EXPECT_EQ(tab.region_frame_size, (FrameSize{800, 600}));
    EXPECT_EQ(load_tabs(f.dir.path())[0].region_frame_size, (FrameSize{800, 600}));
    // A sum that wrapped at 32 bits would give 4294967295 + 20 = 19, which looks as if it fits
    // into 800.
    tab.roi = Region{4294967295u, 0, 20, 20};  // the sum saturates and never fits
    apply(800, 600);
    EXPECT_FALSE(tab.roi);
    tab.busy = true;
    f.page->apply_frame_capture(tab.key, tab.scan_seq, fail("EVE 窗口已关闭，请刷新窗口列表"));
    EXPECT_EQ(tab.status, "EVE 窗口已关闭，请刷新窗口列表");
    EXPECT_FALSE(tab.busy);
}

// A 400 x 200 picture in a 200 x 100 canvas at (50, 20): scale 0.5, origin (50, 20).
void with_picture(PageFixture& f) {
    OcrTab& tab = f.tab();
    tab.frame = FrameImage{QByteArray("png"), 400, 200};
    f.page->store_canvas_bounds({50, 20, 200, 100});
}

// Points are in canvas coordinates. With the picture placed as above, (60, 30) becomes frame pixel
// ((60 - 50) / 0.5, (30 - 20) / 0.5) = (20, 20). With alt the same movement pans the picture
// instead of drawing a region.
void drag(PageFixture& f, PointF from, PointF to, bool alt = false) {
    f.page->on_canvas_mouse_down(from, alt);
    f.page->on_canvas_mouse_move(to);
    f.page->on_canvas_mouse_up();
}

// What a scan read stays with its tab for the next scan, and is dropped when the tab's
// window or one of its regions changes.
TEST(ScanStart, ATabKeepsWhatItsScanReadUntilItsWindowOrARegionChanges) {
    PageFixture f;
    f.start();
    f.put_window(0x11, "EVE - One");
    f.put_window(0x12, "EVE - Two");
    for (std::uint32_t hwnd : {0x11u, 0x12u}) {
        auto window = *f.windows.window(hwnd);
        window.rgba = 0xFFFFFFFF;  // a white picture is one strip; a flat colour is none
        f.windows.put_window(window);
    }
    OcrTab& tab = f.tab();
    // Restores what an earlier step may have dropped: picture, its size and people region. These
    // are set directly on the tab, because the page's handlers would drop the very cache under
    // test. A failed ASSERT leaves only this lambda, not the test. The strip counts although
    // BlankEngine finds no text in it.
    auto scan = [&] {
        tab.frame = FrameImage{QByteArray("png"), 400, 200};
        tab.region_frame_size = FrameSize{400, 200};
        if (!tab.roi) tab.roi = Region{0, 0, 40, 40};
        f.page->on_scan_once();
        ASSERT_TRUE(f.settle());
        ASSERT_EQ(tab.status, std::nullopt);
        ASSERT_EQ(tab.recognition_cache->strip_count(), 1u) << "the white picture is one strip";
    };
    f.page->on_role_selected("One");
    ASSERT_TRUE(f.settle());
    struct Step {
        const char* what;
        std::function<void()> act;
        bool kept;
    };
    // Each step begins after a fresh scan and states whether the cache survives it. The change to
    // the other window comes last, since the tab stays on that window afterwards.
    const Step steps[] = {
        {"another scan", [&] { f.page->on_scan_once(); }, true},
        {"a picture of the same size",
         [&] {
             f.page->apply_frame_capture(tab.key, tab.scan_seq, FrameImage{{}, 400, 200});
         },
         true},
        {"a picture of another size",
         [&] {
             f.page->apply_frame_capture(tab.key, tab.scan_seq, FrameImage{{}, 800, 600});
         },
         false},
        {"a people region drawn",
         [&] {
             f.page->store_canvas_bounds({50, 20, 200, 100});
             f.page->on_pick_people_region();
             drag(f, {60, 30}, {80, 50});
         },
         false},
        {"a keyword region drawn",
         [&] {
             f.page->store_canvas_bounds({50, 20, 200, 100});
             f.page->on_pick_keyword_region();
             drag(f, {60, 30}, {80, 50});
             // Makes people the drawing target again, so this step leaves the selection mode as it
             // found it.
             f.page->on_pick_people_region();
         },
         false},
        {"another window",
         [&] {
             f.page->on_role_selected("Two");
             ASSERT_TRUE(f.settle());
         },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        scan();
        // Kept to compare identity. A dropped cache is replaced by a new empty one rather than
        // emptied in place, so the pointer differs and the strip count is 0.
        const auto before = tab.recognition_cache;
        step.act();
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(tab.recognition_cache == before, step.kept);
        EXPECT_EQ(tab.recognition_cache->strip_count(), step.kept ? 1u : 0u);
    }
}

TEST(RegionDrawing, DragsBecomeRegionsOfAtLeastTwentyPixels) {
    PageFixture f;
    f.start();
    with_picture(f);
    OcrTab& tab = f.tab();
    struct Case {
        PointF from, to;
        std::optional<Region> region;
    };
    // In the first case x runs from (60 - 50) / 0.5 = 20 to (70 - 50) / 0.5 = 40 and y from 20 to
    // 60, giving a region 20 wide and 40 high. Exactly 20 is accepted. In the third, 69.5 becomes
    // 39, so the width is 19 and the region is refused. In the fourth, (0, 0) becomes (-100, -40),
    // which is clamped to 0 before the size is measured.
    const Case cases[] = {
        {{60, 30}, {70, 50}, Region{20, 20, 20, 40}},
        {{70, 50}, {60, 30}, Region{20, 20, 20, 40}},  // drawn the other way
        {{60, 30}, {69.5f, 50}, std::nullopt},         // 19 x 40
        {{0, 0}, {60, 30}, Region{0, 0, 20, 20}},      // clamped at the frame's edge
        {{0, 30}, {40, 60}, std::nullopt},             // left of the frame: width 0
        {{60, 30}, {60, 30}, std::nullopt},            // a click
    };
    for (const Case& c : cases) {
        tab.roi.reset();
        tab.status.reset();
        drag(f, c.from, c.to);
        EXPECT_EQ(tab.roi, c.region) << c.from.x << "," << c.from.y;
        EXPECT_EQ(tab.status,
                  c.region ? std::nullopt : std::optional<std::string>("识别区域太小，请包含图标和人员姓名"));
        EXPECT_FALSE(tab.drag_start);
    }
    // The fourth case saved a region. Finding none here means that the refused drags after it were
    // written as well.
    EXPECT_EQ(load_tabs(f.dir.path())[0].roi, std::nullopt);  // saved after each drag
}

TEST(RegionDrawing, TargetsResetTheirOwnState) {
    PageFixture f;
    f.start();
    with_picture(f);
    OcrTab& tab = f.tab();
    tab.rows = {row("A", "hostile")};
    tab.previous_hostiles = {"A"};
    tab.keyword_hit = true;
    // The keyword target clears only the keyword hit. The rows and the seen hostiles come from the
    // people region, so they stay until that one is redrawn below.
    f.page->on_pick_keyword_region();
    drag(f, {60, 30}, {80, 50});
    EXPECT_EQ(tab.keyword_roi, (Region{20, 20, 40, 40}));
    EXPECT_FALSE(tab.keyword_hit);
    EXPECT_EQ(tab.rows.size(), 1u);
    EXPECT_FALSE(tab.previous_hostiles.empty());
    f.page->on_pick_people_region();
    drag(f, {60, 30}, {80, 50});
    EXPECT_EQ(tab.roi, (Region{20, 20, 40, 40}));
    EXPECT_TRUE(tab.rows.empty());
    EXPECT_TRUE(tab.previous_hostiles.empty());
    EXPECT_EQ(load_tabs(f.dir.path())[0].keyword_roi, (Region{20, 20, 40, 40}));
}

TEST(RegionDrawing, NoLayoutNoMonitoringAndAltPans) {
    PageFixture f;
    f.start();
    OcrTab& tab = f.tab();
    tab.frame = FrameImage{QByteArray("png"), 400, 200};
    drag(f, {60, 30}, {80, 50});  // bounds still zero: cancelled, nothing saved
    EXPECT_FALSE(tab.roi);
    EXPECT_FALSE(tab.drag_start);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "ocr-tabs.json"));
    f.page->store_canvas_bounds({50, 20, 200, 100});
    // The pan is the movement in canvas units, (80 - 60, 50 - 30) = (20, 20). It is not divided by
    // the scale of 0.5 as region coordinates are.
    drag(f, {60, 30}, {80, 50}, true);
    EXPECT_FALSE(tab.roi);
    EXPECT_EQ(tab.pan, (PointF{20, 20}));
    f.page->on_canvas_right_down();
    EXPECT_EQ(tab.pan, (PointF{0, 0}));
    // Regions are fixed while monitoring, so the drag that would otherwise give a valid region has
    // no effect.
    tab.monitoring = true;
    drag(f, {60, 30}, {80, 50});
    EXPECT_FALSE(tab.roi);
}

TEST(RegionDrawing, WheelZoomsAboutThePointerWithinLimits) {
    PageFixture f;
    f.start();
    with_picture(f);
    OcrTab& tab = f.tab();
    const PointF pointer{100, 40};
    // Goes from the pointer back to the frame pixel beneath it, using the page's own placement. At
    // zoom 1 this is ((100 - 50) / 0.5, (40 - 20) / 0.5) = (100, 40). Zooming has to adjust the
    // pan so that this pixel stays under the pointer.
    auto frame_point = [&] {
        const auto p = canvas_placement(tab.canvas_bounds, {400, 200}, tab.zoom, tab.pan);
        return PointF{(pointer.x - p.origin.x) / p.scale, (pointer.y - p.origin.y) / p.scale};
    };
    const PointF before = frame_point();
    ASSERT_TRUE(f.page->on_canvas_wheel(pointer, 20));
    EXPECT_NEAR(tab.zoom, std::exp(0.1), 1e-5);
    EXPECT_NEAR(frame_point().x, before.x, 1e-3);
    EXPECT_NEAR(frame_point().y, before.y, 1e-3);
    // A huge movement ends exactly on the limit, 12 at the top and 0.5 at the bottom.
    f.page->on_canvas_wheel(pointer, 100000);
    EXPECT_EQ(tab.zoom, 12.0f);
    f.page->on_canvas_wheel(pointer, -100000);
    EXPECT_EQ(tab.zoom, 0.5f);
    EXPECT_EQ(zoom_text(tab.zoom), "50% · 滚轮缩放 · 中键拖动，或 Alt+拖动 · 右键复位");
    // Without a picture there is nothing to zoom, and false tells the caller that the wheel was
    // not used.
    tab.frame.reset();
    EXPECT_FALSE(f.page->on_canvas_wheel(pointer, 20));
}

TEST(PageControls, EnabledStates) {
    PageFixture f;
    f.start();
    OcrTab& tab = f.tab();
    // A snapshot, so controls() is called again after each change below. The changes build on one
    // another: what an earlier step set still holds in the later ones.
    auto c = f.page->controls();
    EXPECT_FALSE(c.start);    // no region
    EXPECT_FALSE(c.remove);   // the only tab
    EXPECT_FALSE(c.capture);  // no window chosen
    tab.keyword_roi = Region{0, 0, 20, 20};
    tab.keyword_text = " ";
    EXPECT_FALSE(f.page->controls().start);
    tab.keyword_text = "x";
    EXPECT_TRUE(f.page->controls().start);
    // Monitoring may start for a keyword region without a picture, but a single scan needs one.
    EXPECT_FALSE(f.page->controls().once);  // no picture
    tab.roi = Region{0, 0, 20, 20};
    EXPECT_FALSE(f.page->controls().start);  // a people region needs its picture
    tab.frame = FrameImage{{}, 400, 200};
    EXPECT_TRUE(f.page->controls().start);
    EXPECT_TRUE(f.page->controls().once);
    tab.interval_text = "1000";
    EXPECT_FALSE(f.page->controls().start);
    // The interval is still invalid and the tab is busy, yet start stays enabled because it also
    // serves to stop.
    tab.monitoring = true;
    tab.busy = true;
    c = f.page->controls();
    EXPECT_TRUE(c.start);  // stopping is always possible
    EXPECT_FALSE(c.once || c.regions || c.capture || c.role || c.remove);
    // Seven more make eight tabs, where adding is switched off. The newest tab is selected and is
    // not busy, so removing is possible again.
    for (int i = 0; i < 7; ++i) f.page->on_add_tab();
    EXPECT_FALSE(f.page->controls().add);
    EXPECT_TRUE(f.page->controls().remove);
}

TEST(PageActions, DeletingKeepsTheSelectionInRange) {
    PageFixture f;
    f.start();
    f.page->on_add_tab();
    f.page->on_add_tab();
    // The keys are 1, 2, 3 and key 2 is selected. Deleting it moves key 3 to index 1, which stays
    // selected. Deleting that leaves only key 1, and the index has to drop to 0 to stay valid.
    f.page->on_select_tab(1);
    f.page->on_delete_tab();
    EXPECT_EQ(f.page->selected(), 1u);
    EXPECT_EQ(f.page->tab().key, 3u);
    f.page->on_delete_tab();  // the last one: the new last is selected
    EXPECT_EQ(f.page->selected(), 0u);
    f.page->on_delete_tab();  // never the only tab
    EXPECT_EQ(f.page->tabs().size(), 1u);
    EXPECT_EQ(load_tabs(f.dir.path()).size(), 1u);
}

TEST(PageActions, ChoosingAWindowResetsTheTabAndFetchesItsPicture) {
    PageFixture f;
    f.start();
    // A size other than the default, so that the width checked below can come only from this
    // window's picture.
    f.put_window(0x11, "EVE - One", 320, 240);
    f.put_window(0x12, "EVE - Two");
    OcrTab& tab = f.tab();
    f.page->on_role_selected("One");
    EXPECT_EQ(tab.title, "EVE - One");
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(tab.frame);
    EXPECT_EQ(tab.frame->width, 320u);
    // The first four bytes of the PNG signature. The hex escape ends at P, which is not a hex
    // digit.
    EXPECT_TRUE(tab.frame->png.startsWith("\x89PNG"));
    tab.roi = Region{0, 0, 20, 20};
    const auto seq = tab.scan_seq;
    f.page->on_role_selected("One");  // the same window: nothing changes
    EXPECT_EQ(tab.scan_seq, seq);
    EXPECT_TRUE(tab.roi);
    f.page->on_role_selected("Nobody");
    EXPECT_EQ(tab.title, "EVE - One");
    f.page->on_role_selected("Two");
    // Only a real change of window raises scan_seq, and that makes results still under way for the
    // old window late. The picture is dropped at once, before the new one arrives.
    EXPECT_EQ(tab.scan_seq, seq + 1);
    EXPECT_FALSE(tab.roi);
    EXPECT_FALSE(tab.frame);
    EXPECT_TRUE(f.settle());
    EXPECT_EQ(load_tabs(f.dir.path())[0].title, "EVE - Two");
}

TEST(PageActions, CopiesPeopleAsLines) {
    PageFixture f;
    f.start();
    EXPECT_EQ(f.page->people_text(), "");
    f.tab().rows = {row("Ashen Vale", "hostile"), row("Orin", "friendly")};
    // Name, colour and label are separated by tabs. Line breaks stand between people only, with
    // none after the last.
    EXPECT_EQ(f.page->people_text(), "Ashen Vale\t红色\t敌对\nOrin\t蓝色\t友好");
}

TEST(PageActions, SoundImportPreviewAndResetReportOnTheSelectedTab) {
    PageFixture f;
    f.start();
    f.page->on_add_tab();
    // The file does not exist, yet the message is about its type, so the extension is judged
    // first. The import reports later, hence the wait.
    f.page->on_choose_alarm_sound((f.dir / "alarm.txt").string());
    ASSERT_TRUE(test::wait_until([&] { return f.page->tab().status.has_value(); }));
    EXPECT_EQ(f.page->tab().status, "请选择 MP3、WAV 或 WMA 声音文件");
    const auto source = f.dir / "Siren.WAV";
    write_text(source, "RIFF....WAVE");
    f.page->on_choose_alarm_sound(source.string());
    // Waits for the setting rather than the status, because a successful import leaves no status
    // to wait for. The upper-case extension is accepted, and the stored copy has it in lower case.
    ASSERT_TRUE(test::wait_until([&] { return !f.data->settings().local_alarm_sound.empty(); }));
    EXPECT_EQ(f.page->tab().status, std::nullopt);
    const std::string stored = f.data->settings().local_alarm_sound;
    EXPECT_TRUE(stored.starts_with((f.dir / "alarm-sounds" / "Siren-").string())) << stored;
    EXPECT_TRUE(stored.ends_with(".wav"));
    EXPECT_EQ(load_settings(f.dir.path()).local_alarm_sound, stored);
    f.audio->script({fail("decoder error")});
    f.page->on_preview_alarm();
    ASSERT_TRUE(test::wait_until([&] { return f.page->tab().status.has_value(); }));
    EXPECT_EQ(f.page->tab().status, "无法播放声音：decoder error");
    // The reset takes effect before the call returns, so its results are checked without waiting.
    f.page->on_reset_alarm();
    EXPECT_EQ(f.page->tab().status, std::nullopt);
    EXPECT_EQ(f.data->settings().local_alarm_sound, "");
}

// An imported copy is named only by the settings that could not be saved: each try leaves no
// copy behind, and the settings and their file stay as they were.
TEST(PageActions, AnImportedSoundWhoseSettingsCannotBeSavedIsRemoved) {
    PageFixture f;
    f.start();
    const auto settings = f.dir / "local-warning.json";
    write_text(settings, R"({"volume": 35})");
    ASSERT_EQ(::chmod(settings.c_str(), 0444), 0);  // no write bit: refused also for root
    const auto source = f.dir / "Siren.wav";
    write_text(source, "RIFF....WAVE");
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Without this the second attempt would find the status of the first and stop waiting
        // before its own import had ended.
        f.page->tab_at(f.page->selected()).status.reset();
        f.page->on_choose_alarm_sound(source.string());
        ASSERT_TRUE(test::wait_until([&] { return f.page->tab().status.has_value(); }));
        EXPECT_EQ(f.page->tab().status, "无法保存报警设置：权限不足");
        EXPECT_TRUE(test::entries(f.dir / "alarm-sounds").empty()) << "attempt " << attempt;
    }
    EXPECT_EQ(f.data->settings().local_alarm_sound, "");
    EXPECT_EQ(read_text(settings), R"({"volume": 35})");
}

// 试听 while a sound plays waits its turn on the thread of the sound jobs: clicked however
// often, it leaves the shared pool's threads to scans and other jobs.
TEST(PageActions, PreviewsWaitingForASoundHoldNoThreadOfTheSharedPool) {
    PageFixture f;
    // The page then uses its own sound pool, the one alarm_sound_pool() returns below.
    f.sound_pool = nullptr;
    f.start();
    const auto sound = f.dir / "alarm.wav";
    write_text(sound, "RIFF....WAVE");
    ASSERT_TRUE(f.data->set_alarm_sound(sound.string()));
    f.audio->set_default({.held = true});  // each sound plays until released
    // Two more than the shared pool has threads. If waiting previews ran there, they would take
    // every thread and the probe job below could not start.
    const int clicks = QThreadPool::globalInstance()->maxThreadCount() + 2;
    for (int i = 0; i < clicks; ++i) f.page->on_preview_alarm();
    // The first sound is now playing and held, so the other previews are waiting while the probe
    // runs.
    ASSERT_TRUE(f.audio->wait_for_requests(1));
    std::atomic<bool> ran = false;
    QThreadPool::globalInstance()->start([&] { ran = true; });
    EXPECT_TRUE(test::wait_until([&] { return ran.load(); })) << "the shared pool has no thread left";
    for (int i = 0; i < clicks; ++i) f.audio->release();
    EXPECT_TRUE(f.audio->wait_for_requests(std::size_t(clicks)));
    // The fixture waits only for its own pool when it is destroyed. The previews run on another
    // one and use the fixture's audio, so they must end here.
    alarm_sound_pool()->waitForDone();
    EXPECT_EQ(f.audio->requests().size(), std::size_t(clicks));
}

TEST(PageTexts, WhatThePageShows) {
    OcrTab tab;
    EXPECT_EQ(region_text(tab), "拖动框选图标与姓名列");
    tab.roi = Region{0, 0, 320, 400};
    EXPECT_EQ(region_text(tab), "人员区域 320 × 400");
    // The people region is still set, but in keyword mode the text follows the keyword region,
    // which has not been drawn.
    tab.selecting_keyword = true;
    EXPECT_EQ(region_text(tab), "拖动框选关键字区域");
    EXPECT_EQ(zoom_text(1.0f), "100% · 滚轮缩放 · 中键拖动，或 Alt+拖动 · 右键复位");
    EXPECT_EQ(zoom_text(12.0f).substr(0, 6), "1200% ");
    EXPECT_EQ(zoom_text(0.125f).substr(0, 3), "12%");  // 12.5 goes to the even neighbour
    EXPECT_EQ(sound_text(""), "语音播报");
    EXPECT_EQ(sound_text("/data/alarm-sounds/siren.mp3"), "siren.mp3");
    // The byte 0xff does not occur in valid UTF-8, so the file name cannot be shown and a general
    // text takes its place.
    EXPECT_EQ(sound_text("/data/\xff.mp3"), "自定义声音");
    EXPECT_EQ(monitoring_text(true, true), "监听中 · 识别中");
    EXPECT_EQ(monitoring_text(false, true), "识别中…");
    EXPECT_EQ(monitoring_text(true, false), "监听中");
    EXPECT_EQ(monitoring_text(false, false), "未监听");
    OcrTab untitled;
    EXPECT_EQ(tab_label(untitled, 0), "本地 1");
    untitled.title = "EVE - ";
    // The number stands in only for an empty title. This one holds just the prefix, which is cut
    // off, so the label is empty and not "本地 4".
    EXPECT_EQ(tab_label(untitled, 3), "");
}

}  // namespace
}  // namespace tavrik::tools::local_warning
