/*
 * Turns an error into text for users. cause_text() maps the cause code to a phrase, and
 * user_text() joins that phrase to a message. chinese_text() takes its message from the error's
 * own chain instead, using has_chinese() to pick the parts and user_text() to finish the result.
 */
#include "core/error_text.h"

#include <vector>

namespace tavrik {

std::string_view cause_text(ErrorCause cause) {
    switch (cause) {
        case ErrorCause::Unknown:
            return {};
        case ErrorCause::NameLookup:
            return "无法解析主机名";
        case ErrorCause::ConnectionFailed:
            return "无法连接到服务器";
        case ErrorCause::ConnectionRefused:
            return "连接被拒绝";
        case ErrorCause::ConnectionReset:
            return "连接被重置";
        case ErrorCause::Timeout:
            return "连接超时";
        case ErrorCause::Certificate:
            return "证书验证失败";
        case ErrorCause::DiskFull:
            return "磁盘空间不足";
        case ErrorCause::Permission:
            return "权限不足";
        case ErrorCause::ReadOnly:
            return "文件系统为只读";
        case ErrorCause::MissingFile:
            return "文件或文件夹不存在";
        case ErrorCause::Io:
            return "磁盘读写错误";
        case ErrorCause::HotkeyTaken:
            return "快捷键已被其他程序占用";
        case ErrorCause::UnknownKey:
            return "当前键盘没有这个按键";
        case ErrorCause::NotRegularFile:
            return "不是普通文件";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return {};
}

std::string_view cause_text(const Error& error) { return cause_text(error.cause()); }

std::string user_text(std::string_view message, const Error& error) {
    constexpr std::string_view kPlace = " · ";
    const std::string_view phrase = cause_text(error);
    std::string text(message);
    if (message.ends_with(kPlace)) {
        if (phrase.empty()) {
            // Sizes count bytes, so the whole separator goes, including its two-byte dot: "保存失败 ·
            // " becomes "保存失败".
            text.resize(text.size() - kPlace.size());
        } else {
            text += phrase;
        }
        return text;
    }
    // Keeps the phrase from doubling when a message made by user_error() passes through here
    // again.
    if (!phrase.empty() && !message.ends_with(phrase)) {
        text += "：";
        text += phrase;
    }
    return text;
}

Error user_error(std::string_view message, const Error& cause) {
    // The fresh error starts as Unknown, so caused_by() also hands it the cause code.
    return Error(user_text(message, cause)).caused_by(cause);
}

bool has_chinese(std::string_view text) {
    // Decodes UTF-8 by hand: the Han blocks, CJK punctuation and the full-width forms.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : 4;
        // Every range tested below encodes to three bytes, so other lengths are skipped
        // unexamined. The bound keeps a sequence cut off at the end from being read past the text.
        // Example: E4 B8 AD gives 0x4000 + 0xE00 + 0x2D = 0x4E2D, a Han character.
        if (length == 3 && i + 2 < text.size()) {
            const char32_t u = ((lead & 0x0fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3fu) << 6) |
                               (static_cast<unsigned char>(text[i + 2]) & 0x3fu);
            if ((u >= 0x4e00 && u <= 0x9fff) || (u >= 0x3400 && u <= 0x4dbf) || (u >= 0x3000 && u <= 0x303f) ||
                (u >= 0xff00 && u <= 0xffef))
                return true;
        }
        i += length;
    }
    return false;
}

std::string chinese_run(const std::vector<std::string>& parts) {
    std::string text;
    bool started = false;
    for (const std::string& part : parts) {
        if (!has_chinese(part)) {
            // Only the first unbroken run counts: "x", "甲", "乙", "y", "丙" gives "甲：乙".
            if (started) break;
            continue;
        }
        if (started) text += "：";
        text += part;
        started = true;
    }
    return text;
}

std::string chinese_text(const Error& error) {
    std::vector<std::string> chain{error.message()};
    for (auto& cause : error.causes()) chain.push_back(std::move(cause));
    const std::string text = chinese_run(chain);
    // Without this return, a known cause would yield a bare "：" and phrase with no message before
    // it.
    if (text.empty()) return text;
    return user_text(text, error);
}

}  // namespace tavrik
