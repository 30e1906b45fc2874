/*
 * Converts between UTF-8 bytes and code points and handles the percent-escapes of URLs.
 * decode_utf8 takes arbitrary bytes and yields only valid code points, while append_utf8 does no
 * checking and relies on its caller for that. percent_encode asks in_set whether a code point
 * needs escaping and then escapes its UTF-8 bytes. percent_decode works on bytes, so its output
 * can be ill-formed UTF-8 until it has passed through decode_utf8.
 */
#include "tools/chat_api/url_text.h"

namespace tavrik::tools::chat_api::url_text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        // The longest well-formed prefix decides how many bytes one U+FFFD replaces.
        int need = 0;
        char32_t c = 0;
        // lo and hi bound just the first continuation byte. The narrowed ranges shut out overlong
        // forms after E0 and F0, surrogates after ED and values above U+10FFFF after F4. C0, C1
        // and F5 upwards cannot start a sequence and take the single-byte replacement branch.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1, c = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2, c = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3, c = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= bytes.size()) {
                ok = false;
                break;
            }
            const auto b = static_cast<unsigned char>(bytes[j]);
            const unsigned char low = k == 0 ? lo : 0x80;
            const unsigned char high = k == 0 ? hi : 0xBF;
            if (b < low || b > high || !is_continuation(b)) {
                ok = false;
                break;
            }
            c = (c << 6) | (b & 0x3F);
        }
        out.push_back(ok ? c : kReplacement);
        // After a failure j stands on the offending byte, which is then examined afresh: E2 82 41
        // gives one U+FFFD followed by 'A'.
        i = j;
    }
    return out;
}

// The length steps up at U+0080, U+0800 and U+10000, with six bits in each continuation byte.
// U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

bool in_set(char32_t c, EncodeSet set) {
    // Controls, DEL and non-ASCII belong to every set, so percent_encode copies nothing but
    // printable ASCII unescaped and its cast to char loses nothing.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
        // Query is not an extension of Fragment: it adds '#' but leaves out the backtick, which
        // Path then adds again.
        case EncodeSet::Query:
            return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
        case EncodeSet::SpecialQuery:
            return in_set(c, EncodeSet::Query) || c == U'\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == U'?' || c == U'^' || c == U'`' || c == U'{' || c == U'}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' ||
                   (c >= U'[' && c <= U'^') || c == U'|';
    }
    return true;
}

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
}

int hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 is the second digit, so an escape at the very end still counts. A '%' without two
        // hex digits is copied as it is. Decoded bytes are not scanned again, so "%2541" becomes
        // "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(static_cast<unsigned char>(text[i + 1]));
            const int lo = hex_value(static_cast<unsigned char>(text[i + 2]));
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace tavrik::tools::chat_api::url_text
