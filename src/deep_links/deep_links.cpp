#include "deep_links/deep_links.hpp"

#include <algorithm>
#include <vector>

namespace deep_links {
namespace {

constexpr std::string_view JOIN_PREFIX = "tovra://join/";
constexpr std::size_t JOIN_MAX_LENGTH = 2048;
constexpr std::size_t ROOM_MIN_LENGTH = 16;
constexpr std::size_t ROOM_MAX_LENGTH = 64;

constexpr std::string_view SETTINGS_PREFIX = "tovra://settings";
// Equal to the prefix's 16 bytes, so the bare prefix is the shortest link accepted.
constexpr std::size_t SETTINGS_MIN_LENGTH = 16;
constexpr std::size_t SETTINGS_MAX_LENGTH = 256;
constexpr std::size_t SEGMENT_MAX_LENGTH = 48;
constexpr std::string_view FOCUS_PREFIX = "focus=";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters, digits, '-' and '_': room names, route segments and focus values.
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

bool is_fragment_char(char c) {
    // Example: "a=1&b=%20" passes; a space, '#' or '?' fails.
    return is_ascii_alnum(c) || std::string_view("%&-./:=_~").find(c) != std::string_view::npos;
}

bool is_name(std::string_view text, std::size_t min_length, std::size_t max_length) {
    return text.size() >= min_length && text.size() <= max_length && std::ranges::all_of(text, is_name_char);
}

bool is_segment(std::string_view text) { return is_name(text, 1, SEGMENT_MAX_LENGTH); }

// The segments of a settings path, or nothing when the path is not valid.
std::optional<std::vector<std::string_view>> split_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.empty() || path == "/") return segments;
    if (!path.starts_with('/')) return std::nullopt;
    path.remove_prefix(1);
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // An empty segment fails, so "//" or a slash after the last segment, as in "/a/", is
        // rejected.
        if (!is_segment(segment)) return std::nullopt;
        segments.push_back(segment);
        if (slash == std::string_view::npos) return segments;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

bool is_join_link(std::string_view link) {
    // The 2048-byte cap covers the whole link, prefix and fragment included.
    if (!link.starts_with(JOIN_PREFIX) || link.size() > JOIN_MAX_LENGTH) return false;
    const std::string_view rest = link.substr(JOIN_PREFIX.size());
    const std::size_t hash = rest.find('#');
    std::optional<std::string_view> fragment;
    if (hash != std::string_view::npos) fragment = rest.substr(hash + 1);
    return is_name(rest.substr(0, hash), ROOM_MIN_LENGTH, ROOM_MAX_LENGTH) && is_safe_fragment(fragment);
}

std::optional<std::string> parse_settings_link(std::string_view link) {
    if (link.size() < SETTINGS_MIN_LENGTH || link.size() > SETTINGS_MAX_LENGTH || !link.starts_with(SETTINGS_PREFIX)) {
        return std::nullopt;
    }
    const std::string_view rest = link.substr(SETTINGS_PREFIX.size());
    const std::size_t question = rest.find('?');
    const auto segments = split_segments(rest.substr(0, question));
    if (!segments) return std::nullopt;
    std::string route;
    // The route is rebuilt from the checked segments, so it holds only name characters and
    // slashes.
    for (const std::string_view segment : *segments) {
        route += '/';
        route += segment;
    }
    if (question == std::string_view::npos) return route;
    const std::string_view query = rest.substr(question + 1);
    if (segments->empty() || !query.starts_with(FOCUS_PREFIX) || !is_segment(query.substr(FOCUS_PREFIX.size()))) {
        return std::nullopt;
    }
    route += "?focus=";
    route += query.substr(FOCUS_PREFIX.size());
    return route;
}

bool is_safe_fragment(std::optional<std::string_view> fragment) {
    // An empty fragment, as in a link ending in '#', passes.
    return !fragment || std::ranges::all_of(*fragment, is_fragment_char);
}

}  // namespace deep_links
