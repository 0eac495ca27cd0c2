#pragma once
// Release keys made at run time from fixed seeds, and envelopes signed with
// them, for the manifest and envelope tests.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ota/envelope.hpp"

namespace manifest_signing {

struct TestKey {
    std::array<unsigned char, 32> public_key{};
    std::array<unsigned char, 64> secret_key{};
};

// The key pair of a 32-byte seed (every byte `fill`).
[[nodiscard]] TestKey key_from_seed(unsigned char fill);
[[nodiscard]] TestKey key_from_seed(const std::array<unsigned char, 32>& seed);

[[nodiscard]] std::string to_hex(std::span<const unsigned char> bytes);
[[nodiscard]] std::vector<unsigned char> from_hex(std::string_view hex);
[[nodiscard]] std::string to_base64(std::span<const unsigned char> bytes);

[[nodiscard]] std::array<unsigned char, 64> sign(const TestKey& key, std::string_view message);

// A key text in the built-in form: "primary" and "backup" lines after a comment.
[[nodiscard]] std::string key_text(const TestKey& primary, const TestKey& backup);

// The keys as the verifier holds them, parsed from a key text.
[[nodiscard]] std::vector<ota::PinnedKey> pinned(const TestKey& primary, const TestKey& backup);
[[nodiscard]] ota::PinnedKey pinned_bytes(const std::array<unsigned char, 32>& public_key);

// {"manifest": manifest, "signature": signature} as JSON text.
[[nodiscard]] std::string envelope(std::string_view manifest, std::string_view signature);

// The envelope of a manifest signed by key, its signature in base64.
[[nodiscard]] std::string signed_envelope(std::string_view manifest, const TestKey& key);

}  // namespace manifest_signing
