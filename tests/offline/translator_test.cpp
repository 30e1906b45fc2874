// translate_offline against the stand-in interpreter (tests/tools/offline/standin_python),
// packaged beside a pretend program folder so that no runtime is needed.

#include "tools/offline/translator.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/log.h"
#include "support/temp_dir.h"
#include "tools/offline/translator_script.h"

namespace tavrik::tools::offline {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

class OfflineTranslator : public ::testing::Test {
protected:
    TempDir dir;
    TranslatorLock lock;
    TranslatorSetup setup;

    void SetUp() override {
        fs::create_directories(dir / "program/translator/bin");
        fs::create_symlink(TAVRIK_STANDIN_PYTHON, dir / "program/translator/bin/python3");
        setup.roots = OfflineRoots{dir / "data", dir / "program", dir / "home"};
        setup.lock = &lock;
        // The folder has to exist before a test writes a mode into it, and the roots have to be
        // set before its path can be asked for.
        fs::create_directories(setup.roots.model_dir());
    }

    // The line stays in force for later children until it is overwritten, so a test that wants
    // normal answers again has to write "echo".
    void mode(const std::string& line) { write_text(setup.roots.model_dir() / "standin.mode", line); }
    // Whether the last child still exists (not yet reaped counts as existing).
    bool child_alive() const {
        // Needs a child that has already written its number; an empty text would make stoi throw.
        const pid_t pid = std::stoi(read_text(setup.roots.model_dir() / "standin.pid"));
        // Signal 0 delivers nothing and only asks whether the process exists. A refusal for lack
        // of permission still means that it does, so ESRCH alone counts as gone.
        return ::kill(pid, 0) == 0 || errno != ESRCH;
    }
    // A log that was never written gives an empty list, which is how the tests prove that no child
    // was started.
    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(setup.roots.model_dir() / "standin-calls.log");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

// The ideographic space U+3000 has to go along with the ASCII white space. Python's -I keeps the
// user's environment and site packages out, -B writes no bytecode files, and -X utf8 fixes the
// encoding whatever the locale.
TEST_F(OfflineTranslator, RunsTheScriptIsolatedInTheModelFolderAndTrimsTheAnswer) {
    auto out = translate_offline(setup, "\u3000 warp to ABCDE-12345 \n");
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(*out, "warp to ABCDE-12345");
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], nlohmann::json({"-I", "-B", "-X", "utf8", "-c", translator_script()}));
}

// The length is taken before trimming: 31,999 spaces and "ab" make 32,001 and are refused, though
// only two characters would remain. Exactly 32,000 is still accepted.
TEST_F(OfflineTranslator, RefusesBlankAndOverlongTextsWithoutStartingAChild) {
    for (const std::string& text :
         {std::string(" \n\t\u3000"), std::string(), std::string(32'001, 'a'), std::string(31'999, ' ') + "ab"}) {
        auto out = translate_offline(setup, text);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().full_text(), "消息为空或过长");
    }
    // Has to come before the accepted text below, which does start a child.
    EXPECT_TRUE(calls().empty());
    auto longest = translate_offline(setup, std::string(32'000, 'a'));
    ASSERT_TRUE(longest) << longest.error().full_text();
    EXPECT_EQ(longest->size(), 32'000u);
}

TEST_F(OfflineTranslator, EveryFailureHasItsTextAndTheNextMessageWorks) {
    // Only the cases that must run out of time get the short limit: the others, and the
    // next message, keep the usual one, since the interpreter's start alone can take longer
    // than a short limit on a loaded machine.
    const TranslatorLimits usual = setup.limits;
    const TranslatorLimits short_time{std::chrono::milliseconds(400), usual.output_bytes};
    struct Case {
        const char* mode;
        TranslatorLimits limits;
        const char* message;
        const char* cause;  // nullptr: none expected
    } cases[] = {
        {"exit 3", usual, "本地翻译失败，请检查模型与运行环境", "exit code 3"},
        {"crash", usual, "本地翻译失败，请检查模型与运行环境", "killed by signal 11 (SIGSEGV)"},
        {"blank", usual, "离线模型未返回译文", nullptr},
        {"badutf8", usual, "本地翻译失败，请检查模型与运行环境", "invalid UTF-8 in the translator's output"},
        {"slow 5000", short_time, "本地翻译失败，请检查模型与运行环境", "no answer within 400 ms"},
        {"hang", short_time, "本地翻译失败，请检查模型与运行环境", "no answer within 400 ms"},
        {"flood", {usual.time, 1u << 20}, "本地翻译失败，请检查模型与运行环境", "output over 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        mode(c.mode);
        // A new capture for each case keeps the record of an earlier failure from satisfying the
        // check.
        log::ScopedCapture logs;
        setup.limits = c.limits;
        auto out = translate_offline(setup, "hello");
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), c.message);
        // The row shows the message; the details go to the log.
        const auto records = logs.records();
        EXPECT_TRUE(std::ranges::any_of(records, [&](const log::Record& r) {
            return r.message == "offline translation failed" && r.field("error") == out.error().full_text();
        }));
        // A blank answer carries no cause because the child itself ended well; the others name
        // what went wrong, such as 1u << 20 showing up as 1048576 bytes.
        EXPECT_EQ(out.error().causes(), c.cause ? std::vector<std::string>{c.cause} : std::vector<std::string>{});
        EXPECT_FALSE(lock.broken());
        // Asked before the next translation, whose child would replace the number in the file. An
        // ended child that nobody has waited for still exists, so this also proves that it was
        // reaped.
        EXPECT_FALSE(child_alive()) << "the child was not ended";

        mode("echo");
        setup.limits = usual;
        auto next = translate_offline(setup, "next");
        ASSERT_TRUE(next) << next.error().full_text();
        EXPECT_EQ(*next, "next");
    }
}

// 32,000 bytes fit into a Linux pipe of the usual 64 KiB, so the write can succeed before the
// child closes its end. Which failure comes out depends on timing.
TEST_F(OfflineTranslator, InputClosedEarlyIsAClearFailure) {
    mode("closein");
    auto out = translate_offline(setup, std::string(32'000, 'x'));
    ASSERT_FALSE(out);
    // Either the write found the input closed, or it went into the pipe and nothing came back.
    const std::string text = out.error().full_text();
    EXPECT_TRUE(text.starts_with("本地翻译失败，请检查模型与运行环境: cannot write the child's input") ||
                text == "离线模型未返回译文")
        << text;
}

// Only the link is removed. The cause comes from the failed start, so the test asks that there is
// one without fixing its wording.
TEST_F(OfflineTranslator, MissingInterpreterAsksForANewDownload) {
    fs::remove(dir / "program/translator/bin/python3");
    auto out = translate_offline(setup, "hello");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "启动离线翻译失败，请重新下载模型");
    EXPECT_FALSE(out.error().causes().empty());
}

// The four threads share one setup and so one lock. Each compares the answer with its own numbered
// message, so an answer handed to the wrong caller would leave the count below 4.
TEST_F(OfflineTranslator, ConcurrentTranslationsRunOneAfterAnother) {
    mode("slow 60");
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            auto out = translate_offline(setup, "message " + std::to_string(i));
            if (out && *out == "message " + std::to_string(i)) ++done;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(calls().size(), 4u);
    EXPECT_FALSE(fs::exists(setup.roots.model_dir() / "standin-overlap.log"));
}

// The exception passes through the guard's scope and breaks the lock; the translation then has to
// stop at the lock, with the call log still empty.
TEST_F(OfflineTranslator, BrokenLockRefusesWithoutStartingAChild) {
    try {
        auto guard = lock.acquire();
        throw std::runtime_error("swap failed half-way");
    } catch (const std::runtime_error&) {
    }
    auto out = translate_offline(setup, "hello");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().full_text(), "翻译引擎不可用");
    EXPECT_TRUE(calls().empty());
}

TEST_F(OfflineTranslator, QuittingKillsARunningChild) {
    mode("hang");
    std::atomic<bool> quitting{false};
    setup.cancel = &quitting;
    // The flag is raised only once the child has written its number, so the test covers stopping a
    // running child and not a refusal before the start.
    std::thread quit([&] {
        while (!fs::exists(setup.roots.model_dir() / "standin.pid")) std::this_thread::yield();
        quitting = true;
    });
    auto out = translate_offline(setup, "hello");
    // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread that
    // is still joinable ends the whole program.
    quit.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().full_text(), "本地翻译失败，请检查模型与运行环境: stopped because the program quits");
}

}  // namespace
}  // namespace tavrik::tools::offline
