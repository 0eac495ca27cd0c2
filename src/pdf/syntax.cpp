/*
 * Turns PDF text into tokens and values, and values back into text. Lexer::next skips white space
 * and comments, then picks a scanner from the first byte: literal string, hex string, name, or a
 * run of regular characters. Each scanner moves position_ past what it consumed. read_value builds
 * a Value tree through read_from, which recurses into read_array and read_dict and counts depth up
 * to MAX_DEPTH; number_or_ref reads two tokens ahead and seeks back when they do not form a
 * reference. write_value walks a Value with a visitor and writes strings as hex and names with #xx
 * escapes.
 */
#include "pdf/syntax.hpp"

#include <charconv>

#include <fmt/format.h>

namespace pdf {
namespace {

// The NUL byte counts as white space here, next to the usual five.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

bool is_delimiter(char c) {
    switch (c) {
    // clang-format off
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
        return true;
    default:
        return false;
        // clang-format on
    }
}

// Anything that is neither space nor delimiter is regular, including every byte above 0x7e, so
// such bytes join names and keywords.
bool is_regular(char c) { return !is_space(c) && !is_delimiter(c); }

// Returns -1 for a non-hex byte; callers test for a negative result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits [. digits] or [+-] . digits
bool is_number(std::string_view text) {
    // Traces: "-.5" has one digit and ends at the end, so it is a number; "." has no digit, and
    // "1.2.3" stops at the second dot short of the end, so neither is; "5." is one.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    return digits > 0 && i == text.size();
}

// The byte a backslash escape other than an octal code or a line end stands for.
char simple_escape(char c) {
    // Unlisted escapes give the byte itself, so "\(" yields '(' and "\\" yields a backslash.
    switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'f': return '\f';
    default: return c;
    }
}

// Declared ahead because read_array and read_dict call back into it for their items.
runtime::Result<Value> read_from(Lexer& lexer, Token token, int depth);

// After a whole number: "G R" makes it a reference; otherwise the lexer is
// put back.
Value number_or_ref(Lexer& lexer, Token token) {
    // Where to rewind to when the look-ahead finds no reference.
    const std::size_t after = lexer.position();
    const auto number = parse_integer(token.text);
    // Only a non-negative whole number in the uint32 range can start a reference; "1.5 0 R" or "-1
    // 0 R" keeps the first token as a plain number.
    if (number && *number >= 0 && *number <= UINT32_MAX) {
        const Token generation = lexer.next();
        // The generation must be a Number token that parses as a whole number, so "1 0.0 R" is no
        // reference.
        const auto gen = generation.kind == TokenKind::Number ? parse_integer(generation.text) : std::nullopt;
        if (gen && *gen >= 0 && *gen <= UINT32_MAX) {
            const Token r = lexer.next();
            if (r.kind == TokenKind::Keyword && r.text == "R") {
                return Value{Ref{static_cast<std::uint32_t>(*number), static_cast<std::uint32_t>(*gen)}};
            }
        }
    }
    // Example: for "3 0 obj" the look-ahead reads "0" and then "obj", not "R", so the lexer
    // returns to just after "3" and the "0" is read again later.
    lexer.seek(after);
    // The number keeps its text as written, so "+.5" is later written back unchanged.
    return Value{Number{std::string(token.text)}};
}

runtime::Result<Value> read_array(Lexer& lexer, int depth) {
    Array items;
    // An unterminated array does not loop: the End token reaches read_from and fails there.
    for (Token token = lexer.next(); token.kind != TokenKind::ArrayClose; token = lexer.next()) {
        items.push_back(TRY(read_from(lexer, std::move(token), depth + 1)));
    }
    return Value{std::move(items)};
}

runtime::Result<Value> read_dict(Lexer& lexer, int depth) {
    Dict entries;
    // An End token before ">>" is not a Name, so an unterminated dictionary fails here rather than
    // looping.
    for (Token token = lexer.next(); token.kind != TokenKind::DictClose; token = lexer.next()) {
        if (token.kind != TokenKind::Name) {
            return runtime::fail(fmt::format("dictionary key expected at {}", lexer.position()));
        }
        // Read before the entry is built: a failure returning from the middle
        // of a braced initializer would leak the key already moved into it.
        Value value = TRY(read_from(lexer, lexer.next(), depth + 1));
        // Entries keep their order and duplicate keys are all kept; Value::get returns the first
        // match.
        entries.push_back(DictEntry{std::move(token.value), std::move(value)});
    }
    return Value{std::move(entries)};
}

runtime::Result<Value> read_from(Lexer& lexer, Token token, int depth) {
    const bool container = token.kind == TokenKind::ArrayOpen || token.kind == TokenKind::DictOpen;
    // Depth counts enclosing containers from 0 at the top, so 64 nested containers read and the
    // 65th opening bracket fails; scalars are never refused.
    if (container && depth >= MAX_DEPTH) return runtime::fail("objects nested too deeply");
    switch (token.kind) {
    case TokenKind::Number: return number_or_ref(lexer, std::move(token));
    case TokenKind::Name: return Value{Name{std::move(token.value)}};
    case TokenKind::String: return Value{String{std::move(token.value)}};
    case TokenKind::ArrayOpen: return read_array(lexer, depth);
    case TokenKind::DictOpen: return read_dict(lexer, depth);
    // Only these three keywords are values; "R", "obj" and operators fall through to the failure
    // below.
    case TokenKind::Keyword:
        if (token.text == "true") return Value{true};
        if (token.text == "false") return Value{false};
        if (token.text == "null") return Value{Null{}};
        break;
    default: break;
    }
    // The reported position is the lexer's position after the offending token.
    return runtime::fail(fmt::format("unexpected \"{}\" at {}", token.text, lexer.position()));
}

void write_name(std::string_view name, std::string& out) {
    out += '/';
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside printable ASCII, '#' and delimiters become #XX with uppercase hex, so a
        // space is written "#20" and Lexer::name decodes it back.
        if (byte < 0x21 || byte > 0x7e || c == '#' || is_delimiter(c)) {
            out += fmt::format("#{:02X}", byte);
        } else {
            out += c;
        }
    }
}

}  // namespace

// A comment runs up to its line end; the next pass consumes that line end as white space.
void Lexer::skip_space() {
    while (position_ < text_.size()) {
        const char c = text_[position_];
        if (c == '%') {
            while (position_ < text_.size() && text_[position_] != '\n' && text_[position_] != '\r') ++position_;
        } else if (is_space(c)) {
            ++position_;
        } else {
            return;
        }
    }
}

Token Lexer::next() {
    // After this, the byte at position_ is not white space and does not start a comment.
    skip_space();
    const std::size_t start = position_;
    if (start >= text_.size()) return Token{TokenKind::End, {}, {}};
    const char c = text_[start];
    // True when the next byte repeats this one, which tells "<<" and ">>" from a hex string start
    // and a stray '>'.
    const bool doubled = start + 1 < text_.size() && text_[start + 1] == c;
    switch (c) {
    case '(': return literal_string(start);
    case '<':
        if (!doubled) return hex_string(start);
        position_ += 2;
        return Token{TokenKind::DictOpen, text_.substr(start, 2), {}};
    case '>':
        // A lone '>' still consumes its byte, so the lexer keeps moving.
        position_ += doubled ? 2 : 1;
        return Token{doubled ? TokenKind::DictClose : TokenKind::Invalid, text_.substr(start, position_ - start), {}};
    case '[': ++position_; return Token{TokenKind::ArrayOpen, text_.substr(start, 1), {}};
    case ']': ++position_; return Token{TokenKind::ArrayClose, text_.substr(start, 1), {}};
    // Braces come back as one-byte keywords; read_from rejects them as values.
    case '{':
    case '}': ++position_; return Token{TokenKind::Keyword, text_.substr(start, 1), {}};
    case ')': ++position_; return Token{TokenKind::Invalid, text_.substr(start, 1), {}};
    case '/': return name(start);
    // Every byte reaching here is regular, since white space, '%' and the other delimiters were
    // handled above, so the run has at least one byte.
    default: return regular(start);
    }
}

Token Lexer::literal_string(std::size_t start) {
    std::string bytes;
    // Counts unescaped parentheses: balanced inner pairs stay in the bytes and only the matching
    // ')' ends the string.
    int depth = 1;
    std::size_t i = start + 1;
    while (i < text_.size()) {
        const char c = text_[i++];
        if (c == '\\') {
            // A backslash as the last byte leaves the loop and ends in the unterminated case.
            if (i >= text_.size()) break;
            const char e = text_[i++];
            if (e >= '0' && e <= '7') {
                int code = e - '0';
                // Up to three octal digits; "\0053" gives byte 5 followed by '3'.
                for (int more = 0; more < 2 && i < text_.size() && text_[i] >= '0' && text_[i] <= '7'; ++more) {
                    code = code * 8 + (text_[i++] - '0');
                }
                // The mask keeps the low byte, so "\777" (511) gives 255.
                bytes += static_cast<char>(code & 0xff);
            } else if (e == '\r') {
                if (i < text_.size() && text_[i] == '\n') ++i;
            } else if (e != '\n') {
                bytes += simple_escape(e);
            }
        } else if (c == '\r') {
            // An unescaped end of line reads as one line feed.
            if (i < text_.size() && text_[i] == '\n') ++i;
            bytes += '\n';
        } else if (c == '(') {
            ++depth;
            bytes += c;
        } else if (c == ')') {
            if (--depth == 0) {
                position_ = i;
                return Token{TokenKind::String, text_.substr(start, i - start), std::move(bytes)};
            }
            bytes += c;
        } else {
            bytes += c;
        }
    }
    // An unterminated string consumes the rest of the input and carries no decoded bytes.
    position_ = text_.size();
    return Token{TokenKind::Invalid, text_.substr(start), {}};
}

Token Lexer::hex_string(std::size_t start) {
    std::string bytes;
    int high = -1;
    for (std::size_t i = start + 1; i < text_.size(); ++i) {
        const char c = text_[i];
        if (c == '>') {
            // An odd digit count pads the last digit with zero: "<41 4>" gives 0x41 then 0x40.
            if (high >= 0) bytes += static_cast<char>(high << 4);
            position_ = i + 1;
            return Token{TokenKind::String, text_.substr(start, position_ - start), std::move(bytes)};
        }
        if (is_space(c)) continue;
        const int digit = hex_digit(c);
        if (digit < 0) {
            // A non-hex byte ends the token as Invalid, consuming it as well.
            position_ = i + 1;
            return Token{TokenKind::Invalid, text_.substr(start, position_ - start), {}};
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>((high << 4) | digit);
            high = -1;
        }
    }
    position_ = text_.size();
    return Token{TokenKind::Invalid, text_.substr(start), {}};
}

Token Lexer::name(std::size_t start) {
    std::size_t end = start + 1;
    while (end < text_.size() && is_regular(text_[end])) ++end;
    std::string decoded;
    for (std::size_t i = start + 1; i < end; ++i) {
        // "#" is decoded only when two hex digits follow inside the name, so "/A#2" stays "A#2"
        // and "/A#20" gives "A" and a space.
        const int high = i + 2 < end && text_[i] == '#' ? hex_digit(text_[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text_[i + 2]) : -1;
        if (low >= 0) {
            decoded += static_cast<char>((high << 4) | low);
            i += 2;
        } else {
            decoded += text_[i];
        }
    }
    // A lone "/" gives an empty name and consumes only the slash.
    position_ = end;
    return Token{TokenKind::Name, text_.substr(start, end - start), std::move(decoded)};
}

Token Lexer::regular(std::size_t start) {
    std::size_t end = start;
    while (end < text_.size() && is_regular(text_[end])) ++end;
    position_ = end;
    const std::string_view text = text_.substr(start, end - start);
    // A run such as "1.2.3" fails is_number and becomes a Keyword.
    return Token{is_number(text) ? TokenKind::Number : TokenKind::Keyword, text, {}};
}

// Linear search, so the first entry with the key wins.
const Value* Value::get(std::string_view key) const {
    const Dict* entries = dict();
    if (!entries) return nullptr;
    for (const DictEntry& entry : *entries) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

bool Value::is_name(std::string_view name) const {
    const Name* own = std::get_if<Name>(&data);
    return own && own->text == name;
}

std::optional<Ref> Value::ref() const {
    if (const Ref* own = std::get_if<Ref>(&data)) return *own;
    return std::nullopt;
}

// Only whole numbers: "3.0" gives nothing.
std::optional<std::int64_t> Value::integer() const {
    const Number* own = std::get_if<Number>(&data);
    return own ? parse_integer(own->text) : std::nullopt;
}

void set_entry(Value& dict, std::string_view key, std::optional<Value> entry) {
    Dict* entries = std::get_if<Dict>(&dict.data);
    if (!entries) return;
    // Drops every entry with the key, so a replaced entry moves to the end of the order.
    std::erase_if(*entries, [key](const DictEntry& existing) { return existing.key == key; });
    if (entry) entries->push_back(DictEntry{std::string(key), std::move(*entry)});
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    // from_chars rejects a leading '+', so it is stripped; a lone "+" then fails the empty check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values outside the int64 range fail from_chars and give nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

runtime::Result<Value> read_value(Lexer& lexer) { return read_from(lexer, lexer.next(), 0); }

// Strings are always written as hex, so any byte survives; numbers are written as their stored
// text.
void write_value(const Value& value, std::string& out) {
    struct Writer {
        std::string& out;
        void operator()(const Null&) const { out += "null"; }
        void operator()(bool flag) const { out += flag ? "true" : "false"; }
        void operator()(const Number& number) const { out += number.text; }
        void operator()(const Name& name) const { write_name(name.text, out); }
        void operator()(const String& string) const {
            out += '<';
            for (const char c : string.bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
            out += '>';
        }
        void operator()(const Ref& ref) const { out += fmt::format("{} {} R", ref.number, ref.generation); }
        void operator()(const Array& items) const {
            out += '[';
            for (std::size_t i = 0; i < items.size(); ++i) {
                // Separators keep neighbouring numbers, keywords and references from running
                // together.
                if (i > 0) out += ' ';
                write_value(items[i], out);
            }
            out += ']';
        }
        void operator()(const Dict& entries) const {
            out += "<<";
            for (const DictEntry& entry : entries) {
                write_name(entry.key, out);
                out += ' ';
                write_value(entry.value, out);
                // Each entry ends its own line.
                out += '\n';
            }
            out += ">>";
        }
    };
    std::visit(Writer{out}, value.data);
}

}  // namespace pdf
