#pragma once
// zstd frames for update tests: full files, and patches made against an
// installed file as the reference prefix.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

// Compresses data in one frame; with a prefix this makes a patch against
// it. Windows above 2^27 bytes turn on long-distance matching. Throws on a
// zstd error.
[[nodiscard]] std::string zstd_compress(std::string_view data, std::string_view prefix = {}, int window_log = 20);

// Bytes that do not compress, the same for the same seed on every run.
[[nodiscard]] std::string noise(std::size_t size, std::uint32_t seed);

}  // namespace test_support
