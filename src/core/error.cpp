#include "core/error.h"

#include <cstring>

namespace tavrik {

namespace {
const std::string kEmpty;
}

const std::string& Error::message() const {
    return chain_.empty() ? kEmpty : chain_.front();
}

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
    return wrapped;
}

Error Error::context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

Error Error::caused_by(const Error& cause) && {
    chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
    return std::move(*this);
}

Error Error::caused_by(std::string cause) && {
    chain_.push_back(std::move(cause));
    return std::move(*this);
}

Error errno_error(int code) {
    return Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

Error errno_error(std::string message, int code) {
    return Error(std::move(message)).caused_by(errno_error(code));
}

}  // namespace tavrik
