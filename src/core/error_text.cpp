#include "core/error_text.h"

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
    return {};
}

std::string_view cause_text(const Error& error) { return cause_text(error.cause()); }

std::string user_text(std::string_view message, const Error& error) {
    constexpr std::string_view kPlace = " · ";
    const std::string_view phrase = cause_text(error);
    std::string text(message);
    if (message.ends_with(kPlace)) {
        if (phrase.empty()) {
            text.resize(text.size() - kPlace.size());
        } else {
            text += phrase;
        }
        return text;
    }
    if (!phrase.empty() && !message.ends_with(phrase)) {
        text += "：";
        text += phrase;
    }
    return text;
}

Error user_error(std::string_view message, const Error& cause) {
    return Error(user_text(message, cause)).caused_by(cause);
}

}  // namespace tavrik
