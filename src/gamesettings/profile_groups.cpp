#include "gamesettings/profile_groups.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "gamesettings/marshal_internal.h"
#include "gamesettings/merge_flat.h"
#include "gamesettings/text.h"

namespace tavrik::gamesettings {

namespace {

using namespace std::string_view_literals;

constexpr std::array<std::string_view, kSyncCategoryCount> kKeys = {
    "windows"sv, "overview"sv, "shortcuts"sv, "chat"sv, "market"sv, "audio"sv,
};

constexpr std::array kWindowsTop = {"windows"sv};
constexpr std::array kOverviewTop = {"overview"sv, "defaultoverview"sv};
constexpr std::array kShortcutsTop = {"shortcuts"sv};
constexpr std::array kChatTop = {"chatchannels"sv};
constexpr std::array kAudioTop = {"audio"sv};

constexpr std::array kShortcutsUi = {"shortcut"sv, "slotOrder"sv, "linkedWeapons_"sv, "quickbar"sv};
constexpr std::array kChatUi = {"chatchannels"sv};
constexpr std::array kMarketUi = {
    "market_"sv,           "minEdit_market"sv, "maxEdit_market"sv,   "quickbar"sv,
    "contracts_search_"sv, "mycontracts_"sv,   "pricehistorytype"sv,
};
constexpr std::array kAudioUi = {
    "audio"sv,
    "camera"sv,
    "spaceMouse"sv,
    "offsetUIwithCamera"sv,
    "invertCameraZoom"sv,
    "advancedCamera"sv,
    "missilesEnabled"sv,
    "turretsEnabled"sv,
    "trailsEnabled"sv,
    "effectsEnabled"sv,
    "explosionEffectsEnabled"sv,
    "gpuParticlesEnabled"sv,
    "droneModelsEnabled"sv,
};

constexpr std::string_view kMsgNoCategory = "请至少选择一项同步配置";
constexpr std::string_view kMsgTooLarge = "分组同步仅支持 8MB 以内的配置";
constexpr std::string_view kMsgBadMapCount = "配置引用表无效";
constexpr std::string_view kMsgBadHeader = "不支持的 EVE 配置版本，不会整份覆盖";
constexpr std::string_view kMsgUnparsable = "无法解析 EVE 配置，不会整份覆盖";
constexpr std::string_view kMsgTrailing = "配置含未识别的尾部数据，已取消同步";
constexpr std::string_view kMsgNotDict = "配置不是支持的字典结构，已取消同步";
constexpr std::string_view kMsgDuplicate = "配置包含重复名称，已取消同步：";
constexpr std::string_view kMsgEncode = "无法编码同步结果";
constexpr std::string_view kMsgResultTooLarge = "同步结果超过 8MB";
constexpr std::string_view kMsgVerify = "同步结果校验失败";

std::unexpected<Error> fail_with(std::string_view message) { return std::unexpected(Error(std::string(message))); }

// The text key of a pair (see settings_text_key) with a hash of it, found in one pass over its
// bytes: a view into the pair, valid while the pair is not moved.
struct TextKey {
    std::string_view text;
    std::uint32_t hash = 0;
    bool valid = false;
    bool chosen_ui = false;  // it has a chosen "ui" prefix (set by text_keys when asked)
};

// The chosen categories' keys, asked of text keys.
struct ChosenTexts {
    detail::ChosenKeys keys;

    explicit ChosenTexts(std::span<const SyncCategory> categories) : keys(categories) {}
    bool top_level(const TextKey& key) const { return key.valid && keys.top_level(key.text); }
    bool ui(const TextKey& key) const { return key.valid && keys.ui(key.text); }
};

using TextKeys = std::vector<TextKey>;

inline std::uint64_t load_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

TextKey text_key_of(const MarshalValue& key) {
    std::string_view text;
    bool ascii_or_checked = false;
    if (const auto* s = key.get_if<String>()) {
        text = s->text;
        ascii_or_checked = true;  // the reader's String is UTF-8
    } else if (const auto* b = key.get_if<Bytes>()) {
        text = b->data;
    } else {
        return {};
    }
    // A word at a time: the hash, and whether every byte is ASCII.
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = load_word(p + i);
        high |= w;
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    if (i < n) {
        // The last bytes, read without going past the end (and without a byte-wise copy that the
        // processor would have to forward to a word load).
        std::uint64_t w;
        if (n >= 8) {
            w = load_word(p + n - 8);
        } else if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            w = (std::uint64_t{a} << 32) | b;
        } else {
            w = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
                (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
        }
        high |= w;
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    if (!ascii_or_checked && (high & 0x8080808080808080ull) != 0 && !detail::is_valid_utf8(text)) return {};
    return TextKey{text, static_cast<std::uint32_t>(h), true};
}

// The text key of every pair; with chosen, also whether it has a chosen "ui" prefix (looked at
// while its bytes are at hand).
TextKeys text_keys(const std::vector<DictPair>& pairs, const ChosenTexts* chosen = nullptr) {
    TextKeys keys;
    keys.reserve(pairs.size());
    for (const auto& p : pairs) {
        TextKey& key = keys.emplace_back(text_key_of(p.key));
        if (chosen) key.chosen_ui = chosen->ui(key);
    }
    return keys;
}

// The first text key equal to an earlier one, with an open-addressing hash set of the keys.
// A slot holds the key's hash and its index plus one (0 is empty): keys are compared only
// when their hashes are equal.
std::optional<std::string_view> first_duplicate(const TextKeys& keys) {
    std::size_t capacity = 16;
    while (capacity < 2 * keys.size()) capacity *= 2;
    std::vector<std::uint64_t> table(capacity, 0);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const TextKey& key = keys[k];
        if (!key.valid) continue;
        std::size_t i = key.hash & (capacity - 1);
        while (const std::uint64_t slot = table[i]) {
            if (static_cast<std::uint32_t>(slot >> 32) == key.hash &&
                keys[static_cast<std::uint32_t>(slot) - 1].text == key.text) {
                return key.text;
            }
            i = (i + 1) & (capacity - 1);
        }
        table[i] = (std::uint64_t{key.hash} << 32) | (k + 1);
    }
    return std::nullopt;
}

Result<void> require_unique(const TextKeys& keys) {
    if (auto dup = first_duplicate(keys)) return fail_with(std::string(kMsgDuplicate) + std::string(*dup));
    return {};
}

// The index of the first pair whose text key is "ui".
std::optional<std::size_t> find_ui(const TextKeys& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].valid && keys[i].text == "ui") return i;
    }
    return std::nullopt;
}

}  // namespace

std::string_view sync_category_key(SyncCategory category) { return kKeys[static_cast<std::size_t>(category)]; }

std::optional<SyncCategory> sync_category_from_key(std::string_view key) {
    for (std::size_t c = 0; c < kSyncCategoryCount; ++c) {
        if (kKeys[c] == key) return static_cast<SyncCategory>(c);
    }
    return std::nullopt;
}

std::vector<SyncCategory> sync_categories_from_keys(std::span<const std::string> keys) {
    std::array<bool, kSyncCategoryCount> seen{};
    for (const auto& key : keys) {
        if (auto c = sync_category_from_key(key)) seen[static_cast<std::size_t>(*c)] = true;
    }
    std::vector<SyncCategory> out;
    for (std::size_t c = 0; c < kSyncCategoryCount; ++c) {
        if (seen[c]) out.push_back(static_cast<SyncCategory>(c));
    }
    return out;
}

std::vector<SyncCategory> all_sync_categories() {
    return {SyncCategory::Windows, SyncCategory::Overview, SyncCategory::Shortcuts,
            SyncCategory::Chat,    SyncCategory::Market,   SyncCategory::Audio};
}

std::span<const std::string_view> sync_category_top_level_keys(SyncCategory category) {
    switch (category) {
        case SyncCategory::Windows:
            return kWindowsTop;
        case SyncCategory::Overview:
            return kOverviewTop;
        case SyncCategory::Shortcuts:
            return kShortcutsTop;
        case SyncCategory::Chat:
            return kChatTop;
        case SyncCategory::Market:
            return {};
        case SyncCategory::Audio:
            return kAudioTop;
    }
    return {};
}

std::span<const std::string_view> sync_category_ui_prefixes(SyncCategory category) {
    switch (category) {
        case SyncCategory::Windows:
            return {};
        case SyncCategory::Overview:
            return {};
        case SyncCategory::Shortcuts:
            return kShortcutsUi;
        case SyncCategory::Chat:
            return kChatUi;
        case SyncCategory::Market:
            return kMarketUi;
        case SyncCategory::Audio:
            return kAudioUi;
    }
    return {};
}

std::optional<std::string_view> settings_text_key(const MarshalValue& key) {
    if (const auto* s = key.get_if<String>()) return std::string_view(s->text);
    if (const auto* b = key.get_if<Bytes>()) {
        // Keys are mostly short ASCII: look at that first.
        bool ascii = true;
        for (const char c : b->data) ascii &= static_cast<unsigned char>(c) < 0x80;
        if (ascii || detail::is_valid_utf8(b->data)) return std::string_view(b->data);
    }
    return std::nullopt;
}

Result<MarshalDecoded> parse_settings_file(std::string_view bytes) {
    if (bytes.size() > MAX_SETTINGS_FILE_BYTES) return fail_with(kMsgTooLarge);
    std::size_t map_size = 0;
    if (bytes.size() >= 5 && bytes[0] == '~') {
        std::uint32_t count = 0;
        for (int i = 4; i >= 1; --i) count = (count << 8) | static_cast<std::uint8_t>(bytes[i]);
        if (count & 0x80000000u) return fail_with(kMsgBadMapCount);
        map_size = 4 * static_cast<std::size_t>(count);
    } else if (bytes.size() >= 2 && bytes[0] == '}' && bytes[1] == 0x01) {
        map_size = 0;
    } else {
        return fail_with(kMsgBadHeader);
    }
    auto decoded = marshal_decode(bytes);
    if (!decoded) return std::unexpected(Error(std::string(kMsgUnparsable)).caused_by(decoded.error().display()));
    if (decoded->end + map_size != bytes.size()) return fail_with(kMsgTrailing);
    return std::move(*decoded);
}

Result<void> require_unique_keys(const MarshalValue& value) {
    const auto* dict = value.get_if<Dict>();
    if (!dict) return fail_with(kMsgNotDict);
    return require_unique(text_keys(dict->pairs));
}

Result<std::string> merge_categories(std::string_view source, std::string_view target,
                                     std::span<const SyncCategory> categories) {
    if (auto merged = detail::merge_categories_flat(source, target, categories)) return std::move(*merged);
    return detail::merge_categories_tree(source, target, categories);
}

Result<std::string> detail::merge_categories_tree(std::string_view source, std::string_view target,
                                                  std::span<const SyncCategory> categories) {
    // At least one category.
    if (categories.empty()) return fail_with(kMsgNoCategory);
    const ChosenTexts chosen(categories);

    // Parse the source, then the target. The keys of each are looked at as soon as it is read,
    // while its tree is still in the cache; what they show is reported in the order below.
    auto src = parse_settings_file(source);
    if (!src) return std::unexpected(std::move(src.error()));
    const auto* src_dict = src->value.get_if<Dict>();
    TextKeys src_keys;
    std::optional<std::string_view> src_dup;
    std::optional<std::size_t> src_ui;
    const Dict* src_ui_dict = nullptr;
    TextKeys src_ui_keys;
    std::optional<std::string_view> src_ui_dup;
    if (src_dict) {
        src_keys = text_keys(src_dict->pairs);
        src_dup = first_duplicate(src_keys);
        src_ui = find_ui(src_keys);
        if (src_ui) src_ui_dict = src_dict->pairs[*src_ui].value.get_if<Dict>();
        if (src_ui_dict) {
            src_ui_keys = text_keys(src_ui_dict->pairs, &chosen);
            src_ui_dup = first_duplicate(src_ui_keys);
        }
    }

    auto tgt = parse_settings_file(target);
    if (!tgt) return std::unexpected(std::move(tgt.error()));
    const auto* tgt_dict = tgt->value.get_if<Dict>();
    TextKeys tgt_keys;
    std::optional<std::size_t> tgt_ui;
    TextKeys tgt_ui_keys;
    if (tgt_dict) {
        tgt_keys = text_keys(tgt_dict->pairs);
        tgt_ui = find_ui(tgt_keys);
        if (tgt_ui) {
            if (const auto* d = tgt_dict->pairs[*tgt_ui].value.get_if<Dict>())
                tgt_ui_keys = text_keys(d->pairs, &chosen);
        }
    }

    // Both are dictionaries with unique text keys.
    if (!src_dict) return fail_with(kMsgNotDict);
    if (src_dup) return fail_with(std::string(kMsgDuplicate) + std::string(*src_dup));
    if (!tgt_dict) return fail_with(kMsgNotDict);
    if (auto ok = require_unique(tgt_keys); !ok) return std::unexpected(std::move(ok.error()));
    auto& source_pairs = src->value.get_if<Dict>()->pairs;
    auto& target_pairs = tgt->value.get_if<Dict>()->pairs;

    // The source's "ui" must be a dictionary with unique keys, whatever was chosen. ("ui" is no
    // category's top-level key: the target's "ui" is also the result's.)
    if (src_ui) {
        if (!src_ui_dict) return fail_with(kMsgNotDict);
        if (src_ui_dup) return fail_with(std::string(kMsgDuplicate) + std::string(*src_ui_dup));
    }

    // Does "ui" need merging: a chosen prefix among the keys of the target's or the source's.
    bool merge_ui = std::any_of(tgt_ui_keys.begin(), tgt_ui_keys.end(), [](const auto& k) { return k.chosen_ui; });
    if (!merge_ui) {
        merge_ui = std::any_of(src_ui_keys.begin(), src_ui_keys.end(), [](const auto& k) { return k.chosen_ui; });
    }

    // The merged "ui": the target's pairs without the chosen prefixes, then the source's pairs
    // with them, in the source's order. (Both trees are ours: pairs are moved, which is the same
    // as copying them.)
    std::vector<DictPair> ui;
    if (merge_ui) {
        if (tgt_ui) {
            if (!target_pairs[*tgt_ui].value.is<Dict>()) return fail_with(kMsgNotDict);
            if (auto ok = require_unique(tgt_ui_keys); !ok) return std::unexpected(std::move(ok.error()));
            auto& pairs = target_pairs[*tgt_ui].value.get_if<Dict>()->pairs;
            const auto chosen_count = [](const TextKeys& keys) {
                return static_cast<std::size_t>(
                    std::count_if(keys.begin(), keys.end(), [](const auto& k) { return k.chosen_ui; }));
            };
            ui.reserve(pairs.size() - chosen_count(tgt_ui_keys) + chosen_count(src_ui_keys));
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                if (!tgt_ui_keys[i].chosen_ui) ui.push_back(std::move(pairs[i]));
            }
        }
        if (src_ui) {
            auto& pairs = source_pairs[*src_ui].value.get_if<Dict>()->pairs;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                if (src_ui_keys[i].chosen_ui) ui.push_back(std::move(pairs[i]));
            }
        }
    }

    // The result: the target's pairs without the chosen top-level keys (its "ui" in place, merged),
    // then the source's pairs with them, in the source's order; a merged "ui" the target lacked
    // comes last, under the source's "ui" key.
    std::vector<DictPair> result;
    result.reserve(target_pairs.size() + source_pairs.size() + 1);
    for (std::size_t i = 0; i < target_pairs.size(); ++i) {
        if (chosen.top_level(tgt_keys[i])) continue;
        result.push_back(std::move(target_pairs[i]));
        if (merge_ui && tgt_ui && i == *tgt_ui) result.back().value = Dict{std::move(ui)};
    }
    for (std::size_t i = 0; i < source_pairs.size(); ++i) {
        if (chosen.top_level(src_keys[i])) result.push_back(std::move(source_pairs[i]));
    }
    if (merge_ui && !tgt_ui) result.push_back(DictPair{source_pairs[*src_ui].key, Dict{std::move(ui)}});

    // Encoded in the target's form, at most 8 MiB.
    MarshalEncodeOptions options;
    options.checksum = tgt->checksummed;
    options.mode = target[0] == '~' ? 0 : 1;
    const MarshalValue merged = Dict{std::move(result)};
    // The result is usually no larger than the two files together: room for that lets the
    // writer make one pass.
    auto encoded =
        detail::marshal_encode_bounded(merged, options, MAX_SETTINGS_FILE_BYTES, source.size() + target.size() + 64);
    if (!encoded) {
        if (encoded.error().too_large) return fail_with(kMsgResultTooLarge);
        return std::unexpected(Error(std::string(kMsgEncode)).caused_by(encoded.error().error.display()));
    }

    // Verified: read back and encoded again, it gives the same bytes. A result that is plainly
    // canonical and readable (the usual case) passes a one-pass check that stands for exactly
    // that; any other is read back and encoded again.
    if (detail::is_canonical_stream(*encoded, options)) return std::move(*encoded);
    auto reparsed = parse_settings_file(*encoded);
    if (!reparsed) return std::unexpected(std::move(reparsed.error()));
    auto again = marshal_encode(reparsed->value, options);
    if (!again) return std::unexpected(Error(again.error().display()));
    if (*again != *encoded) return fail_with(kMsgVerify);
    return std::move(*encoded);
}

}  // namespace tavrik::gamesettings
