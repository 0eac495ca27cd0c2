#pragma once
// JSON texts rewritten compactly without building a document, so any depth
// and any size costs one pass: no white space between tokens, numbers
// exactly as written, strings escaped as json.hpp's writer escapes them
// (quote, backslash and control characters only).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json_tokens.hpp"
#include "runtime/result.hpp"

namespace runtime {

// The text, which must be exactly one JSON value with white space around it
// allowed, in compact form; or the reader's error. A text already in that
// form comes back itself, without a copy. Any thread.
[[nodiscard]] Result<std::string> compact_json(std::string text);

// One member of a top-level object: its name and its value in compact form.
struct CompactMember {
    std::string name;
    std::string value;
};

// The members of a top-level object whose names `keep` accepts, in text
// order, repeats included; nothing when the text is JSON but not an object;
// the reader's error when it is not one JSON value of that syntax. The whole
// text is read either way, other members only skipped. Any thread.
[[nodiscard]] Result<std::optional<std::vector<CompactMember>>> compact_members(
    std::string_view text, const std::function<bool(std::string_view name)>& keep,
    JsonSyntax syntax = JsonSyntax::Strict);

// Appends the value that `first` (just read from `tokens`) begins, reading
// on to its end. Any thread.
[[nodiscard]] Result<void> append_compact_value(std::string& out, JsonTokens& tokens, const JsonToken& first);

}  // namespace runtime
