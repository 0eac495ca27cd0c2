// The body of a browse request: a request or the reader's error, never a
// crash; a request that passes the checks names an https page of an allowed
// site; the page script and the answer are built for any script and result.

#include <algorithm>

#include "render_shell/browse_request.hpp"
#include "runtime/json.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;
using namespace render_shell;

namespace {

std::string_view host_of(std::string_view url) {
    url.remove_prefix(std::string_view("https://").size());
    return url.substr(0, url.find_first_of("/?#"));
}

bool is_allowed_site(std::string_view host) {
    std::string lower(host);
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return std::ranges::any_of(BROWSE_DOMAINS, [&lower](std::string_view domain) {
        return lower == domain || lower.ends_with("." + std::string(domain));
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const runtime::Result<BrowseRequest> request = parse_browse_request(fuzz_support::as_text(data, size));
    if (!request) return 0;
    (void)browse_page_script(request->script);
    // The page's text comes back in the answer, whatever it holds.
    const BrowseResult result{.ok = false, .reason = "timeout", .error = request->script, .text = request->url};
    const runtime::Result<runtime::ParsedJson> answer = runtime::parse_json(browse_result_json(result));
    expect(answer && answer->value.is_object(), "the answer is one JSON object");
    if (!check_browse_request(*request)) return 0;
    expect(request->url.starts_with("https://") && is_allowed_site(host_of(request->url)),
           "a valid request names an https page of an allowed site");
    expect(request->timeout_ms >= MIN_BROWSE_TIMEOUT_MS && request->timeout_ms <= MAX_BROWSE_TIMEOUT_MS,
           "a valid time limit is in range");
    return 0;
}
