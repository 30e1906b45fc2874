/*
 * Trims, compares and validates UTF-8 text byte by byte, independent of the locale. Both trims
 * rest on one table of white-space encodings, which the backward search reuses by testing the last
 * bytes as if they started a text. Case folding touches ASCII letters alone, so multi-byte
 * characters must match exactly. The views returned point into the caller's text and live no
 * longer than it does.
 */
#include "tools/logs/text.h"

#include <cstdint>

namespace tavrik::tools::logs {

namespace {

// Plain char may be signed, which would make bytes from 0x80 up negative and break the range
// tests.
unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The length of the white-space character that starts `s`, 0 when none does.
std::size_t leading_space_length(std::string_view s) {
    if (s.empty()) return 0;
    const unsigned char b0 = byte(s, 0);
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && s.size() >= 2) {
        const unsigned char b1 = byte(s, 1);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    }
    // The remaining white-space characters all take three bytes, so a shorter rest cannot hold
    // one.
    if (s.size() < 3) return 0;
    const unsigned char b1 = byte(s, 1);
    const unsigned char b2 = byte(s, 2);
    if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80) {                             // U+2000..U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    }
    if (b0 == 0xE2) return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
    if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
    return 0;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t trailing_space_length(std::string_view s) {
    if (s.empty()) return 0;
    const unsigned char last = byte(s, s.size() - 1);
    if (last < 0x80) return (last == 0x20 || (last >= 0x09 && last <= 0x0D)) ? 1 : 0;
    // The match must fill the whole tail. For U+3000 (E3 80 80) the two-byte tail 80 80 gives 0,
    // then the three-byte tail gives 3. A tail that merely starts with a space gives 1 and is
    // refused.
    for (std::size_t n : {std::size_t{2}, std::size_t{3}}) {
        if (s.size() >= n && leading_space_length(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

std::string_view trim_end(std::string_view text) {
    while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

std::string_view trim(std::string_view text) {
    while (std::size_t n = leading_space_length(text)) text.remove_prefix(n);
    return trim_end(text);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

// Walks one character at a time and returns the offset where the first malformed or cut-off one
// starts, never a place inside it: "ab" followed by E4 B8 gives 2.
std::size_t valid_utf8_prefix(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char b0 = byte(s, i);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // Only the second byte's range depends on the lead byte. E0 80 80 fails because E0 needs
        // at least A0, and ED A0 80 fails because ED allows at most 9F.
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
        } else {
            // A stray continuation byte, C0, C1 or anything above F4 cannot start a character.
            return i;
        }
        // This must precede the reads below, which would otherwise run past the end of the view.
        if (n - i < len) return i;
        const unsigned char b1 = byte(s, i + 1);
        if (b1 < lo || b1 > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            const unsigned char b = byte(s, i + k);
            if (b < 0x80 || b > 0xBF) return i;
        }
        i += len;
    }
    return n;
}

}  // namespace tavrik::tools::logs
