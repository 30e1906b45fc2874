#pragma once

#include <filesystem>

namespace tavrik {

// Where the program keeps its own files. TAVRIK_DATA_DIR unchanged when set (even
// empty or relative); else LOCALAPPDATA, else APPDATA, else the XDG data home
// ($XDG_DATA_HOME, else ~/.local/share), else "."; joined with "Tavrik".
// Never fails and touches no file.
std::filesystem::path data_dir();

// The same rule over explicit values (nullptr = unset), for tests.
struct DataDirEnv {
    const char* tavrik_data_dir = nullptr;
    const char* local_app_data = nullptr;
    const char* app_data = nullptr;
    const char* xdg_data_home = nullptr;
    const char* home = nullptr;
};
std::filesystem::path data_dir_from(const DataDirEnv& env);

}  // namespace tavrik
