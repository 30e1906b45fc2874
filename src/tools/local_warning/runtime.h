#pragma once

#include <QByteArray>
#include <QThreadPool>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tools/local_warning/image.h"
#include "tools/local_warning/personnel/recognition.h"
#include "tools/local_warning/tabs_file.h"

// The recognition runtime and the two jobs the page runs on it: one scan of a tab
// (member list, then keyword) and one fresh picture of its game window.
namespace tavrik::tools::local_warning {

// The pool that runs every capture and recognition: made once, at most
// min(8, ideal thread count) threads that never expire, so each keeps its engine.
QThreadPool* local_ocr_runtime();

struct ScanRequest {
    std::optional<Region> roi;
    std::optional<Region> keyword_roi;
    std::optional<FrameSize> frame_size;
    std::uint32_t window = 0;
    // The tab's cache of what its last scan read; none reads everything.
    std::shared_ptr<RecognitionCache> cache;
};

struct ScanOutcome {
    std::optional<PersonnelScan> personnel;
    std::optional<std::string> keyword_text;
};

inline constexpr const char* kFrameSizeChanged = "游戏窗口尺寸发生变化，请停止监听、刷新画面并重新框选";
inline constexpr const char* kCaptureDataBad = "截图数据错误";
inline constexpr const char* kCaptureEncodingBad = "截图编码错误";

Result<ScanOutcome> ocr_scan_job(const RecognitionContext& context, const ScanRequest& request);

// A picture for the canvas: PNG bytes and the frame's size.
struct FrameImage {
    QByteArray png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Result<FrameImage> frame_image_job(const RecognitionContext& context, std::uint32_t window);

// The PNG bytes of a data URL: the text after its first ',' as canonical padded base64.
Result<QByteArray> decode_data_url(std::string_view url);

}  // namespace tavrik::tools::local_warning
