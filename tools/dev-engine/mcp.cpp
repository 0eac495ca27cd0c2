/*
 * Answers one JSON-RPC 2.0 message body with an HTTP status and compact JSON. answer_mcp parses
 * the body, sorts out malformed input and messages without an id, then hands the method name and
 * params to run_method. Each handler returns an Outcome, and reply wraps it with the request id
 * into the final body.
 */
#include "mcp.hpp"

#include <nlohmann/json.hpp>

namespace dev_engine {
namespace {

using Json = nlohmann::ordered_json;

// Standard JSON-RPC 2.0 error codes.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;

// Either a result or a JSON-RPC error for one method call.
struct Outcome {
    Json result;
    // Zero marks success, and reply uses it to pick "result" over "error", so no handler may
    // report an error with code 0.
    int code = 0;
    std::string message;
};

Outcome ok(Json result) { return Outcome{std::move(result), 0, {}}; }

Outcome error(int code, std::string message) { return Outcome{Json(), code, std::move(message)}; }

// The replace handler turns invalid UTF-8 in strings into replacement characters instead of
// throwing while serialising.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

McpAnswer reply(int status, const Json& id, const Outcome& outcome) {
    Json message = {{"jsonrpc", "2.0"}, {"id", id}};
    if (outcome.code == 0) {
        message["result"] = outcome.result;
    } else {
        message["error"] = {{"code", outcome.code}, {"message", outcome.message}};
    }
    return McpAnswer{status, dump(message)};
}

Outcome initialize(const Json& params) {
    Json version = DEFAULT_PROTOCOL_VERSION;
    // The client's version is echoed back unchecked; a missing or non-string value falls back to
    // the default.
    if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
        version = params["protocolVersion"];
    }
    return ok({{"protocolVersion", version},
               {"capabilities", {{"tools", Json::object()}}},
               {"serverInfo", {{"name", SERVER_NAME}, {"version", "0.0.0-dev"}}}});
}

Outcome list_tools() {
    // clang-format off
    Json echo = {{"name", "echo"},
                 {"description", "Answers with the text it was given."},
                 {"inputSchema",
                  {{"type", "object"},
                   {"properties", {{"text", {{"type", "string"}}}}},
                   {"required", Json::array({"text"})}}}};
    // clang-format on
    return ok({{"tools", Json::array({echo})}});
}

Outcome call_tool(const Json& params) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
        return error(INVALID_PARAMS, "params.name must be a string");
    }
    std::string name = params["name"].get<std::string>();
    if (name != "echo") return error(INVALID_PARAMS, "unknown tool: " + name);
    // A missing "arguments" becomes an empty object, which then fails the text check below with
    // INVALID_PARAMS.
    const Json arguments = params.value("arguments", Json::object());
    if (!arguments.is_object() || !arguments.contains("text") || !arguments["text"].is_string()) {
        return error(INVALID_PARAMS, "arguments.text must be a string");
    }
    Json content = {{"type", "text"}, {"text", arguments["text"]}};
    return ok({{"content", Json::array({content})}});
}

Outcome run_method(const std::string& method, const Json& params) {
    if (method == "initialize") return initialize(params);
    if (method == "ping") return ok(Json::object());
    if (method == "tools/list") return list_tools();
    if (method == "tools/call") return call_tool(params);
    return error(METHOD_NOT_FOUND, "Method not found");
}

}  // namespace

McpAnswer answer_mcp(std::string_view body) {
    // With exceptions disabled, bad JSON yields a discarded value instead of throwing.
    Json message = Json::parse(body, nullptr, false);
    // The id cannot be read from unparsed input, so the error carries a null id.
    if (message.is_discarded()) return reply(400, nullptr, error(PARSE_ERROR, "Parse error"));
    if (!message.is_object()) return reply(400, nullptr, error(INVALID_REQUEST, "Invalid Request"));
    // Notifications and the client's answers to us carry no reply.
    if (!message.contains("id")) return McpAnswer{202, ""};
    const Json& id = message["id"];
    if (!message.contains("method") || !message["method"].is_string()) {
        return reply(200, id, error(INVALID_REQUEST, "Invalid Request"));
    }
    // A missing "params" arrives as JSON null: initialize falls back to its default, while
    // tools/call answers INVALID_PARAMS.
    return reply(200, id, run_method(message["method"].get<std::string>(), message.value("params", Json())));
}

}  // namespace dev_engine
