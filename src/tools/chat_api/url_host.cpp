/*
 * Turns the host text of a URL into its serialised form, with parse_host choosing the route.
 * Bracketed text goes through parse_ipv6 and serialize_ipv6; other hosts of non-special schemes
 * are checked and percent-encoded without further interpretation. For the rest, percent-decoding
 * comes first, then domain_to_ascii, and the ASCII result is what ends_in_number tests, so
 * percent-encoded or full-width digits are still recognised as IPv4. No state is kept between
 * calls, and a failure comes back as a Result naming the broken rule.
 */
#include "tools/chat_api/url_host.h"

#include <idn2.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "tools/chat_api/url_text.h"

namespace tavrik::tools::chat_api::url_host {

namespace {

using namespace url_text;

// Delimiters such as '/', '@' and ':' would change how the URL splits when read back, so an opaque
// host containing one is refused, not escaped. '%' is absent from the list, which lets an opaque
// host keep its existing %XX escapes.
bool is_forbidden_host(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case U' ':
        case U'#':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'@':
        case U'[':
        case U'\\':
        case U']':
        case U'^':
        case U'|':
            return true;
        default:
            return false;
    }
}

// Stricter than for opaque hosts: a domain has already been percent-decoded, so a '%' still
// present is refused, as are the C0 controls and DEL.
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == U'%' || c == 0x7F; }

// The characters that UTS #46 maps to a full stop and so separate labels.
bool is_label_separator(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

bool is_ascii(std::u32string_view text) {
    for (char32_t c : text) {
        if (c > 0x7F) return false;
    }
    return true;
}

// Matches either case because labels are lower-cased only after this test, and "XN--" has to reach
// libidn2 as well.
bool starts_with_ace_prefix(std::u32string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == U'x' && ascii_lower(label[1]) == U'n' && label[2] == U'-' &&
           label[3] == U'-';
}

// One label through libidn2's UTS #46 non-transitional mapping and checks.
Result<std::string> idna_label(std::u32string_view label) {
    const std::string utf8 = encode_utf8(label);
    uint8_t* out = nullptr;
    // IDN2_NFC_INPUT makes libidn2 normalise the label to NFC first, so composed and decomposed
    // spellings give the same name. On success the library allocates out, which is copied below
    // and must be released with idn2_free.
    const int rc =
        idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return fail(Error("domain-to-ASCII").caused_by(idn2_strerror(rc)));
    std::string result(reinterpret_cast<const char*>(out));
    idn2_free(out);
    return result;
}

// Parses one IPv4 part; `hex_or_octal` reports a non-decimal form.
bool parse_ipv4_number(std::string_view part, std::uint64_t& value) {
    if (part.empty()) return false;
    // A leading "0x" selects hex and a leading "0" octal, but a lone "0" stays decimal. "0x" with
    // nothing after it skips the digit loop and counts as 0, while "09" fails because 9 is no
    // octal digit.
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    value = 0;
    for (char ch : part) {
        const int digit = hex_value(static_cast<unsigned char>(ch));
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return false;
        // Anything past 2^32 fails later; keep the value from wrapping.
        value = value > (1ull << 40) ? value : value * radix + static_cast<unsigned>(digit);
    }
    return true;
}

// Returns at least one part, so callers may use back() unchecked: "" gives one empty part, "a."
// gives "a" and an empty one. The views point into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

// Works label by label so that plain ASCII labels bypass libidn2 and its checks; those with
// non-ASCII characters or the ACE prefix go through it. Empty labels are kept, so "a..b" passes
// unchanged.
Result<std::string> domain_to_ascii(std::string_view domain) {
    const std::u32string text = decode_utf8(domain);
    std::string result;
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < text.size() && !is_label_separator(text[end])) ++end;
        const std::u32string_view label(text.data() + start, end - start);
        if (is_ascii(label) && !starts_with_ace_prefix(label)) {
            for (char32_t c : label) result.push_back(static_cast<char>(ascii_lower(c)));
        } else {
            auto ascii = idna_label(label);
            if (!ascii) return ascii;
            result += *ascii;
        }
        if (end == text.size()) break;
        result.push_back('.');
        start = end + 1;
    }
    if (result.empty()) return fail("domain-invalid-code-point");
    // Runs on the finished text because IDNA mapping and the caller's percent-decoding can
    // introduce forbidden characters: "a%2Fb" given to parse_host arrives here as "a/b" and fails.
    for (unsigned char c : result) {
        if (c > 0x7F || is_forbidden_domain(c)) return fail("domain-invalid-code-point");
    }
    return result;
}

// A true result commits parse_host to the IPv4 parser, so "foo.1" is rejected there and not kept
// as a domain. An all-digit label counts even when it is invalid octal, such as "09".
bool ends_in_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
        if (digits) return true;
    }
    std::uint64_t ignored = 0;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && parse_ipv4_number(last, ignored);
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split(input, '.');
    // One trailing dot is tolerated, so "1.2.3.4." gives the same address. The size test leaves an
    // empty input its single empty part, which then fails as non-numeric.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("IPv4-too-many-parts");
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        std::uint64_t n = 0;
        if (!parse_ipv4_number(part, n)) return fail("IPv4-non-numeric-part");
        numbers.push_back(n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail("IPv4-out-of-range-part");
    }
    // The last number fills the bytes that the earlier parts leave free, 5 - n of them for n
    // parts. "192.168.257" has three parts, so the limit is 65536 and 257 spreads over two bytes,
    // giving 192.168.1.1. A single part shifts by 32, which needs the 64-bit constant.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("IPv4-out-of-range-part");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out.push_back('.');
    }
    return out;
}

// p is the position in the text and piece the next slot of address. A "::" only records its slot
// in compress; the pieces read after it move to the end once the text is finished, and the zeroed
// array supplies the gap.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reads past the end yield a sentinel above the Unicode range, so looking ahead at p + 1 needs
    // no bounds check.
    const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
    constexpr char32_t kEnd = 0xFFFFFFFF;

    if (at(p) == U':') {
        if (at(p + 1) != U':') return fail("IPv6-invalid-compression");
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8) return fail("IPv6-too-many-pieces");
        // A colon where a piece should start is the second half of "::", since the first was
        // consumed after the previous piece. The gap takes a slot itself, so at most seven written
        // pieces fit beside it.
        if (at(p) == U':') {
            if (compress) return fail("IPv6-multiple-compression");
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != kEnd && is_ascii_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // A dot shows that the digits just read as hex begin an embedded IPv4 address, so p steps
        // back and they are read again as decimal. The address fills two pieces and can therefore
        // start no later than piece 6.
        if (at(p) == U'.') {
            if (length == 0) return fail("IPv4-in-IPv6-invalid-code-point");
            p -= length;
            if (piece > 6) return fail("IPv4-in-IPv6-too-many-pieces");
            int numbers_seen = 0;
            while (at(p) != kEnd) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == U'.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail("IPv4-in-IPv6-invalid-code-point");
                    }
                }
                if (at(p) == kEnd || !is_ascii_digit(at(p))) return fail("IPv4-in-IPv6-invalid-code-point");
                while (at(p) != kEnd && is_ascii_digit(at(p))) {
                    const unsigned number = at(p) - U'0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        // A digit after a leading zero is refused, so "01" fails here although
                        // parse_ipv4 would take it as octal.
                        return fail("IPv4-in-IPv6-invalid-code-point");
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return fail("IPv4-in-IPv6-out-of-range-part");
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail("IPv4-in-IPv6-too-few-parts");
            break;
        }
        if (at(p) == U':') {
            ++p;
            if (at(p) == kEnd) return fail("IPv6-invalid-code-point");
        } else if (at(p) != kEnd) {
            return fail("IPv6-invalid-code-point");
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // For "1::2", compress is 2 and piece is 3, so one swap moves the 2 from address[2] to
        // address[7] and brings a zero back. Working down from the last piece keeps their order.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail("IPv6-too-few-pieces");
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        // The starting length of 1 rules out a lone zero, and the strict comparison keeps the
        // earlier of two equal runs.
        if (j - i > best_length) best_start = i, best_length = j - i;
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 8;) {
        if (i == best_start) {
            // The piece before the run has already written a colon, so one more completes "::"; at
            // the start there is none to build on.
            out += i == 0 ? "::" : ":";
            i += best_length;
            continue;
        }
        const unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (v >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is written regardless, so a zero piece
            // appears as "0".
            if (digit != 0 || started || shift == 0) {
                out.push_back(kHex[digit]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
        ++i;
    }
    return out;
}

Result<std::string> parse_host(std::u32string_view input, bool opaque) {
    if (!input.empty() && input.front() == U'[') {
        if (input.back() != U']' || input.size() < 2) return fail("IPv6-unclosed");
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return fail(std::move(address.error()));
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (opaque) {
        std::string out;
        for (char32_t c : input) {
            if (is_forbidden_host(c)) return fail("host-invalid-code-point");
            percent_encode(out, c, EncodeSet::C0Control);
        }
        return out;
    }
    // Escapes can spell out UTF-8, as in "%C3%A9", so the text is decoded as bytes. The trip
    // through decode_utf8 and back turns ill-formed bytes into U+FFFD, giving domain_to_ascii
    // well-formed input.
    const std::string domain = encode_utf8(decode_utf8(percent_decode(encode_utf8(input))));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    if (ends_in_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return fail(std::move(address.error()));
        return serialize_ipv4(*address);
    }
    return ascii;
}

}  // namespace tavrik::tools::chat_api::url_host
