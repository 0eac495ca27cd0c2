// Codex's config.toml: installing gives a text that toml++ reads, whose
// entry is current and names every forwarded variable after the user's own
// `env_vars` items, that otherwise means what the text meant, and that
// installing again leaves byte for byte; the editor never gives up where the
// entry's tables can take it; removing leaves no entry and otherwise the
// same meaning.

#include <toml++/toml.h>

#include <algorithm>

#include "mcp_install/toml_config.hpp"
#include "runtime/utf8.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;
using namespace mcp_install;

namespace {

const std::string EXECUTABLE = "/opt/tovra/tovra";

std::optional<toml::table> read_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The tree without mcp_servers.tovra, and without an mcp_servers left empty
// unless `keep_servers`.
toml::table without_entry(toml::table tree, bool keep_servers) {
    if (toml::table* servers = tree["mcp_servers"].as_table()) {
        servers->erase("tovra");
        if (servers->empty() && !keep_servers) tree.erase("mcp_servers");
    }
    return tree;
}

bool is_plain_table(const toml::node* node) { return !node || (node->is_table() && !node->as_table()->is_inline()); }

const toml::array* env_vars_of(const toml::table& tree) {
    return tree["mcp_servers"][ENTRY_NAME]["env_vars"].as_array();
}

// The variable an `env_vars` item names for Codex: a string, or a table's "name".
std::optional<std::string> variable_name(const toml::node& item) {
    const toml::table* table = item.as_table();
    return table ? (*table)["name"].value_exact<std::string>() : item.value_exact<std::string>();
}

// The user's items come first as they were, then every forwarded variable is
// named; an array of tables written with headers cannot take names and stays.
void check_variables(const toml::table& before, const toml::table& after) {
    const toml::array* old_items = env_vars_of(before);
    const toml::array* items = env_vars_of(after);
    expect(items != nullptr, "env_vars is an array");
    if (old_items && !old_items->empty() && (*old_items)[0].is_table() && !(*old_items)[0].as_table()->is_inline()) {
        expect(*items == *old_items, "an array of tables stays as it was");
        return;
    }
    for (const char* name : FORWARDED_VARIABLES) {
        const bool named = std::any_of(items->begin(), items->end(),
                                       [name](const toml::node& item) { return variable_name(item) == name; });
        expect(named, "every forwarded variable is named");
    }
    if (!old_items) return;
    toml::array kept = *items;
    kept.truncate(old_items->size());
    expect(kept == *old_items, "the user's env_vars items stay first");
}

// Whether the entry's tables are where an edit can reach them.
bool editable(const toml::table& tree) {
    const toml::node* servers = tree.get("mcp_servers");
    return is_plain_table(servers) && (!servers || is_plain_table(servers->as_table()->get("tovra")));
}

void check_install(std::string_view text, const toml::table& before) {
    const ConfigResult<std::string> installed = upsert_toml_entry(text, EXECUTABLE);
    expect(installed.has_value() || !editable(before), "an entry that can be edited is installed");
    if (!installed) return;
    const std::optional<toml::table> after = read_toml(*installed);
    expect(after.has_value(), "toml++ reads the installed text");
    expect(toml_entry_state(*installed, EXECUTABLE) == EntryState::Current, "the installed entry is current");
    expect(upsert_toml_entry(*installed, EXECUTABLE) == *installed, "installing twice changes nothing");
    check_variables(before, *after);
    const bool had_servers = before.contains("mcp_servers");
    expect(without_entry(*after, had_servers) == without_entry(before, had_servers),
           "nothing but the entry changes meaning");
}

void check_remove(std::string_view text, const toml::table& before) {
    const ConfigResult<std::string> removed = remove_toml_entry(text);
    if (!removed) return;
    const std::optional<toml::table> after = read_toml(*removed);
    expect(after.has_value(), "toml++ reads the text without the entry");
    expect(toml_entry_state(*removed, EXECUTABLE) == EntryState::Absent, "no entry is left");
    expect(remove_toml_entry(*removed) == *removed, "removing twice changes nothing");
    const bool kept_servers = after->contains("mcp_servers");
    expect(without_entry(*after, kept_servers) == without_entry(before, kept_servers),
           "nothing but the entry changes meaning");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz_support::as_text(data, size);
    // The file reader refuses anything but UTF-8 before the text gets here.
    if (!runtime::is_utf8(text)) return 0;
    const ConfigResult<EntryState> state = toml_entry_state(text, EXECUTABLE);
    const std::optional<toml::table> before = read_toml(text);
    expect(state.has_value() == before.has_value(), "the editor reads what toml++ reads");
    if (!before) return 0;
    check_install(text, *before);
    check_remove(text, *before);
    return 0;
}
