#pragma once
// Stand-ins for app files in the app-update tests: small shell scripts that
// name their version, record how they were started and exit with a code.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_files {

struct AppScript {
    std::string version;
    // Each start appends its arguments as one line here.
    std::optional<std::filesystem::path> calls{};
    // Shell commands run last; the default ends the script with exit code 0.
    std::string body = "exit 0";
};

// The script's text: a "#!/bin/sh" line, a comment naming the version, the
// call record and the body.
[[nodiscard]] std::string script_text(const AppScript& app);

// Writes the script at path, executable.
void write_app(const std::filesystem::path& path, const AppScript& app);

// The version a script at path names; "" when there is none or no file.
[[nodiscard]] std::string version_of(const std::filesystem::path& path);

// The file's lines; none when it does not exist.
[[nodiscard]] std::vector<std::string> lines_of(const std::filesystem::path& path);

// True when anything (a dangling link too) is at path.
[[nodiscard]] bool is_present(const std::filesystem::path& path);

// Runs the file at path with no arguments and waits; true when it exits 0.
[[nodiscard]] bool runs(const std::filesystem::path& path);

}  // namespace app_files
