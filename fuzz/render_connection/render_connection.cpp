// One connection of the render service, head and body, through the real
// connection handler on a socket pair, with stand-in operations: every answer
// is one well-formed HTTP response, nothing is served without the token,
// operations only get requests that passed their checks, and an error
// answer's body is {"error": text}.

#include <charconv>
#include <memory>

#include "render_shell/connection.hpp"
#include "render_shell/shell_ops.hpp"
#include "runtime/json.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;
using namespace render_shell;

namespace {

const std::string TOKEN(64, '7');
const ConnectionLimits LIMITS{.read_limit = std::chrono::milliseconds(1000),
                              .linger = std::chrono::milliseconds(1000),
                              .write_limit = std::chrono::milliseconds(1000)};

// Operations that check what reaches them and count the calls.
std::shared_ptr<ShellOps> stand_in_ops(int& calls) {
    auto ops = std::make_shared<ShellOps>();
    ops->render = [&calls](const Request& request) -> RenderOutput {
        ++calls;
        expect(request.validate().has_value(), "only valid render requests are rendered");
        return RenderImage{.bytes = "picture", .content_type = "image/png"};
    };
    ops->browse = [&calls](const BrowseRequest& request) {
        ++calls;
        expect(check_browse_request(request).has_value(), "only valid browse requests are browsed");
        return BrowseResult{.ok = true, .value = nlohmann::ordered_json(1), .title = "page"};
    };
    ops->settings = [&calls](const std::string& key) {
        ++calls;
        expect(!key.empty() && key.size() <= 64, "only valid setting names are passed on");
    };
    return ops;
}

// The status of an answer whose head and length are well formed, else 0.
int answered_status(std::string_view answer, std::string_view& body) {
    const std::size_t head_end = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.1 ") || head_end == std::string_view::npos) return 0;
    const std::string_view head = answer.substr(0, head_end);
    body = answer.substr(head_end + 4);
    int status = 0;
    std::from_chars(head.data() + 9, head.data() + head.size(), status);
    const std::size_t length_at = head.find("\r\nContent-Length: ");
    if (length_at == std::string_view::npos) return 0;
    std::size_t length = 0;
    const char* digits = head.data() + length_at + 18;
    std::from_chars(digits, head.data() + head.size(), length);
    return length == body.size() ? status : 0;
}

bool is_error_body(std::string_view body) {
    const runtime::Result<runtime::ParsedJson> parsed = runtime::parse_json(body);
    return parsed && parsed->value.is_object() && parsed->value.size() == 1 && parsed->value.contains("error") &&
           parsed->value["error"].is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request = fuzz_support::as_text(data, size);
    int calls = 0;
    fuzz_support::SocketPair pair = fuzz_support::socket_pair(size);
    fuzz_support::send_request(pair.client.get(), request);
    handle_render_shell_connection(std::move(pair.server), TOKEN, stand_in_ops(calls), LIMITS);
    const std::string answer = fuzz_support::read_to_end(pair.client.get());

    expect(calls <= 1, "one request, at most one operation");
    expect(calls == 0 || request.find("Bearer " + TOKEN) != std::string_view::npos,
           "nothing is served without the token");
    if (answer.empty()) return 0;  // closed without an answer
    std::string_view body;
    const int status = answered_status(answer, body);
    expect(status >= 200 && status < 600, "the answer is one HTTP response with its exact length");
    expect(status == 200 || is_error_body(body), "an error answer's body is {\"error\": text}");
    expect(status != 200 || calls == 1, "a success comes from an operation");
    return 0;
}
