#pragma once
// Trust in a release manifest: the pinned Ed25519 release keys, and the check
// that turns a signed envelope into a manifest only when one of them signed it.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "ota/manifest.hpp"
#include "runtime/result.hpp"

namespace ota {

// The update release public keys of this executable, defined by its build
// identity unit: a comment line, then the primary and the backup key, each
// "label hex" and ended by a line feed.
extern const std::string_view PINNED_KEYS_TEXT;

// One release public key in its 32-byte compressed form, already known to
// decode to a curve point.
struct PinnedKey {
    std::array<unsigned char, 32> bytes{};
};

// The keys of a key text (PINNED_KEYS_TEXT's form), in line order: comment
// and empty lines skipped, the last word of every other line read as hex.
// Never empty; the error is the first problem met ("key is not hex: {line}",
// "key is not 32 bytes: {line}", "key is not a valid point: {reason}",
// "no key pinned"). Pure; any thread.
[[nodiscard]] runtime::Result<std::vector<PinnedKey>> parse_pinned_keys(std::string_view text);

// The keys built into the program. A built-in text that does not parse is a
// defect of the build, so it stops the program (as an escaped exception).
// Called once at start-up; any thread.
[[nodiscard]] std::vector<PinnedKey> pinned_keys();

// The manifest of an envelope text, trusted only when its signature verifies
// under one of the keys, tried in order. The error is one of "envelope: {}",
// "signature is not base64", "signature is not 64 bytes", "signature does not
// verify" or "manifest: {}". Keeps no state; any thread.
[[nodiscard]] runtime::Result<Manifest> verify_envelope(std::string_view envelope_text,
                                                        std::span<const PinnedKey> keys);

}  // namespace ota
