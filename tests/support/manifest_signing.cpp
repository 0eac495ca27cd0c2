/*
 * Builds signed update manifests for tests with libsodium: hex and Base64 conversion, and Ed25519
 * detached signatures made with a test key's secret key. Pinned-key lists are parsed through
 * ota::parse_pinned_keys, so tests use the same format that function accepts. signed_envelope
 * signs the manifest text and wraps it, together with its Base64 signature, in a JSON object.
 */
#include "support/manifest_signing.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace manifest_signing {

std::vector<unsigned char> from_hex(std::string_view hex) {
    // Throws whenever the decoded length differs from half the text's length, for example when a
    // non-hex character cuts the decode short.
    std::vector<unsigned char> bytes(hex.size() / 2);
    std::size_t length = 0;
    if (sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != bytes.size()) {
        throw std::invalid_argument("bad hex in a test");
    }
    return bytes;
}

std::string to_base64(std::span<const unsigned char> bytes) {
    const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // ENCODED_LEN counts the terminating NUL, and pop_back removes it from the string.
    text.pop_back();
    return text;
}

std::array<unsigned char, 64> sign(const TestKey& key, std::string_view message) {
    std::array<unsigned char, 64> signature;
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.secret_key.data());
    return signature;
}

std::vector<ota::PinnedKey> pinned(const TestKey& primary, const TestKey& backup) {
    auto keys = ota::parse_pinned_keys(key_text(primary, backup));
    if (!keys) throw std::runtime_error(keys.error());
    return *keys;
}

ota::PinnedKey pinned_bytes(const std::array<unsigned char, 32>& public_key) {
    auto keys = ota::parse_pinned_keys("primary " + to_hex(public_key));
    if (!keys) throw std::runtime_error(keys.error());
    return keys->front();
}

std::string envelope(std::string_view manifest, std::string_view signature) {
    nlohmann::ordered_json object;
    // ordered_json keeps manifest before signature in the dumped text.
    object["manifest"] = std::string(manifest);
    object["signature"] = std::string(signature);
    return object.dump();
}

std::string signed_envelope(std::string_view manifest, const TestKey& key) {
    return envelope(manifest, to_base64(sign(key, manifest)));
}

}  // namespace manifest_signing
