// libFuzzer target: the signed-manifest verification, on the input as a whole `latest.json`
// and on the input as a payload signed with the target's own key (so that the payload's
// checks are reached). A manifest that verifies keeps every rule of the channel.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base64.h"
#include "core/semver.h"
#include "updates/constants.h"
#include "updates/manifest.h"
#include "updates_support.h"

namespace {

struct Key {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string hex;
    Key() {
        if (sodium_init() < 0) std::abort();
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(pk, sk, seed);
        hex = tavrik::updates::to_hex(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
    }
};

void check(const tavrik::Result<tavrik::updates::Manifest>& result) {
    using namespace tavrik::updates;
    using fuzz::require;
    if (!result) return;
    const Manifest& m = *result;
    require(m.schema == 1, "schema 1");
    require(m.product == UPDATE_PRODUCT, "product");
    require(m.targets.size() == 1 && platform_asset(m) != nullptr, "one asset of the platform");
    const Asset& asset = *platform_asset(m);
    require(asset.size >= 1 && asset.size <= kBundleZipLimit, "size within bounds");
    require(decode_hex(asset.sha256).value_or("").size() == 32, "digest of 32 bytes");
    auto version = tavrik::SemVer::parse(m.version);
    require(version && version->pre.empty() && version->build.empty(), "a release version");
    for (const auto& release : m.releases) require(!(release.version > *version), "no newer release");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Key key;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(tavrik::updates::verify_signed_manifest(input, key.hex));

    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, data, size, key.sk);
    const std::string text =
        "{\"payload\":\"" + tavrik::base64::encode(input) + "\",\"signature\":\"" +
        tavrik::base64::encode(std::string_view(reinterpret_cast<char*>(signature), sizeof signature)) + "\"}";
    check(tavrik::updates::verify_signed_manifest(text, key.hex));
    return 0;
}
