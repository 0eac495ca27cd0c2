#pragma once
// JSON text to documents, with the duplicate-key checks that nlohmann's plain
// parse hides. Texts are read by the project's own reader (json_tokens.hpp,
// which says why), in linear time and memory whatever their shape.

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/json_tokens.hpp"
#include "runtime/result.hpp"

namespace runtime {

struct ParsedJson {
    // A key given twice keeps its first position and takes its last value.
    // Integers that fit 64 bits are integers ("-0" is 0); every other number
    // is the nearest double, infinite when out of range.
    nlohmann::ordered_json value;
    // JSON Pointers ("/trial/from") of the object members given more than
    // once, in the order the repeats were met.
    std::vector<std::string> duplicate_keys;

    [[nodiscard]] bool has_duplicate(std::string_view pointer) const;

    // Lookups stay linear in the number of repeats.
    std::unordered_set<std::string> duplicate_set;
};

// Documents nest at most this deep: nlohmann copies, compares and writes
// values recursively, so a deeper one could run past the end of a stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// Exactly one JSON value, with only white space (space, tab, line feed,
// carriage return) before and after it; no comments and no byte-order mark;
// at most MAX_JSON_DEPTH levels deep. The error is the reader's text
// ("parse error at line 1, column 6: ..."), "nested deeper than 128 levels",
// or "too many repeated keys" when the paths of the repeats would take more
// room than the text itself (plus 64 KiB), which only a hostile text does.
// Any thread.
[[nodiscard]] Result<ParsedJson> parse_json(std::string_view text);

// Like parse_json for a reader that needs only some top-level members: the
// whole text is checked, but of an object only the `wanted` members are
// built, and the others are skipped whatever they hold (any depth, any
// number). Repeats are reported for the wanted members only. A top level
// that is not an object comes back as its kind only: a scalar as it is, an
// array empty. Any thread.
[[nodiscard]] Result<ParsedJson> parse_json_members(std::string_view text,
                                                    std::initializer_list<std::string_view> wanted,
                                                    JsonSyntax syntax = JsonSyntax::Strict);

// One step of a JSON Pointer: "~" as "~0" and "/" as "~1".
[[nodiscard]] std::string json_pointer_step(std::string_view key);

}  // namespace runtime
