#include "config/settings.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "config/data_dir.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"
#include "runtime/json_compact.hpp"
#include "runtime/json_record.hpp"
#include "runtime/random.hpp"

namespace config {

namespace {

constexpr const char* SETTINGS_NAME = "settings.json";

bool is_token(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The members of the existing object in compact form; none when the file is
// missing or holds no object. A file that exists but cannot be read is an
// error: it may hold the engine's settings. A repeated key keeps its first
// place and last value, as the engine reads it. Values are copied token by
// token, so the engine's numbers and nesting survive whatever they are; the
// file is read as the grammar allows, since a byte-order mark or a lone
// surrogate escape from the engine's writer is no reason to drop its keys.
runtime::Result<std::vector<runtime::CompactMember>> existing_members(const std::filesystem::path& path) {
    const std::optional<std::string> text = TRY(runtime::read_file_if_present(path, runtime::CONFIG_FILE_CAP));
    if (!text) return std::vector<runtime::CompactMember>{};
    auto members = runtime::compact_members(
        *text, [](std::string_view) { return true; }, runtime::JsonSyntax::Grammar);
    if (!members || !*members) return std::vector<runtime::CompactMember>{};
    std::vector<runtime::CompactMember> merged;
    std::unordered_map<std::string, std::size_t> places;
    for (runtime::CompactMember& member : **members) {
        const auto [place, added] = places.try_emplace(member.name, merged.size());
        if (added) {
            merged.push_back(std::move(member));
        } else {
            merged[place->second].value = std::move(member.value);
        }
    }
    return merged;
}

// A key already present keeps its place; a missing one goes last.
void set_member(std::vector<runtime::CompactMember>& members, std::string_view name, std::string value) {
    const auto found = std::find_if(members.begin(), members.end(),
                                    [name](const runtime::CompactMember& member) { return member.name == name; });
    if (found != members.end()) {
        found->value = std::move(value);
    } else {
        members.push_back(runtime::CompactMember{std::string(name), std::move(value)});
    }
}

std::string compact_object(const std::vector<runtime::CompactMember>& members) {
    std::string text = "{";
    for (const runtime::CompactMember& member : members) {
        if (text.size() > 1) text += ',';
        runtime::append_json_string(text, member.name);
        text += ':';
        text += member.value;
    }
    return text + "}";
}

runtime::Result<void> merge_settings(const std::filesystem::path& data_folder, std::uint16_t port,
                                     const std::string& token) {
    TRY(create_data_dir(data_folder));
    const std::filesystem::path path = data_folder / SETTINGS_NAME;
    std::vector<runtime::CompactMember> settings = TRY(existing_members(path));
    set_member(settings, "port", std::to_string(port));
    std::string token_text;
    runtime::append_json_string(token_text, token);
    set_member(settings, "token", std::move(token_text));
    const runtime::AtomicWriteOptions options{
        .temp_path = runtime::pid_temp_path(path),
        .mode = 0600,
        .content = runtime::TempContent::Secret,
        .on_rename_failure = runtime::OnRenameFailure::RemoveTemp,
    };
    return runtime::replace_file_atomically(path, compact_object(settings), options);
}

// The members the shell reads, built alone: the engine's other keys are not
// ours to judge, whatever their depth, size or escapes.
std::optional<runtime::JsonRecord> read_settings(const std::filesystem::path& folder,
                                                 std::initializer_list<std::string_view> own) {
    const auto text = runtime::read_file(folder / SETTINGS_NAME, runtime::CONFIG_FILE_CAP);
    if (!text) return std::nullopt;
    auto record = runtime::JsonRecord::parse(*text, "", own, runtime::JsonWording::Field, runtime::JsonSyntax::Grammar);
    if (!record) return std::nullopt;
    return std::move(*record);
}

}  // namespace

std::optional<Settings> read_engine_settings(const std::filesystem::path& folder) {
    // Only repeats of the shell's own two keys matter.
    const std::optional<runtime::JsonRecord> settings = read_settings(folder, {"port", "token"});
    if (!settings) return std::nullopt;
    const auto port = settings->required_unsigned("port", 65535);
    const auto token = settings->required_string("token");
    if (!port || *port == 0 || !token || !is_token(*token)) return std::nullopt;
    return Settings{.port = static_cast<std::uint16_t>(*port), .token = *token};
}

std::optional<std::string> read_lang_setting(const std::filesystem::path& folder) {
    const std::optional<runtime::JsonRecord> settings = read_settings(folder, {"lang"});
    if (!settings) return std::nullopt;
    const auto lang = settings->string("lang");
    if (!lang) return std::nullopt;
    return *lang;
}

bool read_auto_update_setting(const std::filesystem::path& folder) {
    const std::optional<runtime::JsonRecord> settings = read_settings(folder, {"autoUpdate"});
    if (!settings) return true;
    const auto automatic = settings->boolean("autoUpdate");
    return !automatic || automatic->value_or(true);
}

runtime::Result<void> write_engine_settings(const std::filesystem::path& data_folder, std::uint16_t port,
                                            const std::string& token) {
    runtime::Result<void> written = merge_settings(data_folder, port, token);
    if (!written) return runtime::fail("Cannot write settings.json: " + written.error());
    return {};
}

std::string new_token() { return runtime::random_hex(32); }

}  // namespace config
