#include "render_shell/connection.hpp"

#include <array>
#include <expected>
#include <vector>

#include <fmt/format.h>

#include "render_shell/socket_io.hpp"
#include "runtime/utf8.hpp"

namespace render_shell {
namespace {

constexpr std::size_t HEAD_READ = 2048;
constexpr std::size_t BODY_READ = 4096;

enum class Route { Render, Browse, Settings };

// What a connection ends with: an answer, or none (closed silently).
using Reply = std::optional<Answer>;

struct HeadRead {
    std::string head;
    std::string rest;  // bytes after the empty line: the start of the body
};

std::expected<HeadRead, Answer> read_head(int socket) {
    std::string buffer;
    for (;;) {
        if (buffer.size() >= 4) {
            if (const std::size_t end = buffer.find("\r\n\r\n"); end != std::string::npos) {
                return HeadRead{buffer.substr(0, end), buffer.substr(end + 4)};
            }
        }
        if (buffer.size() > MAX_HEAD) return std::unexpected(Answer::error(400, "header too large"));
        const auto received = receive_some(socket, buffer, HEAD_READ);
        if (!received) return std::unexpected(Answer::error(400, fmt::format("read: {}", received.error())));
        if (*received == 0) return std::unexpected(Answer::error(400, "connection closed"));
    }
}

std::expected<std::string, Reply> read_body(int socket, std::string body, std::size_t length) {
    while (body.size() < length) {
        const auto received = receive_some(socket, body, BODY_READ);
        if (!received) return std::unexpected(Reply());
        if (*received == 0) return std::unexpected(Answer::error(400, "body ended early"));
    }
    body.resize(length);
    return body;
}

std::vector<std::string_view> split_lines(std::string_view head) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = head.find("\r\n", start);
        lines.push_back(head.substr(start, end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 2;
    }
}

std::optional<Route> find_route(std::string_view request_line) {
    struct Entry {
        std::string_view path;
        Route route;
    };
    static constexpr std::array<Entry, 3> routes = {
        {{"/render", Route::Render}, {"/browse", Route::Browse}, {"/settings-changed", Route::Settings}}};
    for (const Entry& entry : routes) {
        for (std::string_view version : {"HTTP/1.1", "HTTP/1.0"}) {
            if (request_line == fmt::format("POST {} {}", entry.path, version)) return entry.route;
        }
    }
    return std::nullopt;
}

// The operation's name when the shell does not serve it.
std::optional<std::string_view> missing_operation(Route route, const ShellOps& ops) {
    switch (route) {
    case Route::Render: return ops.render ? std::nullopt : std::optional<std::string_view>("render");
    case Route::Browse: return ops.browse ? std::nullopt : std::optional<std::string_view>("browse");
    case Route::Settings: return ops.settings ? std::nullopt : std::optional<std::string_view>("settings");
    }
    return std::nullopt;
}

Reply dispatch(Route route, int socket, std::string_view body, ShellOps& ops) {
    switch (route) {
    case Route::Render: return handle_render(socket, body, ops);
    case Route::Browse: return handle_browse(socket, body, ops);
    case Route::Settings: return handle_settings_changed(body, ops);
    }
    return std::nullopt;
}

Reply answer_request(int socket, const std::string& token, ShellOps& ops) {
    auto head = read_head(socket);
    if (!head) return head.error();
    if (!runtime::is_utf8(head->head)) return Answer::error(400, "header is not utf-8");
    const std::vector<std::string_view> lines = split_lines(head->head);
    const std::span<const std::string_view> header_lines = std::span(lines).subspan(1);
    if (!bearer_matches(header_value(header_lines, "authorization"), token)) return Answer::error(401, "unauthorized");
    const std::optional<Route> route = find_route(lines.front());
    if (!route) return Answer::error(404, "not found");
    if (const auto missing = missing_operation(*route, ops)) {
        return Answer::error(404, fmt::format("this shell does not serve {}", *missing));
    }
    const auto length = parse_content_length(header_value(header_lines, "content-length"));
    if (!length) return Answer::error(400, "bad body size");
    auto body = read_body(socket, std::move(head->rest), *length);
    if (!body) return body.error();
    return dispatch(*route, socket, *body, ops);
}

}  // namespace

void handle_render_shell_connection(runtime::Fd socket, std::string token, std::shared_ptr<ShellOps> ops,
                                    const ConnectionTimings& timings) {
    if (!set_receive_timeout(socket.get(), timings.read_timeout)) return;
    const Reply reply = answer_request(socket.get(), token, *ops);
    if (!reply) return;
    // A peer that is gone cannot be told anything.
    (void)write_response(socket.get(), reply->status, reply->content_type, reply->body);
    linger_close(std::move(socket), timings.linger);
}

}  // namespace render_shell
