/*
 * Parses and checks page messages and builds the folder reply. Both parsers go through tagged,
 * which reads the text as a JSON record limited to the given members and requires a string "t";
 * the tag then picks the message kind. picker_title and picker_start_folder clean the fields of a
 * parsed ChooseFolder before the picker sees them, and folder_event_js wraps the picker's answer
 * in a page script.
 */
#include "window_policy/page_message.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/json_record.hpp"
#include "runtime/utf8.hpp"
#include "window_events/page_script.hpp"

namespace window_policy {
namespace {

using Json = nlohmann::ordered_json;
using ota::UiIn;

constexpr std::size_t TITLE_MAX_CHARS = 120;

// Looked up by tag with a linear search; a tag not listed here is not an update choice.
constexpr std::array<std::pair<std::string_view, UiIn>, 7> UI_TAGS = {{
    {"hello", UiIn::Hello},
    {"update", UiIn::Update},
    {"restart", UiIn::Restart},
    {"later", UiIn::Later},
    {"idle", UiIn::Idle},
    {"busy", UiIn::Busy},
    {"check", UiIn::Check},
}};

// A page message as a record of `own` members tagged by "t".
std::optional<runtime::JsonRecord> tagged(std::string_view text, std::initializer_list<std::string_view> own,
                                          std::string* tag) {
    auto record = runtime::JsonRecord::parse(text, "", own, runtime::JsonWording::Field);
    if (!record) return std::nullopt;
    auto found = record->required_string("t");
    if (!found) return std::nullopt;
    *tag = std::move(*found);
    return std::move(*record);
}

// Covers the C0 controls, DEL and the C1 range; a title keeps none of them.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The code point of a well-formed sequence of `length` bytes at text[pos].
char32_t code_point(std::string_view text, std::size_t pos, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (length == 1) return byte(0);
    // The lead byte keeps its low 7 - length bits. For "é" (0xC3 0xA9), 0xC3 & 0x1F = 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

}  // namespace

std::optional<ChooseFolder> parse_pick_in(std::string_view text) {
    std::string tag;
    const auto record = tagged(text, {"t", "id", "prompt", "start"}, &tag);
    if (!record || tag != "choose-folder") return std::nullopt;
    // Capping at the uint32 maximum makes the cast below lossless.
    const auto id = record->required_unsigned("id", std::numeric_limits<std::uint32_t>::max());
    auto prompt = record->string_or_null("prompt");
    auto start = record->string_or_null("start");
    if (!id || !prompt || !start) return std::nullopt;
    return ChooseFolder{static_cast<std::uint32_t>(*id), std::move(*prompt), std::move(*start)};
}

std::optional<UiIn> parse_ui_in(std::string_view text) {
    std::string tag;
    if (!tagged(text, {"t"}, &tag)) return std::nullopt;
    auto known = std::ranges::find(UI_TAGS, tag, &std::pair<std::string_view, UiIn>::first);
    if (known == UI_TAGS.end()) return std::nullopt;
    return known->second;
}

std::string picker_title(const std::optional<std::string>& prompt) {
    std::string title;
    if (!prompt) return title;
    std::size_t kept = 0;
    // Only kept characters count toward the limit, so removed controls do not shorten the title: a
    // tab followed by 130 letters gives the first 120 letters.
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
    // The error_code form reports a failed check as false instead of throwing; the path is
    // returned unchanged, not resolved.
    if (!std::filesystem::is_directory(*start, error)) return std::nullopt;
    return start;
}

std::string folder_event_js(std::uint32_t id, const std::optional<std::string>& path) {
    Json reply = Json::object();
    reply["t"] = "folder";
    reply["id"] = id;
    reply["path"] = path ? Json(*path) : Json(nullptr);
    // Compact output; invalid UTF-8 in a path is replaced rather than making dump throw.
    return window_events::shell_event_script(reply.dump(-1, ' ', false, Json::error_handler_t::replace),
                                             window_events::KeepLast::No);
}

std::string_view page_address(std::string_view page_uri) { return page_uri.substr(0, page_uri.find('#')); }

}  // namespace window_policy
