#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/ocr.h"
#include "platform/tesseract/result_lines.h"

// The one call into tesseract's OpenMP runtime (GCC's libgomp, linked by name).
extern "C" void omp_set_max_active_levels(int max_levels);

namespace tavrik::platform {

namespace {

constexpr std::uint32_t kMaxImageDimension = 2600;

// Settings that spare the engine work it never needs for one known font on a plain
// background: no dictionaries, no second pass over inverted lines, no adaptive
// learning between words, and no words learnt from one picture for the next, so a
// picture reads the same whatever came before it.
constexpr std::array<std::pair<const char*, const char*>, 4> kInitSettings{{
    {"load_system_dawg", "0"},
    {"load_freq_dawg", "0"},
    {"load_punc_dawg", "0"},
    {"load_number_dawg", "0"},
}};
constexpr std::array<std::pair<const char*, const char*>, 4> kRunSettings{{
    {"tessedit_do_invert", "0"},
    {"classify_enable_learning", "0"},
    {"tessedit_enable_doc_dict", "0"},
    {"debug_file", "/dev/null"},
}};

class TesseractEngine final : public OcrEngine {
public:
    TesseractEngine(std::unique_ptr<tesseract::TessBaseAPI> api, std::string language)
        : api_(std::move(api)), language_(std::move(language)) {}
    ~TesseractEngine() override { api_->End(); }

    std::uint32_t max_image_dimension() const override { return kMaxImageDimension; }
    std::string language() const override { return language_; }

    Result<std::vector<OcrLine>> recognize(const GrayImage& image) override {
        if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t(image.width) * image.height) {
            return fail("recognition picture is empty");
        }
        struct Clear {
            tesseract::TessBaseAPI* api;
            ~Clear() { api->Clear(); }
        } clear{api_.get()};
        api_->SetImage(image.pixels.data(), int(image.width), int(image.height), 1, int(image.width));
        api_->SetSourceResolution(300);
        if (api_->Recognize(nullptr) != 0) return fail("text recognition failed");
        std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
        if (!it) return std::vector<OcrLine>{};
        return tesseract_lines::read_lines(*it);
    }

private:
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    std::string language_;
};

Result<std::unique_ptr<OcrEngine>> open_engine(const std::string& language) {
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    std::vector<std::string> names, values;
    for (const auto& [name, value] : kInitSettings) {
        names.emplace_back(name);
        values.emplace_back(value);
    }
    if (api->Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
        return fail("no text recognition data for language \"" + language + "\"");
    }
    for (const auto& [name, value] : kRunSettings) api->SetVariable(name, value);
    // One block of lines, without the search for columns and pictures of a whole page.
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    return std::unique_ptr<OcrEngine>(std::make_unique<TesseractEngine>(std::move(api), language));
}

std::string user_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

}  // namespace

std::optional<std::string> ocr_language_for_locale(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    std::string tag(locale);
    for (char& c : tag) {
        if (c == '-') c = '_';
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    static const std::array<std::pair<const char*, const char*>, 4> regional{
        {{"zh_cn", "chi_sim"}, {"zh_sg", "chi_sim"}, {"zh_tw", "chi_tra"}, {"zh_hk", "chi_tra"}}};
    for (const auto& [name, language] : regional) {
        if (tag == name) return language;
    }
    const std::string base = tag.substr(0, tag.find('_'));
    static const std::array<std::pair<const char*, const char*>, 20> languages{
        {{"en", "eng"}, {"zh", "chi_sim"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"},
         {"ru", "rus"}, {"ja", "jpn"},     {"ko", "kor"}, {"nl", "nld"}, {"pl", "pol"}, {"sv", "swe"}, {"da", "dan"},
         {"fi", "fin"}, {"nb", "nor"},     {"cs", "ces"}, {"tr", "tur"}, {"uk", "ukr"}, {"hu", "hun"}}};
    for (const auto& [name, language] : languages) {
        if (base == name) return language;
    }
    return std::nullopt;
}

Result<std::unique_ptr<OcrEngine>> create_ocr_engine() {
    // Tesseract's OpenMP teams would spread one recognition over every core for no
    // gain in time; this thread recognises alone.
    omp_set_max_active_levels(0);
    auto english = open_engine("eng");
    if (english) return english;
    const auto fallback = ocr_language_for_locale(user_locale());
    if (!fallback || *fallback == "eng") return english;
    return open_engine(*fallback);
}

}  // namespace tavrik::platform
