// An AI app's JSON configuration, read as each JSON app reads it: installing
// gives a text whose entry is current, in which only the entry (and parents
// made for it) changed, and which installing again leaves byte for byte;
// removing takes out exactly the object entries and nothing else, turns a
// blank text (a missing file) into an empty object, and removing again
// changes nothing.

#include <optional>
#include <string>

#include "mcp_install/config_text.hpp"
#include "mcp_install/json_config.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;
using namespace mcp_install;

namespace {

const std::string EXECUTABLE = "/opt/tovra/tovra";
constexpr JsonFlavor FLAVORS[] = {JsonFlavor::ClaudeDesktop, JsonFlavor::Cursor, JsonFlavor::ClaudeCode,
                                  JsonFlavor::OpenCode};

Json parsed(std::string_view text) {
    ConfigResult<Json> document = parse_json_config(text);
    expect(document.has_value(), "the written text reads back");
    return std::move(*document);
}

// The document with the entry set at the layout's place, parents made as
// needed; none when a parent on the way is no object.
std::optional<Json> with_entry(Json document, JsonFlavor flavor, OpenCodeLayout layout) {
    const std::vector<std::string> path = entry_key_path(flavor, layout);
    Json* current = &document;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (!current->is_object()) return std::nullopt;
        if (!current->contains(path[i])) (*current)[path[i]] = Json::object();
        current = &(*current)[path[i]];
    }
    if (!current->is_object()) return std::nullopt;
    (*current)[path.back()] = entry_value(flavor, layout, EXECUTABLE);
    return document;
}

void check_install(std::string_view text, const Json& document, JsonFlavor flavor) {
    const ConfigResult<std::string> installed = install_json_entry(text, document, flavor, EXECUTABLE);
    if (!installed) return;
    const Json after = parsed(*installed);
    expect(json_entry_state(flavor, after, EXECUTABLE) == EntryState::Current, "the installed entry is current");
    expect(install_json_entry(*installed, after, flavor, EXECUTABLE) == *installed, "installing twice changes nothing");
    if (json_entry_state(flavor, document, EXECUTABLE) == EntryState::Current) {
        expect(*installed == text, "a current entry leaves the text as it was");
        return;
    }
    const std::optional<Json> nested = with_entry(document, flavor, OpenCodeLayout::Nested);
    const std::optional<Json> flat = with_entry(document, flavor, OpenCodeLayout::Flat);
    expect((nested && after == *nested) || (flavor == JsonFlavor::OpenCode && flat && after == *flat),
           "only the entry and its new parents change");
}

// The document without the object entries, where removal looks for them.
Json without_entries(Json document, JsonFlavor flavor) {
    const std::vector<std::vector<std::string>> places =
        flavor == JsonFlavor::OpenCode ? std::vector<std::vector<std::string>>{{"mcp", "servers"}, {"mcp"}}
                                       : std::vector<std::vector<std::string>>{{"mcpServers"}};
    for (const std::vector<std::string>& place : places) {
        Json* servers = &document;
        for (const std::string& key : place) {
            servers = servers && servers->is_object() && servers->contains(key) ? &(*servers)[key] : nullptr;
        }
        if (servers && servers->is_object() && servers->contains("tovra") && (*servers)["tovra"].is_object()) {
            servers->erase("tovra");
        }
    }
    return document;
}

void check_remove(std::string_view text, const Json& document, JsonFlavor flavor) {
    const ConfigResult<std::string> removed = remove_json_entry(text, document, flavor);
    if (!removed) return;
    const Json after = parsed(*removed);
    expect(remove_json_entry(*removed, after, flavor) == *removed, "removing twice changes nothing");
    expect(json_entry_state(flavor, after, EXECUTABLE) != EntryState::Current, "no current entry is left");
    expect(after == without_entries(document, flavor), "only object entries are removed");
    const std::string_view content = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    expect(!runtime::trim_white_space(content).empty() || *removed == "{}" + std::string(first_line_end(text)),
           "a blank text becomes an empty object, ending as its blank lines do");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The file reader refuses anything but UTF-8 before the text gets here.
    const std::string_view text = fuzz_support::as_text(data, size);
    if (!runtime::is_utf8(text)) return 0;
    const ConfigResult<Json> document = parse_json_config(text);
    for (const JsonFlavor flavor : FLAVORS) {
        (void)parsed(json_snippet(flavor, text, EXECUTABLE));
        if (!document) continue;
        check_install(text, *document, flavor);
        check_remove(text, *document, flavor);
    }
    return 0;
}
