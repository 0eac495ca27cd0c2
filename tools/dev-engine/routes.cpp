#include "routes.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "index_html.hpp"
#include "mcp.hpp"

namespace dev_engine {
namespace {

// The pages the shell loads: the root, welcome, settings and anything below
// it, the library (opened with ?join=1) and the live join page.
constexpr const char* PAGE_PATTERN = R"(/|/org/local/(welcome|library|live/join|settings(/.*)?))";

bool token_matches(const std::string& header, const std::string& token) {
    if (token.empty()) return false;
    std::string expected = "Bearer " + token;
    if (header.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < header.size(); ++i) difference |= static_cast<unsigned char>(header[i] ^ expected[i]);
    return difference == 0;
}

std::string index_html(const std::filesystem::path& web_dist) {
    if (!web_dist.empty()) {
        std::ifstream in(web_dist / "index.html", std::ios::binary);
        std::ostringstream text;
        if (in && text << in.rdbuf()) return text.str();
    }
    return std::string(BUILT_IN_INDEX_HTML);
}

void serve_page(httplib::Response& response, const std::filesystem::path& web_dist) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(index_html(web_dist), "text/html; charset=utf-8");
}

void serve_mcp(const httplib::Request& request, httplib::Response& response, const std::string& token) {
    if (!token_matches(request.get_header_value("Authorization"), token)) {
        response.status = 401;
        response.set_content("unauthorized", "text/plain");
        return;
    }
    McpAnswer answer = answer_mcp(request.body);
    response.status = answer.status;
    if (!answer.body.empty()) response.set_content(answer.body, "application/json");
}

void serve_health(httplib::Response& response, int status) {
    response.status = status;
    response.set_content(status == 200 ? "ok" : "unhealthy", "text/plain");
}

void serve_download(httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=\"sample.txt\"");
    response.set_content("A sample download from the Tovra dev engine.\n", "text/plain");
}

// The page reports each "tovra-shell" event it receives, one JSON text per
// request, so tests see what the shell told the page.
void log_shell_event(const httplib::Request& request, httplib::Response& response, LineLog* log) {
    std::string line = request.body;
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    if (log) log->append(line);
    response.status = 204;
}

}  // namespace

void install_routes(httplib::Server& server, const RouteConfig& config) {
    // Logged before routing, so a test polling the log sees a request even
    // when its answer is still being written.
    const std::string suffix = config.version.empty() ? "" : " @" + config.version;
    server.set_pre_routing_handler([log = config.request_log, suffix](const auto& request, auto&) {
        if (log) log->append(request.method + " " + request.target + suffix);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/health",
               [status = config.health_status](const auto&, auto& response) { serve_health(response, status); });
    server.Post("/mcp", [token = config.mcp_token](const auto& request, auto& response) {
        serve_mcp(request, response, token);
    });
    server.Get(PAGE_PATTERN,
               [web_dist = config.web_dist](const auto&, auto& response) { serve_page(response, web_dist); });
    server.Post("/shell-event", [log = config.shell_events](const auto& request, auto& response) {
        log_shell_event(request, response, log);
    });
    server.Get("/download/sample.txt", [](const auto&, auto& response) { serve_download(response); });
}

}  // namespace dev_engine
