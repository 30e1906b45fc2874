/*
 * Takes one picture of a chosen game window and turns it into a PNG data URL. The window is
 * checked first, then its pixels are captured, encoded in memory and wrapped with their size. Each
 * step returns a Result, and the first failure ends the job with its message.
 */
#include "tools/local_warning/personnel/capture.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "tools/clients/windows.h"

namespace tavrik::tools::local_warning {

Result<Frame> capture_eve_window(clients::WindowSystem& windows, std::uint32_t window) {
    auto listed = windows.capture_windows();
    if (!listed) return fail(listed.error().message());
    // The caller holds only the low 32 bits of a handle, so 0x100000A2C matches 0xA2C. Later calls
    // use the full handle from the list.
    const auto found = std::find_if(listed->begin(), listed->end(), [window](clients::WindowHandle handle) {
        return std::uint32_t(handle & 0xFFFFFFFFu) == window;
    });
    if (found == listed->end()) return fail(kWindowClosed);
    const clients::WindowHandle handle = *found;
    auto title = windows.capture_title(handle);
    if (!title) return fail(title.error().message());
    // Nothing is required after the prefix: "EVE - " alone passes, "EVE" fails.
    if (title->size() < 6 || title->compare(0, 6, "EVE - ") != 0) return fail(kNotEveWindow);
    if (!clients::is_game_process(windows, windows.window_process_id(handle))) return fail(kNotGameProcess);
    if (windows.is_minimized(handle)) return fail(kRestoreFirst);
    auto frame = windows.capture(handle);
    if (!frame) return fail(std::string(kCaptureFailedPrefix) + frame.error().message());
    return std::move(*frame);
}

Result<QByteArray> encode_frame_png(const Frame& frame) {
    // The image borrows the frame's pixels without copying, so the frame must outlive it. Rows are
    // tightly packed, four bytes per pixel: 800 wide means 3200 bytes.
    const QImage image(frame.pixels.data(), int(frame.width), int(frame.height), int(frame.width) * 4,
                       QImage::Format_RGBA8888);
    if (image.isNull()) return fail("无法编码截图：图像为空");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return fail("无法编码截图：" + writer.errorString().toStdString());
    return bytes;
}

Result<FrameCapture> frame_capture_job(clients::WindowSystem& windows, std::uint32_t window) {
    auto frame = capture_eve_window(windows, window);
    if (!frame) return fail(frame.error());
    auto png = encode_frame_png(*frame);
    if (!png) return fail(png.error());
    FrameCapture capture;
    capture.png_data_url = "data:image/png;base64," + png->toBase64().toStdString();
    capture.width = frame->width;
    capture.height = frame->height;
    return capture;
}

}  // namespace tavrik::tools::local_warning
