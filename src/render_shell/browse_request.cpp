#include "render_shell/browse_request.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include <fmt/format.h>

#include "runtime/json_record.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"

namespace render_shell {
namespace {

using runtime::fail;
using runtime::Result;

std::string url_error_text() {
    // Indexes the first three entries, matching the size of BROWSE_DOMAINS.
    return fmt::format("url must be an https page of {}, {} or {}", BROWSE_DOMAINS[0], BROWSE_DOMAINS[1],
                       BROWSE_DOMAINS[2]);
}

// Decodes one well-formed UTF-8 sequence of the given length.
char32_t code_point(std::string_view sequence) {
    if (sequence.size() == 1) return static_cast<unsigned char>(sequence[0]);
    // The lead byte keeps 7 minus length bits, so the mask is 0x1F for two bytes and 0x07 for
    // four; for "é" (C3 A9) this gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xE9.
    char32_t value = static_cast<unsigned char>(sequence[0]) & (0x7F >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i)
        value = (value << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
    return value;
}

bool has_space_or_control(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        // The max keeps the loop moving by at least one byte even when the reported length is
        // zero.
        const std::size_t length = std::max<std::size_t>(runtime::utf8_sequence_length(text, pos), 1);
        const std::string_view sequence = text.substr(pos, length);
        const char32_t c = code_point(sequence);
        // Rejects C0 controls, DEL and C1 controls, and any character that trim_white_space
        // removes entirely, which counts as space.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || runtime::trim_white_space(sequence).empty()) return true;
        pos += length;
    }
    return false;
}

bool is_allowed_host(std::string_view host) {
    // Rejecting ':', '@', '[' and '\' turns away ports, user info, bracketed IPv6 literals and
    // backslash tricks before the domain match.
    if (host.empty() || host.find_first_of(":@[\\") != std::string_view::npos) return false;
    std::string lower(host);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return std::ranges::any_of(BROWSE_DOMAINS, [&lower](std::string_view domain) {
        // A sub-domain needs a dot just before the domain: "img.pexels.com" passes, while
        // "notpexels.com" fails because its character before "pexels.com" is 't'.
        return lower == domain || (lower.size() > domain.size() && lower.ends_with(domain) &&
                                   lower[lower.size() - domain.size() - 1] == '.');
    });
}

bool is_allowed_url(std::string_view url) {
    constexpr std::string_view SCHEME = "https://";
    if (!url.starts_with(SCHEME) || has_space_or_control(url)) return false;
    const std::string_view rest = url.substr(SCHEME.size());
    return is_allowed_host(rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace

Result<BrowseRequest> parse_browse_request(std::string_view body) {
    const runtime::JsonRecord fields =
        TRY(runtime::JsonRecord::parse(body, "", {"url", "script", "timeoutMs"}, runtime::JsonWording::Field));
    BrowseRequest request;
    request.url = TRY(fields.required_string("url"));
    request.script = TRY(fields.required_string("script"));
    // The cap here is the full uint64 range, so only the type is checked; the 1000..60000 range is
    // left to check_browse_request.
    request.timeout_ms = TRY(fields.required_unsigned("timeoutMs", std::numeric_limits<std::uint64_t>::max()));
    return request;
}

Result<void> check_browse_request(const BrowseRequest& request) {
    if (!is_allowed_url(request.url)) return fail(url_error_text());
    // A script of only white space counts as empty; the size limit is in bytes, not characters.
    if (runtime::trim_white_space(request.script).empty() || request.script.size() > MAX_BROWSE_SCRIPT) {
        return fail("script must be 1..65536 bytes");
    }
    if (request.timeout_ms < MIN_BROWSE_TIMEOUT_MS || request.timeout_ms > MAX_BROWSE_TIMEOUT_MS) {
        return fail("timeoutMs must be 1000..60000");
    }
    return {};
}

bool browse_may_navigate(std::string_view url) { return url == "about:blank" || url.starts_with("https://"); }

std::string browse_result_json(const BrowseResult& result) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["ok"] = result.ok;
    if (result.value) json["value"] = *result.value;
    if (result.reason) json["reason"] = *result.reason;
    // An error that is present but empty is dropped, just as an absent one is.
    if (result.error && !result.error->empty()) json["error"] = *result.error;
    // The title is always written, even when empty.
    json["title"] = result.title;
    if (!result.text.empty()) json["text"] = result.text;
    // The texts come from the page, which may hold broken surrogates.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string browse_page_script(std::string_view script) {
    // On each poll: a finished run answers {"ok": value}; a run still going, or one that failed
    // less than 1500 ms ago, answers ''; otherwise a new run starts and keeps the previous error
    // for the snapshot.
    static constexpr std::string_view HEAD =
        "(() => { const s = window.__tv; if (s && s.done) return JSON.stringify({ ok: s.v }); "
        "if (s && s.running) return ''; if (s && s.at && Date.now() - s.at < 1500) return ''; "
        "window.__tv = { running: true, err: s && s.err }; (async () => { ";
    // A null, undefined or empty-array result is not final: it is stored as "nothing yet" with a
    // time, so a later poll runs the script again after 1500 ms. A rejection stores its message
    // the same way.
    static constexpr std::string_view TAIL =
        " })().then((v) => { window.__tv = (v == null || (Array.isArray(v) && v.length === 0)) ? "
        "{ at: Date.now(), err: 'nothing yet' } : { done: true, v }; }, (e) => { window.__tv = "
        "{ at: Date.now(), err: String((e && e.message) || e) }; }); return ''; })()";
    std::string page_script;
    page_script.reserve(HEAD.size() + script.size() + 1 + TAIL.size());
    // The newline ends any trailing line comment in the script, which would otherwise swallow
    // TAIL.
    page_script.append(HEAD).append(script).append("\n").append(TAIL);
    return page_script;
}

}  // namespace render_shell
