#include "window_policy/page_message.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/json.hpp"
#include "runtime/utf8.hpp"
#include "window_events/page_script.hpp"

namespace window_policy {
namespace {

using Json = nlohmann::ordered_json;
using ota::UiIn;

constexpr std::size_t TITLE_MAX_CHARS = 120;

constexpr std::array<std::pair<std::string_view, UiIn>, 7> UI_TAGS = {{
    {"hello", UiIn::Hello},
    {"update", UiIn::Update},
    {"restart", UiIn::Restart},
    {"later", UiIn::Later},
    {"idle", UiIn::Idle},
    {"busy", UiIn::Busy},
    {"check", UiIn::Check},
}};

// The tag of a tagged object: its "t" when that is a text given once.
std::optional<std::string> tag_of(const runtime::ParsedJson& parsed) {
    if (!parsed.value.is_object() || parsed.has_duplicate("/t")) return std::nullopt;
    auto tag = parsed.value.find("t");
    if (tag == parsed.value.end() || !tag->is_string()) return std::nullopt;
    return tag->get<std::string>();
}

std::optional<std::uint32_t> as_u32(const Json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
    } else if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
        return 0;  // "-0"
    }
    return std::nullopt;
}

// An optional text field: absent or null is nothing, a text is kept, any
// other type makes the whole message invalid (the outer nullopt).
std::optional<std::optional<std::string>> optional_text(const Json& object, const char* name) {
    auto field = object.find(name);
    if (field == object.end() || field->is_null()) return std::optional<std::string>();
    if (!field->is_string()) return std::nullopt;
    return std::optional<std::string>(field->get<std::string>());
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The code point of a well-formed sequence of `length` bytes at text[pos].
char32_t code_point(std::string_view text, std::size_t pos, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (length == 1) return byte(0);
    char32_t c = byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

}  // namespace

std::optional<ChooseFolder> parse_pick_in(std::string_view text) {
    auto parsed = runtime::parse_json(text);
    if (!parsed || tag_of(*parsed) != "choose-folder") return std::nullopt;
    for (const char* field : {"/id", "/prompt", "/start"})
        if (parsed->has_duplicate(field)) return std::nullopt;
    const Json& object = parsed->value;
    auto id_field = object.find("id");
    if (id_field == object.end()) return std::nullopt;
    auto id = as_u32(*id_field);
    auto prompt = optional_text(object, "prompt");
    auto start = optional_text(object, "start");
    if (!id || !prompt || !start) return std::nullopt;
    return ChooseFolder{*id, std::move(*prompt), std::move(*start)};
}

std::optional<UiIn> parse_ui_in(std::string_view text) {
    auto parsed = runtime::parse_json(text);
    if (!parsed) return std::nullopt;
    auto tag = tag_of(*parsed);
    if (!tag) return std::nullopt;
    auto known = std::ranges::find(UI_TAGS, *tag, &std::pair<std::string_view, UiIn>::first);
    if (known == UI_TAGS.end()) return std::nullopt;
    return known->second;
}

std::string picker_title(const std::optional<std::string>& prompt) {
    std::string title;
    if (!prompt) return title;
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < prompt->size() && kept < TITLE_MAX_CHARS;) {
        // Parsed JSON text is well-formed UTF-8; a stray byte is skipped all the same.
        std::size_t length = std::max<std::size_t>(runtime::utf8_sequence_length(*prompt, pos), 1);
        if (!is_control(code_point(*prompt, pos, length))) {
            title.append(*prompt, pos, length);
            ++kept;
        }
        pos += length;
    }
    return title;
}

std::optional<std::string> picker_start_folder(const std::optional<std::string>& start) {
    if (!start || !start->starts_with('/')) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_directory(*start, error)) return std::nullopt;
    return start;
}

std::string folder_event_js(std::uint32_t id, const std::optional<std::string>& path) {
    Json reply = Json::object();
    reply["t"] = "folder";
    reply["id"] = id;
    reply["path"] = path ? Json(*path) : Json(nullptr);
    return window_events::shell_event_script(reply.dump(-1, ' ', false, Json::error_handler_t::replace),
                                             window_events::KeepLast::No);
}

std::string_view page_address(std::string_view page_uri) {
    return page_uri.substr(0, page_uri.find('#'));
}

}  // namespace window_policy
