#pragma once
// Where things stand in a TOML text, byte for byte: every line-level
// statement (blank, comment, table header, key/value) with its byte range,
// so that an edit can replace exactly the bytes it means to and nothing
// else. The text must already have been accepted by a TOML parser; the
// scanner only locates, it does not validate.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace mcp_install::toml_layout {

using KeyPath = std::vector<std::string>;

enum class StatementKind { Blank, Comment, Table, ArrayTable, KeyValue };

struct Statement {
    StatementKind kind = StatementKind::Blank;
    std::size_t begin = 0;    // start of its first line
    std::size_t end = 0;      // after the line end of its last line, or the text's end
    std::size_t content = 0;  // after the indentation
    KeyPath key;              // a header's path, or a key as written (relative, decoded)
    KeyPath section;          // key/values: the path of the header they sit under
    std::size_t value_begin = 0;
    std::size_t value_end = 0;

    [[nodiscard]] bool is_header() const { return kind == StatementKind::Table || kind == StatementKind::ArrayTable; }
    [[nodiscard]] KeyPath absolute_key() const;
};

struct Layout {
    std::vector<Statement> statements;
    std::string newline;  // the text's first line end, "\n" when it has none
};

struct InlineMember {
    std::size_t begin = 0;  // the key's first byte
    KeyPath key;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

struct InlineTable {
    std::size_t open = 0;   // the "{"
    std::size_t close = 0;  // the "}"
    std::vector<InlineMember> members;
};

// The statements of a valid TOML text. Fails only when the text is not
// valid TOML after all.
[[nodiscard]] runtime::Result<Layout> scan(std::string_view text);

// The members of the inline table whose "{" is at `open`.
[[nodiscard]] runtime::Result<InlineTable> scan_inline_table(std::string_view text, std::size_t open);

// Just past the last item of the array whose "[" is at `open`; nothing
// when the array has no items.
[[nodiscard]] runtime::Result<std::optional<std::size_t>> last_array_item_end(std::string_view text, std::size_t open);

[[nodiscard]] bool starts_with(const KeyPath& path, const KeyPath& prefix);

// A key path as TOML writes it: bare parts where possible, joined by dots.
[[nodiscard]] std::string render_key(const KeyPath& path);

// A TOML basic string holding the text.
[[nodiscard]] std::string render_string(std::string_view text);

}  // namespace mcp_install::toml_layout
