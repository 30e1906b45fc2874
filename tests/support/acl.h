#pragma once

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrik::test {

// Sets a file's access ACL from its long text form ("user::rw-,user:4242:rw-,..."); false
// with errno on failure.
inline bool set_acl(const std::filesystem::path& path, const std::string& text) {
    acl_t acl = ::acl_from_text(text.c_str());
    if (acl == nullptr) return false;
    const int rc = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
    const int saved = errno;
    ::acl_free(acl);
    errno = saved;
    return rc == 0;
}

// A file's access ACL in the long text form with numeric ids, entries joined by ","; empty
// when it cannot be read.
inline std::string acl_text(const std::filesystem::path& path) {
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) return {};
    char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    std::string out = text != nullptr ? text : "";
    ::acl_free(text);
    ::acl_free(acl);
    return out;
}

inline bool set_attribute(const std::filesystem::path& path, const std::string& name, const std::string& value) {
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The value of an extended attribute; nothing when the file has none of that name.
inline std::optional<std::string> attribute(const std::filesystem::path& path, const std::string& name) {
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

// Why a file in `dir` cannot carry a named ACL entry and a user.* attribute, or nothing when
// it can (tmpfs keeps user attributes only from Linux 6.6 on, some mounts have neither).
inline std::optional<std::string> no_acl_or_attributes(const std::filesystem::path& dir) {
    const auto probe = dir / ".acl-probe";
    std::optional<std::string> reason;
    if (::close(::creat(probe.c_str(), 0600)) != 0) return std::string("cannot make a file in ") + dir.string();
    if (!set_acl(probe, "user::rw-,user:4242:r--,group::---,mask::r--,other::---")) {
        reason = std::string("the file system here keeps no ACL: ") + std::strerror(errno);
    } else if (!set_attribute(probe, "user.tavrik-probe", "x")) {
        reason = std::string("the file system here keeps no user attributes: ") + std::strerror(errno);
    }
    std::filesystem::remove(probe);
    return reason;
}

}  // namespace tavrik::test
