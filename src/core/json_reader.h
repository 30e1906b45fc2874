#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// A strict pull reader over one JSON text, for record readers whose errors must say
// where the fault is: every error of this reader ends with " at line L column C"
// (L counted from 1, C the number of bytes before the position on its line).
//
// Record readers walk the text themselves: they ask for an object or an array, for
// each key or element, and for each value as the type the field expects. A value of
// another type gives "invalid type: <found>, expected <expected>", the found value
// described as "null", "boolean `true`", "integer `1`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map".
namespace tavrik::json {

bool is_valid_utf8(std::string_view text);

// The JSON string literal of a UTF-8 text: the quotation mark and the backslash
// escaped, \b \t \n \f \r for those control characters, \u00xx (lower-case hex) for the
// other characters below U+0020, everything else as it is.
std::string quote(std::string_view text);

class Reader final {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    enum class Token { Null, True, False, Number, String, Array, Object, Other };

    // The kind of the next value (white space skipped, nothing consumed);
    // "EOF while parsing a value" at the end of the text.
    Result<Token> peek();

    // The error for a value of the wrong type at this point (the value is read as far
    // as needed to describe it).
    Error invalid_type(std::string_view expected);

    // A message positioned where the reader stands after white space, as the record
    // readers' own faults ("duplicate field `x`") are.
    Error error_here(std::string message);

    // Values. Each first takes the ":" that follows a key read by next_key.
    Result<std::string> string(std::string_view expected);
    Result<bool> boolean(std::string_view expected);
    Result<double> number(std::string_view expected);
    // Reads any well-formed value and drops it.
    Result<> skip();

    // Containers: begin_* take the opening bracket (or give invalid_type when the next
    // value is something else); next_key / next_element move to the next entry and
    // say whether there is one; end_* take the closing bracket, refusing further
    // entries with "trailing characters".
    Result<> begin_object(std::string_view expected);
    Result<std::optional<std::string>> next_key();
    Result<> end_object();
    Result<> begin_array(std::string_view expected);
    Result<bool> next_element();
    Result<> end_array();

    // Only white space may follow the value.
    Result<> end();

private:
    void skip_whitespace();
    Result<> take_colon();
    Error at(std::size_t index, std::string message) const;
    Error here(std::string message) const { return at(index_, std::move(message)); }
    Error after_peek(std::string message) const;
    Result<std::string> parse_string();
    Result<> parse_hex_escape(std::string& out);
    Result<> parse_ident(std::string_view rest);
    // A number's text, checked against the JSON grammar.
    Result<std::string_view> parse_number_text();
    Result<> open(std::string_view expected, Token token);

    std::string_view text_;
    std::size_t index_ = 0;
    bool colon_pending_ = false;
    // One flag per open container: its first entry is still to come.
    std::vector<bool> firsts_;
};

}  // namespace tavrik::json
