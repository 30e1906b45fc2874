/*
 * Builds errors as a chain of messages plus one cause code. Outer layers add text at the front
 * through context(), lower-level details go to the back through caused_by(), and full_text() reads
 * the chain in that order. The errno functions start such chains from system error numbers.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace tavrik {

namespace {
// message() returns a reference, so an empty chain needs a string that outlives the call.
const std::string kEmpty;
}

const std::string& Error::message() const { return chain_.empty() ? kEmpty : chain_.front(); }

std::vector<std::string> Error::causes() const {
    if (chain_.size() <= 1) return {};
    return {chain_.begin() + 1, chain_.end()};
}

std::string Error::full_text() const {
    std::string text;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (i > 0) text += ": ";
        text += chain_[i];
    }
    return text;
}

Error Error::context(std::string message) const& {
    Error wrapped(std::move(message));
    wrapped.chain_.insert(wrapped.chain_.end(), chain_.begin(), chain_.end());
    wrapped.cause_ = cause_;
    return wrapped;
}

Error Error::context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

// Appending keeps the order outermost first: "a" caused by "b: c" reads "a: b: c". A cause code
// already set here wins over the one below.
Error Error::caused_by(const Error& cause) && {
    chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
    if (cause_ == ErrorCause::Unknown) cause_ = cause.cause_;
    return std::move(*this);
}

// Plain text carries no cause code, so the present one stays.
Error Error::caused_by(std::string cause) && {
    chain_.push_back(std::move(cause));
    return std::move(*this);
}

Error Error::with_cause(ErrorCause cause) && {
    cause_ = cause;
    return std::move(*this);
}

ErrorCause errno_cause(int code) {
    switch (code) {
        case ENOSPC:
        case EDQUOT:
            return ErrorCause::DiskFull;
        case EACCES:
        case EPERM:
            return ErrorCause::Permission;
        case EROFS:
            return ErrorCause::ReadOnly;
        case ENOENT:
            return ErrorCause::MissingFile;
        case EIO:
            return ErrorCause::Io;
        case ELOOP:  // a link refused where a file belongs, or a loop of links
            return ErrorCause::NotRegularFile;
        case ETIMEDOUT:
            return ErrorCause::Timeout;
        case ECONNREFUSED:
            return ErrorCause::ConnectionRefused;
        case ECONNRESET:
        case ECONNABORTED:
            return ErrorCause::ConnectionReset;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
            return ErrorCause::ConnectionFailed;
        default:
            return ErrorCause::Unknown;
    }
}

Error errno_error(int code) {
    return Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")")
        .with_cause(errno_cause(code));
}

// The new outer error has no cause code, so caused_by() takes over the one found by errno_cause():
// ENOENT under "load failed" gives MissingFile.
Error errno_error(std::string message, int code) { return Error(std::move(message)).caused_by(errno_error(code)); }

Error errno_error(const std::error_code& ec) {
    // Only in these categories is the value treated as an errno number; elsewhere the same number
    // may mean something different, so the cause stays Unknown.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return errno_error(ec.value());
    }
    return Error(ec.message() + " (" + ec.category().name() + " error " + std::to_string(ec.value()) + ")");
}

}  // namespace tavrik
