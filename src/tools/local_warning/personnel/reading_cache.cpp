/*
 * Finds earlier readings by comparing whole pictures one by one, not hashes, so a match is exact.
 * Each public method holds the one mutex while it touches the entries, and lookups return copies
 * that outlive a later replacement.
 */
#include "tools/local_warning/personnel/reading_cache.h"

namespace tavrik::tools::local_warning {

namespace {

bool same_picture(const RecognitionCache::StripEntry& entry, const std::string& language, const GrayImage& image) {
    // Sizes are compared as well as pixels, since 4 by 6 and 6 by 4 pictures can hold the same
    // bytes.
    return entry.image.width == image.width && entry.image.height == image.height && entry.language == language &&
           entry.image.pixels == image.pixels;
}

}  // namespace

void RecognitionCache::bind(const Binding& binding) {
    std::lock_guard lock(mutex_);
    // Before the first call there is no binding, so that call never matches.
    if (binding_ == binding) return;
    binding_ = binding;
    strips_.clear();
    keyword_.reset();
}

std::optional<StripReading> RecognitionCache::find_strip(const std::string& language, const GrayImage& image) const {
    std::lock_guard lock(mutex_);
    for (const StripEntry& entry : strips_) {
        if (same_picture(entry, language, image)) return entry.reading;
    }
    return std::nullopt;
}

void RecognitionCache::keep_strips(std::vector<StripEntry> entries) {
    std::size_t bytes = 0;
    std::size_t kept = 0;
    // Stops at the first strip that breaks a bound, even if a later one would fit. An empty list
    // clears the cache.
    while (kept < entries.size() && kept < kMaxStrips && bytes + entries[kept].image.pixels.size() <= kMaxBytes) {
        bytes += entries[kept].image.pixels.size();
        ++kept;
    }
    entries.resize(kept);
    std::lock_guard lock(mutex_);
    strips_ = std::move(entries);
}

std::optional<std::string> RecognitionCache::find_keyword(const std::string& language, const GrayImage& image) const {
    std::lock_guard lock(mutex_);
    if (!keyword_ || !same_picture(*keyword_, language, image)) return std::nullopt;
    // Relies on keep_keyword storing exactly one line.
    return keyword_->reading.front().name;
}

void RecognitionCache::keep_keyword(std::string language, GrayImage image, std::string text) {
    // An oversized picture leaves the earlier keyword in place, which still matches only its own
    // pixels.
    if (image.pixels.size() > kMaxBytes) return;
    std::lock_guard lock(mutex_);
    keyword_ = StripEntry{std::move(language), std::move(image), {StripLine{std::move(text)}}};
}

std::size_t RecognitionCache::strip_count() const {
    std::lock_guard lock(mutex_);
    return strips_.size();
}

}  // namespace tavrik::tools::local_warning
