#pragma once
// Copies of the dev engine that stand in for engine updates: the same
// program with knobs of its own ({"version": ..., "healthStatus": ...})
// on its last line.

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// The built dev engine's bytes.
[[nodiscard]] std::string dev_engine_bytes();

// The dev engine's bytes followed by a line of knobs (a JSON object).
[[nodiscard]] std::string dev_engine_copy(std::string_view knobs_json);

// Writes such a copy with mode 0755.
void write_dev_engine_copy(const std::filesystem::path& path, std::string_view knobs_json);

}  // namespace test_support
