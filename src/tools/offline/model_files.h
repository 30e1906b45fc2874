#pragma once

#include <filesystem>

// What the offline translator keeps in `offline-translation` of the data directory.
namespace tavrik::tools::offline {

// `offline-translation` in the data directory.
std::filesystem::path offline_dir();

// True when the marker file "enabled" exists.
bool offline_translation_enabled();

// True when the model folder "translate-en_zh-1_9" holds every model file and the
// marker "ready".
bool offline_model_ready();

}  // namespace tavrik::tools::offline
