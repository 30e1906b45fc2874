/*
 * Makes signed update releases for tests, with libsodium for Ed25519 keys and signatures and
 * libzip for the archive. For digests that match, the order is fixed: fill the folder, list its
 * files with write_bundle_json(), pack it with zip_bundle(), then pass the finished zip's
 * digest_file() values to manifest_payload(). The dumped payload goes through signed_manifest(),
 * which signs and wraps it.
 */
#include "release.h"

#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <vector>

#include "core/base64.h"
#include "core/files.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/manifest.h"

namespace tavrik::test::release {

namespace fs = std::filesystem;

namespace {

// The function-local static makes sodium_init() run once per process, at the first call, even with
// several threads.
void init() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

// The pointer carries no length and is valid only as long as the viewed text.
const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::string KeyPair::public_hex() const { return updates::to_hex(public_key); }

KeyPair make_key_pair() {
    init();
    // Both strings get their full size first, since crypto_sign_keypair() writes through raw
    // pointers and cannot grow them.
    KeyPair key{std::string(crypto_sign_PUBLICKEYBYTES, '\0'), std::string(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(key.public_key.data()),
                        reinterpret_cast<unsigned char*>(key.secret_key.data()));
    return key;
}

Result<KeyPair> read_key_pair(const fs::path& secret_file) {
    auto text = files::read_file(secret_file, 1024);
    if (!text) return fail(text.error());
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    // The trailing line ends are stripped before this because write_key_pair() adds one that is
    // not part of the key.
    auto secret = updates::decode_hex(*text);
    if (!secret) return fail(secret.error());
    if (secret->size() != crypto_sign_SECRETKEYBYTES) return fail("secret key of the wrong length");
    // The secret key is 32 bytes of seed followed by the 32-byte public key, so its second half
    // restores the public key without a separate file. The length check before this keeps
    // substr(32) in range.
    return KeyPair{secret->substr(32), *secret};
}

Result<> write_key_pair(const KeyPair& key, const fs::path& secret_file) {
    if (auto made = files::create_dirs(secret_file.parent_path()); !made) return made;
    return files::replace_file(secret_file, updates::to_hex(key.secret_key) + "\n");
}

std::string sign(std::string_view payload, const KeyPair& key) {
    init();
    std::string signature(crypto_sign_BYTES, '\0');
    // The nullptr declines the returned length, as a detached signature has a fixed size. The
    // secret key's length is not passed either, so it must hold all 64 bytes.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytes(payload), payload.size(),
                         bytes(key.secret_key));
    return signature;
}

// Nothing is checked here, so a manifest with a wrong signature or broken Base64 can be built as
// well.
std::string signed_manifest_text(std::string_view payload_base64, std::string_view signature_base64) {
    json::Value root = json::Value::object();
    root["payload"] = payload_base64;
    root["signature"] = signature_base64;
    return root.dump(2);
}

// The signature covers the raw payload bytes, not their Base64 form, so a reader has to decode the
// payload before verifying it.
std::string signed_manifest(std::string_view payload, const KeyPair& key) {
    return signed_manifest_text(base64::encode(payload), base64::encode(sign(payload, key)));
}

json::Value manifest_payload(std::string_view version, std::string_view sha256, std::uint64_t size,
                             json::Value releases) {
    json::Value asset = json::Value::object();
    asset["sha256"] = sha256;
    asset["size"] = size;
    json::Value payload = json::Value::object();
    payload["schema"] = 1;
    payload["version"] = version;
    payload["product"] = updates::UPDATE_PRODUCT;
    payload["targets"] = json::Value::object();
    payload["targets"][std::string(updates::UPDATE_TARGET)] = std::move(asset);
    payload["releases"] = std::move(releases);
    return payload;
}

json::Value release_entry(std::string_view version, bool force_update, std::string_view date) {
    json::Value entry = json::Value::object();
    entry["version"] = version;
    entry["date"] = date;
    entry["changes"] = json::Value::array({"修复问题"});
    entry["force_update"] = force_update;
    return entry;
}

Result<Digest> digest_file(const fs::path& path) {
    auto digest = updates::hash_file_limited(path, updates::kBundleFileLimit);
    if (!digest) return fail(digest.error());
    return Digest{digest->sha256, digest->size};
}

Result<> write_bundle_json(const fs::path& folder, std::string_view version, std::string_view entry) {
    updates::Bundle bundle;
    bundle.schema = 1;
    bundle.version = version;
    bundle.target = updates::UPDATE_TARGET;
    bundle.entry = entry;
    std::vector<fs::path> paths;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // Only the bundle.json at the top is left out, as it cannot hold its own digest; one in a
        // subfolder is listed. is_regular_file() follows links, so links need the separate test.
        if (item.is_regular_file() && !item.is_symlink() && item.path() != folder / "bundle.json") {
            paths.push_back(item.path().lexically_relative(folder));
        }
    }
    // Directory iteration has no fixed order; sorting gives the same list for the same tree.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        auto digest = digest_file(folder / path);
        if (!digest) return fail(digest.error());
        bundle.files.push_back({path.generic_string(), digest->sha256, digest->size});
    }
    return files::replace_file(folder / "bundle.json", updates::bundle_manifest_json(bundle));
}

Result<> zip_bundle(const fs::path& folder, const fs::path& zip_path) {
    int code = 0;
    // ZIP_TRUNCATE drops the entries of an archive already at this path, so a rebuild does not mix
    // them in.
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) return fail("cannot create " + zip_path.string());
    auto mode_of = [](const fs::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return static_cast<zip_uint32_t>(info.st_mode);
    };
    auto add_folder = [&](const std::string& name, const fs::path& path) -> Result<> {
        const zip_int64_t index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0) return fail(zip_strerror(archive));
        // The Unix mode belongs in the upper 16 bits of the attributes: a folder with mode 040755
        // (0x41ED) gives 0x41ED0000.
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, mode_of(path) << 16);
        return {};
    };
    const std::string root(updates::kBundleRoot);
    auto result = add_folder(root, folder);
    std::vector<fs::path> items;
    for (const auto& item : fs::recursive_directory_iterator(folder)) items.push_back(item.path());
    // Sorting puts a folder before what it holds, for example "lib" before "lib/data.bin", so its
    // entry comes first in the zip.
    std::sort(items.begin(), items.end());
    for (const auto& path : items) {
        // This also catches a failure of the root entry, which was added before the loop.
        if (!result) break;
        const std::string name = root + "/" + path.lexically_relative(folder).generic_string();
        if (fs::is_directory(fs::symlink_status(path))) {
            result = add_folder(name, path);
            continue;
        }
        // Start 0 and length -1 take the whole file.
        zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
        if (source == nullptr) {
            result = fail(zip_strerror(archive));
            break;
        }
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when zip_file_add() succeeds, so after a
            // failure it must be freed here.
            zip_source_free(source);
            result = fail(zip_strerror(archive));
            break;
        }
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, mode_of(path) << 16);
    }
    if (!result) {
        zip_discard(archive);
        return result;
    }
    // libzip reads the added files and writes the archive only now, so they must stay in place and
    // unchanged until this call.
    if (zip_close(archive) != 0) {
        // The error is built before zip_discard(), because the message belongs to the archive,
        // which a failed zip_close() leaves open.
        Error error(zip_strerror(archive));
        zip_discard(archive);
        return fail(error);
    }
    return {};
}

}  // namespace tavrik::test::release
