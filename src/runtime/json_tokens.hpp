#pragma once
// JSON text read token by token. This is the one JSON reader of the
// program: documents (json.hpp), the compact writer (json_compact.hpp) and
// the editors of foreign files all take their tokens from here.
//
// Why our own reader over a library: every JSON text the program reads must
// be read in linear time and memory whatever its shape, without recursion
// that a deep text could run past the end of a stack, and with numbers kept
// as written, so that a value too large for a double is neither an error
// nor rounded when it is written back or skipped. nlohmann's lexer refuses
// "1e400" and its document builders are quadratic on wide objects; the
// Debian build of RapidJSON (1.1.0) refuses numbers past the double range
// even when asked for numbers as text, and lets an unpaired "\udc00" escape
// through as ill-formed UTF-8. The grammar is small (RFC 8259), so the
// reader is a plain loop over the bytes with an explicit stack of open
// containers. nlohmann's ordered_json stays the document type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace runtime {

enum class JsonTokenKind : std::uint8_t {
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Key,  // an object member's name; the ":" after it is read with it
    String,
    Number,
    True,
    False,
    Null,
    End,  // the text is done: one value and white space around it
};

// What a text may hold beyond strict JSON.
enum class JsonSyntax : std::uint8_t {
    // Strings of well-formed UTF-8 only, and nothing before the value but
    // white space: what the program writes and hands on.
    Strict,
    // Also what the grammar allows and other writers produce: unpaired
    // surrogate escapes (JavaScript writes one for a string cut inside a
    // character) and a UTF-8 byte-order mark before the value. Only for
    // files the program shares with another writer and must not lose.
    Grammar,
};

struct JsonToken {
    JsonTokenKind kind = JsonTokenKind::End;
    // The token's bytes as written: a key or string with its quotes and
    // escapes, a number's characters exactly, a literal, a bracket.
    std::string_view text;
    // Only for keys and strings: whether `text` holds a backslash escape.
    bool escaped = false;

    [[nodiscard]] bool is_scalar() const {
        return kind == JsonTokenKind::String || kind == JsonTokenKind::Number || kind == JsonTokenKind::True ||
               kind == JsonTokenKind::False || kind == JsonTokenKind::Null;
    }
};

// Exactly one JSON value with only white space (space, tab, line feed,
// carriage return) around it: no comments, and with JsonSyntax::Strict no
// byte-order mark and strings of well-formed UTF-8 with paired surrogate
// escapes. Any depth; the stack of open containers grows with the text.
// Errors read "parse error at line L, column C: what", the column counted in
// bytes. One thread at a time; the tokens view the text, which must outlive
// them.
class JsonTokens {
public:
    explicit JsonTokens(std::string_view text, JsonSyntax syntax = JsonSyntax::Strict);

    // The next token; End once the value and the white space after it are
    // read, and again on every later call. After an error, stop reading.
    [[nodiscard]] Result<JsonToken> next();

    // Reads to the end of the value that `first` (just returned) begins.
    [[nodiscard]] Result<void> skip_value(const JsonToken& first);

    // Containers open at this point: 0 outside every container.
    [[nodiscard]] std::size_t depth() const { return open_.size(); }

    // Byte offset of a token's first byte in the text.
    [[nodiscard]] std::size_t offset_of(const JsonToken& token) const {
        return static_cast<std::size_t>(token.text.data() - text_.data());
    }

private:
    enum class Expect : std::uint8_t { Value, ValueOrEndArray, KeyOrEndObject, Key, CommaOrEnd, Done };

    Result<JsonToken> value();
    Result<JsonToken> key();
    Result<JsonToken> close(char bracket);
    Result<JsonToken> comma_or_end();
    Result<JsonToken> string(JsonTokenKind kind);
    Result<void> escape();
    Result<JsonToken> number();
    Result<JsonToken> literal(std::string_view word, JsonTokenKind kind);
    JsonToken finish_value(JsonToken token);
    void skip_white_space();
    std::unexpected<std::string> error(std::size_t at, std::string_view what) const;
    std::unexpected<std::string> unexpected_here(std::string_view expected) const;

    std::string_view text_;
    JsonSyntax syntax_;
    std::size_t pos_ = 0;
    Expect expect_ = Expect::Value;
    std::vector<char> open_;  // '{' or '[' per open container
};

// The text of a key or string token with its escapes resolved. An
// unpaired surrogate escape (JsonSyntax::Grammar) becomes the three bytes
// UTF-8's pattern gives its code point, which append_json_string writes back
// as the escape.
[[nodiscard]] std::string decode_json_string(const JsonToken& token);

// Whether a key or string token reads as `text`, without copying the common
// unescaped case.
[[nodiscard]] bool json_string_equals(const JsonToken& token, std::string_view text);

// Appends `text` (UTF-8) as a JSON string: quotes, backslash and control
// characters escaped, a surrogate code point as decode_json_string leaves it
// written as its \u escape, everything else as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace runtime
