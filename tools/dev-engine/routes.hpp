#pragma once
// What the engine answers over HTTP.

#include <httplib.h>

#include <filesystem>
#include <string>

#include "files.hpp"

namespace dev_engine {

struct RouteConfig {
    std::string mcp_token;           // empty: every /mcp request is refused
    std::filesystem::path web_dist;  // index.html is taken from here when present
    int health_status = 200;
    std::string version;              // when set, every request log line ends with " @{version}"
    LineLog* request_log = nullptr;   // outlives the server
    LineLog* shell_events = nullptr;  // what the page reports of the shell; outlives the server
};

// Registers every route and the request log on the server. Call before
// the server listens; handlers then run on the server's worker threads.
void install_routes(httplib::Server& server, const RouteConfig& config);

}  // namespace dev_engine
