#pragma once

// Ending the process once the program has shut down in order.
namespace tavrik {

// Flushes the standard streams and ends the process with `code` without running the
// static destructors of the libraries. Qt Multimedia 6.4 closes its PulseAudio
// connection in one of them without holding the lock of the thread that serves the
// connection, and that thread keeps handling what the sound server sends (the answer
// to a stream that closed last, a sink that changed state for another program): the
// two meet now and then and the process aborts on its way out. Called where main would
// return, after the application object and the audio output are gone. A leak check of
// a sanitizer build runs first, as it would at exit.
[[noreturn]] void end_process(int code);

}  // namespace tavrik
