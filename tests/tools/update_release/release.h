#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

// Test release tooling: key pairs, signed manifests, bundle folders and their zips, made the
// way a release of the program is made.
namespace tavrik::test::release {

struct KeyPair {
    std::string public_key;  // 32 bytes
    std::string secret_key;  // 64 bytes (seed and public key)
    std::string public_hex() const;
};

KeyPair make_key_pair();
// A key pair from a file holding the secret key as 128 hexadecimal characters.
Result<KeyPair> read_key_pair(const std::filesystem::path& secret_file);
Result<> write_key_pair(const KeyPair& key, const std::filesystem::path& secret_file);

// The detached Ed25519 signature of `payload` (64 bytes).
std::string sign(std::string_view payload, const KeyPair& key);
// A `latest.json` text: the payload and its signature, both in Base64.
std::string signed_manifest(std::string_view payload, const KeyPair& key);
// The same with the payload and signature given as they are written.
std::string signed_manifest_text(std::string_view payload_base64, std::string_view signature_base64);

// A manifest payload for a bundle zip of the running platform.
json::Value manifest_payload(std::string_view version, std::string_view sha256, std::uint64_t size,
                             json::Value releases = json::Value::array());
// One release entry.
json::Value release_entry(std::string_view version, bool force_update = false, std::string_view date = "2026-12-12");

// Writes `bundle.json` into `folder`, listing every regular file below it (but itself),
// sorted by path, with their sizes and digests.
Result<> write_bundle_json(const std::filesystem::path& folder, std::string_view version, std::string_view entry);

// Zips `folder` as the single root folder "Tavrik-Tools", with the Unix modes of its files
// and folders, a folder entry for every folder.
Result<> zip_bundle(const std::filesystem::path& folder, const std::filesystem::path& zip_path);

// SHA-256 (lower-case hexadecimal) and size of a file.
struct Digest {
    std::string sha256;
    std::uint64_t size = 0;
};
Result<Digest> digest_file(const std::filesystem::path& path);

}  // namespace tavrik::test::release
