/*
 * Tokenizes JSON with a small state machine: `expect_` says what may come next and `open_` is the
 * stack of open brackets, so next() dispatches on the state, each reader advances `pos_`, and
 * finish_value sets the state to CommaOrEnd, or to Done once the stack is empty. Strings are
 * scanned and checked but not decoded; a token keeps its raw bytes and an `escaped` flag, and
 * decode_json_string resolves escapes only when asked. Errors give a line and a byte column
 * computed from the offset. append_json_string is the reverse of decoding and writes surrogate
 * byte patterns back as escapes.
 */
#include "runtime/json_tokens.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "runtime/utf8.hpp"

namespace runtime {

namespace {

// Each constant repeats the byte 0x01 or 0x80 in all eight bytes of a word, for the word-at-a-time
// tests below.
constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// Nonzero when some byte of `word` is zero: subtracting 1 from a zero byte borrows and sets its
// high bit, and `& ~word` drops bytes whose high bit was already set. A borrow can also mark bytes
// above a real zero, but nothing is marked when no byte is zero, so the all-clear test is exact.
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - ONES) & ~word & HIGHS; }

// Whether none of eight string bytes needs a look: no quote, backslash,
// control character or start of a multi-byte character. Long strings are
// most of a large text, so they are skipped a word at a time.
bool plain_word(std::uint64_t word) {
    // XOR with a repeated quote or backslash turns those bytes into zero; the third term marks
    // bytes below 0x20 by the same borrow trick, and the last term marks any byte of 0x80 or more.
    // Such a word drops to the byte loop, where non-ASCII is checked by utf8_sequence_length.
    const std::uint64_t special = zero_bytes(word ^ (ONES * '"')) | zero_bytes(word ^ (ONES * '\\')) |
                                  ((word - ONES * 0x20) & ~word & HIGHS) | (word & HIGHS);
    return special == 0;
}

// The byte-at-a-time form of plain_word's test.
bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at text[at], or -1.
int hex4(std::string_view text, std::size_t at) {
    if (text.size() - at < 4) return -1;
    int value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_value(text[at + i]);
        if (digit < 0) return -1;
        // Four digits give at most 0xFFFF, so the result is never negative unless a digit fails.
        value = value * 16 + digit;
    }
    return value;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A byte named so that the message stays printable UTF-8 whatever it is.
std::string describe_byte(char c) {
    // Only graphic ASCII is quoted as itself; space, controls, DEL and bytes from 0x80 come out in
    // hex, e.g. byte 0xC3 gives "byte 0xC3".
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02X}", byte);
}

// The lead byte of every surrogate code point in UTF-8's pattern.
constexpr unsigned char SURROGATE_LEAD = 0xED;

// The surrogate code point whose three-byte pattern starts at text[at], or -1.
int surrogate_at(std::string_view text, std::size_t at) {
    if (text.size() - at < 3) return -1;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    // The pattern is ED, a second byte from A0 to BF and a continuation byte; any other start
    // returns -1.
    if (static_cast<unsigned char>(text[at]) != SURROGATE_LEAD || (second & 0xE0) != 0xA0 || (third & 0xC0) != 0x80)
        return -1;
    // Rebuilds the code point from the pattern's bits, e.g. ED A0 80: 0xD000 | (0x20 << 6) | 0 =
    // 0xD800.
    return 0xD000 | ((second & 0x3F) << 6) | (third & 0x3F);
}

}  // namespace

JsonTokens::JsonTokens(std::string_view text, JsonSyntax syntax) : text_(text), syntax_(syntax) {
    // Only Grammar skips a leading byte-order mark; under Strict it stays, and value() reports its
    // first byte as unexpected.
    if (syntax_ == JsonSyntax::Grammar && text_.starts_with(BYTE_ORDER_MARK)) pos_ = BYTE_ORDER_MARK.size();
}

Result<JsonToken> JsonTokens::next() {
    // Every reader then starts at a significant byte or at the end.
    skip_white_space();
    switch (expect_) {
    case Expect::Value: return value();
    case Expect::ValueOrEndArray:
        if (pos_ < text_.size() && text_[pos_] == ']') return close(']');
        return value();
    case Expect::KeyOrEndObject:
        if (pos_ < text_.size() && text_[pos_] == '}') return close('}');
        return key();
    case Expect::Key: return key();
    case Expect::CommaOrEnd: return comma_or_end();
    case Expect::Done:
        // In Done, any byte left after the value and its white space is an error; at the end, End
        // is returned again on every call.
        if (pos_ < text_.size()) return unexpected_here("the end of the text");
        return JsonToken{JsonTokenKind::End, text_.substr(pos_, 0), false};
    }
    // Reached only if `expect_` held a value outside the enum.
    return error(pos_, "the reader lost its place");
}

Result<void> JsonTokens::skip_value(const JsonToken& first) {
    if (first.kind != JsonTokenKind::BeginObject && first.kind != JsonTokenKind::BeginArray) return {};
    // Must follow `first` directly: its bracket is already on the stack, so reading until depth()
    // drops back to one less takes exactly its contents and closing bracket.
    const std::size_t outside = depth() - 1;
    while (depth() > outside) TRY(next());
    return {};
}

Result<JsonToken> JsonTokens::value() {
    if (pos_ >= text_.size()) return error(pos_, "unexpected end of input");
    switch (text_[pos_]) {
    case '{':
        // Brackets push onto `open_` and return at once; only scalars go through finish_value.
        open_.push_back('{');
        expect_ = Expect::KeyOrEndObject;
        return JsonToken{JsonTokenKind::BeginObject, text_.substr(pos_++, 1), false};
    case '[':
        open_.push_back('[');
        expect_ = Expect::ValueOrEndArray;
        return JsonToken{JsonTokenKind::BeginArray, text_.substr(pos_++, 1), false};
    case '"': return finish_value(TRY(string(JsonTokenKind::String)));
    case 't': return literal("true", JsonTokenKind::True);
    case 'f': return literal("false", JsonTokenKind::False);
    case 'n': return literal("null", JsonTokenKind::Null);
    default:
        if (text_[pos_] == '-' || is_digit(text_[pos_])) return number();
        return unexpected_here("a value");
    }
}

Result<JsonToken> JsonTokens::key() {
    if (pos_ >= text_.size()) return error(pos_, "unexpected end of input");
    if (text_[pos_] != '"') return unexpected_here("a member name");
    const JsonToken token = TRY(string(JsonTokenKind::Key));
    skip_white_space();
    if (pos_ >= text_.size()) return error(pos_, "unexpected end of input");
    // The colon is consumed with the key, so the next call expects the member's value.
    if (text_[pos_] != ':') return unexpected_here("':'");
    ++pos_;
    expect_ = Expect::Value;
    return token;
}

Result<JsonToken> JsonTokens::close(char bracket) {
    // Called only when the top of `open_` is the matching bracket, so the pop never runs on an
    // empty stack and brackets always pair.
    open_.pop_back();
    const JsonToken token{bracket == '}' ? JsonTokenKind::EndObject : JsonTokenKind::EndArray, text_.substr(pos_++, 1),
                          false};
    return finish_value(token);
}

Result<JsonToken> JsonTokens::comma_or_end() {
    // `open_` is not empty here, because finish_value sets CommaOrEnd only while a container is
    // open.
    const bool in_object = open_.back() == '{';
    if (pos_ >= text_.size()) return error(pos_, "unexpected end of input");
    const char c = text_[pos_];
    if (c == (in_object ? '}' : ']')) return close(c);
    if (c != ',') return unexpected_here(in_object ? "',' or '}'" : "',' or ']'");
    ++pos_;
    skip_white_space();
    // After a comma a member or value is required, so a trailing comma as in [1,] fails with
    // "unexpected ']', expected a value".
    if (in_object) return key();
    return value();
}

Result<JsonToken> JsonTokens::string(JsonTokenKind kind) {
    // `start` is the opening quote, so the token text includes both quotes.
    const std::size_t start = pos_++;
    bool escaped = false;
    for (;;) {
        while (text_.size() - pos_ >= 8) {
            std::uint64_t word = 0;
            // memcpy reads eight bytes from any alignment; the loop runs only while eight bytes
            // remain.
            std::memcpy(&word, text_.data() + pos_, sizeof word);
            if (!plain_word(word)) break;
            pos_ += 8;
        }
        while (pos_ < text_.size() && plain_byte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ >= text_.size()) return error(pos_, "unexpected end of input in a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') break;
        if (c == '\\') {
            TRY(escape());
            escaped = true;
        } else if (c < 0x20) {
            return error(pos_, fmt::format("control character {} in a string", describe_byte(text_[pos_])));
        } else {
            // Length 0 means the bytes at `pos_` are not a well-formed UTF-8 sequence.
            const std::size_t length = utf8_sequence_length(text_, pos_);
            if (length == 0)
                return error(pos_, fmt::format("invalid UTF-8 {} in a string", describe_byte(text_[pos_])));
            pos_ += length;
        }
    }
    ++pos_;
    return JsonToken{kind, text_.substr(start, pos_ - start), escaped};
}

Result<void> JsonTokens::escape() {
    // `at` keeps the backslash's offset, so escape errors point at the start of the escape.
    const std::size_t at = pos_++;
    if (pos_ >= text_.size()) return error(pos_, "unexpected end of input in a string");
    const char c = text_[pos_++];
    if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) return {};
    if (c != 'u') return error(at, "invalid escape in a string");
    const int unit = hex4(text_, pos_);
    if (unit < 0) return error(at, "invalid \\u escape in a string");
    pos_ += 4;
    const bool paired =
        is_high_surrogate(unit) && text_.substr(pos_).starts_with("\\u") && is_low_surrogate(hex4(text_, pos_ + 2));
    if (paired) {
        pos_ += 6;
        return {};
    }
    const bool unpaired = is_high_surrogate(unit) || is_low_surrogate(unit);
    if (unpaired && syntax_ == JsonSyntax::Strict) return error(at, "unpaired surrogate escape in a string");
    return {};
}

Result<JsonToken> JsonTokens::number() {
    // The number is kept exactly as written and never converted, so no value is out of range here.
    const std::size_t start = pos_;
    const auto digits = [this] {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        return pos_ > from;
    };
    if (text_[pos_] == '-') ++pos_;
    // After a leading zero no more digits are read, so "01" gives the token "0" and the next call
    // fails at '1'. The bounds check covers a '-' at the end of the text.
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
    } else if (!digits()) {
        return unexpected_here("a digit");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digits()) return unexpected_here("a digit after '.'");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digits()) return unexpected_here("a digit in the exponent");
    }
    return finish_value(JsonToken{JsonTokenKind::Number, text_.substr(start, pos_ - start), false});
}

Result<JsonToken> JsonTokens::literal(std::string_view word, JsonTokenKind kind) {
    // Only the word itself is checked; in "trueX" the X is refused by the next call's state.
    if (!text_.substr(pos_).starts_with(word)) return error(pos_, "invalid literal");
    const std::size_t start = pos_;
    pos_ += word.size();
    return finish_value(JsonToken{kind, text_.substr(start, word.size()), false});
}

JsonToken JsonTokens::finish_value(JsonToken token) {
    // An empty stack means the top-level value is complete, so only white space may follow.
    expect_ = open_.empty() ? Expect::Done : Expect::CommaOrEnd;
    return token;
}

void JsonTokens::skip_white_space() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        // Only the four white-space bytes of RFC 8259 are skipped.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

std::unexpected<std::string> JsonTokens::error(std::size_t at, std::string_view what) const {
    const std::string_view before = text_.substr(0, at);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return fail(fmt::format("parse error at line {}, column {}: {}", line, column, what));
}

std::unexpected<std::string> JsonTokens::unexpected_here(std::string_view expected) const {
    if (pos_ >= text_.size()) return error(pos_, "unexpected end of input");
    return error(pos_, fmt::format("unexpected {}, expected {}", describe_byte(text_[pos_]), expected));
}

std::string decode_json_string(const JsonToken& token) {
    // The token must come from the reader: then every backslash is followed by a valid escape, so
    // body[++i] and the hex digits are in range.
    const std::string_view body = token.text.substr(1, token.text.size() - 2);
    if (!token.escaped) return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        const char c = body[++i];
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            // The reader checked the digits; a surrogate stays alone unless
            // its partner follows.
            auto unit = static_cast<char32_t>(hex4(body, i + 1));
            i += 4;
            const int low = body.substr(i + 1).starts_with("\\u") ? hex4(body, i + 3) : -1;
            if (is_high_surrogate(static_cast<int>(unit)) && is_low_surrogate(low)) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                i += 6;
            }
            append_utf8(out, unit);
            break;
        }
        default: out += c; break;  // '"', '\\', '/'
        }
    }
    return out;
}

bool json_string_equals(const JsonToken& token, std::string_view text) {
    // Unescaped tokens are compared inside their quotes without building a string.
    if (!token.escaped) return token.text.substr(1, token.text.size() - 2) == text;
    return decode_json_string(token) == text;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t plain_from = 0;
    // Runs of plain bytes are copied with one append each; only bytes that need an escape break a
    // run.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int surrogate = c == SURROGATE_LEAD ? surrogate_at(text, i) : -1;
        // Bytes from 0x80 pass through as they are unless they start a surrogate pattern.
        if (c >= 0x20 && c != '"' && c != '\\' && surrogate < 0) continue;
        out.append(text, plain_from, i - plain_from);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case SURROGATE_LEAD:
            out += fmt::format("\\u{:04x}", surrogate);
            i += 2;  // the pattern's other two bytes
            break;
        default: out += fmt::format("\\u{:04x}", c); break;
        }
        // The next run starts after the escaped byte, or after the last byte of a surrogate
        // pattern.
        plain_from = i + 1;
    }
    out.append(text, plain_from);
    out += '"';
}

}  // namespace runtime
