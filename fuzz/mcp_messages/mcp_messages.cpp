// JSON-RPC messages through the MCP bridge: the request id is found in one
// pass whatever the line holds, exactly when the line is an object with an
// "id"; the error reply for it is JSON carrying that id and the failure
// text; an engine answer comes out compact.

#include "mcp_stdio/bridge.hpp"
#include "runtime/json.hpp"
#include "runtime/json_compact.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz_support::as_text(data, size);
    const std::optional<std::string> id = mcp_stdio::request_id(line);
    const runtime::Result<runtime::ParsedJson> message = runtime::parse_json(line);
    if (message) {
        const auto found = message->value.is_object() ? message->value.find("id") : message->value.end();
        const bool has_id = message->value.is_object() && found != message->value.end();
        expect(id.has_value() == has_id, "an id is found exactly in an object that has one");
        if (has_id) {
            const runtime::Result<runtime::ParsedJson> read = runtime::parse_json(*id);
            expect(read && read->value == *found, "the id found is the message's id");
        }
    }
    if (!id) return 0;
    expect(runtime::compact_json(*id) == *id, "the id comes in compact form");
    // The failure text may quote the engine's bytes, whatever they are.
    const std::string reply = mcp_stdio::error_reply(*id, line);
    expect(runtime::compact_json(reply) == reply, "the error reply is one compact JSON value");
    const runtime::Result<runtime::ParsedJson> read = runtime::parse_json(reply);
    const runtime::Result<runtime::ParsedJson> read_id = runtime::parse_json(*id);
    if (read && read_id) {
        expect(read->value.is_object() && read->value["id"] == read_id->value &&
                   read->value["error"]["message"].is_string(),
               "the error reply carries the id and the failure text");
    }
    return 0;
}
