#pragma once
// What the GUI start takes from its command line. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace window_policy {

struct StartArgs {
    bool after_update = false;             // "--after-update" anywhere
    std::optional<std::string> deep_link;  // the first join or settings link, as given
};

// `arguments` excludes the program path.
[[nodiscard]] StartArgs parse_start_args(const std::vector<std::string>& arguments);

// Splits /proc/self/cmdline content (NUL-terminated words) and drops the
// program path.
[[nodiscard]] std::vector<std::string> split_command_line(std::string_view cmdline);

// This process's arguments after the program path; empty when they cannot be read.
[[nodiscard]] std::vector<std::string> process_arguments();

}  // namespace window_policy
