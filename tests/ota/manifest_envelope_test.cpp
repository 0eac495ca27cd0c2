/*
 * Checks ota::verify_envelope, which reads a JSON envelope holding a manifest string and a base64
 * Ed25519 signature. It checks the signature over the decoded manifest bytes against the pinned
 * keys, and only then parses the manifest. The helpers derive keys from seeds, sign, and build
 * hostile signatures with libsodium: S + L, a neutral R, and signatures under small-order keys.
 * verify_error turns each result into either "verified" or the error text, so each table compares
 * one string per case. The error texts expose the order of checks: envelope JSON, base64, length,
 * signature, then manifest.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ota/envelope.hpp"
#include "support/manifest_signing.hpp"

using manifest_signing::envelope;
using manifest_signing::from_hex;
using manifest_signing::key_from_seed;
using manifest_signing::pinned;
using manifest_signing::pinned_bytes;
using manifest_signing::sign;
using manifest_signing::signed_envelope;
using manifest_signing::TestKey;
using manifest_signing::to_base64;

namespace {

using Bytes32 = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

// The first two are pinned in KEYS in that order. The third is never pinned and stands for a
// signer that must be refused.
const TestKey PRIMARY = key_from_seed(0x11);
const TestKey BACKUP = key_from_seed(0x22);
const TestKey FOREIGN = key_from_seed(0x33);
const std::vector<ota::PinnedKey> KEYS = pinned(PRIMARY, BACKUP);

// Compact manifest text; the signing helpers sign these exact bytes.
const std::string MANIFEST = R"({"asset":"linux-appimage","version":"0.2.0"})";

// The order of the Ed25519 base point, little-endian.
const std::vector<unsigned char> GROUP_ORDER = from_hex(
    "edd3f55c1a631258d69cf7a2def9de14"
    "000000000000000000000000000000"
    "10");

Bytes32 bytes32(std::string_view hex) {
    Bytes32 bytes;
    const std::vector<unsigned char> decoded = from_hex(hex);
    std::copy(decoded.begin(), decoded.end(), bytes.begin());
    return bytes;
}

// An Ed25519 signature is R in bytes 0 to 31 followed by S in bytes 32 to 63.
Signature join(const Bytes32& r, const Bytes32& s) {
    Signature signature;
    std::copy(r.begin(), r.end(), signature.begin());
    std::copy(s.begin(), s.end(), signature.begin() + 32);
    return signature;
}

// Little-endian: the value sits in byte 0 and the other 31 bytes are zero.
Bytes32 scalar(unsigned char value) {
    Bytes32 bytes{};
    bytes[0] = value;
    return bytes;
}

const Bytes32 NEUTRAL = scalar(1);  // the encoding of the neutral element, y = 1

// One times the base point without clamping yields the encoded base point itself, a point of full
// prime order.
Bytes32 base_point() {
    Bytes32 point;
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar(1).data()), 0);
    return point;
}

// S + L, the same value modulo L in a non-canonical form.
Signature add_group_order(Signature signature) {
    // Byte-wise little-endian addition with carry. A canonical S is below L, so S + L is below 2L
    // and fits in 32 bytes, and the carry left after the top byte is zero.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        carry += static_cast<unsigned>(signature[32 + i]) + GROUP_ORDER[i];
        signature[32 + i] = static_cast<unsigned char>(carry);
        carry >>= 8;
    }
    return signature;
}

// R = the neutral element and S = k·a, where a is the key's secret scalar and
// k = SHA-512(R || A || M) mod L: [S]B - [k]A is then the neutral element, so
// the cofactorless equation holds and only the small-order check on R can
// refuse it.
Signature neutral_r_forgery(const TestKey& key, std::string_view message) {
    std::array<unsigned char, 64> wide{};
    // Ed25519 derives the secret scalar from SHA-512 of the 32-byte seed, which libsodium keeps at
    // the front of its 64-byte secret key.
    crypto_hash_sha512(wide.data(), key.secret_key.data(), 32);
    // The standard clamp: clear the three low bits, clear the top bit and set bit 254.
    wide[0] &= 248;
    wide[31] &= 127;
    wide[31] |= 64;
    // With the upper 32 bytes zeroed, the 64-byte reduction below works on the clamped half alone
    // and gives a mod L.
    std::fill(wide.begin() + 32, wide.end(), 0);
    Bytes32 a;
    crypto_core_ed25519_scalar_reduce(a.data(), wide.data());

    // The hash takes R, then A, then the message, the order the verifier uses. Any other order
    // gives a k the verifier never computes, and the forgery would fail for the wrong reason.
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, NEUTRAL.data(), 32);
    crypto_hash_sha512_update(&state, key.public_key.data(), 32);
    crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_hash_sha512_final(&state, wide.data());
    Bytes32 k;
    crypto_core_ed25519_scalar_reduce(k.data(), wide.data());

    Bytes32 s;
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
    Bytes32 s_b;
    Bytes32 k_a;
    // Both sides are checked here so that a refusal later comes from the small-order check on R,
    // not from a broken equation.
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(s_b.data(), s.data()), 0);
    EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(k_a.data(), k.data(), key.public_key.data()), 0);
    EXPECT_EQ(s_b, k_a) << "the forgery must satisfy the cofactorless equation";
    return join(NEUTRAL, s);
}

// Defaults to the two pinned keys; cases that need other keys, or none, pass their own.
std::string verify_error(const std::string& envelope_text, std::span<const ota::PinnedKey> keys = KEYS) {
    const auto manifest = ota::verify_envelope(envelope_text, keys);
    return manifest ? "verified" : manifest.error();
}

}  // namespace

// Ed25519 signing is deterministic, so a key and signature derived from the vector's seed must
// match its bytes exactly. This shows the helpers derive keys and sign as the standard does.
TEST(Envelope, MatchesTheFirstTestVectorOfRfc8032) {
    const Bytes32 seed = bytes32("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const TestKey key = key_from_seed(seed);
    EXPECT_EQ(manifest_signing::to_hex(key.public_key),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::vector<unsigned char> expected = from_hex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555"
        "fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    const Signature signature = sign(key, "");
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), expected.begin(), expected.end()));

    // The vector's empty message verifies under its key, and only then fails
    // as a manifest; under any other key it does not verify.
    const std::string text = envelope("", to_base64(expected));
    const std::vector<ota::PinnedKey> vector_key = {pinned_bytes(key.public_key)};
    EXPECT_TRUE(verify_error(text, vector_key).starts_with("manifest: ")) << verify_error(text, vector_key);
    EXPECT_EQ(verify_error(text), "signature does not verify");
}

// Verification succeeds if any pinned key matches, in either list order. An empty key list gives
// the same error as a wrong key, not an error of its own.
TEST(Envelope, AcceptsTheManifestOfEitherPinnedKeyAndNoOther) {
    struct Case {
        std::string name;
        const TestKey& signer;
        std::vector<ota::PinnedKey> keys;
        std::string result;
    } cases[] = {
        {"primary", PRIMARY, KEYS, "verified"},
        {"backup after the primary fails", BACKUP, KEYS, "verified"},
        {"keys in the other order", PRIMARY, pinned(BACKUP, PRIMARY), "verified"},
        {"foreign key", FOREIGN, KEYS, "signature does not verify"},
        {"no keys", PRIMARY, {}, "signature does not verify"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify_error(signed_envelope(MANIFEST, c.signer), c.keys), c.result) << c.name;
    }
    // The parsed fields come from the verified text, shown here for a backup signature.
    const auto manifest = ota::verify_envelope(signed_envelope(MANIFEST, BACKUP), KEYS);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->asset, "linux-appimage");
    EXPECT_EQ(manifest->version, "0.2.0");
}

// The signature covers the manifest string's bytes, not its JSON meaning. Compacted white space,
// reordered members, one byte less or a trailing space more all fail, though they parse to the
// same object or differ only in white space.
TEST(Envelope, TheSignatureCoversTheManifestTextExactly) {
    const std::string signed_text = " {\"asset\": \"linux-deb\",\n \"version\": \"1.0\"}\n";
    const std::string signature = to_base64(sign(PRIMARY, signed_text));
    struct Case {
        std::string manifest;
        std::string result;
    } cases[] = {
        {signed_text, "verified"},
        {R"({"asset": "linux-deb", "version": "1.0"})", "signature does not verify"},
        {R"({"version": "1.0", "asset": "linux-deb"})", "signature does not verify"},
        {signed_text.substr(0, signed_text.size() - 1), "signature does not verify"},
        {signed_text + " ", "signature does not verify"},
    };
    for (const Case& c : cases) EXPECT_EQ(verify_error(envelope(c.manifest, signature)), c.result) << c.manifest;
}

TEST(Envelope, VerifiesTheManifestStringAsItsEscapesDecode) {
    const std::string manifest = "{\"asset\":\"linux-deb\",\"version\":\"1.0\",\"notes\":{\"en\":\"caf\xc3\xa9\\n\"}}";
    nlohmann::ordered_json object;
    object["manifest"] = manifest;
    object["signature"] = to_base64(sign(PRIMARY, manifest));
    const std::string ascii_only = object.dump(-1, ' ', true);
    ASSERT_NE(ascii_only.find("\\u00e9"), std::string::npos);
    const auto verified = ota::verify_envelope(ascii_only, KEYS);
    ASSERT_TRUE(verified.has_value()) << verified.error();
    // The manifest carries a backslash-n escape in its own JSON, which the manifest reader turns
    // into a real newline.
    EXPECT_EQ(verified->notes.at("en"), "caf\xc3\xa9\n");
}

TEST(Envelope, ChecksNothingButTheSignatureBeforeReadingTheManifest) {
    // Unsigned text never reaches the manifest reader, so it cannot choose the error.
    EXPECT_EQ(verify_error(signed_envelope("not json", FOREIGN)), "signature does not verify");
    // Once the signature holds, the same text fails in the manifest reader, so the prefix alone
    // tells which stage refused it.
    EXPECT_TRUE(verify_error(signed_envelope("not json", PRIMARY)).starts_with("manifest: "));
}

// All three forgeries must fail with the plain signature error a wrong key gives. S + L is the
// same scalar in non-canonical form; the neutral-R forgery satisfies the cofactorless equation; R
// neutral with S zero needs no key at all.
TEST(Envelope, RefusesMalleatedAndSmallOrderSignatures) {
    const Signature good = sign(PRIMARY, MANIFEST);
    // The untouched signature verifies first, so each forgery fails because of what was changed,
    // not because of the envelope or manifest.
    ASSERT_EQ(verify_error(envelope(MANIFEST, to_base64(good))), "verified");
    const Signature forgeries[] = {
        add_group_order(good),
        neutral_r_forgery(PRIMARY, MANIFEST),
        join(NEUTRAL, scalar(0)),
    };
    for (const Signature& forged : forgeries) {
        EXPECT_EQ(verify_error(envelope(MANIFEST, to_base64(forged))), "signature does not verify");
    }
}

// Each pinned key here is itself of small order. Every forgery is tried over an empty message and
// over MANIFEST, since none of them depends on the message.
TEST(Envelope, RefusesForgeriesUnderAPinnedKeyOfSmallOrder) {
    struct Case {
        std::string name;
        Bytes32 key;
        Signature signature;
    } cases[] = {
        // [0]B - [k]O = O: any message "verifies" without the small-order checks.
        {"neutral key, R neutral, S 0", NEUTRAL, join(NEUTRAL, scalar(0))},
        // [1]B - [k]O = B, with an R of full order, so only the key check refuses.
        {"neutral key, R the base point, S 1", NEUTRAL, join(base_point(), scalar(1))},
        {"all-zero key of order 4, R neutral, S 0", Bytes32{}, join(NEUTRAL, scalar(0))},
    };
    for (const Case& c : cases) {
        const std::vector<ota::PinnedKey> keys = {pinned_bytes(c.key)};
        for (const std::string& message : {std::string(), MANIFEST}) {
            EXPECT_EQ(verify_error(envelope(message, to_base64(c.signature)), keys), "signature does not verify")
                << c.name;
        }
    }
}

// Trimming accepts ASCII and Unicode white space at both ends. White space inside, missing or
// extra padding, extra groups, characters outside the standard alphabet, the URL-safe alphabet and
// nonzero leftover bits before the padding all count as not base64. Length is checked only on text
// that decodes, so an empty or all-space signature reports a wrong length, and the well-formed
// all-zero signature reaches verification and fails there.
TEST(Envelope, ReadsTheSignatureAsStrictStandardBase64AfterTrimming) {
    const std::string good = to_base64(sign(PRIMARY, MANIFEST));
    // 64 bytes take 88 characters: 21 full groups, then one group holding a single byte followed
    // by two pad characters.
    ASSERT_TRUE(good.ends_with("=="));
    const std::string zeros = to_base64(std::vector<unsigned char>(64, 0));
    // Same length and padding as a real signature, but '_' belongs only to the URL-safe alphabet;
    // the assertion shows its standard spelling uses '/'.
    const std::string url_safe = std::string(85, '_') + "w==";
    ASSERT_EQ(to_base64(std::vector<unsigned char>(64, 0xff)), std::string(85, '/') + "w==");
    struct Case {
        std::string signature;
        std::string result;
    } cases[] = {
        {good, "verified"},
        {" " + good + " ", "verified"},
        {"\n" + good + "\r\n", "verified"},
        {"\t\u00A0" + good + "\u3000\u2028", "verified"},
        {good.substr(0, 40) + "\n" + good.substr(40), "signature is not base64"},
        {good.substr(0, 40) + " " + good.substr(40), "signature is not base64"},
        {good.substr(0, good.size() - 2), "signature is not base64"},
        {good.substr(0, good.size() - 1), "signature is not base64"},
        {good + "=", "signature is not base64"},
        {good + "AAAA", "signature is not base64"},
        {good.substr(0, 10) + "*" + good.substr(11), "signature is not base64"},
        {url_safe, "signature is not base64"},
        {zeros.substr(0, 85) + "B==", "signature is not base64"},  // unused bits before the padding
        {"=", "signature is not base64"},
        {zeros, "signature does not verify"},
        {to_base64(std::vector<unsigned char>(63, 1)), "signature is not 64 bytes"},
        {to_base64(std::vector<unsigned char>(65, 1)), "signature is not 64 bytes"},
        {"", "signature is not 64 bytes"},
        {"   ", "signature is not 64 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify_error(envelope(MANIFEST, c.signature)), c.result) << c.signature;
    }
}

// The envelope must be a JSON object. Member order and surrounding white space do not matter, and
// unknown members are skipped even when repeated. Names are matched case-sensitively, and a known
// member given twice is refused. Type errors give a JSON pointer to the wrong value, or "the top
// level".
TEST(Envelope, ReadsTheEnvelopeAsAStrictJsonRecord) {
    // dump turns each value into a quoted, escaped JSON string literal, ready to splice into
    // hand-written envelope text.
    const std::string m = nlohmann::json(MANIFEST).dump();
    const std::string s = nlohmann::json(to_base64(sign(PRIMARY, MANIFEST))).dump();
    struct Case {
        std::string text;
        std::string result;
    } cases[] = {
        {"{\"manifest\":" + m + ",\"signature\":" + s + "}", "verified"},
        {" \r\n\t{\"signature\":" + s + ",\"manifest\":" + m + "}\n ", "verified"},
        {"{\"x\":1,\"manifest\":" + m + ",\"x\":[null],\"signature\":" + s + ",\"y\":{}}", "verified"},
        {"{\"manifest\":" + m + ",\"manifest\":" + m + ",\"signature\":" + s + "}",
         "envelope: duplicate field `manifest` at the top level"},
        {"{\"manifest\":" + m + ",\"signature\":" + s + ",\"signature\":" + s + "}",
         "envelope: duplicate field `signature` at the top level"},
        {"{\"manifest\":" + m + "}", "envelope: missing field `signature` at the top level"},
        {"{}", "envelope: missing field `manifest` at the top level"},
        {"{\"Manifest\":" + m + ",\"signature\":" + s + "}", "envelope: missing field `manifest` at the top level"},
        {"{\"manifest\":" + m + ",\"signature\":null}",
         "envelope: invalid type: null, expected a string at /signature"},
        {"{\"manifest\":{},\"signature\":" + s + "}",
         "envelope: invalid type: an object, expected a string at /manifest"},
        {"{\"manifest\":" + m + ",\"signature\":12}",
         "envelope: invalid type: an integer, expected a string at /signature"},
        {"\"text\"", "envelope: invalid type: a string, expected struct Envelope at the top level"},
        {"[" + m + "," + s + "]", "envelope: invalid type: an array, expected struct Envelope at the top level"},
        {"null", "envelope: invalid type: null, expected struct Envelope at the top level"},
    };
    for (const Case& c : cases) EXPECT_EQ(verify_error(c.text), c.result) << c.text;
}

// The envelope is read before anything is verified: members of other names
// are skipped whatever they hold, so they cost no more than reading them.
TEST(Envelope, SkipsMembersOfOtherNamesWhateverTheyHold) {
    // A 100000-character member name whose object repeats the key "a" 2000 times, which a reader
    // refusing duplicates would reject if it looked inside.
    std::string repeats = "{\"" + std::string(100000, 'k') + "\":{";
    for (int i = 0; i < 2000; ++i) repeats += i == 0 ? "\"a\":1" : ",\"a\":1";
    repeats += "}}";
    // Half a million array elements, about a megabyte of text.
    std::string zeros = "[0";
    for (int i = 0; i < 500000; ++i) zeros += ",0";
    zeros += "]";
    const std::string good = signed_envelope(MANIFEST, PRIMARY);
    // Also a number beyond double range, a 5000-digit integer and 100000 levels of nesting, each
    // of which a reader that built values could refuse.
    for (const std::string& skipped : {std::string("1e400"), std::string(5000, '9'), repeats, zeros,
                                       std::string(100000, '[') + std::string(100000, ']')}) {
        // substr(1) drops the opening brace of a well-formed envelope, so the skipped member
        // becomes the first member of that same object.
        EXPECT_EQ(verify_error("{\"x\":" + skipped + "," + good.substr(1)), "verified") << skipped.substr(0, 20);
    }
}

TEST(Envelope, ReportsTheJsonReadersTextForEnvelopesThatAreNotJson) {
    const std::string good = signed_envelope(MANIFEST, PRIMARY);
    // Trailing bytes, two envelopes back to back, three bytes before the envelope, a missing
    // closing brace, and a malformed number inside a member that would be skipped. The last shows
    // that skipping still checks syntax.
    for (const std::string& text :
         {std::string("not json"), std::string(""), good + "x", good + good, "\xEF\xBB\xBF" + good,
          good.substr(0, good.size() - 1), "{\"x\":1e," + good.substr(1)}) {
        const std::string error = verify_error(text);
        EXPECT_TRUE(error.starts_with("envelope: ")) << error;
        EXPECT_GT(error.size(), std::string("envelope: ").size()) << text;
    }
}
