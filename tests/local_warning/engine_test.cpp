#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "member_list.h"
#include "platform/ocr.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "tools/local_warning/personnel/recognition.h"

namespace tavrik::tools::local_warning {
namespace {

// Engines live per thread, so each case runs on a fresh one.
template <typename F>
void on_new_thread(F body) {
    std::thread(body).join();
}

TEST(OcrEngine, LocaleNamesTheFallbackLanguage) {
    EXPECT_EQ(platform::ocr_language_for_locale("zh_CN.UTF-8"), "chi_sim");
    EXPECT_EQ(platform::ocr_language_for_locale("de_DE.UTF-8"), "deu");
    EXPECT_EQ(platform::ocr_language_for_locale("de"), "deu");
    EXPECT_EQ(platform::ocr_language_for_locale("C.UTF-8"), std::nullopt);
    EXPECT_EQ(platform::ocr_language_for_locale(""), std::nullopt);
}

TEST(OcrEngine, WithoutEnglishDataTheLocalesLanguageReads) {
    test::TempDir dir;
    std::filesystem::copy_file("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", dir / "deu.traineddata");
    test::ScopedEnv data("TESSDATA_PREFIX", dir.path().string());
    test::ScopedEnv all("LC_ALL", std::nullopt);
    test::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    test::ScopedEnv lang("LANG", "de_DE.UTF-8");
    const Frame frame = test::to_frame(test::render_member_list(test::fixture_rows(3)));
    on_new_thread([&] {
        auto engine = platform::create_ocr_engine();
        ASSERT_TRUE(engine) << engine.error().message();
        EXPECT_EQ((*engine)->language(), "deu");
        auto rows = recognize_personnel(frame, {0, 0, frame.width, frame.height}, platform::create_ocr_engine);
        ASSERT_TRUE(rows) << rows.error().message();
        ASSERT_EQ(rows->size(), 3u);
        EXPECT_EQ((*rows)[2].name, "Orin Blackwood");
    });
}

TEST(OcrEngine, WithoutAnyDataRecognitionFailsWithItsCode) {
    test::TempDir dir;
    test::ScopedEnv data("TESSDATA_PREFIX", dir.path().string());
    test::ScopedEnv lang("LANG", "de_DE.UTF-8");
    const Frame frame = test::to_frame(test::render_member_list(test::fixture_rows(2)));
    on_new_thread([&] {
        auto rows = recognize_personnel(frame, {0, 0, frame.width, frame.height}, platform::create_ocr_engine);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().message(),
                  personnel_failure("no text recognition data for language \"deu\" (0x80004005)"));
        auto text = recognize_keyword_region(frame, {0, 0, 40, 40}, platform::create_ocr_engine);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message(), "no text recognition data for language \"deu\" (0x80004005)");
    });
    // A later thread with data makes its engine then.
    on_new_thread([&] {
        test::ScopedEnv restored("TESSDATA_PREFIX", std::nullopt);
        EXPECT_TRUE(recognize_personnel(frame, {0, 0, frame.width, frame.height}, platform::create_ocr_engine));
    });
}

}  // namespace
}  // namespace tavrik::tools::local_warning
