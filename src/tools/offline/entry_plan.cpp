/*
 * Decides from an entry's name alone whether it is unpacked and where, without touching the file
 * system. The name is split and its dot parts resolved before the top folder is compared, so the
 * rules see the place a name really leads to.
 */
#include <string>
#include <vector>

#include "tools/offline/archive.h"
#include "tools/offline/model_files.h"

namespace tavrik::tools::offline {

namespace fs = std::filesystem;

EntryPlan plan_model_entry(std::string_view raw_name) {
    using Kind = EntryPlan::Kind;
    if (raw_name.find('\0') != std::string_view::npos) return {Kind::Invalid, {}};
    if (raw_name.starts_with('/') || raw_name.starts_with('\\')) return {Kind::Invalid, {}};
    // A drive or device prefix ("C:", "\\server") makes a name absolute on Windows.
    if (raw_name.size() >= 2 && raw_name[1] == ':') return {Kind::Invalid, {}};

    std::vector<std::string> parts;
    std::size_t start = 0;
    // With <= the empty part after a final separator is visited too, and ignored like those
    // between doubled separators.
    while (start <= raw_name.size()) {
        std::size_t end = raw_name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = raw_name.size();
        const std::string_view part = raw_name.substr(start, end - start);
        if (part == "..") {
            // Each ".." takes back one earlier part: "a/../b" becomes "b", while "a/../../b" finds
            // nothing left to take back and is Invalid.
            if (parts.empty()) return {Kind::Invalid, {}};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }

    if (parts.empty() || parts.front() != kModelFolderName) return {Kind::Skip, {}};
    if (raw_name.ends_with('/') || raw_name.ends_with('\\')) return {Kind::Skip, {}};
    // The top folder is dropped, so its "model/x.bin" lands at "model/x.bin" directly below
    // staging.
    parts.erase(parts.begin());
    if (parts.empty()) return {Kind::Skip, {}};
    const bool model_file = parts.front() == "model";
    const bool top_file = parts.size() == 1 && (parts.front() == "sentencepiece.model" ||
                                                parts.front() == "README.md" || parts.front() == "metadata.json");
    if (!model_file && !top_file) return {Kind::Skip, {}};
    fs::path target;
    for (const auto& part : parts) target /= part;
    return {Kind::Extract, target};
}

}  // namespace tavrik::tools::offline
