#pragma once
// zstd frames and incompressible bytes made at test time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

// Compresses data in one frame; with a prefix this makes a patch against it.
// Throws on a zstd error.
[[nodiscard]] std::string zstd_compress(std::string_view data, std::string_view prefix = {}, int window_log = 20);

// Bytes that do not compress, the same on every run.
[[nodiscard]] std::string noise(std::size_t size, std::uint32_t seed);

}  // namespace test_support
