#include "config/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/file_io.hpp"
#include "config/data_dir.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/fd.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"

namespace config {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* settings_name = "settings.json";

bool is_token(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// nlohmann reads every non-negative integer as unsigned, so a negative port,
// a fraction or an exponent form is refused here by its type.
std::optional<std::uint16_t> port_from(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    const auto port = value.get<std::uint64_t>();
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// The existing object, or an empty one when there is no usable object. A
// repeated key keeps its first place and last value, as the engine reads it.
Json existing_settings(const std::filesystem::path& path) {
    const auto text = runtime::read_file(path);
    if (!text) return Json::object();
    runtime::Result<runtime::ParsedJson> parsed = runtime::parse_json(*text);
    if (!parsed || !parsed->value.is_object()) return Json::object();
    return std::move(parsed->value);
}

runtime::Result<void> merge_settings(const std::filesystem::path& data_folder, std::uint16_t port,
                                     const std::string& token) {
    TRY(create_data_dir(data_folder));
    const std::filesystem::path path = data_folder / settings_name;
    Json settings = existing_settings(path);
    settings["port"] = port;
    settings["token"] = token;
    const runtime::AtomicWriteOptions options{
        .temp_path = data_folder / ("settings.json.tmp" + std::to_string(::getpid())),
        .mode = 0600,
        .content = runtime::TempContent::Secret,
        .on_rename_failure = runtime::OnRenameFailure::RemoveTemp,
    };
    return runtime::replace_file_atomically(path, settings.dump(), options);
}

}  // namespace

std::optional<Settings> read_engine_settings(const std::filesystem::path& folder) {
    const auto text = runtime::read_file(folder / settings_name);
    if (!text) return std::nullopt;
    // Only repeats of the shell's own two keys matter; the engine's keys are not ours to judge.
    runtime::Result<runtime::ParsedJson> parsed = runtime::parse_json(*text);
    if (!parsed || !parsed->value.is_object()) return std::nullopt;
    if (parsed->has_duplicate("/port") || parsed->has_duplicate("/token")) return std::nullopt;
    const Json& object = parsed->value;
    const auto port_it = object.find("port");
    const auto token_it = object.find("token");
    if (port_it == object.end() || token_it == object.end() || !token_it->is_string()) return std::nullopt;
    const std::optional<std::uint16_t> port = port_from(*port_it);
    const std::string& token = token_it->get_ref<const std::string&>();
    if (!port || !is_token(token)) return std::nullopt;
    return Settings{.port = *port, .token = token};
}

runtime::Result<void> write_engine_settings(const std::filesystem::path& data_folder, std::uint16_t port,
                                            const std::string& token) {
    runtime::Result<void> written = merge_settings(data_folder, port, token);
    if (!written) return runtime::fail("Cannot write settings.json: " + written.error());
    return {};
}

std::string new_token() { return runtime::random_hex(32); }

}  // namespace config
