#pragma once
// JSON text to values, with the duplicate-key checks that nlohmann's plain
// parse hides.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace runtime {

struct ParsedJson {
    // A key given twice keeps its first position and takes its last value.
    nlohmann::ordered_json value;
    // JSON Pointers ("/trial/from") of the object members given more than
    // once, in the order the repeats were met.
    std::vector<std::string> duplicate_keys;

    [[nodiscard]] bool has_duplicate(std::string_view pointer) const;
};

// Exactly one JSON value, with only white space (space, tab, line feed,
// carriage return) before and after it; no comments and no byte-order mark;
// at most 128 levels deep. The error is the JSON reader's text, or "too many
// repeated keys" when the paths of the repeats would take more room than the
// text itself (plus 64 KiB), which only a hostile text does. Any thread.
[[nodiscard]] Result<ParsedJson> parse_json(std::string_view text);

// Like parse_json, and also fails when any object at any depth repeats a key.
// For files whose readers must not guess which copy counts. Any thread.
[[nodiscard]] std::optional<nlohmann::ordered_json> parse_json_strict(std::string_view text);

}  // namespace runtime
