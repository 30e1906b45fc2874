#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/local_warning/image.h"

// What a tab's last scan read, kept so that the next scan recognises only what changed.
// An entry is found only by the exact pixels the engine would read (and the engine's
// language), so a reading taken from here is the one the engine gives: the cache never
// changes a result. One cache belongs to one tab; it forgets everything when the tab's
// window or regions change and keeps no more than the last scan's rows.
namespace tavrik::tools::local_warning {

// One line the engine read in a row strip: its name (the kept words joined, trimmed) and
// its extent in strip pixels.
struct StripLine {
    std::string name;
    double top = 0;
    double bottom = 0;

    bool operator==(const StripLine&) const = default;
};
using StripReading = std::vector<StripLine>;

class RecognitionCache final {
public:
    // At most this many strips and this many bytes of strip pixels are kept.
    static constexpr std::size_t kMaxStrips = 128;
    static constexpr std::size_t kMaxBytes = 8u << 20;

    struct Binding {
        std::uint32_t window = 0;
        std::optional<Region> roi;
        std::optional<Region> keyword_roi;

        bool operator==(const Binding&) const = default;
    };

    struct StripEntry {
        std::string language;
        GrayImage image;
        StripReading reading;
    };

    // Starts a scan: when the window or a region differs from the last scan's, everything
    // kept is forgotten.
    void bind(const Binding& binding);

    std::optional<StripReading> find_strip(const std::string& language, const GrayImage& image) const;
    // Keeps the strips of the scan that just ended in place of the earlier ones, up to the
    // bounds.
    void keep_strips(std::vector<StripEntry> entries);

    std::optional<std::string> find_keyword(const std::string& language, const GrayImage& image) const;
    void keep_keyword(std::string language, GrayImage image, std::string text);

    std::size_t strip_count() const;

private:
    mutable std::mutex mutex_;
    std::optional<Binding> binding_;
    std::vector<StripEntry> strips_;
    std::optional<StripEntry> keyword_;  // its text as the one line's name
};

}  // namespace tavrik::tools::local_warning
