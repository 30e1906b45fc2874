#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/ocr.h"
#include "platform/window_system.h"
#include "tools/local_warning/image.h"
#include "tools/local_warning/personnel/marker.h"
#include "tools/local_warning/personnel/reading_cache.h"

// Reading the member list and the keyword region of a captured frame.
namespace tavrik::tools::local_warning {

// What a recognition needs: the desktop's windows (kept alive by every job that holds
// the context) and the calling thread's engine.
struct RecognitionContext {
    std::shared_ptr<clients::WindowSystem> windows;
    platform::OcrEngineFactory engine_factory;
};

// The engine of the calling thread, made by `factory` at the thread's first
// recognition and kept for the thread's life. A failed creation is not kept.
Result<platform::OcrEngine*> thread_ocr_engine(const platform::OcrEngineFactory& factory);

// The failure codes that go with recognition errors.
inline constexpr const char* kInvalidArgumentCode = "0x80070057";
inline constexpr const char* kFailureCode = "0x80004005";
// "<description> (<code>)", or the code alone when there is no description.
std::string failure_text(const std::string& description, const char* code);

struct RecognitionPass {
    std::vector<platform::OcrLine> lines;
    double scale = 1.0;
};

// The most a picture is enlarged before it is read: twice reads the game's list as three
// times did, with less than half the pixels.
inline constexpr double kMaxEnlargement = 2.0;

// Scales the picture so its larger side is the engine's largest (at most
// kMaxEnlargement times enlarged) with Lanczos-3, hands it over dark on light and reads it.
Result<RecognitionPass> run_recognition_pass(const GrayImage& image, platform::OcrEngine& engine);

struct PersonRow {
    std::string name;
    std::string label;
    std::string kind;
    std::string detail;

    bool operator==(const PersonRow&) const = default;
};

struct PersonnelScan {
    std::vector<PersonRow> rows;
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
};

inline constexpr const char* kKeywordRegionInvalid = "关键字框选区域无效，请重新框选";
inline constexpr const char* kPeopleRegionInvalid = "框选区域无效，窗口尺寸变化后请重新框选";
inline constexpr const char* kFrameTooLarge = "游戏截图超过6400万像素";
inline constexpr std::uint64_t kMaxFramePixels = 64'000'000;
// Descriptions of recognition failures shown to the user (the engine's own text is logged).
inline constexpr const char* kEngineUnavailable = "无法启动文字识别引擎";
inline constexpr const char* kRecognitionFailed = "文字识别出错";
inline constexpr const char* kWordWithoutBox = "识别结果缺少文字位置";
// "人员识别失败：{}。请确认 EVE 窗口可见，且已安装 tesseract 的英语识别数据（软件包 tesseract-ocr-eng）。"
std::string personnel_failure(const std::string& text);

// The gray picture the engine reads names from: bright text raised, the icon column
// and everything left of it blacked out.
GrayImage personnel_ocr_image(const Frame& region, const std::optional<IconColumn>& column);

// The rows of the member list in the region. Each row strip is read on its own; with a
// cache, a strip whose pixels the cache holds is not read again, and the cache then
// holds this scan's strips.
Result<std::vector<PersonRow>> recognize_personnel(const Frame& frame, const Region& region,
                                                   const platform::OcrEngineFactory& factory,
                                                   RecognitionCache* cache = nullptr);
// The member list of a captured frame, refused when the frame is over kMaxFramePixels.
Result<PersonnelScan> personnel_of_frame(const Frame& frame, const Region& region,
                                         const platform::OcrEngineFactory& factory, RecognitionCache* cache = nullptr);
// Captures the window and reads its member list.
Result<PersonnelScan> personnel_job(const RecognitionContext& context, std::uint32_t window, const Region& region,
                                    RecognitionCache* cache = nullptr);

// The keyword region's lines joined by "\n"; with a cache, unchanged pixels are not read again.
Result<std::string> recognize_keyword_region(const Frame& frame, const Region& region,
                                             const platform::OcrEngineFactory& factory,
                                             RecognitionCache* cache = nullptr);
Result<std::string> keyword_job(const RecognitionContext& context, std::uint32_t window, const Region& region,
                                RecognitionCache* cache = nullptr);

}  // namespace tavrik::tools::local_warning
