#pragma once

#include <filesystem>
#include <vector>

#include "core/error.h"

// The folders of decided installations whose removal began, once they were shown whole or to
// hold no version, and failed (a read-only parent, a disk error): tools-updates/leftovers.json,
// a list of their paths, which the next helper or finishing start removes. Each path is kept
// as its text, or, where that is no UTF-8, as its bytes (put_path()).
namespace tavrik::updates {

std::filesystem::path leftovers_path(const std::filesystem::path& updates_dir);

// The folders listed; none when the list is missing or cannot be read (only the folders an
// installation leaves beside an install folder are taken from it).
std::vector<std::filesystem::path> read_leftovers(const std::filesystem::path& updates_dir);
// Replaces the list; an empty one removes it.
Result<> write_leftovers(const std::filesystem::path& updates_dir, const std::vector<std::filesystem::path>& paths);
// Keeps a folder that could not be removed for the next run (logged when that fails too).
void note_leftover(const std::filesystem::path& updates_dir, const std::filesystem::path& folder);

}  // namespace tavrik::updates
