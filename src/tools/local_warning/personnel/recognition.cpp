/*
 * Turns a captured frame into text in two ways. For the member list, the region is cropped, its
 * icon column located, a contrast-raised gray copy split into row strips, and each strip read or
 * taken from the cache; the line positions then lead back to the colour crop for the standing. The
 * keyword region is read whole as plain gray. Both use the calling thread's engine and the same
 * scaling pass, and store in the cache only after the reading has succeeded.
 */
#include "tools/local_warning/personnel/recognition.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/log.h"
#include "tools/local_warning/personnel/capture.h"
#include "tools/local_warning/personnel/row_strips.h"
#include "tools/local_warning/stored_file.h"

namespace tavrik::tools::local_warning {

namespace {

std::uint32_t clamp_size(double value) {
    // Written as a negation so that NaN also becomes 0. Values beyond the range are clamped
    // because converting them is undefined.
    if (!(value > 0.0)) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(value);
}

bool has_letter_or_digit(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

std::string trimmed_line(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }
std::string lowered(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

}  // namespace

Result<platform::OcrEngine*> thread_ocr_engine(const platform::OcrEngineFactory& factory) {
    // Each thread owns its engine, so the returned pointer must be neither deleted nor passed to
    // another thread. Once an engine exists, `factory` is ignored, even if a later call brings a
    // different one.
    thread_local std::unique_ptr<platform::OcrEngine> engine;
    if (!engine) {
        if (!factory) return fail("no text recognition engine");
        auto made = factory();
        if (!made) return fail(made.error());
        engine = std::move(*made);
    }
    return engine.get();
}

std::string failure_text(const std::string& description, const char* code) {
    if (description.empty()) return code;
    return description + " (" + code + ")";
}

std::string personnel_failure(const std::string& text) {
    return "人员识别失败：" + text +
           "。请确认 EVE 窗口可见，且已安装 tesseract 的英语识别数据（软件包 tesseract-ocr-eng）。";
}

namespace {

// The user's description of a failure of the engine, with its code; the engine's own
// text goes to the log.
std::string engine_failure(const char* description, const Error& error) {
    log::warn(kLogTarget, "text recognition failed", {{"error", error.full_text()}});
    return failure_text(description, kFailureCode);
}

// The names the engine reads in one strip of the member list, with their extents in
// strip pixels. A word without a box fails the reading: its line's extent, and so its
// standing, would be unknown.
Result<StripReading> read_strip(const GrayImage& strip, platform::OcrEngine& engine) {
    auto pass = run_recognition_pass(strip, engine);
    if (!pass) return fail(engine_failure(kRecognitionFailed, pass.error()));
    StripReading reading;
    for (const platform::OcrLine& line : pass->lines) {
        // The start values let the first box set both ends. A line without words keeps them, but
        // its name is empty and the caller drops it.
        StripLine read{{}, std::numeric_limits<double>::max(), 0.0};
        for (const platform::OcrWord& word : line.words) {
            if (!word.box) {
                log::warn(kLogTarget, "text recognition gave a word without a box", {{"word", word.text}});
                return fail(failure_text(kWordWithoutBox, kFailureCode));
            }
            // Boxes are in pixels of the scaled picture. At scale 2, a box at y 40 with height 20
            // covers 20 to 30 in the strip.
            const double word_top = double(word.box->y) / pass->scale;
            const double word_bottom = (double(word.box->y) + double(word.box->height)) / pass->scale;
            if (!std::isnan(word_top)) read.top = std::min(read.top, word_top);
            if (!std::isnan(word_bottom)) read.bottom = std::max(read.bottom, word_bottom);
            // Skipped after the extent was widened: a word of punctuation alone is left out of the
            // name but still counts for the line's height.
            if (!has_letter_or_digit(word.text)) continue;
            if (!read.name.empty()) read.name += ' ';
            read.name += word.text;
        }
        read.name = trimmed_line(read.name);
        reading.push_back(std::move(read));
    }
    return reading;
}

}  // namespace

Result<RecognitionPass> run_recognition_pass(const GrayImage& image, platform::OcrEngine& engine) {
    const double longest = double(std::max(image.width, image.height));
    // A 300 by 20 strip with an engine limit of 4000 would allow 13.3 times but is held at 2,
    // giving 600 by 40. A picture over the limit gets a scale below 1 and shrinks.
    const double scale = std::min(double(engine.max_image_dimension()) / longest, kMaxEnlargement);
    const std::uint32_t width = clamp_size(double(image.width) * scale);
    const std::uint32_t height = clamp_size(double(image.height) * scale);
    // Catches empty input, and also very thin pictures whose short side falls below one pixel when
    // shrunk.
    if (width == 0 || height == 0) return fail("recognition picture is empty");
    GrayImage resized = resize_lanczos3(image, width, height);
    invert_when_dark(resized);
    auto lines = engine.recognize(resized);
    if (!lines) return fail(lines.error());
    // The scale goes back with the lines, since callers need it to turn boxes into their own
    // pixels.
    return RecognitionPass{std::move(*lines), scale};
}

GrayImage personnel_ocr_image(const Frame& region, const std::optional<IconColumn>& column) {
    GrayImage gray = to_gray(region);
    // Three columns beyond the icon are blanked too: with `max_x` 20, columns 0 to 23 turn black.
    // Computed in 64 bits so that it cannot wrap.
    const std::uint64_t blank_to = column ? std::uint64_t(column->max_x) + 3 : 0;
    for (std::uint32_t y = 0; y < gray.height; ++y) {
        std::uint8_t* row = gray.pixels.data() + std::size_t(y) * gray.width;
        for (std::uint32_t x = 0; x < gray.width; ++x) {
            if (column && x <= blank_to) {
                row[x] = 0;
                continue;
            }
            // Levels up to 50 become black and the rest is stretched: 100 stays 100, 177 becomes
            // 254, and 178 or more is capped at 255.
            const int value = row[x] > 50 ? 2 * (row[x] - 50) : 0;
            row[x] = std::uint8_t(std::min(value, 255));
        }
    }
    return gray;
}

Result<std::vector<PersonRow>> recognize_personnel(const Frame& frame, const Region& region,
                                                   const platform::OcrEngineFactory& factory, RecognitionCache* cache) {
    auto engine = thread_ocr_engine(factory);
    if (!engine) return fail(personnel_failure(engine_failure(kEngineUnavailable, engine.error())));
    // Must come before the crop, as the region may have been chosen for another window size.
    if (region.width < 20 || region.height < 20 || !region_fits(region, frame.width, frame.height)) {
        return fail(personnel_failure(failure_text(kPeopleRegionInvalid, kInvalidArgumentCode)));
    }
    const std::string language = (*engine)->language();
    // From here on, positions are relative to the region. The crop keeps its colours for the icon
    // search and the standing, while the text is read from the gray copy.
    const Frame image = crop(frame, region);
    const IconSearch icons = find_icon_column(image);
    GrayImage ocr_image = personnel_ocr_image(image, icons.column);
    // Starts at the first column that personnel_ocr_image did not blank, so the + 4 here and the +
    // 3 there have to change together.
    clear_row_backgrounds(ocr_image, icons.column ? icons.column->max_x + 4 : 0);

    std::vector<PersonRow> rows;
    std::set<std::string> seen;
    std::vector<RecognitionCache::StripEntry> read;
    for (const RowStrip& strip : split_into_rows(ocr_image)) {
        GrayImage picture = strip_image(ocr_image, strip);
        // The key is the strip before scaling, so a hit saves both the resize and the engine's
        // work.
        std::optional<StripReading> reading = cache != nullptr ? cache->find_strip(language, picture) : std::nullopt;
        if (!reading) {
            auto fresh = read_strip(picture, **engine);
            // One unreadable strip fails the whole scan, with no partial list. The cache then
            // still holds the strips it had before.
            if (!fresh) return fail(personnel_failure(fresh.error().message()));
            reading = std::move(*fresh);
        }
        for (const StripLine& line : *reading) {
            if (count_ascii_letters(line.name) < 2) continue;
            // Names are compared in lower case across all strips, and the first occurrence keeps
            // its spelling and standing.
            if (!seen.insert(lowered(line.name)).second) continue;
            // Takes the strip's margin off again to get region rows: a strip at row 40 with a line
            // at 12 gives 52 less the margin. The result may be negative at the top edge, which
            // classify_marker clamps.
            const double top = double(strip.top) + line.top - kStripRowMargin;
            const double bottom = double(strip.top) + line.bottom - kStripRowMargin;
            const MarkerClass marker =
                icons.column ? classify_marker(image, top, bottom, icons.column->min_x, icons.column->max_x)
                             : no_column_class();
            rows.push_back({line.name, marker.label, marker.kind, marker.detail});
        }
        // Strips found in the cache are added as well, because keep_strips replaces everything and
        // they would be lost for the next scan. The moves come after the last use of both values.
        if (cache != nullptr) read.push_back({language, std::move(picture), std::move(*reading)});
    }
    if (cache != nullptr) cache->keep_strips(std::move(read));
    return rows;
}

Result<PersonnelScan> personnel_of_frame(const Frame& frame, const Region& region,
                                         const platform::OcrEngineFactory& factory, RecognitionCache* cache) {
    // Widened before multiplying, since 65536 by 65536 would wrap to 0 in 32 bits and pass the
    // limit.
    if (std::uint64_t(frame.width) * frame.height > kMaxFramePixels) return fail(kFrameTooLarge);
    auto rows = recognize_personnel(frame, region, factory, cache);
    if (!rows) return fail(rows.error());
    return PersonnelScan{std::move(*rows), frame.width, frame.height};
}

Result<PersonnelScan> personnel_job(const RecognitionContext& context, std::uint32_t window, const Region& region,
                                    RecognitionCache* cache) {
    auto frame = capture_eve_window(*context.windows, window);
    // Capture errors already are texts for the user and pass through without the recognition
    // prefix. `context.windows` must be set.
    if (!frame) return fail(frame.error());
    return personnel_of_frame(*frame, region, context.engine_factory, cache);
}

Result<std::string> recognize_keyword_region(const Frame& frame, const Region& region,
                                             const platform::OcrEngineFactory& factory, RecognitionCache* cache) {
    if (region.width < 8 || region.height < 8 || !region_fits(region, frame.width, frame.height)) {
        return fail(kKeywordRegionInvalid);
    }
    GrayImage image = to_gray(crop(frame, region));
    auto engine = thread_ocr_engine(factory);
    if (!engine) return fail(engine_failure(kEngineUnavailable, engine.error()));
    // The engine is needed even when the cache has the answer, because its language is part of the
    // key.
    const std::string language = (*engine)->language();
    if (cache != nullptr) {
        if (auto kept = cache->find_keyword(language, image)) return std::move(*kept);
    }
    auto pass = run_recognition_pass(image, **engine);
    if (!pass) return fail(engine_failure(kRecognitionFailed, pass.error()));
    std::string text;
    // Takes each line's own text without filtering words, so an empty line still adds its
    // separator.
    for (std::size_t i = 0; i < pass->lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += pass->lines[i].text;
    }
    // An empty text is kept as well, so an unchanged region without text is not read again. The
    // picture is moved only now that the pass no longer needs it.
    if (cache != nullptr) cache->keep_keyword(language, std::move(image), text);
    return text;
}

Result<std::string> keyword_job(const RecognitionContext& context, std::uint32_t window, const Region& region,
                                RecognitionCache* cache) {
    auto frame = capture_eve_window(*context.windows, window);
    if (!frame) return fail(frame.error());
    return recognize_keyword_region(*frame, region, context.engine_factory, cache);
}

}  // namespace tavrik::tools::local_warning
