#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik {

// An error value: a message and the chain of messages of the errors that caused it,
// outermost first. full_text() joins them with ": ".
class Error final {
public:
    Error() = default;
    explicit Error(std::string message) : chain_{std::move(message)} {}

    // The error's own message (the outermost one).
    const std::string& message() const;
    // The causes below the message, nearest first.
    std::vector<std::string> causes() const;
    // The message followed by each cause, each after ": ".
    std::string full_text() const;

    // Wraps this error as the cause of a new error with the given message.
    Error context(std::string message) const&;
    Error context(std::string message) &&;
    // Appends a lower-level error (and its causes) as the cause of this one.
    Error caused_by(const Error& cause) &&;
    Error caused_by(std::string cause) &&;

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> chain_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// An error from an errno value, with the system's text.
Error errno_error(int code);
Error errno_error(std::string message, int code);

}  // namespace tavrik
