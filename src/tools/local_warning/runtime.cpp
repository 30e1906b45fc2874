/*
 * Supplies the thread pool for recognition and the jobs themselves, which run to their end on the
 * thread that calls them. A scan captures the window once, then reads the member list and the
 * keyword region from that frame, in this order and with the same cache; the first failure ends it
 * and becomes its result. The picture job captures the window as a data URL and decodes that to
 * PNG bytes.
 */
#include "tools/local_warning/runtime.h"

#include <QThread>
#include <algorithm>

#include "tools/local_warning/personnel/capture.h"

namespace tavrik::tools::local_warning {

QThreadPool* local_ocr_runtime() {
    // A local static is initialised once even when threads make the first call together, so they
    // all get the same pool.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;  // lives until the process ends
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 8));
        made->setExpiryTimeout(-1);
        return made;
    }();
    return pool;
}

Result<ScanOutcome> ocr_scan_job(const RecognitionContext& context, const ScanRequest& request) {
    ScanOutcome outcome;
    RecognitionCache* cache = request.cache.get();
    // Bound before anything is read through it, and also when the request names no region and the
    // job ends on the next line.
    if (cache != nullptr) cache->bind({request.window, request.roi, request.keyword_roi});
    if (!request.roi && !request.keyword_roi) return outcome;
    // One picture serves both regions: the window is captured once, so the member list and
    // the keyword line are read from the same moment and the capture is paid once.
    auto frame = capture_eve_window(*context.windows, request.window);
    if (!frame) return fail(frame.error());
    if (request.roi) {
        auto scan = personnel_of_frame(*frame, *request.roi, context.engine_factory, cache);
        if (!scan) return fail(scan.error());
        outcome.personnel = std::move(*scan);
    }
    if (request.keyword_roi) {
        auto text = recognize_keyword_region(*frame, *request.keyword_roi, context.engine_factory, cache);
        if (!text) return fail(text.error());
        outcome.keyword_text = std::move(*text);
    }
    if (outcome.personnel) {
        const FrameSize captured{outcome.personnel->frame_width, outcome.personnel->frame_height};
        // A request with a member list but no frame size fails here as well. A scan of the keyword
        // alone skips the comparison.
        if (!request.frame_size || *request.frame_size != captured) return fail(kFrameSizeChanged);
    }
    return outcome;
}

Result<QByteArray> decode_data_url(std::string_view url) {
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) return fail(kCaptureDataBad);
    const std::string_view text = url.substr(comma + 1);
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return fail(kCaptureEncodingBad);
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // fromBase64() by default skips characters it does not know, so they have to be refused before
    // it is called. An '=' ahead of the padding fails here too.
    for (std::size_t i = 0; i + padding < text.size(); ++i) {
        if (value_of(text[i]) < 0) return fail(kCaptureEncodingBad);
    }
    // Canonical: the bits the padding leaves unused are zero.
    if (padding == 2 && (value_of(text[text.size() - 3]) & 0x0F) != 0) return fail(kCaptureEncodingBad);
    // Three characters carry 18 bits for two bytes, so the last has two spare: "TWE=" passes (E is
    // 4, 4 & 3 = 0), "TWF=" fails (5 & 3 = 1). With "==" four bits are spare, hence the wider mask
    // above.
    if (padding == 1 && (value_of(text[text.size() - 2]) & 0x03) != 0) return fail(kCaptureEncodingBad);
    return QByteArray::fromBase64(QByteArray(text.data(), qsizetype(text.size())));
}

Result<FrameImage> frame_image_job(const RecognitionContext& context, std::uint32_t window) {
    auto capture = frame_capture_job(*context.windows, window);
    if (!capture) return fail(capture.error());
    auto png = decode_data_url(capture->png_data_url);
    if (!png) return fail(png.error());
    // The size is the one the capture reported; it is not read from the PNG.
    return FrameImage{std::move(*png), capture->width, capture->height};
}

}  // namespace tavrik::tools::local_warning
