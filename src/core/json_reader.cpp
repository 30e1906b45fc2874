/*
 * Reads JSON text front to back through one cursor, index_, and hands values to the caller without
 * building a tree. A caller opens a container, alternates next_key or next_element with one value
 * call per entry until no entry is left, closes the container, and calls end after the outermost
 * value. Value calls begin with peek, which settles the colon that next_key left pending, and then
 * a parse_ method consumes the text. firsts_ holds one flag per open container, which tells
 * whether a comma is due and also measures the depth. Failures take their line and column from the
 * cursor, so where it stands when an error is made matters.
 */
#include "core/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tavrik::json {

namespace {

// With 128 containers open, open() refuses the next one. This also bounds the recursion of skip().
constexpr std::size_t kDepthLimit = 128;

// Just the four characters JSON allows between tokens; a form feed or vertical tab is not skipped.
bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is not a hex digit, which the caller must test before using the
// result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate, which parse_hex_escape ensures. For
// example 0xE9 takes the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The shortest text that reads back as the same double; whole numbers keep ".0".
std::string float_text(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // to_chars writes a plus sign in positive exponents; dropping it turns "1e+20" into "1e20".
    // Negative exponents stay as they are.
    if (const auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
    // A bare "5" becomes "5.0", so that it does not read as an integer. The letters in the set
    // keep the suffix off exponents and off "inf" and "nan".
    if (text.find_first_of(".eEna") == std::string::npos) text += ".0";
    return text;
}

std::string expected_text(std::string found, std::string_view expected) {
    return "invalid type: " + std::move(found) + ", expected " + std::string(expected);
}

}  // namespace

// Takes one sequence per round: the lead byte fixes the length and the first payload bits, and
// each continuation byte adds six more. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t cp = 0;
        // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII, so two-byte
        // sequences need no range test further down.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; without this test the loop below
        // would read past the end.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses what the lead byte alone cannot rule out: overlong forms (E0 80 80 decodes to
        // 0), values above 0x10FFFF, and surrogates (ED A0 80 decodes to 0xD800).
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        // Through a signed char, bytes from 0x80 up would be negative and fall under the `c <
        // 0x20` test. As unsigned values they pass through unchanged, which keeps multi-byte
        // characters whole.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

Error Reader::at(std::size_t index, std::string message) const {
    index = std::min(index, text_.size());
    const std::string_view before = text_.substr(0, index);
    const std::size_t newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    return Error(std::move(message) + " at line " + std::to_string(line) + " column " +
                 std::to_string(index - line_start));
}

// For faults in a byte that was looked at but not consumed: the column includes that byte, while
// here() counts just what lies behind the cursor. In "[1 2]" the missing comma is noticed at index
// 3 and reported at column 4. At the end of the text there is no such byte, so the position stays
// there.
Error Reader::after_peek(std::string message) const {
    return at(std::min(text_.size(), index_ + 1), std::move(message));
}

// Leaves a pending colon untaken, so an error raised right after next_key points between the key
// and its colon.
Error Reader::error_here(std::string message) {
    skip_whitespace();
    return here(std::move(message));
}

void Reader::skip_whitespace() {
    while (index_ < text_.size() && is_whitespace(text_[index_])) ++index_;
}

Result<> Reader::take_colon() {
    if (!colon_pending_) return {};
    // Cleared at once, so that a second call for the same value does nothing. That lets a caller
    // peek before a value method, and lets invalid_type run after peek, without asking for another
    // colon.
    colon_pending_ = false;
    skip_whitespace();
    if (index_ >= text_.size()) return fail(after_peek("EOF while parsing an object"));
    if (text_[index_] != ':') return fail(after_peek("expected `:`"));
    ++index_;
    return {};
}

// Moves past the colon and white space but not into the value, so repeated calls give the same
// answer. The kind is judged by the first byte alone: True means that a 't' was seen, and the
// spelling is checked when the value is read.
Result<Reader::Token> Reader::peek() {
    if (auto colon = take_colon(); !colon) return fail(colon.error());
    skip_whitespace();
    if (index_ >= text_.size()) return fail(after_peek("EOF while parsing a value"));
    const char c = text_[index_];
    switch (c) {
        case 'n':
            return Token::Null;
        case 't':
            return Token::True;
        case 'f':
            return Token::False;
        case '"':
            return Token::String;
        case '[':
            return Token::Array;
        case '{':
            return Token::Object;
        default:
            return c == '-' || is_digit(c) ? Token::Number : Token::Other;
    }
}

// Matches what is left of null, true or false after the caller has stepped over the first letter.
Result<> Reader::parse_ident(std::string_view rest) {
    for (const char expected : rest) {
        if (index_ >= text_.size()) return fail(here("EOF while parsing a value"));
        // The byte is consumed before it is compared, so a wrong letter counts in the column:
        // "nulx" fails at column 4.
        if (text_[index_++] != expected) return fail(here("expected ident"));
    }
    return {};
}

// The cursor must be on a '-' or a digit, as peek established; the first byte is read without a
// bounds check. The result is a view into the text being read, valid as long as that text is, and
// converting it is left to the caller.
Result<std::string_view> Reader::parse_number_text() {
    const std::size_t start = index_;
    if (text_[index_] == '-') ++index_;
    if (index_ >= text_.size()) return fail(here("EOF while parsing a value"));
    // A leading zero must stand alone before the fraction or exponent, so "0.5" passes and "01" is
    // refused.
    if (text_[index_] == '0') {
        ++index_;
        if (index_ < text_.size() && is_digit(text_[index_])) return fail(after_peek("invalid number"));
    } else if (is_digit(text_[index_])) {
        while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    } else {
        ++index_;
        return fail(here("invalid number"));
    }
    if (index_ < text_.size() && text_[index_] == '.') {
        ++index_;
        if (index_ >= text_.size()) return fail(after_peek("EOF while parsing a value"));
        // At least one digit must follow the point, which rules out "1." and "1.e5". The exponent
        // below has the same rule after its optional sign.
        if (!is_digit(text_[index_])) return fail(after_peek("invalid number"));
        while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    }
    if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
        ++index_;
        if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
        if (index_ >= text_.size()) return fail(after_peek("EOF while parsing a value"));
        if (!is_digit(text_[index_])) return fail(after_peek("invalid number"));
        while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    }
    return text_.substr(start, index_ - start);
}

Result<> Reader::parse_hex_escape(std::string& out) {
    auto four = [this]() -> Result<std::uint32_t> {
        if (text_.size() - index_ < 4) {
            // Moves to the end so that the error is placed where the text ran out. The subtraction
            // cannot wrap, since index_ never exceeds the size.
            index_ = text_.size();
            return fail(here("EOF while parsing a string"));
        }
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hex_value(text_[index_++]);
            if (digit < 0) return fail(here("invalid escape"));
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return value;
    };
    auto first = four();
    if (!first) return fail(first.error());
    std::uint32_t cp = *first;
    // A unit in this range can only be the second half of a pair, so it is not accepted first.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(here("lone leading surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (text_.size() - index_ < 2 || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
            return fail(here("lone leading surrogate in hex escape"));
        }
        index_ += 2;
        auto second = four();
        if (!second) return fail(second.error());
        if (*second < 0xDC00 || *second > 0xDFFF) return fail(here("lone leading surrogate in hex escape"));
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
}

Result<std::string> Reader::parse_string() {
    ++index_;  // the opening quotation mark
    std::string out;
    while (true) {
        if (index_ >= text_.size()) return fail(here("EOF while parsing a string"));
        const char c = text_[index_];
        if (c == '"') {
            ++index_;
            // Checked once over the decoded text, since plain bytes are copied in unexamined. The
            // error therefore points just behind the closing quotation mark, not at the bad byte.
            if (!is_valid_utf8(out)) return fail(here("invalid unicode code point"));
            return out;
        }
        if (c == '\\') {
            ++index_;
            if (index_ >= text_.size()) return fail(here("EOF while parsing a string"));
            const char e = text_[index_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (auto escaped = parse_hex_escape(out); !escaped) return fail(escaped.error());
                    break;
                default:
                    return fail(here("invalid escape"));
            }
            continue;
        }
        // The cast keeps bytes from 0x80 up out of this test where char is signed.
        if (static_cast<unsigned char>(c) < 0x20) {
            ++index_;
            return fail(here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        // Copy the run of plain bytes at once.
        std::size_t end = index_;
        // The byte at index_ has already failed the three stop conditions, so the run holds at
        // least one byte and the outer loop makes progress.
        while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
               static_cast<unsigned char>(text_[end]) >= 0x20) {
            ++end;
        }
        out.append(text_.substr(index_, end - index_));
        index_ = end;
    }
}

// Consumes a scalar in order to describe it, and if the scalar is malformed returns that syntax
// error instead of the type error. Since it moves the cursor, it is meant as the last step before
// the caller gives up.
Error Reader::invalid_type(std::string_view expected) {
    if (auto colon = take_colon(); !colon) return colon.error();
    skip_whitespace();
    if (index_ >= text_.size()) return after_peek("EOF while parsing a value");
    switch (text_[index_]) {
        case 'n':
            ++index_;
            if (auto ident = parse_ident("ull"); !ident) return ident.error();
            return here(expected_text("null", expected));
        case 't':
            ++index_;
            if (auto ident = parse_ident("rue"); !ident) return ident.error();
            return here(expected_text("boolean `true`", expected));
        case 'f':
            ++index_;
            if (auto ident = parse_ident("alse"); !ident) return ident.error();
            return here(expected_text("boolean `false`", expected));
        case '"': {
            auto text = parse_string();
            if (!text) return text.error();
            return here(expected_text("string " + quote(*text), expected));
        }
        // Arrays and objects are not entered: the cursor stays on the bracket and the error is
        // placed in front of it.
        case '[':
            return here(expected_text("sequence", expected));
        case '{':
            return here(expected_text("map", expected));
        default:
            break;
    }
    if (text_[index_] == '-' || is_digit(text_[index_])) {
        auto number = parse_number_text();
        if (!number) return number.error();
        const std::string_view t = *number;
        const bool integral = t.find_first_of(".eE") == std::string_view::npos;
        if (integral) {
            // Negative numbers are tried as signed and others as unsigned 64-bit, so
            // 18446744073709551615 is still described as an integer. An integer too large for its
            // type falls through to the floating point form.
            if (t.front() == '-') {
                std::int64_t v = 0;
                if (std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc()) {
                    return here(expected_text("integer `" + std::to_string(v) + "`", expected));
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc()) {
                    return here(expected_text("integer `" + std::to_string(v) + "`", expected));
                }
            }
        }
        double v = 0;
        std::from_chars(t.data(), t.data() + t.size(), v);
        return here(expected_text("floating point `" + float_text(v) + "`", expected));
    }
    // Reached when the byte can start no JSON value, so there is no type to name.
    return after_peek("expected value");
}

Result<std::string> Reader::string(std::string_view expected) {
    auto token = peek();
    if (!token) return fail(token.error());
    if (*token != Token::String) return fail(invalid_type(expected));
    return parse_string();
}

Result<bool> Reader::boolean(std::string_view expected) {
    auto token = peek();
    if (!token) return fail(token.error());
    if (*token == Token::True || *token == Token::False) {
        // The token is turned into the result before the cursor moves, and it also selects the
        // letters still to be matched.
        const bool value = *token == Token::True;
        ++index_;
        if (auto ident = parse_ident(value ? "rue" : "alse"); !ident) return fail(ident.error());
        return value;
    }
    return fail(invalid_type(expected));
}

Result<double> Reader::number(std::string_view expected) {
    auto token = peek();
    if (!token) return fail(token.error());
    if (*token != Token::Number) return fail(invalid_type(expected));
    auto text = parse_number_text();
    if (!text) return fail(text.error());
    double value = 0;
    // from_chars leaves `value` untouched when the result is out of range, so it has to be set
    // here. "-1e400" has no minus after the 'e' and a minus in front, which gives negative
    // infinity; "1e-400" gives zero.
    if (std::from_chars(text->data(), text->data() + text->size(), value).ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: a large magnitude keeps its sign, a tiny one is zero.
        const auto e = text->find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text->size() && (*text)[e + 1] == '-';
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        value = text->front() == '-' ? -magnitude : magnitude;
    }
    return value;
}

// Shared by both begin_ methods and skip. A value of the wrong kind is reported before the depth
// is tested, and the bracket is consumed only when both tests pass.
Result<> Reader::open(std::string_view expected, Token token) {
    auto next = peek();
    if (!next) return fail(next.error());
    if (*next != token) return fail(invalid_type(expected));
    if (firsts_.size() >= kDepthLimit) return fail(after_peek("recursion limit exceeded"));
    ++index_;
    // Pairs with the pop in end_object or end_array, which keeps firsts_.size() equal to the
    // number of open containers.
    firsts_.push_back(true);
    return {};
}

Result<> Reader::begin_object(std::string_view expected) { return open(expected, Token::Object); }

Result<> Reader::begin_array(std::string_view expected) { return open(expected, Token::Array); }

Result<std::optional<std::string>> Reader::next_key() {
    skip_whitespace();
    if (index_ >= text_.size()) return fail(after_peek("EOF while parsing an object"));
    char c = text_[index_];
    // An empty optional means that no entry is left. The brace is not consumed, so end_object must
    // still be called to take it and drop the container's flag.
    if (c == '}') return std::optional<std::string>{};
    // The first key needs no comma before it; each later one does, and a '}' right behind that
    // comma is refused.
    if (firsts_.back()) {
        firsts_.back() = false;
    } else if (c == ',') {
        ++index_;
        skip_whitespace();
        if (index_ >= text_.size()) return fail(after_peek("EOF while parsing a value"));
        c = text_[index_];
        if (c == '}') return fail(after_peek("trailing comma"));
    } else {
        return fail(after_peek("expected `,` or `}`"));
    }
    if (c != '"') return fail(after_peek("key must be a string"));
    auto key = parse_string();
    if (!key) return fail(key.error());
    // The colon is left for the next value call, so that the caller can first judge the key and
    // report a fault at its position.
    colon_pending_ = true;
    return std::optional<std::string>(std::move(*key));
}

// Succeeds only when the closing brace comes next, so a caller that stops asking for keys early
// gets an error if more entries follow.
Result<> Reader::end_object() {
    skip_whitespace();
    if (index_ >= text_.size()) return fail(after_peek("EOF while parsing an object"));
    if (text_[index_] == '}') {
        ++index_;
        firsts_.pop_back();
        return {};
    }
    if (text_[index_] == ',') return fail(after_peek("trailing comma"));
    return fail(after_peek("trailing characters"));
}

Result<bool> Reader::next_element() {
    skip_whitespace();
    if (index_ >= text_.size()) return fail(after_peek("EOF while parsing a list"));
    const char c = text_[index_];
    // As with objects, the bracket is left for end_array.
    if (c == ']') return false;
    if (firsts_.back()) {
        firsts_.back() = false;
        // True means only that something other than ']' follows. Whether it is a value is found
        // out by the value call, so "[,1]" passes here and fails there.
        return true;
    }
    if (c != ',') return fail(after_peek("expected `,` or `]`"));
    ++index_;
    skip_whitespace();
    if (index_ >= text_.size()) return fail(after_peek("EOF while parsing a value"));
    if (text_[index_] == ']') return fail(after_peek("trailing comma"));
    return true;
}

Result<> Reader::end_array() {
    skip_whitespace();
    if (index_ >= text_.size()) return fail(after_peek("EOF while parsing a list"));
    const char c = text_[index_];
    if (c == ']') {
        ++index_;
        firsts_.pop_back();
        return {};
    }
    // Looks past the comma to tell "[1,]", a trailing comma, from "[1,2]" closed after one
    // element, which is reported as trailing characters.
    if (c == ',') {
        ++index_;
        skip_whitespace();
        if (index_ < text_.size() && text_[index_] == ']') return fail(after_peek("trailing comma"));
    }
    return fail(after_peek("trailing characters"));
}

// Checks the value as strictly as a real read: strings are decoded, so bad escapes and invalid
// UTF-8 still fail, and numbers must fit the grammar, though their range is not tested.
Result<> Reader::skip() {
    auto token = peek();
    if (!token) return fail(token.error());
    switch (*token) {
        case Token::Null:
            ++index_;
            return parse_ident("ull");
        case Token::True:
            ++index_;
            return parse_ident("rue");
        case Token::False:
            ++index_;
            return parse_ident("alse");
        case Token::Number: {
            auto number = parse_number_text();
            if (!number) return fail(number.error());
            return {};
        }
        case Token::String: {
            auto text = parse_string();
            if (!text) return fail(text.error());
            return {};
        }
        case Token::Array: {
            // The expected text can be empty because peek has already confirmed the kind, so open
            // cannot fail with a type error here.
            if (auto opened = open("", Token::Array); !opened) return opened;
            while (true) {
                auto more = next_element();
                if (!more) return fail(more.error());
                if (!*more) break;
                if (auto item = skip(); !item) return item;
            }
            return end_array();
        }
        case Token::Object: {
            if (auto opened = open("", Token::Object); !opened) return opened;
            while (true) {
                auto key = next_key();
                if (!key) return fail(key.error());
                if (!*key) break;
                // The recursive call takes the colon through its own peek.
                if (auto value = skip(); !value) return value;
            }
            return end_object();
        }
        case Token::Other:
            break;
    }
    return fail(after_peek("expected value"));
}

// Called after the outermost value is complete; "{} x" fails here at column 4.
Result<> Reader::end() {
    skip_whitespace();
    if (index_ < text_.size()) return fail(after_peek("trailing characters"));
    return {};
}

}  // namespace tavrik::json
