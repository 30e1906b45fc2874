/*
 * Decides whether a downloaded manifest may be used and turns it into a Manifest.
 * verify_signed_manifest() unwraps the outer JSON, decodes payload, signature and key, and checks
 * the signature over the decoded payload bytes. Only after that is the payload parsed and its
 * version, product, target, size, digest and release notes checked. The first failure ends the
 * run, and the order matters: the length checks protect helpers that read fixed sizes from bare
 * pointers.
 */
#include "updates/manifest.h"

#include <sodium.h>

#include <set>

#include "core/base64.h"
#include "core/json.h"
#include "core/semver.h"
#include "updates/constants.h"
#include "updates/json_fields.h"

namespace tavrik::updates {

namespace {

// The order of the Ed25519 group, little-endian.
constexpr unsigned char kGroupOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The function-local static runs sodium_init() once, even with concurrent callers. It returns 1
// when the library was already initialised, hence the test for >= 0.
void init_sodium() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

// Borrows the text's memory and carries no length: the text must outlive the pointer, and the size
// has to be checked or passed separately.
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Whether 32 bytes decode to a point of the curve.
bool decodes_to_point(const unsigned char* point) {
    // The sum is thrown away; the addition serves for its status, which is nonzero when an operand
    // is no valid point.
    unsigned char sum[crypto_core_ed25519_BYTES];
    return crypto_core_ed25519_add(sum, point, point) == 0;
}

// Whether a decodable point has small order: eight times it is the neutral element.
bool has_small_order(const unsigned char* point) {
    unsigned char a[crypto_core_ed25519_BYTES];
    unsigned char b[crypto_core_ed25519_BYTES];
    // Three doublings give 2P, 4P and 8P. A point that does not decode yields false here, so
    // callers test decodability separately.
    if (crypto_core_ed25519_add(a, point, point) != 0) return false;
    crypto_core_ed25519_add(b, a, a);
    crypto_core_ed25519_add(a, b, b);
    // The neutral element is x = 0, y = 1, encoded as little-endian y: a first byte of 1, then
    // zeros.
    unsigned char neutral[crypto_core_ed25519_BYTES] = {1};
    return sodium_memcmp(a, neutral, sizeof a) == 0;
}

// Strict Ed25519 (RFC 8032 with canonical S, no small-order R or key, R compared byte for
// byte): libsodium's verification. On failure the reason is worked out for the message.
Result<> verify_ed25519(std::string_view signature, std::string_view message, const unsigned char* key) {
    const unsigned char* sig = bytes_of(signature);
    // This call alone decides. The checks after it just choose the message, and each path through
    // them still fails.
    if (crypto_sign_verify_detached(sig, bytes_of(message), message.size(), key) == 0) return {};
    // The signature is R in bytes 0 to 31 and S in bytes 32 to 63, so the caller must have ensured
    // 64 bytes. sodium_compare() reads both sides as little-endian numbers, and S equal to the
    // order is refused as well.
    if (sodium_compare(sig + 32, kGroupOrder, 32) >= 0) return fail("the signature's S is not below the group order");
    if (has_small_order(key)) return fail("the public key is a point of small order");
    // Comes before the small-order test of R, which would answer false for bytes that are no
    // point.
    if (!decodes_to_point(sig)) return fail("the signature's R is not a valid curve point");
    if (has_small_order(sig)) return fail("the signature's R is a point of small order");
    return fail("the signature does not match the payload");
}

// Both fields are still base64 text at this stage.
struct SignedManifest {
    std::string payload;
    std::string signature;
};

Result<SignedManifest> read_signed_manifest(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return fail(value.error());
    auto reader = json::ObjectReader::of(*value, "SignedManifest");
    if (!reader) return fail(reader.error());
    auto payload = reader->string("payload");
    if (!payload) return fail(payload.error());
    auto signature = reader->string("signature");
    if (!signature) return fail(signature.error());
    return SignedManifest{std::move(*payload), std::move(*signature)};
}

// Checks form alone; the limits on size and the digest's length are applied in
// verify_signed_manifest(), after the target is chosen.
Result<Asset> read_asset(const json::Value& value) {
    auto reader = json::ObjectReader::of(value, "Asset");
    if (!reader) return fail(reader.error());
    auto sha256 = reader->string("sha256");
    if (!sha256) return fail(sha256.error());
    auto size = read_unsigned(*reader, "size", UINT64_MAX, "u64");
    if (!size) return fail(size.error());
    return Asset{std::move(*sha256), *size};
}

Result<Manifest> read_manifest(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return fail(value.error());
    auto reader = json::ObjectReader::of(*value, "Manifest");
    if (!reader) return fail(reader.error());
    Manifest manifest;
    auto schema = read_unsigned(*reader, "schema", UINT32_MAX, "u32");
    if (!schema) return fail(schema.error());
    // The cast loses nothing because read_unsigned() capped the value. Without the cap 4294967297
    // would wrap to 1 and pass as the supported schema.
    manifest.schema = static_cast<std::uint32_t>(*schema);
    auto version = reader->string("version");
    if (!version) return fail(version.error());
    manifest.version = std::move(*version);
    auto product = reader->string("product");
    if (!product) return fail(product.error());
    manifest.product = std::move(*product);
    auto targets = reader->required("targets");
    if (!targets) return fail(targets.error());
    if (!(*targets)->is_object()) return fail(json::type_error(**targets, "a map"));
    for (const auto& [key, asset_value] : (*targets)->items()) {
        auto asset = read_asset(asset_value);
        if (!asset) return fail(asset.error());
        manifest.targets.emplace(key, std::move(*asset));
    }
    // Optional, unlike the fields above: without it the list stays empty. One bad entry fails the
    // whole manifest.
    if (const json::Value* releases = reader->find("releases")) {
        if (!releases->is_array()) return fail(json::type_error(*releases, "a sequence"));
        for (const auto& entry : *releases) {
            auto notes = read_release_notes(entry);
            if (!notes) return fail(notes.error());
            manifest.releases.push_back(std::move(*notes));
        }
    }
    return manifest;
}

// Both 1.2.0-beta.1 and 1.2.0+5 are refused; 1.2.0 passes.
bool is_release(const SemVer& version) { return version.pre.empty() && version.build.empty(); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Takes both letter cases. Empty text gives empty bytes without an error, so callers that need a
// certain length check it themselves.
Result<std::string> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return fail("无效的十六进制值");
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return fail("无效的十六进制值");
        // For "a7", high is 10 and low is 7: 10 << 4 is 160, and with 7 that makes 167, or 0xa7.
        // The test above keeps -1 out of the shift.
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return bytes;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, 0xa7 is -89 and shifting it would give a negative index; as
        // unsigned it is 167, giving digits 10 and 7, "a7".
        const auto b = static_cast<unsigned char>(c);
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

// The pointer leads into the manifest's own map, so it holds no longer than that manifest and
// entry do.
const Asset* platform_asset(const Manifest& manifest) {
    const auto it = manifest.targets.find(std::string(UPDATE_TARGET));
    return it == manifest.targets.end() ? nullptr : &it->second;
}

Result<Manifest> verify_signed_manifest(std::string_view text, std::string_view public_key_hex) {
    init_sodium();
    auto signed_manifest = read_signed_manifest(text);
    if (!signed_manifest) return fail(Error("更新清单格式无效").caused_by(signed_manifest.error()));

    auto payload = base64::decode(signed_manifest->payload);
    if (!payload) return fail(payload.error());
    auto signature = base64::decode(signed_manifest->signature);
    if (!signature) return fail(signature.error());
    // verify_ed25519() gets the signature as a bare pointer and reads 64 bytes from it, so this
    // length must be settled first.
    if (signature->size() != crypto_sign_BYTES) return fail("signature error");

    auto key = decode_hex(public_key_hex);
    if (!key) return fail(key.error());
    if (key->size() != crypto_sign_PUBLICKEYBYTES) return fail("更新公钥长度错误");
    // Tested before verification because has_small_order() cannot tell an undecodable key from a
    // good one.
    if (!decodes_to_point(bytes_of(*key))) {
        return fail(Error("signature error").caused_by("the public key is not a valid curve point"));
    }
    if (auto verified = verify_ed25519(*signature, *payload, bytes_of(*key)); !verified) {
        return fail(Error("更新签名验证失败").caused_by(verified.error()));
    }

    // Parses the very bytes that were verified, so no difference in JSON formatting can come
    // between signature and content.
    auto manifest = read_manifest(*payload);
    if (!manifest) return fail(manifest.error());
    if (manifest->schema != 1) return fail("不支持的更新清单版本");
    auto version = SemVer::parse(manifest->version);
    if (!version) return fail(version.error());
    if (!is_release(*version)) return fail("正式更新渠道不接受预发布版本");
    if (manifest->product != UPDATE_PRODUCT) return fail("更新包属于其他产品");
    // Together with the lookup below this means exactly one target, and it is UPDATE_TARGET.
    if (manifest->targets.size() != 1) return fail("更新清单应仅包含 Linux x64");
    const Asset* asset = platform_asset(*manifest);
    if (asset == nullptr) return fail("更新清单缺少 Linux x64 更新包");
    // Zero is refused, while a size equal to the limit is still accepted.
    if (asset->size < 1 || asset->size > kBundleZipLimit) return fail("更新包大小无效");
    // Decoded just to prove that it is hex for 32 bytes; the manifest keeps the text as written.
    auto digest = decode_hex(asset->sha256);
    if (!digest) return fail(digest.error());
    if (digest->size() != crypto_hash_sha256_BYTES) return fail("更新包校验值无效");

    std::set<SemVer> seen;
    for (const auto& release : manifest->releases) {
        // With manifest version 1.4.0, notes for 1.4.0 and 1.3.0 pass, in either order, while
        // 1.5.0 or a second 1.3.0 fails, as insert() reports a duplicate through second.
        if (release.version > *version || !is_release(release.version) || !seen.insert(release.version).second) {
            return fail("更新记录版本无效");
        }
    }
    return manifest;
}

}  // namespace tavrik::updates
