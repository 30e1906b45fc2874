#pragma once

// A settings tree in a temporary folder, laid out as the game lays it out below
// LOCALAPPDATA: <root>/<server folder>/<settings folder>/core_char_<id>.dat.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gamesettings/marshal.h"
#include "settings_corpus.h"
#include "support/temp_dir.h"
#include "tools/profiles/file_system.h"
#include "tools/profiles/profile.h"

namespace tavrik::test {

inline tools::profiles::FileSystem& real() { return tools::profiles::real_file_system(); }

namespace fs = std::filesystem;

// A small settings file in the game's own form; each seed gives other values.
inline std::string settings_bytes(std::uint32_t seed, std::size_t size = 3000) {
    return gamesettings::corpus::encode_with_sharing(gamesettings::corpus::realistic_settings(size, seed), true);
}

class SettingsTree {
public:
    SettingsTree() : root_(dir_.path() / "CCP" / "EVE") { fs::create_directories(root_); }

    const fs::path& root() const { return root_; }
    const fs::path& base() const { return dir_.path(); }

    // Writes a file below the root and returns its path.
    fs::path put(const std::string& relative, const std::string& bytes) const {
        const fs::path path = root_ / relative;
        write_text(path, bytes);
        return path;
    }
    std::string get(const std::string& relative) const { return read_text(root_ / relative); }

    // Every ".tavrik-*.pending" left anywhere below the root.
    std::vector<fs::path> pending_files() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".tavrik-") && name.ends_with(".pending")) out.push_back(entry.path());
        }
        return out;
    }

    // The backups of one profile (not manifests), sorted by name.
    std::vector<fs::path> backups_of(const std::string& relative) const {
        const fs::path profile = root_ / relative;
        const fs::path folder = profile.parent_path() / std::string(tools::profiles::kBackupFolderName);
        std::vector<fs::path> out;
        if (!fs::exists(folder)) return out;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(profile.filename().string() + ".") && name.ends_with(".bak"))
                out.push_back(entry.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    TempDir dir_;
    fs::path root_;
};

}  // namespace tavrik::test
