/*
 * Parses an absolute URL with the state machine of the WHATWG URL standard and writes it back as
 * text. parse_url() decodes and cleans the input, then Parser::run() feeds one code point at a
 * time, and finally the end mark, to step(), which acts by the current state and fills url_. The
 * states share pointer_ and buffer_: a state that meets a delimiter the next one needs moves
 * pointer_ back, so it is read again. There is no base URL, so input without a scheme fails.
 */
#include "tools/chat_api/url.h"

#include <algorithm>

#include "tools/chat_api/url_host.h"
#include "tools/chat_api/url_text.h"

namespace tavrik::tools::chat_api {

namespace {

using namespace url_text;

// Lies outside Unicode, whose last code point is U+10FFFF, so it cannot be mistaken for input.
constexpr char32_t kEof = 0xFFFFFFFF;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == U':' || s[1] == U'|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }

// A dot may be written as %2e in either case, so "%2E." also climbs a level.
bool is_double_dot(std::string_view s) {
    return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") || ascii_iequal(s, "%2e%2e");
}

// Removes leading and trailing C0 controls and spaces, and every tab and line break.
std::u32string clean_input(std::u32string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= 0x20) ++begin;
    while (end > begin && text[end - 1] <= 0x20) --end;
    std::u32string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != U'\t' && text[i] != U'\n' && text[i] != U'\r') out.push_back(text[i]);
    }
    return out;
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Good for one run: run() moves url_ out, and the flags are not reset.
class Parser {
public:
    explicit Parser(std::u32string input) : input_(std::move(input)) {}

    Result<Url> run();

private:
    char32_t at(std::size_t i) const { return i < input_.size() ? input_[i] : kEof; }
    // The code point after the current one (EOF past the end).
    bool remaining_starts_with(char32_t c) const { return at(static_cast<std::size_t>(pointer_) + 1) == c; }
    // std::get throws if the path holds the opaque string, so only hierarchical URLs may get here;
    // scheme() sends the others to OpaquePath.
    std::vector<std::string>& segments() { return std::get<std::vector<std::string>>(url_.path); }
    void shorten_path();

    Result<> step(char32_t c);
    Result<> scheme(char32_t c);
    Result<> authority(char32_t c);
    Result<> host(char32_t c);
    Result<> port(char32_t c);
    Result<> file_host(char32_t c);
    Result<> path(char32_t c);
    Result<> query(char32_t c);

    std::u32string input_;
    Url url_;
    State state_ = State::SchemeStart;
    // Code points of the part being read. It is empty at a change of state, except for the first
    // scheme letter and a drive letter found by file_host().
    std::u32string buffer_;
    // Signed, because states step back and rely on the ++ in run().
    std::ptrdiff_t pointer_ = 0;
    bool at_sign_seen_ = false;
    // Keeps the colons of "[::1]" from being taken for the start of a port.
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

Result<Url> Parser::run() {
    for (pointer_ = 0;; ++pointer_) {
        const char32_t c = pointer_ < 0 ? kEof : at(static_cast<std::size_t>(pointer_));
        if (auto r = step(c); !r) return fail(std::move(r.error()));
        if (pointer_ >= 0 && static_cast<std::size_t>(pointer_) >= input_.size()) break;
    }
    return std::move(url_);
}

void Parser::shorten_path() {
    auto& path = segments();
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
}

Result<> Parser::step(char32_t c) {
    const bool special = is_special(url_.scheme);
    switch (state_) {
        case State::SchemeStart:
            if (c != kEof && is_ascii_alpha(c)) {
                buffer_.push_back(ascii_lower(c));
                state_ = State::Scheme;
                return {};
            }
            return fail("missing-scheme-non-relative-URL");
        case State::Scheme:
            return scheme(c);
        case State::SpecialAuthoritySlashes:
            state_ = State::SpecialAuthorityIgnoreSlashes;
            if (c == U'/' && remaining_starts_with(U'/')) {
                ++pointer_;
            } else {
                --pointer_;
            }
            return {};
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != U'/' && c != U'\\') {
                state_ = State::Authority;
                --pointer_;
            }
            return {};
        case State::PathOrAuthority:
            if (c == U'/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                --pointer_;
            }
            return {};
        case State::Authority:
            return authority(c);
        case State::Host:
            return host(c);
        case State::Port:
            return port(c);
        case State::File:
            url_.scheme = "file";
            url_.host = "";
            if (c == U'/' || c == U'\\') {
                state_ = State::FileSlash;
            } else {
                state_ = State::Path;
                --pointer_;
            }
            return {};
        case State::FileSlash:
            if (c == U'/' || c == U'\\') {
                state_ = State::FileHost;
            } else {
                state_ = State::Path;
                --pointer_;
            }
            return {};
        case State::FileHost:
            return file_host(c);
        case State::PathStart:
            // A special URL goes on to Path even at the end of input, which gives it at least one
            // segment; another scheme may end with an empty path.
            if (special) {
                state_ = State::Path;
                if (c != U'/' && c != U'\\') --pointer_;
            } else if (c == U'?') {
                url_.query = "";
                state_ = State::Query;
            } else if (c == U'#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (c != kEof) {
                state_ = State::Path;
                if (c != U'/') --pointer_;
            }
            return {};
        case State::Path:
            return path(c);
        case State::OpaquePath: {
            auto& opaque = std::get<std::string>(url_.path);
            if (c == U'?') {
                url_.query = "";
                state_ = State::Query;
            } else if (c == U'#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (c == U' ') {
                const char32_t next = at(static_cast<std::size_t>(pointer_) + 1);
                // Only a space right before "?" or "#" is encoded: "x:a b ?q" gets the path "a
                // b%20".
                opaque += (next == U'?' || next == U'#') ? "%20" : " ";
            } else if (c != kEof) {
                percent_encode(opaque, c, EncodeSet::C0Control);
            }
            return {};
        }
        case State::Query:
            return query(c);
        case State::Fragment:
            if (c != kEof) percent_encode(*url_.fragment, c, EncodeSet::Fragment);
            return {};
    }
    return {};
}

Result<> Parser::scheme(char32_t c) {
    if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == U'+' || c == U'-' || c == U'.')) {
        buffer_.push_back(ascii_lower(c));
        return {};
    }
    if (c != U':') return fail("missing-scheme-non-relative-URL");
    url_.scheme = encode_utf8(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
        state_ = State::File;
    } else if (is_special(url_.scheme)) {
        state_ = State::SpecialAuthoritySlashes;
    } else if (remaining_starts_with(U'/')) {
        state_ = State::PathOrAuthority;
        ++pointer_;
    } else {
        // The variant must hold the string before OpaquePath reads it with std::get.
        url_.path = std::string();
        state_ = State::OpaquePath;
    }
    return {};
}

Result<> Parser::authority(char32_t c) {
    const bool special = is_special(url_.scheme);
    if (c == U'@') {
        // The earlier @ turns out to belong to the credentials. "a@b@h" first stores "a", then
        // encodes "%40b", and the user name ends as "a%40b".
        if (at_sign_seen_) buffer_.insert(0, U"%40");
        at_sign_seen_ = true;
        for (char32_t code_point : buffer_) {
            // Only the first colon separates name and password. The flag lasts across later @
            // signs, so "a:b@c@h" gives the password "b%40c".
            if (code_point == U':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            percent_encode(password_token_seen_ ? url_.password : url_.username, code_point, EncodeSet::Userinfo);
        }
        buffer_.clear();
    } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special && c == U'\\')) {
        if (at_sign_seen_ && buffer_.empty()) return fail("host-missing");
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
    } else {
        buffer_.push_back(c);
    }
    return {};
}

Result<> Parser::host(char32_t c) {
    const bool special = is_special(url_.scheme);
    if (c == U':' && !inside_brackets_) {
        if (buffer_.empty()) return fail("host-missing");
        auto parsed = url_host::parse_host(buffer_, !special);
        if (!parsed) return fail(std::move(parsed.error()));
        url_.host = std::move(*parsed);
        buffer_.clear();
        state_ = State::Port;
    } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special && c == U'\\')) {
        // The delimiter is read again by PathStart, which needs it to tell a path from a query or
        // fragment.
        --pointer_;
        if (special && buffer_.empty()) return fail("host-missing");
        auto parsed = url_host::parse_host(buffer_, !special);
        if (!parsed) return fail(std::move(parsed.error()));
        url_.host = std::move(*parsed);
        buffer_.clear();
        state_ = State::PathStart;
    } else {
        if (c == U'[') inside_brackets_ = true;
        if (c == U']') inside_brackets_ = false;
        buffer_.push_back(c);
    }
    return {};
}

Result<> Parser::port(char32_t c) {
    const bool special = is_special(url_.scheme);
    if (c != kEof && is_ascii_digit(c)) {
        buffer_.push_back(c);
        return {};
    }
    if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special && c == U'\\')) {
        if (!buffer_.empty()) {
            std::uint32_t value = 0;
            for (char32_t digit : buffer_) {
                value = value * 10 + (digit - U'0');
                // Tested after each digit, so value never exceeds 655359 and a long run of digits
                // cannot overflow it.
                if (value > 65535) return fail("port-out-of-range");
            }
            const auto port = static_cast<std::uint16_t>(value);
            if (default_port(url_.scheme) == port) {
                url_.port.reset();
            } else {
                url_.port = port;
            }
            buffer_.clear();
        }
        state_ = State::PathStart;
        --pointer_;
        return {};
    }
    return fail("port-invalid");
}

Result<> Parser::file_host(char32_t c) {
    if (c == kEof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state_ = State::Path;
        } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::PathStart;
        } else {
            auto parsed = url_host::parse_host(buffer_, false);
            if (!parsed) return fail(std::move(parsed.error()));
            url_.host = *parsed == "localhost" ? std::string() : std::move(*parsed);
            buffer_.clear();
            state_ = State::PathStart;
        }
    } else {
        buffer_.push_back(c);
    }
    return {};
}

Result<> Parser::path(char32_t c) {
    const bool special = is_special(url_.scheme);
    const bool slash = c == U'/' || (special && c == U'\\');
    if (c == kEof || slash || c == U'?' || c == U'#') {
        std::string segment;
        for (char32_t code_point : buffer_) percent_encode(segment, code_point, EncodeSet::Path);
        // A drive letter kept by the file host state arrives unencoded in the buffer.
        auto& path = segments();
        if (is_double_dot(segment)) {
            shorten_path();
            // Without a closing slash the dots end the path, so an empty segment is added to keep
            // the trailing slash: "/a/b/.." becomes "/a/".
            if (!slash) path.emplace_back();
        } else if (is_single_dot(segment) && !slash) {
            // "/a/." likewise becomes "/a/"; with a slash after it, the dot leaves nothing behind.
            path.emplace_back();
        } else if (!is_single_dot(segment)) {
            // Turns "C|" into "C:", the form that shorten_path() looks for.
            if (url_.scheme == "file" && path.empty() && is_windows_drive_letter(buffer_)) segment[1] = ':';
            path.push_back(std::move(segment));
        }
        buffer_.clear();
        if (c == U'?') {
            url_.query = "";
            state_ = State::Query;
        } else if (c == U'#') {
            url_.fragment = "";
            state_ = State::Fragment;
        }
    } else {
        buffer_.push_back(c);
    }
    return {};
}

Result<> Parser::query(char32_t c) {
    if (c == U'#' || c == kEof) {
        const EncodeSet set = is_special(url_.scheme) ? EncodeSet::SpecialQuery : EncodeSet::Query;
        for (char32_t code_point : buffer_) percent_encode(*url_.query, code_point, set);
        buffer_.clear();
        if (c == U'#') {
            url_.fragment = "";
            state_ = State::Fragment;
        }
    } else {
        buffer_.push_back(c);
    }
    return {};
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

// A list with one empty segment gives "/", while an empty list gives an empty string.
std::string Url::serialized_path() const {
    if (const auto* opaque = std::get_if<std::string>(&path)) return *opaque;
    std::string out;
    for (const auto& segment : std::get<std::vector<std::string>>(path)) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (!host && !has_opaque_path()) {
        const auto& segments = std::get<std::vector<std::string>>(path);
        // A path whose first segment is empty starts with "//" and would be read back as a host,
        // so "/." is put in front, as in "x:/.//p".
        if (segments.size() > 1 && segments[0].empty()) out += "/.";
    }
    out += serialized_path();
    // query and fragment are optional, so a present but empty one keeps its "?" or "#".
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse_url(std::string_view input) { return Parser(clean_input(decode_utf8(input))).run(); }

}  // namespace tavrik::tools::chat_api
