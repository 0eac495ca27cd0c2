// Deep links as a desktop or a second copy hands them over: a join link is
// only ever printable ASCII within its length, a settings link's route is
// built from the link's own segments and focus value alone, and the engine
// page a valid link leads to is one the window may show.

#include <algorithm>

#include "deep_links/deep_links.hpp"
#include "support/fuzz_support.hpp"
#include "window_policy/navigation.hpp"

using fuzz_support::expect;

namespace {

constexpr std::string_view SETTINGS_PREFIX = "tovra://settings";

bool is_printable_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view link = fuzz_support::as_text(data, size);
    const bool join = deep_links::is_join_link(link);
    if (join) {
        expect(link.starts_with("tovra://join/") && link.size() <= 2048 && is_printable_ascii(link),
               "a join link is printable ASCII within 2048 bytes");
    }
    const std::optional<std::string> route = deep_links::parse_settings_link(link);
    if (route) {
        expect(!join, "no link is both kinds");
        expect(link == std::string(SETTINGS_PREFIX) + *route || (link == "tovra://settings/" && route->empty()),
               "the route is the link's own path and query");
        expect(route->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_/?=") ==
                   std::string::npos,
               "the route holds only name characters, slashes and the focus query");
    }
    const std::optional<std::string> page = window_policy::engine_url_for_link(4242, link);
    expect(page.has_value() == (join || route.has_value()), "exactly the valid links lead to a page");
    if (page) {
        expect(page->starts_with("http://127.0.0.1:4242/org/local/") &&
                   window_policy::classify_navigation(*page, 4242) == window_policy::NavClass::Stay,
               "a link leads to an engine page the window shows");
    }
    const std::size_t hash = link.find('#');
    if (hash != std::string_view::npos && deep_links::is_safe_fragment(link.substr(hash + 1))) {
        expect(is_printable_ascii(link.substr(hash + 1)), "a safe fragment is printable ASCII");
    }
    return 0;
}
