#include "mcp_install/toml_config.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mcp_install/toml_layout.hpp"

namespace mcp_install {

namespace {

using toml_layout::KeyPath;
using toml_layout::Layout;
using toml_layout::starts_with;
using toml_layout::Statement;
using toml_layout::StatementKind;

const KeyPath ENTRY_PATH{"mcp_servers", ENTRY_NAME};
constexpr const char* ENV_VARS = "env_vars";

// Our edits are checked against what the parser reads back; this should
// never show, but a file is left alone rather than written wrong.
constexpr const char* UNSAFE_EDIT = "the layout of `mcp_servers.tovra` cannot be changed safely here";

struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string replacement;
};

std::string apply(std::string_view text, std::vector<Edit> edits) {
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    std::string out(text);
    for (const Edit& edit : edits) out.replace(edit.begin, edit.end - edit.begin, edit.replacement);
    return out;
}

bool is_plain_table(const toml::node* node) { return node && node->is_table() && !node->as_table()->is_inline(); }

KeyPath entry_key(const std::string& key) {
    KeyPath path = ENTRY_PATH;
    path.push_back(key);
    return path;
}

// The variable an `env_vars` item names: the item itself, or a table's "name".
std::optional<std::string> variable_name(const toml::node& item) {
    if (const toml::table* table = item.as_table()) {
        const toml::node* name = table->get("name");
        return name ? name->value_exact<std::string>() : std::nullopt;
    }
    return item.value_exact<std::string>();
}

// The forwarded variables that `env_vars` does not name yet. An array of
// tables written with headers holds tables only, so it takes no names.
std::vector<std::string> unnamed_variables(const toml::node* env_vars) {
    const toml::array* items = env_vars ? env_vars->as_array() : nullptr;
    if (items && !items->empty() && is_plain_table(items->get(0))) return {};
    std::vector<std::string> missing;
    for (const char* name : FORWARDED_VARIABLES) {
        const auto names = [name](const toml::node& item) { return variable_name(item) == name; };
        if (!items || std::ranges::none_of(*items, names)) missing.emplace_back(name);
    }
    return missing;
}

EntryState tree_entry_state(const toml::table& tree, const std::string& executable) {
    const toml::node* servers = tree.get("mcp_servers");
    if (!servers || !servers->is_table()) return EntryState::Absent;
    const toml::node* entry = servers->as_table()->get(ENTRY_NAME);
    if (!entry) return EntryState::Absent;
    if (!entry->is_table()) return EntryState::Stale;
    const toml::node* command = entry->as_table()->get("command");
    const toml::node* args = entry->as_table()->get("args");
    if (!command || command->value<std::string>() != executable || !args || !args->is_array()) {
        return EntryState::Stale;
    }
    std::vector<std::string> strings;
    for (const toml::node& item : *args->as_array()) {
        if (const auto text = item.value<std::string>(); text && item.is_string()) strings.push_back(*text);
    }
    return strings == std::vector<std::string>{ENTRY_ARGUMENT} ? EntryState::Current : EntryState::Stale;
}

// The inline table at `open` without its members under `target` (a path
// relative to the table).
runtime::Result<std::string> inline_without(std::string_view text, std::size_t open, const KeyPath& target) {
    const toml_layout::InlineTable table = TRY(toml_layout::scan_inline_table(text, open));
    const auto& members = table.members;
    std::vector<std::pair<std::size_t, std::string>> kept;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const toml_layout::InlineMember& member = members[i];
        if (starts_with(member.key, target)) continue;
        std::string piece(text.substr(member.begin, member.value_end - member.begin));
        if (starts_with(target, member.key) && text[member.value_begin] == '{') {
            const KeyPath rest(target.begin() + static_cast<std::ptrdiff_t>(member.key.size()), target.end());
            piece = std::string(text.substr(member.begin, member.value_begin - member.begin)) +
                    TRY(inline_without(text, member.value_begin, rest));
        }
        kept.emplace_back(i, std::move(piece));
    }
    if (kept.empty()) return std::string("{}");
    std::string out(text.substr(open, members.front().begin - open));
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::size_t i = kept[k].first;
        out += kept[k].second;
        // Each kept member is followed by its own separator, the last one by
        // the table's closing text, so no comma is left dangling.
        const std::size_t tail_begin = k + 1 < kept.size() ? members[i].value_end : members.back().value_end;
        const std::size_t tail_end = k + 1 < kept.size() ? members[i + 1].begin : table.close + 1;
        out += text.substr(tail_begin, tail_end - tail_begin);
    }
    return out;
}

// The end of a header's section as far as its own keys go: trailing
// comments and blank lines are left to whatever follows.
std::size_t section_keys_end(const Layout& layout, std::size_t header) {
    std::size_t end = layout.statements[header].end;
    for (std::size_t i = header + 1; i < layout.statements.size() && !layout.statements[i].is_header(); ++i) {
        if (layout.statements[i].kind == StatementKind::KeyValue) end = layout.statements[i].end;
    }
    return end;
}

// Edits that take out every definition under `target`: whole sections whose
// header is under it, key/values under it, and members of inline tables.
runtime::Result<std::vector<Edit>> removal_edits(std::string_view text, const Layout& layout, const KeyPath& target) {
    std::vector<Edit> edits;
    KeyPath removed_section;
    bool in_removed_section = false;
    for (std::size_t i = 0; i < layout.statements.size(); ++i) {
        const Statement& statement = layout.statements[i];
        if (statement.is_header()) {
            in_removed_section = starts_with(statement.key, target);
            if (in_removed_section) edits.push_back({statement.begin, section_keys_end(layout, i), ""});
            continue;
        }
        if (in_removed_section || statement.kind != StatementKind::KeyValue) continue;
        const KeyPath key = statement.absolute_key();
        if (starts_with(key, target)) {
            edits.push_back({statement.begin, statement.end, ""});
        } else if (starts_with(target, key) && text[statement.value_begin] == '{') {
            const KeyPath rest(target.begin() + static_cast<std::ptrdiff_t>(key.size()), target.end());
            std::string value = TRY(inline_without(text, statement.value_begin, rest));
            edits.push_back({statement.value_begin, statement.value_end, std::move(value)});
        }
    }
    return edits;
}

std::string line_after(std::string_view text, std::size_t pos, const std::string& newline, std::string_view line) {
    const bool needs_break = pos == text.size() && !text.empty() && !text.ends_with('\n');
    return (needs_break ? newline : "") + std::string(line) + newline;
}

std::string indentation(std::string_view text, const Statement& statement) {
    return std::string(text.substr(statement.begin, statement.content - statement.begin));
}

// Built by appending, here and below: gcc 12 at -O2 and above takes
// "literal" + std::string&& for an overlapping copy (-Wrestrict).
std::string new_section(const std::string& newline, const std::string& key_line) {
    std::string section = "[";
    section += toml_layout::render_key(ENTRY_PATH);
    section += ']';
    section += newline;
    section += key_line;
    section += newline;
    return section;
}

std::string string_list(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items) {
        if (!list.empty()) list += ", ";
        list += toml_layout::render_string(item);
    }
    return list;
}

std::string render_array(const std::vector<std::string>& items) {
    std::string array = "[";
    array += string_list(items);
    array += ']';
    return array;
}

// A new [mcp_servers.tovra] section holding one key. When the table is
// known only through sub-tables ([mcp_servers.tovra.env]), it goes just
// before the first of them (and the comments right above it); otherwise at
// the end, after a blank line.
std::string add_section(std::string_view text, const Layout& layout, const std::string& key_line) {
    const auto& statements = layout.statements;
    const std::string section = new_section(layout.newline, key_line);
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (!statements[i].is_header() || statements[i].key.size() <= ENTRY_PATH.size() ||
            !starts_with(statements[i].key, ENTRY_PATH)) {
            continue;
        }
        while (i > 0 && statements[i - 1].kind == StatementKind::Comment) --i;
        return apply(text, {{statements[i].begin, statements[i].begin, section + layout.newline}});
    }
    std::string out(text);
    if (!out.empty() && !out.ends_with('\n')) out += layout.newline;
    if (!out.empty() && (statements.empty() || statements.back().kind != StatementKind::Blank)) out += layout.newline;
    return out + section;
}

// Adds `key = value` to the entry's table, wherever that table is defined.
std::string insert_key(std::string_view text, const Layout& layout, const std::string& key, const std::string& value) {
    const auto& statements = layout.statements;
    const std::string& nl = layout.newline;
    // Defined by dotted keys ("tovra.command = ..." under [mcp_servers]):
    // extend them in the same place with the same prefix.
    for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
        const KeyPath absolute = it->absolute_key();
        if (it->kind != StatementKind::KeyValue || it->section.size() >= ENTRY_PATH.size() ||
            absolute.size() <= ENTRY_PATH.size() || !starts_with(absolute, ENTRY_PATH)) {
            continue;
        }
        KeyPath relative(ENTRY_PATH.begin() + static_cast<std::ptrdiff_t>(it->section.size()), ENTRY_PATH.end());
        relative.push_back(key);
        const std::string line = indentation(text, *it) + toml_layout::render_key(relative) + " = " + value;
        return apply(text, {{it->end, it->end, line_after(text, it->end, nl, line)}});
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (statements[i].kind != StatementKind::Table || statements[i].key != ENTRY_PATH) continue;
        std::size_t after = i;
        for (std::size_t j = i + 1; j < statements.size() && !statements[j].is_header(); ++j) {
            if (statements[j].kind == StatementKind::KeyValue) after = j;
        }
        const std::string indent = after == i ? "" : indentation(text, statements[after]);
        const std::size_t pos = statements[after].end;
        return apply(text, {{pos, pos, line_after(text, pos, nl, indent + key + " = " + value)}});
    }
    return add_section(text, layout, key + " = " + value);
}

// The statement that gives `key` its value in one piece, if any.
const Statement* value_statement(const Layout& layout, const KeyPath& key) {
    for (const Statement& statement : layout.statements) {
        if (statement.kind == StatementKind::KeyValue && statement.absolute_key() == key) return &statement;
    }
    return nullptr;
}

// Sets `key` of the entry's table to the rendered value: in place when the
// key exists as a plain key, else after the table's existing keys.
runtime::Result<std::string> set_key(std::string_view text, const std::string& key, const std::string& value) {
    const Layout layout = TRY(toml_layout::scan(text));
    const KeyPath full = entry_key(key);
    if (const Statement* statement = value_statement(layout, full)) {
        return apply(text, {{statement->value_begin, statement->value_end, value}});
    }
    // A key that is a table (a header or dotted keys below it) is replaced whole.
    const std::vector<Edit> edits = TRY(removal_edits(text, layout, full));
    if (edits.empty()) return insert_key(text, layout, key, value);
    const std::string without = apply(text, edits);
    const Layout again = TRY(toml_layout::scan(without));
    return insert_key(without, again, key, value);
}

// Names the missing variables in `env_vars`: after the items of an array
// the user wrote, which stay byte for byte, or as a new array in place of
// anything else.
runtime::Result<std::string> forward_variables(std::string_view text, const std::vector<std::string>& missing) {
    const Layout layout = TRY(toml_layout::scan(text));
    const Statement* statement = value_statement(layout, entry_key(ENV_VARS));
    if (!statement) return set_key(text, ENV_VARS, render_array(missing));
    if (text[statement->value_begin] != '[') {
        return apply(text, {{statement->value_begin, statement->value_end, render_array(missing)}});
    }
    const std::optional<std::size_t> last = TRY(toml_layout::last_array_item_end(text, statement->value_begin));
    const std::size_t at = last.value_or(statement->value_begin + 1);
    std::string names = last ? ", " : "";
    names += string_list(missing);
    return apply(text, {{at, at, std::move(names)}});
}

std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find_first_of("\r\n"))); }

// Whether the edited text means exactly what was intended.
bool reads_back_as(std::string_view edited, const toml::table& expected) {
    const ConfigResult<TomlDocument> actual = parse_toml_config(edited);
    return actual && actual->tree == expected;
}

// What the text means once the entry is written: `command` and `args` set
// unless they were current, and the missing names after `env_vars`' items.
toml::table with_entry(toml::table tree, const std::string& executable, EntryState state,
                       const std::vector<std::string>& missing) {
    if (!tree.contains("mcp_servers")) tree.insert("mcp_servers", toml::table{});
    toml::table& servers = *tree["mcp_servers"].as_table();
    if (!servers.contains(ENTRY_NAME)) servers.insert(ENTRY_NAME, toml::table{});
    toml::table& entry = *servers[ENTRY_NAME].as_table();
    if (state != EntryState::Current) {
        entry.insert_or_assign("command", executable);
        entry.insert_or_assign("args", toml::array{ENTRY_ARGUMENT});
    }
    if (missing.empty()) return tree;
    const toml::array* existing = entry.get_as<toml::array>(ENV_VARS);
    toml::array names = existing ? *existing : toml::array{};
    for (const std::string& name : missing) names.push_back(name);
    entry.insert_or_assign(ENV_VARS, std::move(names));
    return tree;
}

}  // namespace

ConfigResult<TomlDocument> parse_toml_config(std::string_view text) {
    try {
        return TomlDocument{.text = std::string(text), .tree = toml::parse(text)};
    } catch (const toml::parse_error& error) {
        const std::string description = first_line(error.description());
        if (description.empty()) return config_fail("invalid TOML");
        return config_fail(fmt::format("{} at line {}, column {}", description, error.source().begin.line,
                                       error.source().begin.column));
    }
}

ConfigResult<EntryState> toml_entry_state(std::string_view text, const std::string& executable) {
    const TomlDocument document = TRY(parse_toml_config(text));
    return tree_entry_state(document.tree, executable);
}

ConfigResult<std::string> upsert_toml_entry(std::string_view text, const std::string& executable) {
    const TomlDocument document = TRY(parse_toml_config(text));
    const EntryState state = tree_entry_state(document.tree, executable);
    const std::vector<std::string> missing =
        unnamed_variables(document.tree["mcp_servers"][ENTRY_NAME][ENV_VARS].node());
    if (state == EntryState::Current && missing.empty()) return std::string(text);
    const toml::node* servers = document.tree.get("mcp_servers");
    if (servers && !is_plain_table(servers)) return config_fail("`mcp_servers` is not a table");
    if (servers && servers->as_table()->contains(ENTRY_NAME) && !is_plain_table(servers->as_table()->get(ENTRY_NAME))) {
        return config_fail("`mcp_servers.tovra` is not a table");
    }
    runtime::Result<std::string> edited = std::string(text);
    if (state != EntryState::Current) {
        edited = set_key(*edited, "command", toml_layout::render_string(executable));
        if (edited) edited = set_key(*edited, "args", render_array({ENTRY_ARGUMENT}));
    }
    if (edited && !missing.empty()) edited = forward_variables(*edited, missing);
    if (!edited || !reads_back_as(*edited, with_entry(document.tree, executable, state, missing))) {
        return config_fail(UNSAFE_EDIT);
    }
    return std::move(*edited);
}

ConfigResult<std::string> remove_toml_entry(std::string_view text) {
    const TomlDocument document = TRY(parse_toml_config(text));
    const toml::node* servers = document.tree.get("mcp_servers");
    if (!servers || !servers->is_table() || !servers->as_table()->contains(ENTRY_NAME)) return std::string(text);
    const runtime::Result<Layout> layout = toml_layout::scan(text);
    const runtime::Result<std::vector<Edit>> edits =
        layout ? removal_edits(text, *layout, ENTRY_PATH) : std::unexpected(layout.error());
    if (!edits) return config_fail(UNSAFE_EDIT);
    std::string edited = apply(text, *edits);
    const ConfigResult<TomlDocument> actual = parse_toml_config(edited);
    toml::table expected = document.tree;
    toml::table& expected_servers = *expected["mcp_servers"].as_table();
    expected_servers.erase(ENTRY_NAME);
    // A table that only the entry's own headers brought into being goes with it.
    if (expected_servers.empty() && actual && !actual->tree.contains("mcp_servers")) expected.erase("mcp_servers");
    if (!actual || actual->tree != expected) return config_fail(UNSAFE_EDIT);
    return edited;
}

}  // namespace mcp_install
