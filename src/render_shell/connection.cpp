#include "render_shell/connection.hpp"

#include <array>
#include <expected>
#include <vector>

#include <fmt/format.h>

#include "runtime/loopback.hpp"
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

// Judges the first Authorization line as soon as it is complete, so that a
// peer without the token is turned away without waiting for the rest of a
// head it may be sending one byte at a time.
class EarlyAuthorization {
public:
    explicit EarlyAuthorization(const std::string& token) : token_(token) {}

    // False once a complete Authorization line in the unfinished head is
    // wrong. Lines are looked at once each.
    bool allows(std::string_view head) {
        while (!judged_) {
            const std::size_t end = head.find("\r\n", next_line_);
            if (end == std::string_view::npos) return true;
            const std::string_view line = head.substr(next_line_, end - next_line_);
            const bool request_line = next_line_ == 0;
            next_line_ = end + 2;
            if (request_line) continue;
            const std::optional<std::string_view> value = header_value(std::span(&line, 1), "authorization");
            if (!value) continue;
            judged_ = true;
            if (!bearer_matches(value, token_)) return false;
        }
        return true;
    }

private:
    const std::string& token_;
    std::size_t next_line_ = 0;
    bool judged_ = false;
};

std::expected<HeadRead, Answer> read_head(int socket, const std::string& token, runtime::Deadline deadline) {
    std::string buffer;
    EarlyAuthorization authorization(token);
    for (;;) {
        if (buffer.size() >= 4) {
            if (const std::size_t end = buffer.find("\r\n\r\n"); end != std::string::npos) {
                return HeadRead{buffer.substr(0, end), buffer.substr(end + 4)};
            }
        }
        if (!authorization.allows(buffer)) return std::unexpected(Answer::error(401, "unauthorized"));
        if (buffer.size() > MAX_HEAD) return std::unexpected(Answer::error(400, "header too large"));
        const auto received = runtime::receive_some(socket, buffer, HEAD_READ, deadline);
        if (!received) return std::unexpected(Answer::error(400, fmt::format("read: {}", received.error())));
        if (*received == 0) return std::unexpected(Answer::error(400, "connection closed"));
    }
}

std::expected<std::string, Reply> read_body(int socket, std::string body, std::size_t length,
                                            runtime::Deadline deadline) {
    while (body.size() < length) {
        const auto received = runtime::receive_some(socket, body, BODY_READ, deadline);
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
    static constexpr std::array<Entry, 3> ROUTES = {
        {{"/render", Route::Render}, {"/browse", Route::Browse}, {"/settings-changed", Route::Settings}}};
    for (const Entry& entry : ROUTES) {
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

Answer dispatch(Route route, std::string_view body, ShellOps& ops) {
    switch (route) {
    case Route::Render: return handle_render(body, ops);
    case Route::Browse: return handle_browse(body, ops);
    case Route::Settings: return handle_settings_changed(body, ops);
    }
    return Answer::error(404, "not found");
}

Reply answer_request(int socket, const std::string& token, ShellOps& ops, runtime::Deadline deadline) {
    auto head = read_head(socket, token, deadline);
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
    auto body = read_body(socket, std::move(head->rest), *length, deadline);
    if (!body) return body.error();
    return dispatch(*route, *body, ops);
}

}  // namespace

void handle_render_shell_connection(runtime::Fd socket, std::string token, std::shared_ptr<ShellOps> ops,
                                    const ConnectionLimits& limits) {
    const Reply reply = answer_request(socket.get(), token, *ops, runtime::deadline_after(limits.read_limit));
    if (!reply) return;
    // A peer that is gone cannot be told anything.
    (void)write_response(socket.get(), reply->status, reply->content_type, reply->body,
                         runtime::deadline_after(limits.write_limit));
    runtime::close_lingering(std::move(socket), limits.linger);
}

void turn_away_connection(runtime::Fd socket) {
    // A fresh socket's send buffer takes this small answer without waiting.
    (void)respond_error(socket.get(), 503, "too many connections; try again in a moment",
                        std::chrono::steady_clock::now());
    // Draining what already arrived, without waiting for more, keeps the
    // close from resetting the connection before the peer reads the answer.
    runtime::close_lingering(std::move(socket), std::chrono::milliseconds::zero());
}

}  // namespace render_shell
