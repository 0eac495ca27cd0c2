#pragma once
// How these tests run the dev engine and read what the shared helpers do not
// show: its ready line and the head of its answers.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/response.hpp"
#include "support/run_program.hpp"

namespace dev_engine_test {

inline constexpr std::chrono::seconds WAIT_LIMIT{10};

// The dev engine in cwd with exactly env, plus the sanitizer options of this
// process.
[[nodiscard]] test_support::ProgramRun engine_run(const std::filesystem::path& cwd,
                                                  const std::map<std::string, std::string>& env);

// The next stdout line without its "\n"; nothing at the end of output or
// after WAIT_LIMIT.
[[nodiscard]] std::optional<std::string> next_stdout_line(test_support::BackgroundProgram& engine);

// Reads the next stdout line: its port when the line is exactly
// "TOVRA_READY" and a port, else 0.
[[nodiscard]] int read_ready_port(test_support::BackgroundProgram& engine);

// GET target through the product's client. A missing answer fails the test
// and comes back as status 0.
[[nodiscard]] http::HttpResponse get(int port, const std::string& target);

struct HttpAnswer {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

// One request with "Connection: close", for checks on the answer's head,
// which http::http_request does not return; status 0 when the answer is not
// HTTP/1.1.
[[nodiscard]] HttpAnswer request_with_head(int port, const std::string& method, const std::string& target,
                                           const std::vector<std::string>& headers = {}, const std::string& body = {});

}  // namespace dev_engine_test
