#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrik::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir final {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a file (creating its folder) with the given bytes.
void write_text(const std::filesystem::path& path, const std::string& bytes);
// Reads a whole file; empty when missing.
std::string read_text(const std::filesystem::path& path);
// The names of the entries of a folder, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);

}  // namespace tavrik::test
