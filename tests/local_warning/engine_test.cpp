/*
 * Checks text recognition from the choice of language to the words handed back. The environment
 * decides which data an engine finds, so the tests set TESSDATA_PREFIX and the locale variables
 * first and only then start a thread that creates an engine. Pictures of a member list go through
 * the real engine, and both its rows and its failure messages are compared. The last test needs no
 * engine: FakeIterator plays a fixed page to read_lines, including a word without a box.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/log.h"
#include "member_list.h"
#include "platform/ocr.h"
#include "platform/tesseract/result_lines.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "tools/local_warning/personnel/recognition.h"

namespace tavrik::tools::local_warning {
namespace {

// Engines live per thread, so each case runs on a fresh one.
template <typename F>
void on_new_thread(F body) {
    // Joining at once keeps the locals that body captures by reference alive, and ends one case
    // before the next begins. A failed ASSERT inside body leaves only body, not the test.
    std::thread(body).join();
}

TEST(OcrEngine, LocaleNamesTheFallbackLanguage) {
    EXPECT_EQ(platform::ocr_language_for_locale("zh_CN.UTF-8"), "chi_sim");
    EXPECT_EQ(platform::ocr_language_for_locale("de_DE.UTF-8"), "deu");
    EXPECT_EQ(platform::ocr_language_for_locale("de"), "deu");
    // The C locale and an empty one name no language, so there is nothing to fall back on.
    EXPECT_EQ(platform::ocr_language_for_locale("C.UTF-8"), std::nullopt);
    EXPECT_EQ(platform::ocr_language_for_locale(""), std::nullopt);
}

TEST(OcrEngine, WithoutEnglishDataTheLocalesLanguageReads) {
    test::TempDir dir;
    // English data under the German name: "deu" is the one language present, yet it can still read
    // the English names in the picture.
    std::filesystem::copy_file("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", dir / "deu.traineddata");
    test::ScopedEnv data("TESSDATA_PREFIX", dir.path().string());
    // LC_ALL and LC_MESSAGES outrank LANG, so a value left from the user's shell would hide the
    // German locale set below.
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

TEST(OcrEngine, WithoutAnyDataTheFailureNamesTheMissingPackageAndLogsTheEngine) {
    test::TempDir dir;
    test::ScopedEnv data("TESSDATA_PREFIX", dir.path().string());
    test::ScopedEnv lang("LANG", "de_DE.UTF-8");
    const Frame frame = test::to_frame(test::render_member_list(test::fixture_rows(2)));
    on_new_thread([&] {
        log::ScopedCapture log;
        auto rows = recognize_personnel(frame, {0, 0, frame.width, frame.height}, platform::create_ocr_engine);
        ASSERT_FALSE(rows);
        const std::string& shown = rows.error().message();
        // The personnel path wraps the engine failure in its own text, while the keyword path
        // below gives the bare message.
        EXPECT_EQ(shown, personnel_failure("无法启动文字识别引擎 (0x80004005)"));
        EXPECT_NE(shown.find("tesseract-ocr-eng"), std::string::npos) << shown;
        // The page must show neither advice for another platform nor the engine's English text;
        // that text is looked for in the log instead.
        for (const char* word : {"Windows", "OCR 语言包", "no text recognition data"}) {
            EXPECT_EQ(shown.find(word), std::string::npos) << word << " in " << shown;
        }
        auto text = recognize_keyword_region(frame, {0, 0, 40, 40}, platform::create_ocr_engine);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message(), "无法启动文字识别引擎 (0x80004005)");
        int logged = 0;
        for (const log::Record& record : log.records()) {
            if (record.field("error").find("no text recognition data for language \"deu\"") != std::string::npos) {
                ++logged;
            }
        }
        // One record from the personnel call and one from the keyword call.
        EXPECT_EQ(logged, 2) << "the engine's own text of both failures in the log";
    });
    // A later thread with data makes its engine then.
    on_new_thread([&] {
        test::ScopedEnv restored("TESSDATA_PREFIX", std::nullopt);
        EXPECT_TRUE(recognize_personnel(frame, {0, 0, frame.width, frame.height}, platform::create_ocr_engine));
    });
}

// Tesseract's result iterator over a given page of lines and words.
class FakeIterator {
public:
    struct Word {
        std::string text;
        // Empty makes BoundingBox return false for this word.
        std::optional<std::array<int, 4>> box;  // left, top, right, bottom
    };
    explicit FakeIterator(std::vector<std::vector<Word>> lines) : lines_(std::move(lines)) {}

    // The other methods index lines_ and word_ unchecked, so a reader must see false here before
    // it asks for text or a box.
    bool Empty(tesseract::PageIteratorLevel) const { return line_ >= lines_.size() || lines_[line_].empty(); }
    char* GetUTF8Text(tesseract::PageIteratorLevel level) const {
        std::string text;
        if (level == tesseract::RIL_WORD) {
            text = lines_[line_][word_].text;
        } else {
            // Words are joined by single spaces and the line ends in a newline, as Tesseract's own
            // line text does. The first line comes out as "Ashen Vale" plus a newline, which
            // read_lines has to drop.
            for (const Word& w : lines_[line_]) text += (text.empty() ? "" : " ") + w.text;
            text += "\n";
        }
        // Tesseract hands over text that the caller frees with delete[], so the fake must allocate
        // with new[].
        char* out = new char[text.size() + 1];
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = '\0';
        return out;
    }
    // Gives the current word's box at any level. On false the four outputs keep their old values,
    // so a caller must not use them.
    bool BoundingBox(tesseract::PageIteratorLevel, int* left, int* top, int* right, int* bottom) const {
        const auto& box = lines_[line_][word_].box;
        if (!box) return false;
        *left = (*box)[0], *top = (*box)[1], *right = (*box)[2], *bottom = (*box)[3];
        return true;
    }
    // Both levels are ignored: the answer is about the last word of the current line.
    bool IsAtFinalElement(tesseract::PageIteratorLevel, tesseract::PageIteratorLevel) const {
        return word_ + 1 >= lines_[line_].size();
    }
    bool Next(tesseract::PageIteratorLevel level) {
        // A word step stays within its line. After the last word it returns false and leaves word_
        // past the end until a line step sets it back to 0.
        if (level == tesseract::RIL_WORD) return ++word_ < lines_[line_].size();
        word_ = 0;
        return ++line_ < lines_.size();
    }

private:
    std::vector<std::vector<Word>> lines_;
    std::size_t line_ = 0;
    std::size_t word_ = 0;
};

TEST(OcrEngine, AWordWhoseBoxCannotBeReadHasNoBox) {
    FakeIterator it(
        {{{"Ashen", std::array{10, 4, 50, 20}}, {"Vale", std::nullopt}}, {{"Kira", std::array{10, 24, 40, 40}}}});
    const auto lines = platform::tesseract_lines::read_lines(it);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Ashen Vale");
    ASSERT_EQ(lines[0].words.size(), 2u);
    ASSERT_TRUE(lines[0].words[0].box);
    // Edges become sizes: 50 - 10 = 40 wide and 20 - 4 = 16 high.
    EXPECT_EQ(lines[0].words[0].box->width, 40.0f);
    EXPECT_EQ(lines[0].words[0].box->height, 16.0f);
    EXPECT_EQ(lines[0].words[1].text, "Vale");
    EXPECT_FALSE(lines[0].words[1].box) << "no box made up for a word the engine gave none";
    ASSERT_TRUE(lines[1].words.at(0).box);
    EXPECT_EQ(lines[1].words[0].box->y, 24.0f);
}

}  // namespace
}  // namespace tavrik::tools::local_warning
