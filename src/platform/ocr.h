#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// Text recognition: an engine reads an 8-bit gray picture (dark text on a light
// background) as one block of text and gives its lines, each with its words and their
// boxes. An engine is used by one thread at a time; make one per thread
// and keep it. Reading the same picture twice gives the same lines.
namespace tavrik::platform {

struct GrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height bytes, rows top to bottom
};

// A box in pixels of the recognised picture.
struct OcrBox {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct OcrWord {
    std::string text;           // UTF-8
    std::optional<OcrBox> box;  // none when the engine could not give one
};

struct OcrLine {
    std::string text;  // UTF-8, without its line break
    std::vector<OcrWord> words;
};

class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // The largest side the engine takes; pictures are scaled to fit it.
    virtual std::uint32_t max_image_dimension() const = 0;
    // The language data the engine reads with ("eng", "deu", ...).
    virtual std::string language() const = 0;
    // Reads the picture; nothing of one call carries over to the next. Errors are the
    // engine's own description.
    virtual Result<std::vector<OcrLine>> recognize(const GrayImage& image) = 0;
};

using OcrEngineFactory = std::function<Result<std::unique_ptr<OcrEngine>>()>;

// An engine for English ("en-US"), else for the language of the user's locale when its
// data is installed. Call it on the thread that will use the engine: that thread's
// parallel regions are switched off first (recognition runs one thread per engine).
Result<std::unique_ptr<OcrEngine>> create_ocr_engine();

// The engine's language for a locale name such as "de_DE.UTF-8" or "zh_CN": "deu",
// "chi_sim", ...; nothing for C, POSIX, an empty or an unknown locale.
std::optional<std::string> ocr_language_for_locale(std::string_view locale);

}  // namespace tavrik::platform
