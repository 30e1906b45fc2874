#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace tavrik::test {

// Everything below a folder, by relative path: kind, permission bits and content (a link's
// target), so that two snapshots are equal exactly when the trees are byte-identical.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        const std::string mode = std::to_string(info.st_mode & 07777);
        const std::string name = it->path().lexically_relative(root).generic_string();
        if (S_ISDIR(info.st_mode)) {
            tree[name] = "d " + mode;
        } else if (S_ISLNK(info.st_mode)) {
            tree[name] = "l " + std::filesystem::read_symlink(it->path()).string();
        } else {
            tree[name] = "f " + mode + " " + read_text(it->path());
        }
    }
    return tree;
}

}  // namespace tavrik::test
