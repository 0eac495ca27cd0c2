#pragma once
// Envelopes signed with release keys made from fixed seeds, for the
// manifest and envelope tests and the update server stand-in.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ota/envelope.hpp"
#include "support/test_keys.hpp"

namespace manifest_signing {

[[nodiscard]] std::vector<unsigned char> from_hex(std::string_view hex);
[[nodiscard]] std::string to_base64(std::span<const unsigned char> bytes);

[[nodiscard]] std::array<unsigned char, 64> sign(const TestKey& key, std::string_view message);

// The keys as the verifier holds them, parsed from a key text.
[[nodiscard]] std::vector<ota::PinnedKey> pinned(const TestKey& primary, const TestKey& backup);
[[nodiscard]] ota::PinnedKey pinned_bytes(const std::array<unsigned char, 32>& public_key);

// {"manifest": manifest, "signature": signature} as JSON text.
[[nodiscard]] std::string envelope(std::string_view manifest, std::string_view signature);

// The envelope of a manifest signed by key, its signature in base64.
[[nodiscard]] std::string signed_envelope(std::string_view manifest, const TestKey& key);

}  // namespace manifest_signing
