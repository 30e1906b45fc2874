#pragma once

#include <QString>
#include <string_view>

#include "core/error.h"

// What users read for an error. The program's own messages are Chinese; the causes below
// them often are a library's or the system's English text, which only the log gets.
namespace tavrik::ui {

// Shown when an error holds no Chinese message at all.
inline constexpr const char* kOperationFailed = "操作失败";

// The first run of Chinese messages in the error's chain (outermost first), joined by
// "：", followed by the short phrase of the error's common cause (core/error_text.h); a
// chain without a Chinese message reads kOperationFailed and the phrase. Nothing of the
// English details appears: log error.full_text() beside it.
QString user_error_text(const Error& error);

// The same for an error kept as its full text ("message: cause: …"), such as the record
// of a failed installation: its first run of Chinese parts; kOperationFailed when none.
QString user_error_text(std::string_view full_text);

}  // namespace tavrik::ui
