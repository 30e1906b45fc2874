#include "core/base64.h"

#include <array>
#include <cstdint>

namespace tavrik::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kTable = make_table();

Error invalid_symbol(const char* what, unsigned char byte, std::size_t offset) {
    return Error(std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

Result<std::string> decode(std::string_view text) {
    // Symbols first, so that a stray byte is named wherever it stands.
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            ++padding;
            continue;
        }
        if (kTable[c] == kInvalid || padding > 0) {
            // A symbol after "=" makes the padding itself wrong.
            if (kTable[c] != kInvalid) return fail("Invalid padding.");
            return fail(invalid_symbol("Invalid symbol", c, i));
        }
    }
    const std::size_t symbols = text.size() - padding;
    // One symbol alone in its group can never stand for a byte; any other short group must
    // carry exactly the padding that fills it to four.
    if (symbols % 4 == 1) return fail("Invalid input length.");
    if (padding != (4 - symbols % 4) % 4) return fail("Invalid padding.");

    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        acc = (acc << 6) | kTable[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // The last group had two, three or four symbols, so 4, 2 or 0 bits are left over: they
    // must be zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const std::size_t last = symbols - 1;
        return fail(invalid_symbol("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
    }
    return out;
}

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace tavrik::base64
