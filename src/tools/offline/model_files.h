#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

// What the offline translator keeps in `offline-translation` of the data directory,
// and where it finds its interpreter and the `uv` tool.
namespace tavrik::tools::offline {

namespace fs = std::filesystem;

inline constexpr std::string_view kModelFolderName = "translate-en_zh-1_9";

// The places the offline translator starts from; tests give their own.
struct OfflineRoots {
    fs::path data_dir;
    std::optional<fs::path> exe_dir;  // folder of the running program; none when unknown
    std::optional<fs::path> home;     // the user's home folder; none when unknown

    // The data directory, the folder of /proc/self/exe and $HOME (else the password
    // database's home).
    static OfflineRoots current();

    fs::path base() const { return data_dir / "offline-translation"; }
    fs::path model_dir() const { return base() / kModelFolderName; }
};

// `offline-translation` in the data directory.
fs::path offline_dir();

// A path that exists (links followed) and is no folder.
bool is_existing_file(const fs::path& path);

// True when "enabled" exists in the base folder (any error examining it: false).
bool offline_translation_enabled(const OfflineRoots& roots);
bool offline_translation_enabled();

// Switches the marker. On requires offline_model_ready, else "请先下载离线模型", and
// creates (or truncates) the empty file "enabled" ("无法开启离线翻译" with the system's
// error). Off removes it: a missing marker or base folder is success; any other failure
// ("not a directory" included) is "无法关闭离线翻译" with the system's error. The base
// folder is not created here.
Result<> set_offline_translation_enabled(const OfflineRoots& roots, bool enabled);

// True when the interpreter and the six model files exist, tested in this order and
// stopping at the first miss: the interpreter, "ready", "model/model.bin",
// "model/config.json", "model/shared_vocabulary.json", "sentencepiece.model",
// "metadata.json".
bool offline_model_ready(const OfflineRoots& roots);
bool offline_model_ready();

// The packaged interpreter "translator/bin/python3" beside the program when it is an
// existing file, else "runtime/bin/python" in `base` (the one `uv venv` makes).
fs::path offline_python_path(const OfflineRoots& roots, const fs::path& base);

// Whether `path` lies inside `folder`, compared component by component.
bool path_inside(const fs::path& path, const fs::path& folder);

// The `uv` tool: "$HOME/.local/bin/uv" when that is an existing file, else the bare
// name "uv" for the search path.
fs::path uv_program(const OfflineRoots& roots);

// The package pins written to "requirements.txt" before each package installation.
std::string_view requirements_text();

}  // namespace tavrik::tools::offline
