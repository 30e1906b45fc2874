// libFuzzer target: chat-log encoding detection, the strict decoders, the complete-line cut,
// the line parser and the Local-system fix on any bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/logs/chat_log_text.h"
#include "tools/logs/local_fix.h"
#include "tools/logs/text.h"

namespace {

// Aborts by hand instead of using assert, so the properties are still checked in a build with
// NDEBUG.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

// Follows the order cut, decode, parse, fix, so each step runs on what the step before it really
// produced.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrik::tools::logs;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const ChatLogEncoding encoding = detect_chat_log_encoding(input);
    const std::string_view complete = cut_after_last_line(input, encoding);
    require(complete.size() <= input.size() && input.starts_with(complete), "the cut keeps a prefix");
    auto decoded = decode_chat_log(complete);
    // Other decode errors are allowed here, since arbitrary bytes need not be valid text; only a
    // unit split by the cut itself counts as a failure.
    require(decoded || decoded.error().message() != kUtf16Incomplete, "a cut never leaves half a UTF-16 unit");
    // When the cut part does not decode, the whole input gets a try. That call may fail for any
    // reason, an incomplete last unit included, and then the run just ends.
    if (!decoded) decoded = decode_chat_log(input);
    if (!decoded) return 0;
    require(is_valid_utf8(*decoded), "decoded text is UTF-8");

    for (const ChatMessage& m : parse_chat_log(*decoded, "Intel")) {
        require(!m.sender.empty() && !m.text.empty(), "sender and text are never empty");
        require(trim(m.sender) == m.sender && trim(m.text) == m.text, "sender and text are trimmed");
        require(m.text.find('\n') == std::string::npos, "one line only");
        // The id must follow from these five fields alone, so recomputing it from the parsed
        // message gives the same key.
        require(m.id == chat_message_identity(m.time, m.channel, m.listener, m.sender, m.text), "identity key");
        if (auto fix = local_system_from_message(m)) {
            require(!fix->system.empty() && fix->system.size() <= kMaxSystemNameBytes, "system name length");
            require(trim(fix->system) == fix->system && !fix->system.ends_with('*'), "system name trimmed");
            require(is_valid_utf8(fix->system), "system name is UTF-8");
        }
    }
    return 0;
}
