// prepare_translation_runtime with the fake uv: the two tool runs, their arguments, the pins,
// and each way a run can fail.

#include <gtest/gtest.h>

#include "offline_fixture.h"
#include "support/env.h"
#include "tools/offline/translator.h"

namespace tavrik::tools::offline {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// GoogleTest builds a new fixture for each test, so every test gets its own temporary data,
// program and home folders. The roots must be set before base is derived from them, and base is
// made here because the tests pass it straight to the preparation.
class Runtime : public ::testing::Test {
protected:
    TempDir dir;
    TranslatorSetup setup;
    fs::path base;

    void SetUp() override {
        setup.roots = OfflineRoots{dir / "data", dir / "program", dir / "home"};
        base = setup.roots.base();
        fs::create_directories(base);
    }
};

// Both calls succeed, but the log holds venv, pip, pip: the second call finds runtime/bin/python
// and skips the first step, yet installs again.
TEST_F(Runtime, CreatesTheEnvironmentOnceAndInstallsThePinsEveryTime) {
    test::install_fake_uv(dir / "home");
    ASSERT_TRUE(prepare_translation_runtime(setup, base));
    ASSERT_TRUE(prepare_translation_runtime(setup, base));
    const std::string python = (base / "runtime/bin/python").string();
    const std::string requirements = (base / "requirements.txt").string();
    const nlohmann::json venv = {"venv", "--python", "3.12", (base / "runtime").string()};
    const nlohmann::json pip = {"pip", "install", "--python", python, "--only-binary", ":all:", "-r", requirements};
    EXPECT_EQ(test::fake_uv_calls(dir / "home"), (std::vector<nlohmann::json>{venv, pip, pip}));
    // Only the length is compared, so a change to the pins that alters the number of bytes has to
    // be matched here.
    EXPECT_EQ(test::read_text(base / "requirements.txt").size(), 71u);
    EXPECT_TRUE(is_existing_file(base / "runtime/bin/python"));
}

// The interpreter is an empty file, so its presence alone has to decide; nothing may try to run
// it.
TEST_F(Runtime, PackagedInterpreterNeedsNoTool) {
    test::install_fake_uv(dir / "home");
    test::write_text(dir / "program/translator/bin/python3", "");
    ASSERT_TRUE(prepare_translation_runtime(setup, base));
    EXPECT_TRUE(test::fake_uv_calls(dir / "home").empty());
    EXPECT_FALSE(fs::exists(base / "requirements.txt"));
}

// No fake is put into the home folder and PATH names a folder that was never made. Without that
// override a uv installed on the machine could be picked up.
TEST_F(Runtime, MissingToolSaysUvIsNeeded) {
    test::ScopedEnv path("PATH", (dir / "empty").string());
    auto result = prepare_translation_runtime(setup, base);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "开发版需要安装 uv 才能准备翻译环境");
    EXPECT_FALSE(result.error().causes().empty());
}

TEST_F(Runtime, EachFailingStepHasItsOwnMessage) {
    struct Case {
        const char* mode;
        const char* message;
    } cases[] = {
        {"venv-fail", "创建离线翻译环境失败"},         {"venv-crash", "创建离线翻译环境失败"},
        {"venv-hang", "创建离线翻译环境失败"},         {"pip-fail", "安装翻译引擎失败，请检查网络"},
        {"pip-crash", "安装翻译引擎失败，请检查网络"}, {"pip-hang", "安装翻译引擎失败，请检查网络"},
        {"pip-pins", "安装翻译引擎失败，请检查网络"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A runtime left by the preceding case would let the next one skip its venv step, so each
        // starts from an empty base.
        fs::remove_all(base);
        fs::create_directories(base);
        test::install_fake_uv(dir / "home", c.mode);
        // The installing step's cases start with the environment made, so that only the step
        // under test meets the limit, which only a hang waits for.
        if (std::string(c.mode).starts_with("pip")) test::write_text(base / "runtime/bin/python", "#!");
        // Only venv-hang and pip-hang get 1500 ms; the failures that end by themselves keep the
        // usual limit and so cannot be mistaken for a timeout.
        const bool hang = std::string(c.mode).ends_with("hang");
        auto result = prepare_translation_runtime(setup, base, hang ? std::chrono::milliseconds(1500) : kToolTimeLimit);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message) << result.error().full_text();
        if (hang) {
            EXPECT_EQ(result.error().causes(), std::vector<std::string>{"no answer within 1500 ms"});
        }
    }
}

}  // namespace
}  // namespace tavrik::tools::offline
