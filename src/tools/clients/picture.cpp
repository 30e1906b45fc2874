#include "tools/clients/picture.h"

#include <QBuffer>

#include <algorithm>
#include <cmath>

namespace tavrik::tools::clients {

FitSize fit_within(std::uint32_t width, std::uint32_t height, int box_width, int box_height) {
    if (width == 0 || height == 0) return {1, 1};
    const double factor = std::min(double(box_width) / double(width), double(box_height) / double(height));
    // std::lround rounds halves away from zero.
    const auto side = [&](std::uint32_t length) {
        return int(std::max<long>(1, std::lround(double(length) * factor)));
    };
    return {side(width), side(height)};
}

QImage to_qimage(const RgbaImage& image) {
    QImage wrapped(image.pixels.data(), int(image.width), int(image.height), int(image.width) * 4,
                   QImage::Format_RGBA8888);
    return wrapped.copy();
}

QImage scale_picture(const QImage& image, FitSize size) {
    if (image.width() == size.width && image.height() == size.height) return image;
    // Qt's smooth scaling averages the covered source pixels when shrinking and
    // interpolates bilinearly when enlarging.
    return image.scaled(size.width, size.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

Result<QByteArray> encode_png(const QImage& image) {
    if (image.isNull()) return fail("PNG 编码失败：图片为空");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return fail("PNG 编码失败：无法打开缓冲区");
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // A middle compression level: small enough for the user interface, fast enough
    // for a capture every few seconds.
    if (!rgba.save(&buffer, "PNG", 80)) return fail("PNG 编码失败");
    return bytes;
}

}  // namespace tavrik::tools::clients
