#include "runtime/json_compact.hpp"

namespace runtime {

namespace {

// A string as written when it has no escapes: the reader has checked that
// it then holds no quote, backslash or control character, so it already is
// in the writer's form.
void append_string(std::string& out, const JsonToken& token) {
    if (token.escaped) {
        append_json_string(out, decode_json_string(token));
    } else {
        out.append(token.text);
    }
}

Result<void> expect_end(JsonTokens& tokens) {
    TRY(tokens.next());  // the reader itself refuses anything but the end here
    return {};
}

// Whether every escape is one append_json_string writes: the short ones, and
// \u00xx in lower case for the other control characters.
bool has_written_escapes(std::string_view raw) {
    for (std::size_t i = raw.find('\\'); i != std::string_view::npos; i = raw.find('\\', i)) {
        const char c = raw[i + 1];
        if (c != 'u') {
            if (c == '/') return false;
            i += 2;
            continue;
        }
        const std::string_view hex = raw.substr(i + 2, 4);
        const bool short_form = hex == "0008" || hex == "0009" || hex == "000a" || hex == "000c" || hex == "000d";
        const bool lower_control = hex.starts_with("00") && (hex[2] == '0' || hex[2] == '1') &&
                                   ((hex[3] >= '0' && hex[3] <= '9') || (hex[3] >= 'a' && hex[3] <= 'f'));
        if (short_form || !lower_control) return false;
        i += 6;
    }
    return true;
}

// Whether the text is one JSON value already in compact form: no white
// space between tokens and strings as the writer writes them. Most answers
// are, and then need no copy.
Result<bool> is_compact(std::string_view text) {
    JsonTokens tokens(text);
    bool compact = true;
    bool comma = false;
    std::size_t expected = 0;  // where the next token starts in compact form
    for (JsonToken token = TRY(tokens.next()); token.kind != JsonTokenKind::End; token = TRY(tokens.next())) {
        const bool closing = token.kind == JsonTokenKind::EndObject || token.kind == JsonTokenKind::EndArray;
        if (comma && !closing) ++expected;
        compact = compact && tokens.offset_of(token) == expected && (!token.escaped || has_written_escapes(token.text));
        expected = tokens.offset_of(token) + token.text.size() + (token.kind == JsonTokenKind::Key ? 1 : 0);
        comma = token.kind != JsonTokenKind::Key && token.kind != JsonTokenKind::BeginObject &&
                token.kind != JsonTokenKind::BeginArray;
    }
    return compact && expected == text.size();
}

}  // namespace

Result<void> append_compact_value(std::string& out, JsonTokens& tokens, const JsonToken& first) {
    const std::size_t outside = first.is_scalar() ? tokens.depth() : tokens.depth() - 1;
    bool comma = false;
    for (JsonToken token = first;; token = TRY(tokens.next())) {
        switch (token.kind) {
        case JsonTokenKind::EndObject:
        case JsonTokenKind::EndArray:
            out += token.text;
            comma = true;
            break;
        case JsonTokenKind::Key:
            if (comma) out += ',';
            append_string(out, token);
            out += ':';
            comma = false;
            break;
        case JsonTokenKind::BeginObject:
        case JsonTokenKind::BeginArray:
            if (comma) out += ',';
            out += token.text;
            comma = false;
            break;
        case JsonTokenKind::String:
            if (comma) out += ',';
            append_string(out, token);
            comma = true;
            break;
        default:
            if (comma) out += ',';
            out += token.text;
            comma = true;
            break;
        }
        if (tokens.depth() == outside) return {};
    }
}

Result<std::string> compact_json(std::string text) {
    if (TRY(is_compact(text))) return text;
    JsonTokens tokens(text);
    std::string out;
    out.reserve(text.size());
    TRY(append_compact_value(out, tokens, TRY(tokens.next())));
    TRY(expect_end(tokens));
    return out;
}

Result<std::optional<std::vector<CompactMember>>> compact_members(
    std::string_view text, const std::function<bool(std::string_view name)>& keep, JsonSyntax syntax) {
    JsonTokens tokens(text, syntax);
    const JsonToken first = TRY(tokens.next());
    if (first.kind != JsonTokenKind::BeginObject) {
        TRY(tokens.skip_value(first));
        TRY(expect_end(tokens));
        return std::nullopt;
    }
    std::vector<CompactMember> members;
    for (JsonToken token = TRY(tokens.next()); token.kind == JsonTokenKind::Key; token = TRY(tokens.next())) {
        std::string name = decode_json_string(token);
        const JsonToken value = TRY(tokens.next());
        if (!keep(name)) {
            TRY(tokens.skip_value(value));
            continue;
        }
        std::string compact;
        TRY(append_compact_value(compact, tokens, value));
        members.push_back(CompactMember{std::move(name), std::move(compact)});
    }
    TRY(expect_end(tokens));
    return members;
}

}  // namespace runtime
