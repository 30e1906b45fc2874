/*
 * Reads a file into memory with its metadata and later tells whether it is still the same. A read
 * is bracketed by checks: the path is inspected, the opened file is compared with it, and the path
 * is inspected again after the last byte. Any difference fails the read, so a snapshot is not
 * built from a file seen to change. The later comparison is a complete new read, contents
 * included.
 */
#include "tools/profiles/snapshot.h"

#include "tools/profiles/profile.h"
#include "tools/profiles/settings_root.h"

namespace tavrik::tools::profiles {

namespace {

// Of the permission bits only the read-only state counts, so a change that leaves some write bit
// set is not seen as a difference.
bool same_metadata(const FileStat& a, const FileStat& b) {
    return a.size == b.size && a.modified == b.modified && a.created == b.created && a.read_only() == b.read_only();
}

}  // namespace

bool ProfileSnapshot::same_state(const ProfileSnapshot& other) const {
    return size == other.size && modified == other.modified && created == other.created &&
           read_only() == other.read_only();
}

Result<ProfileSnapshot> read_profile(FileSystem& fs, const fs::path& root, const fs::path& path) {
    auto before = inspect_under_root(fs, root, path);
    if (!before) return fail(before.error());
    if (!before->is_regular()) return fail("Profile must be a regular file");
    if (before->size > MAX_PROFILE_BYTES) return fail("Profile exceeds size limit");

    auto opened = fs.open_read(path);
    if (!opened) return fail(opened.error());
    OpenFile file(fs, *opened);
    auto open_info = fs.stat_open(file.fd());
    if (!open_info) return fail(open_info.error());
    // The same file as inspected: also the same inode, so a file swapped in between is caught.
    if (!same_metadata(*before, *open_info) || before->device != open_info->device ||
        before->inode != open_info->inode || !open_info->is_regular()) {
        return fail("Profile changed while opening");
    }

    std::string contents;
    // One byte more than expected lets the end be found without growing: a 100-byte file fills 100
    // of 101 bytes, and the next read returns 0.
    contents.resize_and_overwrite(static_cast<std::size_t>(before->size) + 1, [](char*, std::size_t n) { return n; });
    std::size_t filled = 0;
    for (;;) {
        if (filled == contents.size()) {
            // The buffer doubles but stops at one byte over the limit. Filling that byte proves
            // the file too large, and the check after the loop refuses it.
            if (contents.size() > MAX_PROFILE_BYTES) break;
            const std::size_t grow = std::min<std::size_t>(contents.size(), MAX_PROFILE_BYTES + 1 - contents.size());
            contents.resize(contents.size() + grow);
        }
        auto n = fs.read(file.fd(), contents.data() + filled, contents.size() - filled);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        filled += *n;
    }
    contents.resize(filled);
    (void)file.close();
    if (contents.size() > MAX_PROFILE_BYTES) return fail("Profile exceeds size limit");

    auto after = inspect_under_root(fs, root, path);
    if (!after) return fail(after.error());
    // The byte count is compared too, since a file may have grown or shrunk between the reads.
    if (!same_metadata(*before, *after) || after->size != contents.size()) {
        return fail("Profile changed while reading");
    }
    return ProfileSnapshot{after->size, after->modified, after->created, after->permissions(), std::move(contents)};
}

// Comparing the bytes catches a change that kept the size and times. Each call reads the whole
// file, so its cost grows with the file size.
Result<> ensure_unchanged(FileSystem& fs, const fs::path& root, const fs::path& path, const ProfileSnapshot& snapshot) {
    auto now = read_profile(fs, root, path);
    if (!now) return fail(now.error());
    if (!now->same_state(snapshot) || now->contents != snapshot.contents) {
        return fail("Profile changed since preflight: " + path.string());
    }
    return {};
}

}  // namespace tavrik::tools::profiles
