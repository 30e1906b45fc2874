/*
 * Checks and converts text between UTF-8, UTF-16LE and code points. The strict check and the lossy
 * copy both walk their input with utf8_sequence, so they agree on what is valid; the check stops
 * at the first bad sequence, while the copy replaces it and goes on. The UTF-16 conversion joins
 * surrogate pairs and writes each result through append_code_point. The append functions add to
 * the end of the caller's string and never clear it.
 */
#include "gamesettings/text.h"

#include <cstring>

namespace tavrik::gamesettings::detail {

namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes available), or 0 when the bytes
// there do not start one. *bad_len receives the length of the maximal invalid subpart (>= 1).
std::size_t utf8_sequence(const unsigned char* p, std::size_t n, std::size_t* bad_len) {
    const unsigned char c = p[0];
    *bad_len = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // Only the second byte has a range that depends on the lead byte. The narrowed limits below
    // shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c == 0xE0) {
        need = 3;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) {
        need = 3;
    } else if (c == 0xED) {
        need = 3;
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) {
        need = 3;
    } else if (c == 0xF0) {
        need = 4;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 4;
    } else if (c == 0xF4) {
        need = 4;
        hi = 0x8F;
    } else {
        // Continuation bytes without a lead (80 to BF), the always overlong C0 and C1, and F5 to
        // FF end here with *bad_len still 1.
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= n) return 0;
        const unsigned char b = p[i];
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        *bad_len = i + 1;
    }
    return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII fast path, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            // The mask tests the top bit of all eight bytes at once, so the byte order of the
            // machine does not matter. The copy by memcpy allows any alignment.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The fast path may have consumed exactly the rest, and p[i] would then lie past the end.
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad;
        const std::size_t len = utf8_sequence(p + i, n - i, &bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending valid run
    while (i < n) {
        std::size_t bad;
        const std::size_t len = utf8_sequence(p + i, n - i, &bad);
        if (len != 0) {
            i += len;
            continue;
        }
        // Valid bytes are copied in whole runs. For 61 E2 82 62, the run "a" is written, then one
        // U+FFFD for the cut-off E2 82 (bad is 2), and "b" follows with the last run.
        out.append(bytes.data() + run, i - run);
        out.append("\xEF\xBF\xBD");
        i += bad;
        run = i;
    }
    out.append(bytes.data() + run, n - run);
}

// Does not check cp: the caller must pass no surrogate and nothing above U+10FFFF, or the output
// is not valid UTF-8.
void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool append_utf16le_as_utf8(std::string& out, std::string_view bytes) {
    if (bytes.size() % 2 != 0) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = p[2 * i] | (std::uint32_t{p[2 * i + 1]} << 8);
        if (u < 0xD800 || u > 0xDFFF) {
            append_code_point(out, u);
            continue;
        }
        if (u >= 0xDC00 || i + 1 >= units) return false;
        const std::uint32_t v = p[2 * i + 2] | (std::uint32_t{p[2 * i + 3]} << 8);
        if (v < 0xDC00 || v > 0xDFFF) return false;
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
    }
    return true;
}

}  // namespace tavrik::gamesettings::detail
