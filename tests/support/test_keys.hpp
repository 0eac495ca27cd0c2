#pragma once
// Release key pairs made at run time from fixed seeds. Only libsodium is
// needed here, so the build's key generator compiles this file too.

#include <array>
#include <span>
#include <string>

namespace manifest_signing {

struct TestKey {
    std::array<unsigned char, 32> public_key{};
    std::array<unsigned char, 64> secret_key{};
};

// The seeds (every byte the same) of the keys that the test build of the
// shell pins, primary and backup.
inline constexpr unsigned char SHELL_PRIMARY_SEED = 0x71;
inline constexpr unsigned char SHELL_BACKUP_SEED = 0x72;

// The key pair of a 32-byte seed (every byte `fill`).
[[nodiscard]] TestKey key_from_seed(unsigned char fill);
[[nodiscard]] TestKey key_from_seed(const std::array<unsigned char, 32>& seed);

[[nodiscard]] std::string to_hex(std::span<const unsigned char> bytes);

// A key text in the built-in form: "primary" and "backup" lines after a comment.
[[nodiscard]] std::string key_text(const TestKey& primary, const TestKey& backup);

}  // namespace manifest_signing
