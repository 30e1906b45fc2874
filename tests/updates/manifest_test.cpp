/*
 * Tests how a signed update manifest is verified: a JSON file whose payload and signature are
 * Base64 text. Most tests edit a valid payload, sign the result with a key pair shared by the
 * suite and compare the error, so the signature holds and the payload itself is judged. The
 * signature tests instead pair payloads, signatures and keys that do not belong together, or build
 * signatures by hand that break a single rule. The expected errors also fix an order: a bad
 * signature is reported before bad content, and an unsupported schema before a bad version. Hex
 * decoding, which digests and the public key rely on, is tested by itself at the end.
 */
#include "updates/manifest.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>

#include "core/base64.h"
#include "core/semver.h"
#include "release.h"
#include "updates/constants.h"

namespace tavrik::updates {

namespace release = test::release;

namespace {

// 64 hex digits stand for 32 bytes, the length of a SHA-256 digest.
const std::string kDigest(64, 'a');

// signed_text() signs whatever payload it gets, so a refusal is about the payload; with() takes
// any signature, for pairs that need not match.
class SignedManifestTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The tests only read key_, so they can run in any
    // order.
    static void SetUpTestSuite() { key_ = release::make_key_pair(); }

    // Builds a new value on each call, so one case's edits cannot reach the next. The 1.2.0 entry
    // equals the manifest's own version, the highest a release entry may have, and the 1.1.0 entry
    // leaves force_update to its default.
    static json::Value payload() {
        return release::manifest_payload(
            "1.2.0", kDigest, 1000,
            json::Value::array({release::release_entry("1.2.0", true), release::release_entry("1.1.0")}));
    }
    static std::string signed_text(std::string_view payload_text) {
        return release::signed_manifest(payload_text, key_);
    }
    // Checks against the key that signed_text() signs with; tests of other keys call
    // verify_signed_manifest() directly.
    static Result<Manifest> verify(std::string_view text) { return verify_signed_manifest(text, key_.public_hex()); }
    // The manifest text with payload and signature as Base64 of the given bytes.
    static std::string with(std::string_view payload_bytes, std::string_view signature) {
        return release::signed_manifest_text(base64::encode(payload_bytes), base64::encode(signature));
    }

    static inline release::KeyPair key_;
};

// Turns success into a text too, so one column of a test table can expect either outcome. Causes
// are left out; where they matter, tests compare full_text().
std::string message_of(const Result<Manifest>& result) {
    return result ? std::string("(verified)") : result.error().message();
}

// Adds the group order to a signature's S half: the same S modulo the order, but not canonical.
std::string with_non_canonical_s(std::string signature) {
    // Lowest byte first, as Ed25519 stores S, so the addition below starts at index 0 and carries
    // upwards.
    static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // S is the second half of the signature, hence the offset 32. The cast keeps a byte of
        // 0x80 or more from being added as a negative number where char is signed. For example
        // 0xff + 0xed gives 0x1ec: 0xec is stored and 1 is carried.
        const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + order[i] + carry;
        signature[32 + i] = static_cast<char>(sum & 0xff);
        // Nothing is lost after the last byte: a canonical S and the order are both below 2^253,
        // so their sum fits in the 32 bytes.
        carry = sum >> 8;
    }
    return signature;
}

// A signature whose R is the neutral element (a point of small order) and whose S makes the
// verification equation [S]B = R + [h]A hold: only the small-order rule refuses it.
std::string small_order_r_signature(std::string_view message, const release::KeyPair& key) {
    unsigned char seed_hash[64];
    // The first 32 bytes of a libsodium secret key are the seed. The lower half of the seed's
    // SHA-512 hash, once clamped, is the secret scalar behind the public key.
    crypto_hash_sha512(seed_hash, reinterpret_cast<const unsigned char*>(key.secret_key.data()), 32);
    // The clamping of Ed25519: clears the lowest three bits and the highest one, and sets the
    // second highest. Without it the scalar would not belong to key.public_key and the equation
    // checked below would fail.
    seed_hash[0] &= 248;
    seed_hash[31] &= 127;
    seed_hash[31] |= 64;
    // The reduction takes 64 bytes, so the 32-byte scalar goes into the low half and the rest
    // stays zero. Reducing keeps the public key the same, since the base point has exactly this
    // order.
    unsigned char wide[64] = {};
    std::copy(seed_hash, seed_hash + 32, wide);
    unsigned char a[32];
    crypto_core_ed25519_scalar_reduce(a, wide);

    // The neutral element has y = 1 and x = 0, and a point is stored as y with the lowest byte
    // first: a 1 followed by 31 zeros.
    unsigned char r[32] = {1};
    // The verifier hashes R, the public key and the message in this order; any other order would
    // give a different h and an S that does not fit.
    std::string challenge_input(reinterpret_cast<const char*>(r), 32);
    challenge_input += key.public_key;
    challenge_input += message;
    unsigned char challenge[64];
    crypto_hash_sha512(challenge, reinterpret_cast<const unsigned char*>(challenge_input.data()),
                       challenge_input.size());
    unsigned char h[32];
    crypto_core_ed25519_scalar_reduce(h, challenge);
    unsigned char s[32];
    // Normally S = r + h * a, with R = [r]B. R is the neutral element here, so r is 0 and S is
    // just h * a. The product comes out reduced, so the rule on a canonical S does not refuse it
    // first.
    crypto_core_ed25519_scalar_mul(s, h, a);

    // The equation holds: [S]B equals [h]A.
    unsigned char sb[32];
    unsigned char ha[32];
    // The noclamp variants use s and h exactly as they are; clamping would change both scalars and
    // the two points would differ.
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb, s), 0);
    EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(ha, h, reinterpret_cast<const unsigned char*>(key.public_key.data())),
              0);
    EXPECT_EQ(std::memcmp(sb, ha, 32), 0);
    return std::string(reinterpret_cast<const char*>(r), 32) + std::string(reinterpret_cast<const char*>(s), 32);
}

}  // namespace

TEST_F(SignedManifestTest, ReturnsTheManifestAsReadWithExtraKeysAndWhitespaceIgnored) {
    json::Value body = payload();
    body["extra"] = json::Value::array({1, 2});
    body["targets"][std::string(UPDATE_TARGET)]["mirror"] = "x";
    body["releases"][0]["note"] = {{"nested", true}};
    // The whitespace around the payload is added before signing, as it is among the signed bytes.
    // The extra outer key is added afterwards, which works because the signature covers the
    // payload alone.
    json::Value outer = json::parse_strict(signed_text(" \n" + body.dump() + "\t\r\n")).value();
    outer["comment"] = "ignored";
    auto manifest = verify("\n  " + outer.dump() + "  \n");
    ASSERT_TRUE(manifest) << manifest.error().full_text();
    EXPECT_EQ(manifest->schema, 1u);
    EXPECT_EQ(manifest->version, "1.2.0");
    EXPECT_EQ(manifest->product, "tavrik-tools");
    ASSERT_EQ(manifest->targets.size(), 1u);
    ASSERT_NE(platform_asset(*manifest), nullptr);
    EXPECT_EQ(platform_asset(*manifest)->sha256, kDigest);
    EXPECT_EQ(platform_asset(*manifest)->size, 1000u);
    ASSERT_EQ(manifest->releases.size(), 2u);
    EXPECT_TRUE(manifest->releases[0].force_update);
    EXPECT_FALSE(manifest->releases[1].force_update);  // missing reads as false
    EXPECT_EQ(manifest->releases[1].version.to_string(), "1.1.0");
}

TEST_F(SignedManifestTest, ChecksThePayloadsContentInOrder) {
    using Edit = std::function<void(json::Value&)>;
    const std::string target(UPDATE_TARGET);
    // The return type must be a reference: a plain lambda would return a copy, and the edits made
    // through it would be lost.
    auto asset = [&](json::Value& p) -> json::Value& { return p["targets"][target]; };
    // Limits are tried on both sides: 536870912 bytes (512 * 1024 * 1024) pass, one more does not.
    // 63 hex digits leave half a byte and fail in decoding, while 62 and 66 decode to 31 and 33
    // bytes and fail the length check.
    const struct {
        const char* name;
        Edit edit;
        std::string message;
    } cases[] = {
        {"schema 2", [](json::Value& p) { p["schema"] = 2; }, "不支持的更新清单版本"},
        {"schema 2 before a bad version",
         [](json::Value& p) {
             p["schema"] = 2;
             p["version"] = "x";
         },
         "不支持的更新清单版本"},
        {"pre-release",
         [](json::Value& p) {
             p["version"] = "1.2.0-beta.1";
             // 1.2.0 sorts above 1.2.0-beta.1, so the payload's own 1.2.0 entry would be a second
             // fault. Without entries only the pre-release is left to refuse.
             p["releases"] = json::Value::array();
         },
         "正式更新渠道不接受预发布版本"},
        {"build metadata", [](json::Value& p) { p["version"] = "1.2.0+build.7"; }, "正式更新渠道不接受预发布版本"},
        {"product case", [](json::Value& p) { p["product"] = "Tavrik-Tools"; }, "更新包属于其他产品"},
        {"no target", [](json::Value& p) { p["targets"] = json::Value::object(); }, "更新清单应仅包含 Linux x64"},
        {"two targets", [&](json::Value& p) { p["targets"]["aarch64-unknown-linux-gnu"] = asset(p); },
         "更新清单应仅包含 Linux x64"},
        {"other target",
         [&](json::Value& p) {
             json::Value a = asset(p);
             // The supported target is a prefix of this key, so the case also shows that a
             // target's name must match in full.
             p["targets"] = {{target + "x32", a}};
         },
         "更新清单缺少 Linux x64 更新包"},
        {"windows target",
         [&](json::Value& p) {
             json::Value a = asset(p);
             p["targets"] = {{"x86_64-pc-windows-msvc", a}};
         },
         "更新清单缺少 Linux x64 更新包"},
        {"size 0", [&](json::Value& p) { asset(p)["size"] = 0; }, "更新包大小无效"},
        {"size 512 MiB + 1", [&](json::Value& p) { asset(p)["size"] = 536870913; }, "更新包大小无效"},
        {"size 512 MiB", [&](json::Value& p) { asset(p)["size"] = 536870912; }, "(verified)"},
        {"sha256 of 63", [&](json::Value& p) { asset(p)["sha256"] = std::string(63, 'a'); }, "无效的十六进制值"},
        {"sha256 with g", [&](json::Value& p) { asset(p)["sha256"] = std::string(63, 'a') + "g"; }, "无效的十六进制值"},
        {"sha256 of 62", [&](json::Value& p) { asset(p)["sha256"] = std::string(62, 'a'); }, "更新包校验值无效"},
        {"sha256 of 66", [&](json::Value& p) { asset(p)["sha256"] = std::string(66, 'a'); }, "更新包校验值无效"},
        {"sha256 upper case", [&](json::Value& p) { asset(p)["sha256"] = std::string(64, 'A'); }, "(verified)"},
        {"releases missing", [](json::Value& p) { p.erase("releases"); }, "(verified)"},
        {"releases empty", [](json::Value& p) { p["releases"] = json::Value::array(); }, "(verified)"},
        {"release newer", [](json::Value& p) { p["releases"].push_back(release::release_entry("1.2.1")); },
         "更新记录版本无效"},
        {"release pre", [](json::Value& p) { p["releases"].push_back(release::release_entry("0.9.0-rc.1")); },
         "更新记录版本无效"},
        {"release build", [](json::Value& p) { p["releases"].push_back(release::release_entry("0.9.0+7")); },
         "更新记录版本无效"},
        {"release twice",
         [](json::Value& p) {
             // An older, plain version that payload() does not list: either entry alone would be
             // fine, so only the repetition can be refused.
             p["releases"].push_back(release::release_entry("0.9.0"));
             p["releases"].push_back(release::release_entry("0.9.0"));
         },
         "更新记录版本无效"},
    };
    for (const auto& c : cases) {
        json::Value body = payload();
        c.edit(body);
        // The edited payload is signed after the edit, so every case passes the signature check
        // and reaches the content checks.
        EXPECT_EQ(message_of(verify(signed_text(body.dump()))), c.message) << c.name;
    }
}

TEST_F(SignedManifestTest, BadVersionsAreRefusedByTheVersionParser) {
    for (const char* version : {"v1.2.0", "1.2", "01.2.0", "1.2.0.0", ""}) {
        json::Value body = payload();
        body["version"] = version;
        // Leaves the version as the only thing that can be refused.
        body["releases"] = json::Value::array();
        auto result = verify(signed_text(body.dump()));
        ASSERT_FALSE(result) << version;
        // Compares with the parser's own error instead of a fixed text, so the test follows its
        // wording but fails if the verifier puts another error in its place.
        EXPECT_EQ(result.error(), SemVer::parse(version).error()) << version;
    }
}

TEST_F(SignedManifestTest, PayloadReadingErrorsComeFromTheJsonReaderBare) {
    const std::string good = payload().dump();
    // Payloads are written as text, since edits by key cannot produce a repeated field or text
    // after the value. 4294967296 is 2^32, one more than a u32 holds, and 1.0 is refused although
    // its value is whole.
    const struct {
        std::string payload;
        std::string contains;
    } cases[] = {
        {"[]", "expected struct Manifest"},
        {good + " x", "syntax error"},
        {R"({"schema":-1,"version":"1.2.0","product":"tavrik-tools","targets":{}})", "expected u32"},
        {R"({"schema":1.0,"version":"1.2.0","product":"tavrik-tools","targets":{}})", "expected u32"},
        {R"({"schema":4294967296,"version":"1.2.0","product":"tavrik-tools","targets":{}})", "expected u32"},
        {R"({"schema":1,"schema":1,"version":"1.2.0","product":"tavrik-tools","targets":{}})",
         "duplicate field `schema`"},
        {R"({"schema":1,"product":"tavrik-tools","targets":{}})", "missing field `version`"},
        {R"({"schema":1,"version":"1.2.0","product":"tavrik-tools","targets":{"t":[]}})", "expected struct Asset"},
        {R"({"schema":1,"version":"1.2.0","product":"tavrik-tools","targets":{"t":{"sha256":"aa","size":-5}}})",
         "expected u64"},
        {R"({"schema":1,"version":"1.2.0","product":"tavrik-tools","targets":{},"releases":[7]})",
         "expected struct ReleaseNotes"},
        {R"({"schema":1,"version":"1.2.0","product":"tavrik-tools","targets":{},"releases":[{"version":"1.0.0","date":"2026-02-30","changes":[]}]})",
         "invalid calendar date"},
        {R"({"schema":1,"version":"1.2.0","product":"tavrik-tools","targets":{},"releases":[{"version":"1.0.0","date":"2026-02-28"}]})",
         "missing field `changes`"},
    };
    for (const auto& c : cases) {
        auto result = verify(signed_text(c.payload));
        ASSERT_FALSE(result) << c.payload;
        // No causes means the reader's error is passed on unwrapped, unlike errors in the outer
        // file, which get a message of their own on top.
        EXPECT_EQ(result.error().causes().size(), 0u) << c.payload;
        EXPECT_NE(result.error().message().find(c.contains), std::string::npos)
            << c.payload << " -> " << result.error().full_text();
    }
    // Whitespace after the payload's value, and after a date's numbers, is accepted.
    json::Value body = payload();
    body["releases"][1]["date"] = "2026 -12 -12 ";
    EXPECT_TRUE(verify(signed_text(body.dump() + " \n")));
}

TEST_F(SignedManifestTest, OuterFileErrorsAreWrappedAsAnInvalidManifest) {
    const std::string good = signed_text(payload().dump());
    for (const std::string& text :
         {good + "x", std::string("{\"payload\":\"\"}"), std::string("[]"),
          std::string("{\"payload\":1,\"signature\":\"\"}"), std::string(""),
          std::string("{\"payload\":\"\",\"payload\":\"\",\"signature\":\"\"}"), std::string("\xff")}) {
        auto result = verify(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().message(), "更新清单格式无效") << text;
        // The one cause is the reader's own error, which keeps the detail that the general message
        // leaves out.
        EXPECT_EQ(result.error().causes().size(), 1u) << text;
    }
    EXPECT_NE(verify("[]").error().full_text().find("expected struct SignedManifest"), std::string::npos);
}

TEST_F(SignedManifestTest, SignatureAndKeyChecks) {
    const std::string body = payload().dump();
    const std::string signature = release::sign(body, key_);
    std::string changed = body;
    // Overwrites the byte after the first colon, so the payload may no longer be valid JSON. The
    // signature error is expected all the same.
    changed[changed.find(':') + 1] = ' ';  // even a whitespace byte
    json::Value bad_schema = payload();
    bad_schema["schema"] = 2;
    const auto other_key = release::make_key_pair();
    // The same 32 bytes as R in small_order_r_signature(): the neutral element, here as a public
    // key.
    const std::string small_order_key = std::string(1, '\x01') + std::string(31, '\0');

    // Each length is missed by one step. "{}" encodes to "e30=", and cutting it to three
    // characters drops the padding. Symbol 95 is the underscore at offset 2 of "AA_A". Dropping
    // two hex digits leaves a key of 31 bytes, an odd digit fails in decoding before any length
    // check, and an empty key decodes to zero bytes and so has the wrong length.
    const struct {
        const char* name;
        std::string text;
        std::string key_hex;
        std::string full_text;  // empty: check the message only
        std::string message;
    } cases[] = {
        {"valid", with(body, signature), key_.public_hex(), "", "(verified)"},
        {"payload unpadded",
         release::signed_manifest_text(base64::encode("{}").substr(0, 3), base64::encode(signature)), key_.public_hex(),
         "Invalid padding.", ""},
        {"signature invalid symbol", release::signed_manifest_text(base64::encode(body), "AA_A"), key_.public_hex(),
         "Invalid symbol 95, offset 2.", ""},
        {"signature of 63", with(body, signature.substr(0, 63)), key_.public_hex(), "signature error", ""},
        {"signature of 65", with(body, signature + "x"), key_.public_hex(), "signature error", ""},
        {"key of odd length", with(body, signature), key_.public_hex() + "a", "无效的十六进制值", ""},
        {"key of 31 bytes", with(body, signature), key_.public_hex().substr(2), "更新公钥长度错误", ""},
        {"no key built in", with(body, signature), "", "更新公钥长度错误", ""},
        {"key not a point", with(body, signature), "02" + std::string(62, '0') /* y = 2 */,
         "signature error: the public key is not a valid curve point", ""},
        {"other key", with(body, signature), other_key.public_hex(), "", "更新签名验证失败"},
        {"small-order key", with(body, signature), to_hex(small_order_key),
         "更新签名验证失败: the public key is a point of small order", ""},
        {"changed payload byte", with(changed, signature), key_.public_hex(),
         "更新签名验证失败: the signature does not match the payload", ""},
        {"non-canonical S", with(body, with_non_canonical_s(signature)), key_.public_hex(),
         "更新签名验证失败: the signature's S is not below the group order", ""},
        {"small-order R", with(body, small_order_r_signature(body, key_)), key_.public_hex(),
         "更新签名验证失败: the signature's R is a point of small order", ""},
        {"signature before content", with(bad_schema.dump(), signature), key_.public_hex(), "", "更新签名验证失败"},
    };
    for (const auto& c : cases) {
        auto result = verify_signed_manifest(c.text, c.key_hex);
        // Cases without a full text go to the other branch, which can also expect success.
        if (!c.full_text.empty()) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().full_text(), c.full_text) << c.name;
        } else {
            EXPECT_EQ(message_of(result), c.message) << c.name;
        }
    }
}

TEST(DecodeHex, DecodesPairsOfDigitsOfEitherCase) {
    EXPECT_EQ(decode_hex("").value(), "");
    // The length is given because the first byte is a NUL, which would otherwise end the literal
    // at once.
    EXPECT_EQ(decode_hex("00fFa0").value(), std::string("\x00\xff\xa0", 3));
    // Length and digits are both checked: "abc" has only valid digits but an odd count, while " 0"
    // and "0x" have an even count, so neither blanks nor a prefix are skipped.
    for (const char* bad : {"0", "abc", "0g", "g0", " 0", "é0", "0x"}) {
        auto result = decode_hex(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().full_text(), "无效的十六进制值") << bad;
    }
}

}  // namespace tavrik::updates
