#pragma once
// Edits of one member in a JSON text that leave every other byte as it was:
// the user's formatting, escapes and numbers (however large) survive, as
// the TOML editor keeps a TOML file's.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace mcp_install {

// Where one object member stands: byte offsets into the text.
struct MemberSpan {
    std::string name;
    std::size_t start = 0;        // the name's opening quote
    std::size_t value_start = 0;  // the value's first byte
    std::size_t value_end = 0;    // just past the value
};

// Where an object stands and its members in text order, repeats included.
struct ObjectSpan {
    std::size_t open = 0;   // the "{"
    std::size_t close = 0;  // the "}"
    std::vector<MemberSpan> members;
};

// The objects along `path` as a reader of the text sees them: the top-level
// object first, then the object each key of `path` names in the one before
// it, taking the last value of a repeated key. Stops early at a key that is
// missing or holds no object. `text` must be one JSON object (no byte-order
// mark). Any thread.
[[nodiscard]] runtime::Result<std::vector<ObjectSpan>> object_spans(std::string_view text,
                                                                    const std::vector<std::string>& path);

// One level of the text's indentation (spaces, tabs) as its members show
// it: the blanks a member on a line of its own has beyond the line of its
// object's "{", from the deepest of `objects` outwards; two spaces when no
// member shows one.
[[nodiscard]] std::string indent_step(std::string_view text, const std::vector<ObjectSpan>& objects);

// The text with a new last member `name` in `object`, written in the pretty
// form at the indentation of its neighbours, `step` per level inside, its
// lines ending as the text's first line does.
[[nodiscard]] std::string insert_member(std::string_view text, const ObjectSpan& object, std::string_view name,
                                        const nlohmann::ordered_json& value, std::string_view step);

// The text with the member's value replaced by `value` in the pretty form,
// `step` per level inside, its lines ending as the text's first line does.
[[nodiscard]] std::string replace_value(std::string_view text, const MemberSpan& member,
                                        const nlohmann::ordered_json& value, std::string_view step);

// The text without the object's members at `removed` (ascending indices
// into its member list), the separators between the others kept.
[[nodiscard]] std::string remove_members(std::string_view text, const ObjectSpan& object,
                                         const std::vector<std::size_t>& removed);

// The JSON text with each line feed written as `line_end`. Its line feeds
// must all be line ends (strings escape theirs), as in the writer's output.
[[nodiscard]] std::string with_line_end(std::string_view json, std::string_view line_end);

}  // namespace mcp_install
