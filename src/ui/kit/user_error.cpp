#include "ui/kit/user_error.h"

#include <string>
#include <vector>

#include "core/error_text.h"

namespace tavrik::ui {

namespace {

// Whether the text holds a Han character or Chinese punctuation.
bool is_chinese(const std::string& text) {
    const QString q = QString::fromStdString(text);
    for (const QChar c : q) {
        const char16_t u = c.unicode();
        if ((u >= 0x4e00 && u <= 0x9fff) || (u >= 0x3400 && u <= 0x4dbf) || (u >= 0x3000 && u <= 0x303f) ||
            (u >= 0xff00 && u <= 0xffef))
            return true;
    }
    return false;
}

std::string chinese_run(const std::vector<std::string>& parts) {
    std::string text;
    bool started = false;
    for (const std::string& part : parts) {
        if (!is_chinese(part)) {
            if (started) break;
            continue;
        }
        if (started) text += "：";
        text += part;
        started = true;
    }
    return text;
}

}  // namespace

QString user_error_text(const Error& error) {
    std::vector<std::string> chain{error.message()};
    for (auto& cause : error.causes()) chain.push_back(std::move(cause));
    std::string text = chinese_run(chain);
    if (text.empty()) text = kOperationFailed;
    return QString::fromStdString(user_text(text, error));
}

QString user_error_text(std::string_view full_text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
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
