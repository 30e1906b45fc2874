#pragma once

#include <atomic>

class QThreadPool;

// Where the translation features run their blocking work: a thread pool of their own,
// so that a model preparation and four translations never starve the global pool the
// toolbox's other jobs share, and the flag that ends that work when the program quits.
namespace tavrik::ui {

// The pool of the preparation, the translations and the model-list fetches. It is
// never destroyed, so quitting never waits for its threads.
QThreadPool* translation_pool();

// Set by the quit hook: transfers are aborted and child processes killed; what a
// preparation leaves behind is repaired by the next one.
const std::atomic<bool>* translation_quit_flag();

// Registers that hook among the application's quit hooks.
void register_translation_quit_hook();

}  // namespace tavrik::ui
