/*
 * Reads the start options from the process command line, which process_arguments takes from
 * /proc/self/cmdline.
 */
#include "window_policy/start_args.hpp"

#include "deep_links/deep_links.hpp"
#include "runtime/file_io.hpp"

namespace window_policy {

StartArgs parse_start_args(const std::vector<std::string>& arguments) {
    StartArgs args;
    for (const std::string& argument : arguments) {
        if (argument == "--after-update") args.after_update = true;
        const bool is_link = deep_links::is_join_link(argument) || deep_links::parse_settings_link(argument);
        if (is_link && !args.deep_link) args.deep_link = argument;
    }
    return args;
}

std::vector<std::string> split_command_line(std::string_view cmdline) {
    std::vector<std::string> words;
    while (!cmdline.empty()) {
        // Each NUL ends a word, so "app\0a\0" gives "app" and "a" with no empty word after the
        // last NUL, while "a\0\0b" keeps an empty word between them.
        const std::size_t end = cmdline.find('\0');
        words.emplace_back(cmdline.substr(0, end));
        cmdline.remove_prefix(end == std::string_view::npos ? cmdline.size() : end + 1);
    }
    if (!words.empty()) words.erase(words.begin());
    return words;
}

std::vector<std::string> process_arguments() {
    const auto cmdline = runtime::read_file("/proc/self/cmdline", runtime::SMALL_FILE_CAP);
    // A failed read gives no arguments rather than an error.
    return cmdline ? split_command_line(*cmdline) : std::vector<std::string>{};
}

}  // namespace window_policy
