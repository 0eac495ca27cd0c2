/*
 * Finds the byte ranges of a TOML text's line-level statements, and of inline-table members and
 * array items, so an edit can splice exactly those bytes. `scan` walks the text one statement at a
 * time: each statement begins where the previous one ended, and the latest header's path becomes
 * the section of the key/values after it. `Cursor` supplies the grammar steps, skipping strings,
 * containers and scalars by their delimiters rather than parsing values. `render_key` and
 * `render_string` go the other way, producing TOML text for new keys and strings.
 */
#include "mcp_install/toml_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "mcp_install/config_text.hpp"
#include "runtime/utf8.hpp"

namespace mcp_install::toml_layout {

namespace {

using runtime::fail;
using runtime::Result;

// ASCII letters, digits, `_` and `-`. Used both to read bare keys and to decide whether
// `render_key` may leave a part unquoted.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::unexpected<std::string> broken(std::size_t pos) {
    // The offset is zero-based, so adding one makes a failure at offset 0 read "byte 1".
    return fail(fmt::format("unexpected TOML at byte {}", pos + 1));
}

// A read position in the text with the small steps of TOML's grammar.
class Cursor {
public:
    Cursor(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

    [[nodiscard]] std::size_t pos() const { return pos_; }
    [[nodiscard]] char peek(std::size_t ahead = 0) const {
        // Past the end it yields `'\0'`, so character tests stop at the end without separate
        // bounds checks.
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] bool looking_at(std::string_view what) const { return text_.substr(pos_).starts_with(what); }
    // A line end is "\n" or "\r\n"; a lone "\r" is not one.
    [[nodiscard]] bool at_line_end() const { return at_end() || peek() == '\n' || looking_at("\r\n"); }

    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t') ++pos_;
    }
    // Moves nothing when not at a line end, for example at the end of the text.
    void skip_line_end() { pos_ += looking_at("\r\n") ? 2u : (peek() == '\n' ? 1u : 0u); }
    void skip_comment() {
        while (!at_line_end()) ++pos_;
    }
    // Blanks, comments and line ends, as allowed between array elements.
    void skip_trivia() {
        for (;;) {
            skip_blanks();
            if (peek() == '#') skip_comment();
            // Stops at the first byte that is not trivia, or at the end; otherwise a line end is
            // consumed and the loop goes on to the next line.
            if (at_end() || !at_line_end()) return;
            skip_line_end();
        }
    }

    Result<void> expect(std::string_view what) {
        if (!looking_at(what)) return broken(pos_);
        pos_ += what.size();
        return {};
    }

    // Blanks and an optional comment up to and including the line end.
    Result<void> finish_line() {
        skip_blanks();
        if (peek() == '#') skip_comment();
        // Anything else left on the line fails, such as the `x` in `a = 1 x`.
        if (!at_line_end()) return broken(pos_);
        skip_line_end();
        return {};
    }

    Result<KeyPath> key() {
        KeyPath path;
        for (;;) {
            skip_blanks();
            path.push_back(TRY(key_part()));
            skip_blanks();
            // Blanks may surround the dots, so `a . "b.c"` yields the parts `a` and `b.c`.
            if (peek() != '.') return path;
            ++pos_;
        }
    }

    // The items of the array or inline table whose opening bracket the
    // cursor is on: `read_item` reads each one, separators (and, in arrays,
    // comments and line ends) are skipped, and the cursor ends after the
    // closing bracket.
    template <class ReadItem>
    Result<void> items(char open, char close, ReadItem read_item) {
        if (peek() != open) return broken(pos_);
        ++pos_;
        for (;;) {
            skip_trivia();
            // Reaching the end before the closing bracket means the container never closed.
            if (at_end()) return broken(pos_);
            if (peek() == close) {
                ++pos_;
                return {};
            }
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            TRY(read_item());
        }
    }

    Result<void> skip_value() {
        const std::size_t start = pos_;
        // Triple quotes are tested before single ones; otherwise `"""` would read as an empty
        // basic string.
        if (looking_at("\"\"\"")) return skip_multiline_string("\"\"\"", true);
        if (looking_at("'''")) return skip_multiline_string("'''", false);
        if (peek() == '"')
            TRY(basic_string());
        else if (peek() == '\'')
            TRY(literal_string());
        else if (peek() == '[')
            TRY(skip_container('[', ']'));
        else if (peek() == '{')
            TRY(skip_container('{', '}'));
        else
            skip_scalar();
        // No progress means nothing here is a value, for example `a = ,`, where `skip_scalar`
        // stops at the comma at once.
        if (pos_ == start) return broken(pos_);
        return {};
    }

private:
    Result<std::string> key_part() {
        // Quoted parts yield their decoded content; bare parts yield their bytes as written.
        if (peek() == '"') return basic_string();
        if (peek() == '\'') return literal_string();
        const std::size_t start = pos_;
        while (is_bare_key_char(peek())) ++pos_;
        if (pos_ == start) return broken(pos_);
        return std::string(text_.substr(start, pos_ - start));
    }

    Result<std::string> basic_string() {
        ++pos_;
        std::string value;
        while (peek() != '"') {
            // A basic string may not run past its line, and reaching the end of the text fails
            // here too.
            if (at_line_end()) return broken(pos_);
            if (peek() == '\\') {
                TRY(escape(value));
            } else {
                value += text_[pos_++];
            }
        }
        ++pos_;
        return value;
    }

    Result<void> escape(std::string& value) {
        const char code = peek(1);
        // Steps past the backslash and its letter first, so `unicode_escape` starts at the first
        // hex digit and the default case reports the backslash's offset.
        pos_ += 2;
        switch (code) {
        case 'b': value += '\b'; return {};
        case 't': value += '\t'; return {};
        case 'n': value += '\n'; return {};
        case 'f': value += '\f'; return {};
        case 'r': value += '\r'; return {};
        case '"': value += '"'; return {};
        case '\\': value += '\\'; return {};
        case 'u': return unicode_escape(value, 4);
        case 'U': return unicode_escape(value, 8);
        default: return broken(pos_ - 2);
        }
    }

    Result<void> unicode_escape(std::string& value, std::size_t digits) {
        // The hex digits are read most significant first: "00e9" gives 0xE9 (233), which
        // `append_utf8` adds as UTF-8.
        if (pos_ + digits > text_.size()) return broken(pos_);
        std::uint32_t code_point = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = text_[pos_ + i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return broken(pos_ + i);
            code_point = code_point * 16 + static_cast<std::uint32_t>(digit);
        }
        if (code_point > 0x10FFFF) return broken(pos_);
        pos_ += digits;
        runtime::append_utf8(value, static_cast<char32_t>(code_point));
        return {};
    }

    Result<std::string> literal_string() {
        // `start` is the first content byte; a literal string has no escapes, so its bytes are
        // copied unchanged.
        const std::size_t start = ++pos_;
        while (peek() != '\'') {
            if (at_line_end()) return broken(pos_);
            ++pos_;
        }
        // The substring is taken before `pos_` steps past the closing quote.
        return std::string(text_.substr(start, pos_++ - start));
    }

    // The closing delimiter may be followed by up to two more quotes, which
    // belong to the content.
    Result<void> skip_multiline_string(std::string_view delimiter, bool escapes) {
        pos_ += delimiter.size();
        while (!looking_at(delimiter)) {
            if (at_end()) return broken(pos_);
            // In the basic form a backslash and the byte after it are skipped together, so an
            // escaped quote cannot end the string.
            pos_ += escapes && peek() == '\\' ? 2u : 1u;
        }
        while (peek() == delimiter[0]) ++pos_;
        return {};
    }

    Result<void> skip_container(char open, char close) {
        return items(open, close, [this, open]() -> Result<void> {
            // Inline-table members are `key = value`; array items are bare values.
            if (open == '{') {
                TRY(key());
                TRY(expect("="));
                skip_blanks();
            }
            return skip_value();
        });
    }

    // Numbers, booleans and date-times (which may hold one space) end at a
    // separator, a comment or the line end.
    void skip_scalar() {
        std::size_t last = pos_;
        while (!at_line_end() && std::string_view(",]}#").find(peek()) == std::string_view::npos) {
            // `last` stays one past the last non-blank byte, so blanks before a comment stay out
            // of the value. In `07:32:00  # x` it ends after `00`.
            if (peek() != ' ' && peek() != '\t') last = pos_ + 1;
            ++pos_;
        }
        pos_ = last;
    }

    std::string_view text_;
    std::size_t pos_;
};

Result<Statement> scan_header(Cursor& cursor, Statement statement) {
    // `[[` must be tested before `[` to tell an array table from a table.
    const bool array = cursor.looking_at("[[");
    statement.kind = array ? StatementKind::ArrayTable : StatementKind::Table;
    TRY(cursor.expect(array ? "[[" : "["));
    statement.key = TRY(cursor.key());
    TRY(cursor.expect(array ? "]]" : "]"));
    TRY(cursor.finish_line());
    // A header's end includes its line end, so the next statement starts on the next line.
    statement.end = cursor.pos();
    return statement;
}

// Reads `key = value` into the target's key and value span: a statement or
// an inline table's member.
template <class Target>
Result<void> scan_assignment(Cursor& cursor, Target& target) {
    target.key = TRY(cursor.key());
    TRY(cursor.expect("="));
    cursor.skip_blanks();
    // The value span excludes the blanks after `=` and any trailing blanks or comment.
    target.value_begin = cursor.pos();
    TRY(cursor.skip_value());
    target.value_end = cursor.pos();
    return {};
}

Result<Statement> scan_key_value(Cursor& cursor, Statement statement, const KeyPath& section) {
    statement.kind = StatementKind::KeyValue;
    statement.section = section;
    TRY(scan_assignment(cursor, statement));
    TRY(cursor.finish_line());
    statement.end = cursor.pos();
    return statement;
}

Result<Statement> scan_statement(std::string_view text, std::size_t begin, const KeyPath& section) {
    Cursor cursor(text, begin);
    cursor.skip_blanks();
    Statement statement;
    statement.begin = begin;
    // `begin` is the line's first byte and `content` the first byte after indentation, so an edit
    // can keep the indentation.
    statement.content = cursor.pos();
    if (cursor.peek() == '[') return scan_header(cursor, std::move(statement));
    // Anything that is not a header, a comment or an empty line is read as a key/value.
    if (cursor.peek() != '#' && !cursor.at_line_end()) return scan_key_value(cursor, std::move(statement), section);
    statement.kind = cursor.peek() == '#' ? StatementKind::Comment : StatementKind::Blank;
    cursor.skip_comment();
    cursor.skip_line_end();
    statement.end = cursor.pos();
    return statement;
}

}  // namespace

KeyPath Statement::absolute_key() const {
    // For section `servers` and key `a.b`, the result is `servers`, `a`, `b`. Headers carry no
    // section, so theirs is just their own path.
    KeyPath path = section;
    path.insert(path.end(), key.begin(), key.end());
    return path;
}

Result<Layout> scan(std::string_view text) {
    Layout layout;
    layout.newline = first_line_end(text);
    KeyPath section;
    // A byte-order mark is no statement; it stays where it is.
    std::size_t pos = text.starts_with(runtime::BYTE_ORDER_MARK) ? runtime::BYTE_ORDER_MARK.size() : 0;
    while (pos < text.size()) {
        Statement statement = TRY(scan_statement(text, pos, section));
        // Only headers change the section; key/values take the path of the last header before
        // them.
        if (statement.is_header()) section = statement.key;
        // Every statement ends past its start, so the loop always advances, and the statements
        // cover the text without gaps up to its end.
        pos = statement.end;
        layout.statements.push_back(std::move(statement));
    }
    return layout;
}

Result<InlineTable> scan_inline_table(std::string_view text, std::size_t open) {
    InlineTable table;
    table.open = open;
    Cursor cursor(text, open);
    TRY(cursor.items('{', '}', [&cursor, &table]() -> Result<void> {
        InlineMember member;
        // `items` has already skipped the trivia, so this is the key's first byte.
        member.begin = cursor.pos();
        TRY(scan_assignment(cursor, member));
        table.members.push_back(std::move(member));
        return {};
    }));
    // `items` leaves the cursor just past the `}`, so one less is the brace itself.
    table.close = cursor.pos() - 1;
    return table;
}

Result<std::optional<std::size_t>> last_array_item_end(std::string_view text, std::size_t open) {
    Cursor cursor(text, open);
    std::optional<std::size_t> end;
    TRY(cursor.items('[', ']', [&cursor, &end]() -> Result<void> {
        TRY(cursor.skip_value());
        // Overwritten for each item, so the last item's end remains. It stays empty for `[ ]` or
        // `[ # note` followed by `]`.
        end = cursor.pos();
        return {};
    }));
    return end;
}

bool starts_with(const KeyPath& path, const KeyPath& prefix) {
    // An empty prefix matches every path.
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::string render_key(const KeyPath& path) {
    std::string out;
    for (const std::string& part : path) {
        if (!out.empty()) out += '.';
        // An empty part cannot be bare, so it is quoted as `""`.
        const bool bare = !part.empty() && std::all_of(part.begin(), part.end(), is_bare_key_char);
        out += bare ? part : render_string(part);
    }
    return out;
}

std::string render_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace mcp_install::toml_layout
