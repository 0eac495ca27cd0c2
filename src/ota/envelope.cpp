#include "ota/envelope.hpp"
#include "runtime/panic.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/unicode.hpp"

namespace ota {
namespace {

using runtime::fail;
using runtime::Result;

using KeyBytes = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;
using Signature = std::array<unsigned char, crypto_sign_BYTES>;

// libsodium selects its implementations once; later callers wait for that.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        std::fputs("cannot initialise libsodium\n", stderr);
        std::abort();
    }
}

// Numbers below as 32 bytes, most significant first.
constexpr KeyBytes big_endian(unsigned char top, unsigned char middle, unsigned char low) {
    KeyBytes bytes{};
    bytes.fill(middle);
    bytes.front() = top;
    bytes.back() = low;
    return bytes;
}
constexpr KeyBytes FIELD_PRIME = big_endian(0x7f, 0xff, 0xed);  // 2^255 - 19
constexpr KeyBytes FIELD_PRIME_MINUS_ONE = big_endian(0x7f, 0xff, 0xec);
constexpr KeyBytes ONE = big_endian(0x00, 0x00, 0x01);

// Why 32 bytes are not an RFC 8032 point encoding, or nothing when they are.
// libsodium's point decoder takes y modulo p and ignores the sign of a zero
// x, so those two rules are checked here before it looks for x.
std::optional<std::string> point_problem(const KeyBytes& encoded) {
    KeyBytes y;
    std::reverse_copy(encoded.begin(), encoded.end(), y.begin());
    y.front() &= 0x7f;
    const bool x_negative = (encoded.back() & 0x80) != 0;
    if (y >= FIELD_PRIME) return "the y coordinate is not below the field prime";
    if (x_negative && (y == ONE || y == FIELD_PRIME_MINUS_ONE)) return "x is zero but its sign bit is set";
    unsigned char sum[crypto_core_ed25519_BYTES];
    const unsigned char identity[crypto_core_ed25519_BYTES] = {1};
    if (crypto_core_ed25519_add(sum, encoded.data(), identity) != 0) {
        return "no point of the curve has this y coordinate";
    }
    return std::nullopt;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<unsigned char>> decode_hex(std::string_view word) {
    if (word.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < word.size(); i += 2) {
        const int high = hex_digit(word[i]);
        const int low = hex_digit(word[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return bytes;
}

// A trimmed, non-empty key line; its label words are not read, only the last word.
Result<PinnedKey> parse_key_line(std::string_view line) {
    const std::string_view word = runtime::split_white_space(line).back();
    const std::optional<std::vector<unsigned char>> bytes = decode_hex(word);
    if (!bytes) return fail("key is not hex: " + std::string(line));
    PinnedKey key;
    if (bytes->size() != key.bytes.size()) return fail("key is not 32 bytes: " + std::string(line));
    std::ranges::copy(*bytes, key.bytes.begin());
    if (const std::optional<std::string> problem = point_problem(key.bytes)) {
        return fail("key is not a valid point: " + *problem);
    }
    return key;
}

// Strict standard base64: padding required, no ignored characters, zero
// bits before the padding. libsodium stops at the first foreign character,
// so the whole text must have been consumed.
Result<Signature> decode_signature(std::string_view text) {
    text = runtime::trim_white_space(text);
    // Room for all the bytes the text could hold, so that a long signature
    // is told apart from one that is not base64.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return fail("signature is not base64");
    }
    Signature signature;
    if (length != signature.size()) return fail("signature is not 64 bytes");
    std::copy_n(bytes.begin(), signature.size(), signature.begin());
    return signature;
}

// libsodium's verification is the strict one: S must be below the group
// order, neither R nor the key may be of small order, and the equation is
// checked without the cofactor.
bool signed_by_any(std::span<const PinnedKey> keys, const Signature& signature, std::string_view message) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    return std::ranges::any_of(keys, [&](const PinnedKey& key) {
        return crypto_sign_verify_detached(signature.data(), bytes, message.size(), key.bytes.data()) == 0;
    });
}

}  // namespace

Result<std::vector<PinnedKey>> parse_pinned_keys(std::string_view text) {
    ensure_sodium();
    std::vector<PinnedKey> keys;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = runtime::trim_white_space(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.starts_with('#')) continue;
        keys.push_back(TRY(parse_key_line(line)));
    }
    if (keys.empty()) return fail("no key pinned");
    return keys;
}

std::vector<PinnedKey> pinned_keys() {
    Result<std::vector<PinnedKey>> keys = parse_pinned_keys(PINNED_KEYS_TEXT);
    if (!keys) runtime::panic("the pinned keys parse (checked by a test): " + keys.error());
    return std::move(*keys);
}

Result<Manifest> verify_envelope(std::string_view envelope_text, std::span<const PinnedKey> keys) {
    ensure_sodium();
    const Result<Envelope> envelope = read_envelope(envelope_text);
    if (!envelope) return fail("envelope: " + envelope.error());
    const Signature signature = TRY(decode_signature(envelope->signature));
    // Only signed text reaches the manifest reader.
    if (!signed_by_any(keys, signature, envelope->manifest)) return fail("signature does not verify");
    Result<Manifest> manifest = read_manifest(envelope->manifest);
    if (!manifest) return fail("manifest: " + manifest.error());
    return manifest;
}

}  // namespace ota
