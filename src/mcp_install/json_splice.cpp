#include "mcp_install/json_splice.hpp"

#include <algorithm>

#include "mcp_install/config_text.hpp"
#include "runtime/json_tokens.hpp"

namespace mcp_install {

namespace {

using Json = nlohmann::ordered_json;
using runtime::JsonToken;
using runtime::JsonTokenKind;

// The pretty form's step, for a text whose members show none.
constexpr std::string_view DEFAULT_STEP = "  ";

// An open container while the text is scanned; `level` is its place in the
// result when it is one of the objects along the path.
struct Frame {
    bool is_object = false;
    std::ptrdiff_t level = -1;
    std::string key;
};

std::size_t line_start(std::string_view text, std::size_t pos) {
    const std::size_t newline = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

// The blanks that start the line holding `pos`.
std::string_view line_indent(std::string_view text, std::size_t pos) {
    const std::size_t start = line_start(text, pos);
    const std::size_t end = std::min(text.find_first_not_of(" \t", start), pos);
    return text.substr(start, end - start);
}

// Looks back only over the blanks before `pos`, not to the line's start: in
// a text on one line that start is the text's, far behind every member.
bool starts_its_line(std::string_view text, std::size_t pos) {
    const std::size_t before = pos == 0 ? std::string_view::npos : text.find_last_not_of(" \t", pos - 1);
    return before == std::string_view::npos || text[before] == '\n';
}

// The value in the pretty form, one `step` per level, its later lines
// indented by `indent`. The writer indents with one tab per level; a tab
// never stands raw inside its strings, so leading tabs are levels.
std::string pretty_at(const Json& value, std::string_view indent, std::string_view step) {
    const std::string pretty = value.dump(1, '\t', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(pretty.size());
    bool leading = false;
    for (char c : pretty) {
        if (leading && c == '\t') {
            out += step;
            continue;
        }
        out += c;
        leading = c == '\n';
        if (leading) out += indent;
    }
    return out;
}

std::string member_text(std::string_view name, const Json& value, std::string_view indent, std::string_view step) {
    std::string text;
    runtime::append_json_string(text, name);
    return text + ": " + pretty_at(value, indent, step);
}

// `replacement` is written with line feeds; they become the text's own line end.
std::string splice(std::string_view text, std::size_t from, std::size_t to, std::string_view replacement) {
    const std::string lines = with_line_end(replacement, first_line_end(text));
    std::string out;
    out.reserve(text.size() - (to - from) + lines.size());
    out.append(text.substr(0, from)).append(lines).append(text.substr(to));
    return out;
}

}  // namespace

runtime::Result<std::vector<ObjectSpan>> object_spans(std::string_view text, const std::vector<std::string>& path) {
    runtime::JsonTokens tokens(text);
    std::vector<ObjectSpan> spans;
    std::vector<Frame> frames;
    // The open object along the path that the current token stands in.
    const auto on_path = [&frames]() -> Frame* {
        return !frames.empty() && frames.back().is_object && frames.back().level >= 0 ? &frames.back() : nullptr;
    };
    const auto leads_on = [&path](const Frame& frame) {
        const auto level = static_cast<std::size_t>(frame.level);
        return level < path.size() && frame.key == path[level];
    };
    for (JsonToken token = TRY(tokens.next()); token.kind != JsonTokenKind::End; token = TRY(tokens.next())) {
        const std::size_t at = tokens.offset_of(token);
        Frame* parent = on_path();
        switch (token.kind) {
        case JsonTokenKind::Key:
            if (!parent) break;
            parent->key = runtime::decode_json_string(token);
            // A later value of the key replaces what an earlier one led to.
            if (leads_on(*parent)) spans.resize(static_cast<std::size_t>(parent->level) + 1);
            spans[static_cast<std::size_t>(parent->level)].members.push_back(MemberSpan{parent->key, at, 0, 0});
            break;
        case JsonTokenKind::BeginObject:
        case JsonTokenKind::BeginArray: {
            const bool is_object = token.kind == JsonTokenKind::BeginObject;
            std::ptrdiff_t level = -1;
            if (parent) {
                spans[static_cast<std::size_t>(parent->level)].members.back().value_start = at;
                if (is_object && leads_on(*parent)) level = parent->level + 1;
            } else if (frames.empty() && is_object) {
                level = 0;
            }
            if (level >= 0) spans.push_back(ObjectSpan{at, 0, {}});
            frames.push_back(Frame{is_object, level, {}});
            break;
        }
        case JsonTokenKind::EndObject:
        case JsonTokenKind::EndArray: {
            const std::ptrdiff_t level = frames.back().level;
            frames.pop_back();
            if (level >= 0) spans[static_cast<std::size_t>(level)].close = at;
            if (Frame* outer = on_path())
                spans[static_cast<std::size_t>(outer->level)].members.back().value_end = at + 1;
            break;
        }
        default:
            if (parent) {
                MemberSpan& member = spans[static_cast<std::size_t>(parent->level)].members.back();
                member.value_start = at;
                member.value_end = at + token.text.size();
            }
            break;
        }
    }
    return spans;
}

std::string indent_step(std::string_view text, const std::vector<ObjectSpan>& objects) {
    for (auto object = objects.rbegin(); object != objects.rend(); ++object) {
        const std::string_view outer = line_indent(text, object->open);
        for (const MemberSpan& member : object->members) {
            if (!starts_its_line(text, member.start)) continue;
            const std::string_view indent = line_indent(text, member.start);
            if (indent.size() > outer.size() && indent.starts_with(outer)) {
                return std::string(indent.substr(outer.size()));
            }
        }
    }
    return std::string(DEFAULT_STEP);
}

std::string insert_member(std::string_view text, const ObjectSpan& object, std::string_view name, const Json& value,
                          std::string_view step) {
    const std::string_view outer = line_indent(text, object.open);
    if (object.members.empty()) {
        const std::string inner = std::string(outer) + std::string(step);
        return splice(text, object.open + 1, object.close,
                      "\n" + inner + member_text(name, value, inner, step) + "\n" + std::string(outer));
    }
    const MemberSpan& last = object.members.back();
    // A member on a line of its own gets the same; one written inline gets
    // its place on the same line.
    if (starts_its_line(text, last.start)) {
        const std::string_view indent = line_indent(text, last.start);
        return splice(text, last.value_end, last.value_end,
                      ",\n" + std::string(indent) + member_text(name, value, indent, step));
    }
    return splice(text, last.value_end, last.value_end, ", " + member_text(name, value, outer, step));
}

std::string replace_value(std::string_view text, const MemberSpan& member, const Json& value, std::string_view step) {
    return splice(text, member.value_start, member.value_end, pretty_at(value, line_indent(text, member.start), step));
}

std::string with_line_end(std::string_view json, std::string_view line_end) {
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '\n') {
            out += line_end;
        } else {
            out += c;
        }
    }
    return out;
}

std::string remove_members(std::string_view text, const ObjectSpan& object, const std::vector<std::size_t>& removed) {
    const std::vector<MemberSpan>& members = object.members;
    const auto kept = [&removed](std::size_t i) { return !std::ranges::binary_search(removed, i); };
    std::string out(text.substr(0, object.open + 1));
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!kept(i)) continue;
        // The first kept member takes the object's leading blanks, every
        // later one the separator that stood before it.
        const std::size_t from = first ? object.open + 1 : members[i - 1].value_end;
        const std::size_t to = first ? members.front().start : members[i].start;
        out.append(text.substr(from, to - from));
        out.append(text.substr(members[i].start, members[i].value_end - members[i].start));
        first = false;
    }
    if (!first) out.append(text.substr(members.back().value_end, object.close - members.back().value_end));
    out.append(text.substr(object.close));
    return out;
}

}  // namespace mcp_install
