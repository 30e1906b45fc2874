#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "updates/release_notes.h"

// The signed update manifest `latest.json` and its verification.
namespace tavrik::updates {

// One downloadable bundle.
struct Asset {
    std::string sha256;  // lower-case hexadecimal, as written
    std::uint64_t size = 0;
};

// The verified payload of a manifest.
struct Manifest {
    std::uint32_t schema = 0;
    std::string version;  // as written
    std::string product;
    std::map<std::string, Asset> targets;
    std::vector<ReleaseNotes> releases;
};

// Verifies the raw bytes of a `latest.json` against the Ed25519 public key given as 64
// hexadecimal characters: the signature first (strict Ed25519), then the payload's content.
// Returns the manifest as read, or the first failure.
Result<Manifest> verify_signed_manifest(std::string_view text, std::string_view public_key_hex);

// The bytes a hexadecimal text stands for, or "无效的十六进制值".
Result<std::string> decode_hex(std::string_view text);
// Lower-case hexadecimal.
std::string to_hex(std::string_view bytes);

// The asset for UPDATE_TARGET, or nullptr.
const Asset* platform_asset(const Manifest& manifest);

}  // namespace tavrik::updates
