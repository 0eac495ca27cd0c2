/*
 * Builds the description of a dev engine run, reads the engine's stdout lines and ready port, and
 * sends requests. Requests go either through the product's HTTP client or as raw text, whose
 * answer is split into status, head and body.
 */
#include "engine_run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "http/client.hpp"
#include "support/loopback_server.hpp"

namespace dev_engine_test {
namespace {

// Returns status 0 unless raw starts with "HTTP/1.1 " and contains a blank line. The status is
// read from offset 9, just past that prefix, so "HTTP/1.1 204 No Content" gives 204. head stops
// before the blank line and body starts after its 4 bytes.
HttpAnswer parse_answer(const std::string& raw) {
    HttpAnswer answer;
    size_t head_end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return answer;
    answer.status = std::atoi(raw.c_str() + 9);
    answer.head = raw.substr(0, head_end);
    answer.body = raw.substr(head_end + 4);
    return answer;
}

}  // namespace

test_support::ProgramRun engine_run(const std::filesystem::path& cwd, const std::map<std::string, std::string>& env) {
    test_support::ProgramRun run;
    run.program = std::filesystem::path(TOVRA_DEV_ENGINE_DIR) / "tovra-engine";
    run.environment = env;
    // This process's sanitizer options are copied last, so they replace any entry of the same name
    // in env.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) run.environment[name] = value;
    }
    run.working_dir = cwd;
    return run;
}

std::optional<std::string> next_stdout_line(test_support::BackgroundProgram& engine) {
    // The predicate accepts any line, so this returns the very next one.
    return engine.wait_for_line(
        test_support::BackgroundProgram::Stream::Out, [](std::string_view) { return true; }, WAIT_LIMIT);
}

int read_ready_port(test_support::BackgroundProgram& engine) {
    std::optional<std::string> line = next_stdout_line(engine);
    const std::string prefix = "TOVRA_READY ";
    if (!line || line->rfind(prefix, 0) != 0) return 0;
    std::string digits = line->substr(prefix.size());
    // Allowing at most five digits keeps std::stoi from overflowing; the range check then refuses
    // five-digit values such as 70000.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    int port = std::stoi(digits);
    return port <= 65535 ? port : 0;
}

http::HttpResponse get(int port, const std::string& target) {
    auto answer = http::http_request(static_cast<std::uint16_t>(port), "GET", target, {}, {},
                                     static_cast<int>(WAIT_LIMIT.count()));
    if (answer) return *std::move(answer);
    ADD_FAILURE() << "GET " << target << ": " << answer.error().text;
    return {};
}

HttpAnswer request_with_head(int port, const std::string& method, const std::string& target,
                             const std::vector<std::string>& headers, const std::string& body) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& header : headers) request += header + "\r\n";
    // Content-Length is sent only for POST, the only method these tests send a body with.
    if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return parse_answer(test_support::exchange_on_loopback(static_cast<std::uint16_t>(port), request, WAIT_LIMIT));
}

}  // namespace dev_engine_test
