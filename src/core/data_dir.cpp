/*
 * Splits the work in two: data_dir() collects raw environment pointers, and data_dir_from() turns
 * them into a path by order of preference.
 */
#include "core/data_dir.h"

#include <cstdlib>

namespace tavrik {

std::filesystem::path data_dir_from(const DataDirEnv& env) {
    namespace fs = std::filesystem;
    if (env.tavrik_data_dir != nullptr) return fs::path(env.tavrik_data_dir);
    fs::path base;
    if (env.local_app_data != nullptr) {
        base = env.local_app_data;
    } else if (env.app_data != nullptr) {
        // Reached only when LOCALAPPDATA is unset.
        base = env.app_data;
    } else if (env.xdg_data_home != nullptr && *env.xdg_data_home != '\0' &&
               fs::path(env.xdg_data_home).is_absolute()) {
        base = env.xdg_data_home;
    } else if (env.home != nullptr && *env.home != '\0') {
        // A relative or empty XDG_DATA_HOME falls through to here: with HOME=/home/u the result is
        // /home/u/.local/share/Tavrik.
        base = fs::path(env.home) / ".local" / "share";
    } else {
        base = ".";
    }
    return base / "Tavrik";
}

std::filesystem::path data_dir() {
    DataDirEnv env;
    env.tavrik_data_dir = std::getenv("TAVRIK_DATA_DIR");
    env.local_app_data = std::getenv("LOCALAPPDATA");
    env.app_data = std::getenv("APPDATA");
    env.xdg_data_home = std::getenv("XDG_DATA_HOME");
    env.home = std::getenv("HOME");
    return data_dir_from(env);
}

}  // namespace tavrik
