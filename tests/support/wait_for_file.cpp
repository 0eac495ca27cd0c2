/*
 * Polls a file through wait_until, reading it whole on every try and handing the text to a
 * caller's predicate. The text variant is only that predicate built from a substring search. The
 * last read comes back whether or not the predicate ever held.
 */
#include "support/wait_for_file.hpp"

#include <fstream>
#include <sstream>

#include "support/wait_until.hpp"

namespace test_support {
namespace {

std::string read_if_present(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

std::string wait_for_file_content(const std::filesystem::path& path, const std::function<bool(std::string_view)>& done,
                                  std::chrono::milliseconds timeout) {
    std::string content;
    wait_until(
        [&] {
            // content lives outside the lambda so the read from the final attempt survives after
            // wait_until returns, even on time-out.
            content = read_if_present(path);
            return done(content);
        },
        timeout);
    return content;
}

std::string wait_for_file_text(const std::filesystem::path& path, std::string_view text,
                               std::chrono::milliseconds timeout) {
    return wait_for_file_content(
        path, [text](std::string_view content) { return content.find(text) != std::string_view::npos; }, timeout);
}

}  // namespace test_support
