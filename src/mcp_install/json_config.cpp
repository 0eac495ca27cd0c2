/*
 * Decides where Tovra's entry lives in the JSON configuration files of four apps and edits that
 * text. The text is parsed into an ordered document only to judge the entry's state and layout;
 * edits go through the span helpers (object_spans, replace_value, insert_member, remove_members)
 * on the original text, so bytes outside the entry stay as they are. A leading byte-order mark is
 * removed before parsing or splicing and put back afterwards. A blank text is instead replaced
 * whole by the pretty form. OpenCode has two layouts, nested under "mcp"."servers" or flat under
 * "mcp": install_layout chooses one for an install, and find_entry looks in the nested one first.
 */
#include "mcp_install/json_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "mcp_install/json_splice.hpp"
#include "runtime/json.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"

namespace mcp_install {

namespace {

// The member `key` of `value` when value is an object holding it, else nullptr.
const Json* member(const Json& value, const std::string& key) {
    // A non-object gives nullptr, so chains of lookups stop at the first missing or wrong-typed
    // step.
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json* object_member(const Json& value, const std::string& key) {
    const Json* found = member(value, key);
    return found && found->is_object() ? found : nullptr;
}

// OpenCode's "mcp" already lists servers directly, without a "servers" object.
bool flat_servers_present(const Json& document) {
    // For example {"mcp":{"x":{}}} is flat, while {"mcp":{}} is not, as any_of over no members is
    // false.
    const Json* mcp = object_member(document, "mcp");
    if (!mcp || object_member(*mcp, "servers")) return false;
    return std::any_of(mcp->begin(), mcp->end(), [](const Json& server) { return server.is_object(); });
}

// The layout is Nested unless flat servers exist. When OpenCode already has an object
// "mcp"."tovra", the layout stays nested only if "mcp"."servers" also names tovra, so the existing
// entry is overwritten rather than joined by a second copy. For {"mcp":{"servers":{},"tovra":{}}}
// this gives Flat. Other flavours ignore the layout.
OpenCodeLayout install_layout(const Json& document, JsonFlavor flavor) {
    bool nested = !flat_servers_present(document);
    const Json* mcp = object_member(document, "mcp");
    if (flavor == JsonFlavor::OpenCode && mcp && object_member(*mcp, ENTRY_NAME)) {
        const Json* servers = object_member(*mcp, "servers");
        nested = nested && servers && member(*servers, ENTRY_NAME);
    }
    return nested ? OpenCodeLayout::Nested : OpenCodeLayout::Flat;
}

std::vector<std::vector<std::string>> removal_places(JsonFlavor flavor) {
    // Both OpenCode places are checked, so an entry in either layout is removed.
    if (flavor == JsonFlavor::OpenCode) return {{"mcp", "servers"}, {"mcp"}};
    return {{"mcpServers"}};
}

const Json* follow(const Json& document, const std::vector<std::string>& keys) {
    const Json* current = &document;
    for (const std::string& key : keys) {
        current = member(*current, key);
        if (!current) return nullptr;
    }
    return current;
}

// The text without a leading byte-order mark, which edits keep in front.
std::string_view without_bom(std::string_view text) {
    if (text.starts_with(runtime::BYTE_ORDER_MARK)) text.remove_prefix(runtime::BYTE_ORDER_MARK.size());
    return text;
}

// A missing file reads as the empty text; both become a new file.
bool is_blank(std::string_view text) { return runtime::trim_white_space(without_bom(text)).empty(); }

// A blank text is replaced whole by `pretty`, with the line end its blank
// lines show.
std::string whole_file(std::string_view blank_text, std::string_view pretty) {
    return with_line_end(pretty, first_line_end(blank_text));
}

std::string with_bom_of(std::string_view original, std::string edited) {
    return original.starts_with(runtime::BYTE_ORDER_MARK) ? std::string(runtime::BYTE_ORDER_MARK) + edited : edited;
}

// `value` inside objects under `keys`, the outermost first.
Json nested(std::span<const std::string> keys, Json value) {
    // Wraps from the innermost key outwards: keys {"a","b"} with v give {"a":{"b":v}}, and no keys
    // give v itself.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        Json outer = Json::object();
        outer[*key] = std::move(value);
        value = std::move(outer);
    }
    return value;
}

ConfigResult<std::vector<ObjectSpan>> spans_along(std::string_view text, const std::vector<std::string>& keys) {
    auto spans = object_spans(text, keys);
    if (!spans) return config_fail(spans.error());
    return std::move(*spans);
}

// Puts `entry` at `path` in the text: over the existing entry's value, or
// as a new member of the deepest object the path already has.
ConfigResult<std::string> splice_entry(std::string_view text, const std::vector<std::string>& path, const Json& entry) {
    // spans begins with the top-level object, followed by one span per parent the text already
    // has, so present counts the parents found.
    const std::vector<std::string> parents(path.begin(), path.end() - 1);
    const std::vector<ObjectSpan> spans = TRY(spans_along(text, parents));
    const ObjectSpan& deepest = spans.back();
    const std::string step = indent_step(text, spans);
    const std::size_t present = spans.size() - 1;
    if (present == parents.size()) {
        // The last value of a repeated name is the one readers see.
        const auto existing =
            std::ranges::find(deepest.members.rbegin(), deepest.members.rend(), path.back(), &MemberSpan::name);
        if (existing != deepest.members.rend()) return replace_value(text, *existing, entry, step);
    }
    // For example, path mcp/servers/tovra with only "mcp" present gives present 1: "servers" is
    // inserted into mcp holding {"tovra": entry}.
    const std::span<const std::string> rest(path.begin() + static_cast<std::ptrdiff_t>(present) + 1, path.end());
    return insert_member(text, deepest, path[present], nested(rest, entry), step);
}

}  // namespace

// Any other key gives nothing, which the installer treats as a TOML app.
std::optional<JsonFlavor> json_flavor(std::string_view key) {
    if (key == "claude_desktop") return JsonFlavor::ClaudeDesktop;
    if (key == "cursor") return JsonFlavor::Cursor;
    if (key == "claude_code") return JsonFlavor::ClaudeCode;
    if (key == "opencode") return JsonFlavor::OpenCode;
    return std::nullopt;
}

std::vector<std::string> entry_key_path(JsonFlavor flavor, OpenCodeLayout layout) {
    if (flavor != JsonFlavor::OpenCode) return {"mcpServers", ENTRY_NAME};
    if (layout == OpenCodeLayout::Flat) return {"mcp", ENTRY_NAME};
    return {"mcp", "servers", ENTRY_NAME};
}

// Only "command" and "args" decide whether an entry matches; "type", "enabled" and "env" are not
// compared.
Json entry_value(JsonFlavor flavor, OpenCodeLayout layout, const std::string& executable) {
    Json entry = Json::object();
    if (flavor == JsonFlavor::OpenCode) {
        entry["type"] = "local";
        entry["command"] = Json::array({executable, ENTRY_ARGUMENT});
        if (layout == OpenCodeLayout::Flat) entry["enabled"] = true;
        return entry;
    }
    if (flavor == JsonFlavor::ClaudeCode) entry["type"] = "stdio";
    entry["command"] = executable;
    entry["args"] = Json::array({ENTRY_ARGUMENT});
    if (flavor == JsonFlavor::ClaudeCode) entry["env"] = Json::object();
    return entry;
}

ConfigResult<Json> parse_json_config(std::string_view text) {
    // A missing or blank file parses as an empty object, so an install can create it.
    if (is_blank(text)) return Json::object();
    text = without_bom(text);
    runtime::Result<runtime::ParsedJson> parsed = runtime::parse_json(text);
    // The comment scan is run only after a failed parse, on the text without its byte-order mark.
    if (!parsed)
        return std::unexpected(ConfigError{.message = parsed.error(), .has_comments = has_comment_markers(text)});
    if (!parsed->value.is_object()) return config_fail("the top level is not an object");
    return std::move(parsed->value);
}

bool has_comment_markers(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
            return true;
        }
    }
    return false;
}

// Other flavours return the member whatever its type, and entry_matches then makes a non-object
// Stale. In OpenCode a nested name wins even when its value is not an object, and then the result
// is nullptr.
const Json* find_entry(JsonFlavor flavor, const Json& document) {
    if (flavor != JsonFlavor::OpenCode) {
        const Json* servers = object_member(document, "mcpServers");
        return servers ? member(*servers, ENTRY_NAME) : nullptr;
    }
    const Json* mcp = object_member(document, "mcp");
    if (!mcp) return nullptr;
    if (const Json* servers = object_member(*mcp, "servers"); servers && member(*servers, ENTRY_NAME)) {
        return object_member(*servers, ENTRY_NAME);
    }
    return object_member(*mcp, ENTRY_NAME);
}

// OpenCode compares the whole command array; the others compare the command string and the args
// array exactly.
bool entry_matches(JsonFlavor flavor, const Json& entry, const std::string& executable) {
    if (!entry.is_object()) return false;
    const Json* command = member(entry, "command");
    if (flavor == JsonFlavor::OpenCode) return command && *command == Json::array({executable, ENTRY_ARGUMENT});
    const Json* args = member(entry, "args");
    return command && command->is_string() && command->get_ref<const std::string&>() == executable && args &&
           *args == Json::array({ENTRY_ARGUMENT});
}

EntryState json_entry_state(JsonFlavor flavor, const Json& document, const std::string& executable) {
    const Json* entry = find_entry(flavor, document);
    if (!entry) return EntryState::Absent;
    return entry_matches(flavor, *entry, executable) ? EntryState::Current : EntryState::Stale;
}

ConfigResult<std::string> install_json_entry(std::string_view text, const Json& document, JsonFlavor flavor,
                                             const std::string& executable) {
    // A current entry returns the text unchanged, so the installer writes nothing.
    if (json_entry_state(flavor, document, executable) == EntryState::Current) return std::string(text);
    const OpenCodeLayout layout = install_layout(document, flavor);
    const std::vector<std::string> path = entry_key_path(flavor, layout);
    const Json* current = &document;
    // Walks the parents, stopping at the first missing one; a present parent that is not an object
    // stops the install. For {"mcpServers":[]} the message is "`mcpServers` is not an object".
    for (std::size_t i = 0; i + 1 < path.size() && current; ++i) {
        if (!current->is_object()) return config_fail("a parent of the entry is not an object");
        current = member(*current, path[i]);
    }
    if (current && !current->is_object())
        return config_fail(fmt::format("`{}` is not an object", path[path.size() - 2]));
    // A new file is written whole in the pretty form; an existing one
    // changes only where the entry goes.
    if (is_blank(text)) return whole_file(text, json_snippet(flavor, text, executable));
    const std::string edited = TRY(splice_entry(without_bom(text), path, entry_value(flavor, layout, executable)));
    return with_bom_of(text, edited);
}

ConfigResult<std::string> remove_json_entry(std::string_view text, const Json& document, JsonFlavor flavor) {
    // A blank text has an empty document, so the result is "{}" and a line end.
    if (is_blank(text)) return whole_file(text, to_pretty_json(document));
    std::string edited(without_bom(text));
    // Spans are recomputed on the already edited text, as an earlier removal moves later offsets;
    // the check itself uses the original document.
    for (const std::vector<std::string>& place : removal_places(flavor)) {
        const Json* servers = follow(document, place);
        if (!servers || !object_member(*servers, ENTRY_NAME)) continue;
        const std::vector<ObjectSpan> spans = TRY(spans_along(edited, place));
        const ObjectSpan& object = spans.back();
        std::vector<std::size_t> entries;
        // Every member with the entry's name is collected, not just the last one the parser kept.
        for (std::size_t i = 0; i < object.members.size(); ++i) {
            if (object.members[i].name == ENTRY_NAME) entries.push_back(i);
        }
        edited = remove_members(edited, object, entries);
    }
    return with_bom_of(text, std::move(edited));
}

std::string json_snippet(JsonFlavor flavor, std::string_view existing_text, const std::string& executable) {
    OpenCodeLayout layout = OpenCodeLayout::Nested;
    if (flavor == JsonFlavor::OpenCode) {
        const ConfigResult<Json> existing = parse_json_config(existing_text);
        // A text that fails to parse falls back to the nested layout.
        if (existing && flat_servers_present(*existing)) layout = OpenCodeLayout::Flat;
    }
    const std::vector<std::string> path = entry_key_path(flavor, layout);
    Json document = Json::object();
    Json* current = &document;
    // Builds each parent object in turn, leaving current at the innermost one.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) current = &((*current)[path[i]] = Json::object());
    (*current)[path.back()] = entry_value(flavor, layout, executable);
    return to_pretty_json(document);
}

std::string to_pretty_json(const Json& value) {
    // Texts come from valid UTF-8 files or from the caller; replacing bad
    // bytes keeps the writer from throwing on an odd executable path.
    return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace mcp_install
