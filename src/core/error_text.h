#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// The one mapping from the common failures of libraries and the system to the short
// Chinese phrases users read after a message. The library's own English text stays in
// the error's chain, for the log.
namespace tavrik {

// The phrase for a cause, e.g. "无法解析主机名"; empty for ErrorCause::Unknown.
std::string_view cause_text(ErrorCause cause);

// The phrase for the cause of an error (see Error::cause()); empty when unknown.
std::string_view cause_text(const Error& error);

// What a user reads: `message` (a Chinese text of the program's own), followed by
// "：" and the cause's phrase when the error has a known cause; `message` alone
// otherwise. A message that ends with the phrase already is not given it twice. A
// message ending in " · " leaves that place to the cause: the phrase follows it, and
// with no phrase the message ends before the " · ". Log error.full_text() beside it:
// it holds the English details.
std::string user_text(std::string_view message, const Error& error);

// An error whose message is user_text(message, cause) and whose causes are the cause's
// chain (and its common cause): users read the message, the log gets the full text.
Error user_error(std::string_view message, const Error& cause);

// The first run of Chinese messages in the error's chain (outermost first), joined by "：",
// followed by the phrase of the error's common cause as user_text() adds it; empty when the
// chain holds no Chinese message. None of the chain's English reaches it.
std::string chinese_text(const Error& error);

// The first run of Chinese texts among `parts` (outermost first), joined by "：".
std::string chinese_run(const std::vector<std::string>& parts);

// Whether the text holds a Han character or Chinese punctuation.
bool has_chinese(std::string_view text);

}  // namespace tavrik
