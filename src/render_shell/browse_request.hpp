#pragma once
// The body of POST /browse, its checks, the scripts run in the page, and the
// answer's JSON form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace render_shell {

// The stock-photo sites whose pages (and sub-domains) may be browsed.
inline constexpr std::array<std::string_view, 3> BROWSE_DOMAINS = {"unsplash.com", "pexels.com", "pixabay.com"};

inline constexpr std::size_t MAX_BROWSE_SCRIPT = 65536;
inline constexpr std::uint64_t MIN_BROWSE_TIMEOUT_MS = 1000;
inline constexpr std::uint64_t MAX_BROWSE_TIMEOUT_MS = 60000;

struct BrowseRequest {
    std::string url;
    std::string script;  // body of an async function run in the page
    std::uint64_t timeout_ms = 0;
};

struct BrowseResult {
    bool ok = false;
    std::optional<nlohmann::ordered_json> value;  // only when ok
    std::optional<std::string> reason;            // "timeout" when not ok
    std::optional<std::string> error;
    std::string title;
    std::string text;  // start of the page's text, only after a time-out

    bool operator==(const BrowseResult&) const = default;
};

// The body as a BrowseRequest, or the JSON reader's error text. Any thread.
[[nodiscard]] runtime::Result<BrowseRequest> parse_browse_request(std::string_view body);

// Nothing, or the 400 text of the first check (url, script, timeoutMs) that
// fails. Any thread.
[[nodiscard]] runtime::Result<void> check_browse_request(const BrowseRequest& request);

// Whether a browse page may go to `url`: any https page, since the sites
// redirect through and embed other hosts, or "about:blank". Only the
// request's url is held to the allowed domains. Any thread.
[[nodiscard]] bool browse_may_navigate(std::string_view url);

// Compact JSON with the keys ok, value, reason, error, title, text; absent
// optional members, an empty error and an empty text are left out.
[[nodiscard]] std::string browse_result_json(const BrowseResult& result);

// The script evaluated again and again: it starts the engine's script in the
// page and answers '' until a run produced a value, then {"ok": value}.
[[nodiscard]] std::string browse_page_script(std::string_view script);

// Evaluated once when time is up: the page's title, text and last error.
inline constexpr std::string_view BROWSE_SNAPSHOT_SCRIPT =
    "JSON.stringify({ title: document.title, text: (document.body ? document.body.innerText : '').slice(0, 4000), "
    "err: (window.__tv && window.__tv.err) || '' })";

}  // namespace render_shell
