#include "tools/offline/model_files.h"

#include <system_error>

#include "core/data_dir.h"

namespace tavrik::tools::offline {

namespace fs = std::filesystem;

fs::path offline_dir() {
    return data_dir() / "offline-translation";
}

bool offline_translation_enabled() {
    std::error_code ec;
    return fs::exists(offline_dir() / "enabled", ec);
}

bool offline_model_ready() {
    const fs::path model = offline_dir() / "translate-en_zh-1_9";
    for (const char* name : {"metadata.json", "model/config.json", "model/model.bin", "model/shared_vocabulary.json",
                             "sentencepiece.model", "ready"}) {
        std::error_code ec;
        if (!fs::is_regular_file(model / name, ec)) return false;
    }
    return true;
}

}  // namespace tavrik::tools::offline
