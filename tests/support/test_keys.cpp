/*
 * Derives Ed25519 key pairs deterministically from seeds with libsodium and formats public keys as
 * hex key text.
 */
#include "support/test_keys.hpp"

#include <sodium.h>

#include <stdexcept>

namespace manifest_signing {

// The one-byte overload fills all 32 seed bytes with it and defers to the array overload.
TestKey key_from_seed(unsigned char fill) {
    std::array<unsigned char, 32> seed;
    seed.fill(fill);
    return key_from_seed(seed);
}

TestKey key_from_seed(const std::array<unsigned char, 32>& seed) {
    // Initialization must precede other libsodium calls; a repeated call returns 1, not an error,
    // so every call may do it.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    TestKey key;
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
    return key;
}

std::string to_hex(std::span<const unsigned char> bytes) {
    // One extra byte for the NUL that sodium_bin2hex writes, popped afterwards.
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

std::string key_text(const TestKey& primary, const TestKey& backup) {
    return "# test release keys\nprimary " + to_hex(primary.public_key) + "\nbackup " + to_hex(backup.public_key) +
           "\n";
}

}  // namespace manifest_signing
