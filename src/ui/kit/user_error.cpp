/*
 * Turns an error, held as an object or as its flattened text, into the message shown to users, and
 * falls back to kOperationFailed when it holds no Chinese part.
 */
#include "ui/kit/user_error.h"

#include <string>
#include <vector>

#include "core/error_text.h"

namespace tavrik::ui {

QString user_error_text(const Error& error) {
    std::string text = chinese_text(error);
    if (text.empty()) text = user_text(kOperationFailed, error);
    return QString::fromStdString(text);
}

QString user_error_text(std::string_view full_text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The `<=` lets an empty text, or one ending in ": ", still yield a last empty part.
    while (start <= full_text.size()) {
        const std::size_t at = full_text.find(": ", start);
        const std::size_t end = at == std::string_view::npos ? full_text.size() : at;
        parts.emplace_back(full_text.substr(start, end - start));
        if (at == std::string_view::npos) break;
        start = at + 2;
    }
    std::string text = chinese_run(parts);
    return QString::fromStdString(text.empty() ? std::string(kOperationFailed) : text);
}

}  // namespace tavrik::ui
