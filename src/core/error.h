#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrik {

// The common failure behind an error, when the layer that saw it knows: it picks the
// short Chinese phrase shown to users (core/error_text.h). Unknown for everything else.
enum class ErrorCause {
    Unknown,
    NameLookup,         // the host name could not be resolved
    ConnectionFailed,   // no connection to the server (unreachable, failed before an answer)
    ConnectionRefused,  // the server refused the connection
    ConnectionReset,    // the connection was reset or closed while in use
    Timeout,            // no answer within the time allowed
    Certificate,        // TLS handshake or certificate check failed
    DiskFull,           // no space left (or over quota)
    Permission,         // access denied
    ReadOnly,           // read-only file system
    MissingFile,        // no such file or folder
    Io,                 // the device reported an input/output error
    HotkeyTaken,        // another program holds the key combination
    UnknownKey,         // the key has no key code on this keyboard
    NotRegularFile,     // a pipe, device, socket, folder or link where a file of our own belongs
};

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

    // The common failure behind this error: set where it was seen, kept by context()
    // and taken over from a cause by caused_by() when this error has none of its own.
    ErrorCause cause() const { return cause_; }
    Error with_cause(ErrorCause cause) &&;

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> chain_;
    ErrorCause cause_ = ErrorCause::Unknown;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The common failure an errno value stands for (Unknown for the rest).
ErrorCause errno_cause(int code);

// An error from an errno value, with the system's text and its cause.
Error errno_error(int code);
Error errno_error(std::string message, int code);
// The same from a library's error code (std::filesystem's); one of another category keeps its
// text only.
Error errno_error(const std::error_code& ec);

}  // namespace tavrik
