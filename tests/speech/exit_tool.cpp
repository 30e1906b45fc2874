// Renders speech once, then again from an exit handler registered before the first use,
// which runs after the static objects of the program are destroyed: the moment a
// detached alarm thread may still be speaking when main() returns.
//
//   tavrik_speech_exit_tool TEXT
//
// Prints "before: <result>" and "after: <result>", each "ok" or "error: <text>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/x11/espeak_speech.h"

namespace {

std::string text;

void render_and_print(const char* when) {
    auto pcm = tavrik::platform::x11::EspeakSpeech::render(text, false);
    std::printf("%s: %s\n", when, pcm ? "ok" : ("error: " + pcm.error().full_text()).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    text = argv[1];
    std::atexit([] { render_and_print("after"); });
    render_and_print("before");
    return 0;
}
