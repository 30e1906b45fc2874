/*
 * Decides whether a path may be used below the settings root, by comparing paths component by
 * component and by checking each entry on disk. The root is made canonical once; later checks take
 * that form as their prefix, so it must be the one passed in. Text checks come first, then a walk
 * from the root down, then a comparison of the fully resolved path. The byte checks for UTF-8 and
 * NUL stand apart and touch no files.
 */
#include "tools/profiles/settings_root.h"

#include <vector>

namespace tavrik::tools::profiles {

namespace {

// The components of a path without a trailing empty one.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts(path.begin(), path.end());
    // Iterating "/a/b/" yields "/", "a", "b" and an empty part; dropping the last makes it equal
    // to "/a/b".
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

}  // namespace

// The lead byte fixes the length and the range of the second byte; later bytes need only be 80 to
// BF. Empty input is valid.
bool is_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // Narrowed below for four lead bytes: E0 and F0 to refuse overlong forms, ED to refuse
        // surrogates (ED A0 80 would be U+D800), F4 to stop at U+10FFFF (F4 8F BF BF).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end is refused before its missing bytes are read: E2 82 alone
        // needs three bytes and has two.
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

bool is_plain_name(const fs::path& component) {
    const std::string& text = component.native();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// Whole components are compared, so "/a/bc" does not start with "/a/b". But "/a/../x" does start
// with "/a", so callers must refuse ".." themselves.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    const auto p = components(path);
    const auto q = components(prefix);
    if (q.size() > p.size()) return false;
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (p[i].native() != q[i].native()) return false;
    }
    return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return components(a).size() == components(b).size() && path_starts_with(a, b);
}

// System calls end a path at the first NUL, so such text would name a different file from the one
// checked.
Result<std::string> to_wide_path(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail("NUL in file path");
    return std::string(text);
}

Result<fs::path> open_settings_root(FileSystem& fs, const fs::path& path) {
    auto info = fs.stat(path);
    if (!info) return fail(Error("Cannot inspect settings root").caused_by(info.error()));
    if (!info->is_dir() || info->is_symlink()) return fail("Settings root must be a real directory");
    auto canonical = fs.real_path(path);
    if (!canonical) return fail(Error("Cannot canonicalize settings root").caused_by(canonical.error()));
    return *canonical;
}

// For root "/s" and path "/s/a/b.dat" this inspects "/s", "/s/a" and "/s/a/b.dat" in turn. The
// result describes the moment of the call only, so callers repeat it before relying on the path
// again.
Result<FileStat> inspect_under_root(FileSystem& fs, const fs::path& root, const fs::path& path) {
    const auto root_parts = components(root);
    const auto parts = components(path);
    if (!path_starts_with(path, root)) return fail("Path escapes settings root");

    auto current = fs.stat(root);
    if (!current) return fail(current.error());
    if (!current->is_dir() || current->is_symlink()) return fail("Settings root changed");

    fs::path walked = root;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
        const fs::path& part = parts[i];
        if (!is_plain_name(part) || part.has_root_name() || part.has_root_directory()) {
            return fail("Invalid path component");
        }
        // Tests the entry reached in the previous turn, which must be a folder before a name is
        // looked up in it.
        if (!current->is_dir() || current->is_symlink()) return fail("Non-directory path component");
        walked /= part;
        current = fs.stat(walked);
        if (!current) return fail(Error("Cannot inspect " + walked.string()).caused_by(current.error()));
        if (current->is_symlink()) return fail("Symlinks/reparse points are not allowed");
    }

    // The path is resolved once more as a whole, so that one leading outside the root is refused
    // even if each step passed.
    auto canonical = fs.real_path(path);
    if (!canonical) return fail(canonical.error());
    if (!path_starts_with(*canonical, root)) return fail("Path escapes settings root");
    return *current;
}

}  // namespace tavrik::tools::profiles
