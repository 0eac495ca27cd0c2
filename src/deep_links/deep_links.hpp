#pragma once
// Strict checks for tovra:// links from the desktop or a second copy. They
// work on bytes and accept only ASCII in the parts they check, so nothing is
// decoded or normalised. All pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace deep_links {

// "tovra://join/" + a room name of 16 to 64 letters, digits, '-' or '_',
// optionally "#" and a safe fragment; at most 2048 bytes in all.
[[nodiscard]] bool is_join_link(std::string_view link);

// The web interface route of a "tovra://settings[/seg/...][?focus=value]"
// link ("" for no segments), or nothing when the link is not valid.
[[nodiscard]] std::optional<std::string> parse_settings_link(std::string_view link);

// True for no fragment, or one made only of ASCII letters, digits and % & - . / : = _ ~.
[[nodiscard]] bool is_safe_fragment(std::optional<std::string_view> fragment);

}  // namespace deep_links
