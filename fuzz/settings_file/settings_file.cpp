// settings.json as the engine may leave it, a byte-order mark and unpaired
// surrogate escapes included: reading gives a usable engine connection or
// none, and its other settings never crash; recording a connection keeps
// every other member in its place with its value exactly as written, leaves
// a private file of one object, and reads back as what was recorded.

#include <sys/stat.h>

#include <algorithm>

#include "config/settings.hpp"
#include "runtime/file_io.hpp"
#include "runtime/json_compact.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;
using Members = std::vector<runtime::CompactMember>;

namespace {

constexpr std::uint16_t RECORDED_PORT = 4242;
const std::string RECORDED_TOKEN(64, 'a');

bool is_token(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The members of an object text, nothing when the text is no object.
std::optional<Members> members_of(std::string_view text) {
    auto members = runtime::compact_members(
        text, [](std::string_view) { return true; }, runtime::JsonSyntax::Grammar);
    if (!members || !*members) return std::nullopt;
    return std::move(**members);
}

// As a reader sees them: a repeated name keeps its first place and last
// value. Without the two members the shell writes.
std::vector<std::pair<std::string, std::string>> others(const Members& members) {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const runtime::CompactMember& member : members) {
        const auto same = std::ranges::find(seen, member.name, &std::pair<std::string, std::string>::first);
        if (same != seen.end()) {
            same->second = member.value;
        } else {
            seen.emplace_back(member.name, member.value);
        }
    }
    std::erase_if(seen, [](const auto& member) { return member.first == "port" || member.first == "token"; });
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz_support::as_text(data, size);
    const std::filesystem::path& folder = fuzz_support::scratch_dir();
    fuzz_support::write_file(folder / "settings.json", text);

    const std::optional<config::Settings> saved = config::read_engine_settings(folder);
    if (saved) expect(saved->port != 0 && is_token(saved->token), "a saved engine has a port and a token");
    (void)config::read_lang_setting(folder);
    (void)config::read_auto_update_setting(folder);

    expect(config::write_engine_settings(folder, RECORDED_PORT, RECORDED_TOKEN).has_value(), "recording works");
    const std::optional<config::Settings> recorded = config::read_engine_settings(folder);
    expect(recorded && recorded->port == RECORDED_PORT && recorded->token == RECORDED_TOKEN,
           "the recorded connection reads back");

    struct stat info {};
    expect(::stat((folder / "settings.json").c_str(), &info) == 0 && (info.st_mode & 0777) == 0600,
           "the file is private");
    const runtime::Result<std::string> written = runtime::read_file(folder / "settings.json", runtime::SMALL_FILE_CAP);
    expect(written.has_value(), "the file reads");
    const std::optional<Members> after = members_of(*written);
    expect(after.has_value() && others(*after).size() + 2 == after->size(), "the file is one object, no key repeated");
    const std::optional<Members> before = members_of(text);
    expect(others(*after) == (before ? others(*before) : decltype(others(*after))()),
           "every other member keeps its place and its value as written");
    return 0;
}
