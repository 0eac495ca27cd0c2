#pragma once
// PDF's token and object syntax: a lexer that never backtracks and never
// recurses, values with a bounded nesting depth, and their text form.
// Everything here is plain data; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/result.hpp"

namespace pdf {

enum class TokenKind {
    End,         // no more input
    Number,      // text as written
    Name,        // text without the slash, #xx escapes decoded
    String,      // literal or hexadecimal; bytes decoded
    Keyword,     // a run of regular characters that is no number (operators, obj, R, true...)
    ArrayOpen,   // [
    ArrayClose,  // ]
    DictOpen,    // <<
    DictClose,   // >>
    Invalid,     // a byte that starts no token, or a string without its end
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;  // the token as written
    std::string value;      // decoded String and Name
};

// Splits PDF text into tokens, skipping white space and comments. Each call
// consumes at least one byte until the end, so a loop over next() ends.
class Lexer {
public:
    explicit Lexer(std::string_view text, std::size_t position = 0) : text_(text), position_(position) {}

    [[nodiscard]] Token next();
    [[nodiscard]] std::size_t position() const { return position_; }
    void seek(std::size_t position) { position_ = position; }

private:
    void skip_space();
    Token literal_string(std::size_t start);
    Token hex_string(std::size_t start);
    Token name(std::size_t start);
    Token regular(std::size_t start);

    std::string_view text_;
    std::size_t position_;
};

struct Value;
struct DictEntry;
using Array = std::vector<Value>;
using Dict = std::vector<DictEntry>;

struct Null {};
struct Number {
    std::string text;
};
struct Name {
    std::string text;
};
struct String {
    std::string bytes;
};
struct Ref {
    std::uint32_t number = 0;
    std::uint32_t generation = 0;
};

struct Value {
    std::variant<Null, bool, Number, Name, String, Ref, Array, Dict> data;

    // The entry's value when this is a dictionary holding the key.
    [[nodiscard]] const Value* get(std::string_view key) const;
    [[nodiscard]] bool is_name(std::string_view name) const;
    [[nodiscard]] std::optional<Ref> ref() const;
    // A number written as a whole number that fits.
    [[nodiscard]] std::optional<std::int64_t> integer() const;
    [[nodiscard]] const Array* array() const { return std::get_if<Array>(&data); }
    [[nodiscard]] const Dict* dict() const { return std::get_if<Dict>(&data); }
};

struct DictEntry {
    std::string key;
    Value value;
};

// Replaces the dictionary's entry for the key, or adds one; removes it when
// `entry` is empty. Does nothing to a value that is no dictionary.
void set_entry(Value& dict, std::string_view key, std::optional<Value> entry);

// Reads one value: a direct object, or "N G R". Nesting deeper than
// MAX_DEPTH arrays and dictionaries fails.
inline constexpr int MAX_DEPTH = 64;
[[nodiscard]] runtime::Result<Value> read_value(Lexer& lexer);

// The value's text form (names and strings escaped where needed).
void write_value(const Value& value, std::string& out);

// A whole number as written in PDF: digits with an optional sign.
[[nodiscard]] std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace pdf
