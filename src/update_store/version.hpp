#pragma once
// Version texts: parsing into numbers and ordering. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace update_store {

// The running shell's version. Each executable's build identity unit
// defines it (with the pinned keys), so a variant of the program recompiles
// that one file.
extern const std::string_view APP_VERSION;

// The dot-separated numbers of a version text, after trimming white space,
// dropping leading lower-case 'v's and cutting at the first '-' or '+'.
// Nothing when any part is not a decimal number that fits 64 bits.
[[nodiscard]] std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

// True when both texts are versions and a is strictly older than b (the
// shorter one padded with zeros). False whenever either does not parse.
[[nodiscard]] bool version_less(std::string_view a, std::string_view b);

// True when both texts are versions and `version` is not older than `minimum`.
[[nodiscard]] bool version_at_least(std::string_view version, std::string_view minimum);

}  // namespace update_store
