// Codex's config.toml: installing gives a text that toml++ reads, whose
// entry is current, that otherwise means what the text meant, and that
// installing again leaves byte for byte; the editor never gives up where the
// entry's tables can take it; removing leaves no entry and otherwise the
// same meaning.

#include <toml++/toml.h>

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
