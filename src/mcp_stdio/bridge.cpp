#include "mcp_stdio/bridge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "config/settings.hpp"
#include "engine/resources.hpp"
#include "http/client.hpp"
#include "mcp_stdio/line_reader.hpp"
#include "runtime/file_io.hpp"
#include "runtime/json_compact.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"

namespace mcp_stdio {
namespace {

using runtime::fail;
using runtime::Result;
using Answer = Result<std::optional<std::string>>;

constexpr int ENGINE_RECEIVE_TIMEOUT_S = 600;
constexpr int PIPE_BYTES = 1 << 20;
constexpr std::string_view NO_SETTINGS = "Tovra's engine did not leave a settings.json.";

// The line without "\n" and one "\r" right before it.
std::string_view without_line_end(std::string_view line) {
    if (!line.ends_with('\n')) return line;
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool is_blank_body(std::string_view body) { return body.find_first_not_of(" \t\n\r\f") == std::string_view::npos; }

Answer answer_of(http::HttpResponse response) {
    if (response.status == 202) return std::nullopt;
    if (response.status == 200 && is_blank_body(response.body)) return std::nullopt;
    if (response.status < 200 || response.status > 299) {
        return fail(fmt::format("Tovra refused the request (HTTP {}).", response.status));
    }
    auto compact = runtime::compact_json(std::move(response.body));
    if (!compact) return fail(fmt::format("Tovra answered with something that is not JSON: {}", compact.error()));
    return std::optional<std::string>(std::move(*compact));
}

std::expected<http::HttpResponse, http::HttpError> post(const config::Settings& settings, std::string_view line) {
    const std::vector<http::Header> headers = {{"Authorization", "Bearer " + settings.token},
                                               {"Content-Type", "application/json"},
                                               {"Accept", "application/json, text/event-stream"}};
    return http::http_request(settings.port, "POST", "/mcp", headers, line, ENGINE_RECEIVE_TIMEOUT_S);
}

Answer not_answering(const http::HttpError& error) {
    return fail(fmt::format("Tovra's engine is not answering: {}", error.text));
}

// The line goes out in one write, so the reader wakes once for it. The
// answer's buffer nearly always has room for the line end, so a long answer
// is not copied for it.
bool write_line(int fd, std::string text) {
    text += '\n';
    return runtime::write_all(fd, text).has_value();
}

// Long messages then cross the AI app's pipes in fewer, larger steps. A
// descriptor that is not a pipe, or a system limit below the size, keeps
// what it has.
void widen_pipe(int fd) { (void)::fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES); }

}  // namespace

Result<runtime::Fd> divert_stdout() {
    runtime::Fd protocol(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!protocol) return fail(runtime::os_error_text(errno));
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return fail(runtime::os_error_text(errno));
    return protocol;
}

std::optional<std::string> request_id(std::string_view line) {
    auto members = runtime::compact_members(line, [](std::string_view name) { return name == "id"; });
    if (!members || !*members || (*members)->empty()) return std::nullopt;
    return std::move((*members)->back().value);
}

std::string error_reply(std::string_view id, std::string_view message) {
    std::string reply = R"({"jsonrpc":"2.0","id":)";
    reply += id;
    reply += R"(,"error":{"code":-32000,"message":)";
    // Failure texts can quote the engine's bytes.
    runtime::append_json_string(reply, runtime::to_lossy_utf8(message));
    return reply + "}}";
}

Result<void> Bridge::ensure_engine_for_mcp() {
    auto handle = engine::ensure_engine(data_dir_, resources_dir_, timing_);
    if (!handle) return fail(fmt::format("Tovra could not start its engine. {}", handle.error()));
    engine_.reset();
    engine_ = handle->take_process();
    return {};
}

Answer Bridge::forward(std::string_view line) {
    std::optional<config::Settings> settings = config::read_engine_settings(data_dir_);
    if (settings) {
        auto first = post(*settings, line);
        if (first) return answer_of(std::move(*first));
        if (first.error().kind != http::HttpError::Kind::Connect) return not_answering(first.error());
    }
    // No engine known, or none listening where settings.json says: the
    // supervisor is asked once for this line.
    TRY(ensure_engine_for_mcp());
    settings = config::read_engine_settings(data_dir_);
    if (!settings) return fail(std::string(NO_SETTINGS));
    auto second = post(*settings, line);
    if (!second) return not_answering(second.error());
    return answer_of(std::move(*second));
}

void Bridge::run(const BridgeIo& io) {
    LineReader reader(io.input);
    while (const std::optional<std::string_view> read = reader.next_line()) {
        if (!runtime::is_utf8(*read)) break;
        const std::string_view line = without_line_end(*read);
        if (runtime::trim_white_space(line).empty()) continue;
        Answer answer = forward(line);
        if (answer) {
            if (*answer && !write_line(io.output, *std::move(*answer))) break;
            continue;
        }
        // Only a failure needs the id, so a long line is read again only then.
        const std::optional<std::string> id = request_id(line);
        if (id && !write_line(io.output, error_reply(*id, answer.error()))) break;
    }
    // Dropping the slot stops an engine started here.
    engine_.reset();
}

int run_mcp_stdio(const BridgeIo& io) {
    const auto data_dir = config::data_dir();
    if (!data_dir) {
        // Nothing can be answered without the engine's folder.
        (void)runtime::write_all(STDERR_FILENO, fmt::format("Cannot create {}: {}\n", data_dir.error().path.string(),
                                                            data_dir.error().text));
        return 0;
    }
    widen_pipe(io.input);
    widen_pipe(io.output);
    Bridge bridge(*data_dir, engine::resources_dir());
    bridge.run(io);
    return 0;
}

}  // namespace mcp_stdio
