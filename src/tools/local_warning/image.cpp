/*
 * Cuts regions out of RGBA frames and prepares gray pictures from them. Resizing is separable:
 * make_taps() works out, for one axis, which input pixels feed each output pixel and with what
 * weight, and resize_lanczos3() applies one such table across the rows and another down the
 * columns. The functions keep no state between calls; crop() relies on its caller having checked
 * the region with region_fits().
 */
#include "tools/local_warning/image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace tavrik::tools::local_warning {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t sum = std::uint64_t(a) + b;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : std::uint32_t(sum);
}

bool region_fits(const Region& region, std::uint32_t width, std::uint32_t height) {
    // Saturation keeps a huge offset from wrapping into range: x = 4294967295 with width 2 would
    // wrap to 1 and seem to fit a 100-pixel frame, but here it stays at the maximum and is
    // refused.
    return saturating_add(region.x, region.width) <= width && saturating_add(region.y, region.height) <= height;
}

Frame crop(const Frame& frame, const Region& region) {
    Frame out;
    out.width = region.width;
    out.height = region.height;
    out.pixels.resize(std::size_t(region.width) * region.height * 4);
    const std::size_t row_bytes = std::size_t(region.width) * 4;
    for (std::uint32_t y = 0; y < region.height; ++y) {
        // Widened to size_t before multiplying, so the byte offset of a large frame does not
        // overflow 32 bits.
        const std::size_t from = (std::size_t(region.y + y) * frame.width + region.x) * 4;
        std::copy_n(frame.pixels.data() + from, row_bytes, out.pixels.data() + y * row_bytes);
    }
    return out;
}

GrayImage to_gray(const Frame& frame) {
    GrayImage gray;
    gray.width = frame.width;
    gray.height = frame.height;
    const std::size_t count = std::size_t(frame.width) * frame.height;
    gray.pixels.resize(count);
    const std::uint8_t* p = frame.pixels.data();
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        // The weights add up to 100, so white stays 255 (25500 / 100) and the result cannot leave
        // the byte range. The division truncates, and the fourth byte is ignored.
        gray.pixels[i] = std::uint8_t((30u * p[0] + 59u * p[1] + 11u * p[2]) / 100u);
    }
    return gray;
}

namespace {

double lanczos3(double x) {
    // The formula below would be 0 / 0 here; 1 is its limit.
    if (x == 0.0) return 1.0;
    if (x <= -3.0 || x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position along one axis: the first input index and the weights.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `stride` per output
    std::uint32_t stride = 0;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
    Taps taps;
    const double scale = double(out) / double(in);
    const double filter_scale = std::min(scale, 1.0);  // widen the kernel when shrinking
    // Shrinking 100 pixels to 50 gives scale 0.5, support 6 and stride 13, so each output averages
    // over more input and fine detail does not alias. Enlarging keeps support 3 and stride 7.
    const double support = 3.0 / filter_scale;
    taps.stride = std::uint32_t(std::ceil(support)) * 2 + 1;
    taps.first.resize(out);
    taps.count.resize(out);
    taps.weights.assign(std::size_t(out) * taps.stride, 0.0f);
    std::vector<double> w;  // one output's weights, reused
    w.reserve(taps.stride + 1);
    for (std::uint32_t o = 0; o < out; ++o) {
        // Maps pixel centres, not corners, which keeps the picture from shifting. When doubling,
        // output 0 lies at 0.5 / 2 - 0.5 = -0.25 in input pixels.
        const double centre = (o + 0.5) / scale - 0.5;
        // Inputs exactly at the support distance weigh zero and are left out; the rest is cut to
        // the picture. With centre -0.25 and support 3 the range -3..2 becomes 0..2.
        const std::int64_t lo = std::max<std::int64_t>(0, std::int64_t(std::floor(centre - support)) + 1);
        const std::int64_t hi =
            std::min<std::int64_t>(std::int64_t(in) - 1, std::int64_t(std::ceil(centre + support)) - 1);
        double sum = 0.0;
        w.clear();
        for (std::int64_t i = lo; i <= hi; ++i) {
            const double value = lanczos3((double(i) - centre) * filter_scale);
            w.push_back(value);
            sum += value;
        }
        if (w.empty() || sum == 0.0) {  // cannot happen for in >= 1, but stay safe
            taps.first[o] = std::uint32_t(std::clamp<std::int64_t>(std::int64_t(centre + 0.5), 0, in - 1));
            taps.count[o] = 1;
            taps.weights[std::size_t(o) * taps.stride] = 1.0f;
            continue;
        }
        const std::size_t n = std::min<std::size_t>(w.size(), taps.stride);
        taps.first[o] = std::uint32_t(lo);
        taps.count[o] = std::uint32_t(n);
        // Dividing by the sum makes the weights add up to 1, so brightness holds at the borders,
        // where part of the kernel is cut off.
        for (std::size_t k = 0; k < n; ++k) taps.weights[std::size_t(o) * taps.stride + k] = float(w[k] / sum);
    }
    return taps;
}

std::uint8_t to_byte(float value) {
    // The kernel has negative lobes, so sums can fall below 0 or rise above 255 near sharp edges.
    // The negated test also sends NaN to 0.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return std::uint8_t(value + 0.5f);
}

}  // namespace

GrayImage resize_lanczos3(const GrayImage& image, std::uint32_t width, std::uint32_t height) {
    GrayImage out;
    out.width = std::max<std::uint32_t>(width, 1);
    out.height = std::max<std::uint32_t>(height, 1);
    out.pixels.resize(std::size_t(out.width) * out.height);
    // An empty source gives a zero-filled picture of the requested size, before make_taps() could
    // divide by a zero length.
    if (image.width == 0 || image.height == 0) return out;
    const Taps across = make_taps(image.width, out.width);
    const Taps down = make_taps(image.height, out.height);
    // Rows first, into floats; then columns.
    std::vector<float> rows(std::size_t(out.width) * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.pixels.data() + std::size_t(y) * image.width;
        float* dst = rows.data() + std::size_t(y) * out.width;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const float* w = across.weights.data() + std::size_t(x) * across.stride;
            const std::uint8_t* src = in + across.first[x];
            float sum = 0.0f;
            for (std::uint32_t k = 0; k < across.count[x]; ++k) sum += w[k] * float(src[k]);
            dst[x] = sum;
        }
    }
    // Columns are summed a whole row at a time, which reads memory in order. Rounding happens
    // once, after both passes.
    std::vector<float> line(out.width);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        std::fill(line.begin(), line.end(), 0.0f);
        const float* w = down.weights.data() + std::size_t(y) * down.stride;
        for (std::uint32_t k = 0; k < down.count[y]; ++k) {
            const float* src = rows.data() + std::size_t(down.first[y] + k) * out.width;
            const float weight = w[k];
            for (std::uint32_t x = 0; x < out.width; ++x) line[x] += weight * src[x];
        }
        std::uint8_t* dst = out.pixels.data() + std::size_t(y) * out.width;
        for (std::uint32_t x = 0; x < out.width; ++x) dst[x] = to_byte(line[x]);
    }
    return out;
}

void invert_when_dark(GrayImage& image) {
    std::uint64_t sum = 0;
    for (std::uint8_t v : image.pixels) sum += v;
    // Compares the mean with 127.5 in whole numbers. Pixels 100 and 155 give 510 against 510, a
    // tie, and stay as they are.
    if (image.pixels.empty() || sum * 2 >= std::uint64_t(image.pixels.size()) * 255) return;
    for (std::uint8_t& v : image.pixels) v = std::uint8_t(255 - v);
}

}  // namespace tavrik::tools::local_warning
