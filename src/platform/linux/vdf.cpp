/*
 * Turns KeyValues text into a tree of nodes and picks the library paths out of it. A lexer cuts
 * the text into tokens with one token of lookahead, and a recursive parser takes them one by one,
 * building a node list per block. Errors are returned, and the first one ends the whole parse, so
 * no partial tree comes back. Reading from a file adds type and size checks before the same parse
 * runs.
 */
#include "platform/linux/vdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace tavrik::platform::vdf {

namespace {

// The defaults describe the end of the text, so a token that scan() returns untouched means End.
struct Token {
    enum class Kind { Text, Open, Close, End };
    Kind kind = Kind::End;
    std::string text;
    // Tells "[x]" in quotes, an ordinary string, from a bare [x], which is a condition.
    bool quoted = false;
    int line = 1;
};

class Lexer final {
public:
    explicit Lexer(std::string_view text) : text_(text) {
        // A UTF-8 byte order mark would otherwise be read as a bare key, with "libraryfolders" as
        // its value and the following brace as a block without a key.
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    }

    Result<Token> next() {
        if (peeked_) {
            Token token = std::move(*peeked_);
            // A moved-from optional still holds a value, so without the reset the next call would
            // return the emptied token again.
            peeked_.reset();
            return token;
        }
        return scan();
    }

    // The pointer refers to the lexer's own slot and is valid only until next() takes the token.
    Result<const Token*> peek() {
        if (!peeked_) {
            auto token = scan();
            if (!token) return fail(token.error());
            peeked_ = std::move(*token);
        }
        return &*peeked_;
    }

    int line() const { return line_; }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

    // A comment stops before its newline, which the next turn of the loop then counts as a line.
    void skip_space_and_comments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (is_space(c)) {
                if (c == '\n') ++line_;
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else {
                return;
            }
        }
    }

    Result<Token> scan() {
        skip_space_and_comments();
        Token token;
        // Taken before the text is read, so a string that spans lines is reported by the line it
        // starts on.
        token.line = line_;
        if (pos_ >= text_.size()) return token;
        const char c = text_[pos_];
        if (c == '{' || c == '}') {
            ++pos_;
            token.kind = c == '{' ? Token::Kind::Open : Token::Kind::Close;
            return token;
        }
        token.kind = Token::Kind::Text;
        if (c == '"') {
            token.quoted = true;
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] != '"') {
                char ch = text_[pos_++];
                if (ch == '\n') ++line_;
                // A known escape takes both characters, so \" does not end the string. With \G the
                // backslash alone is added and G is read on the next turn; a newline after a
                // backslash is therefore still counted.
                if (ch == '\\' && pos_ < text_.size()) {
                    const char escaped = text_[pos_];
                    const char* replacement = escaped == '\\' ? "\\"
                                              : escaped == '"' ? "\""
                                              : escaped == 'n' ? "\n"
                                              : escaped == 't' ? "\t"
                                                               : nullptr;
                    if (replacement != nullptr) {
                        token.text += replacement;
                        ++pos_;
                        continue;
                    }
                }
                token.text += ch;
            }
            if (pos_ >= text_.size()) {
                return fail("unterminated quoted string from line " + std::to_string(token.line));
            }
            ++pos_;
            return token;
        }
        // A single slash belongs to the word: a/b is one word, while a//b gives a and then a
        // comment. The checks above leave at least one character to take here, so each Text token
        // moves the position on.
        while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '"' && text_[pos_] != '{' &&
               text_[pos_] != '}' && !(text_[pos_] == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/')) {
            token.text += text_[pos_++];
        }
        return token;
    }

    // A view only: the text must outlive the lexer.
    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::optional<Token> peeked_;
};

// Skips a condition such as [$WIN32] or [!$X360] after a key or a value.
Result<> skip_condition(Lexer& lexer) {
    auto token = lexer.peek();
    if (!token) return fail(token.error());
    const Token& t = **token;
    if (t.kind == Token::Kind::Text && !t.quoted && t.text.starts_with('[') && t.text.ends_with(']')) {
        (void)lexer.next();
    }
    return {};
}

// Reads pairs up to the brace that closes this block, or to the end of the text at depth 0. The
// caller has already taken the opening brace.
Result<std::vector<Node>> parse_pairs(Lexer& lexer, int depth) {
    std::vector<Node> nodes;
    for (;;) {
        auto token = lexer.next();
        if (!token) return fail(token.error());
        switch (token->kind) {
            case Token::Kind::End:
                if (depth > 0) return fail("missing '}' at the end of the text");
                return nodes;
            case Token::Kind::Close:
                if (depth == 0) return fail("unexpected '}' on line " + std::to_string(token->line));
                return nodes;
            case Token::Kind::Open:
                return fail("block without a key on line " + std::to_string(token->line));
            case Token::Kind::Text:
                break;
        }
        Node node;
        node.key = std::move(token->text);
        const int key_line = token->line;
        if (auto skipped = skip_condition(lexer); !skipped) return fail(skipped.error());
        auto value = lexer.next();
        if (!value) return fail(value.error());
        if (value->kind == Token::Kind::Text) {
            node.value = std::move(value->text);
            if (auto skipped = skip_condition(lexer); !skipped) return fail(skipped.error());
        } else if (value->kind == Token::Kind::Open) {
            // Bounds the recursion, and so the stack, whatever the input. The top level is depth
            // 0, so 64 nested blocks pass and the 65th is refused.
            if (depth >= kMaxDepth) return fail("blocks nested deeper than " + std::to_string(kMaxDepth));
            auto children = parse_pairs(lexer, depth + 1);
            if (!children) return fail(children.error());
            node.is_block = true;
            node.children = std::move(*children);
        } else {
            return fail("key without a value on line " + std::to_string(key_line));
        }
        nodes.push_back(std::move(node));
    }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool all_digits(std::string_view text) {
    // The search finds nothing in an empty text either, hence the separate test.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Result<std::vector<Node>> parse(std::string_view text) {
    Lexer lexer(text);
    return parse_pairs(lexer, 0);
}

// The first matching block decides and later ones are not looked at. An empty block gives an empty
// list, while a text without the block is an error.
Result<std::vector<std::string>> library_paths(std::string_view text) {
    auto nodes = parse(text);
    if (!nodes) return fail(nodes.error());
    for (const Node& top : *nodes) {
        if (!top.is_block || !equals_ignoring_case(top.key, "libraryfolders")) continue;
        std::vector<std::string> paths;
        for (const Node& entry : top.children) {
            if (!entry.is_block) {
                // With "1" "/mnt/games" the value is taken; a string under a key that is not a
                // number is some other setting and is skipped.
                if (all_digits(entry.key)) paths.push_back(entry.value);  // the older form
                continue;
            }
            for (const Node& field : entry.children) {
                // Only the first "path" of an entry counts, and an entry without one adds nothing.
                if (!field.is_block && equals_ignoring_case(field.key, "path")) {
                    paths.push_back(field.value);
                    break;
                }
            }
        }
        return paths;
    }
    return fail("no \"libraryfolders\" block");
}

Result<std::vector<std::string>> read_library_paths(const std::filesystem::path& file) {
    // Not blocking on open: a pipe in the file's place must not hang us.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errno_error("cannot open the file", errno));
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the one that is read
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return fail(errno_error("cannot read the file", errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    // At most one byte past the limit is read: enough to know the file is too large.
    std::string text;
    char chunk[16384];
    while (text.size() <= kMaxFileBytes) {
        // Never 0 inside the loop, so a read of 0 bytes can only mean the end of the file. At
        // exactly 1048576 bytes one more byte is asked for: none means the file fits, one makes
        // 1048577 and it is refused below.
        const std::size_t want = std::min(sizeof chunk, kMaxFileBytes + 1 - text.size());
        const ssize_t n = ::read(fd, chunk, want);
        // A signal came before any data was read, so trying again loses nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_error("cannot read the file", errno));
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    if (text.size() > kMaxFileBytes) return fail("file larger than 1 MiB");
    return library_paths(text);
}

}  // namespace tavrik::platform::vdf
