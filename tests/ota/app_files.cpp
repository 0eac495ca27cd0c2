/*
 * Builds the shell-script app files that the update tests install and swap, and reads them back.
 * script_text and version_of share one version marker line. write_app makes the text executable on
 * disk, and runs starts a file through the runtime spawner to tell whether it exits 0.
 */
#include "app_files.hpp"

#include <fmt/format.h>

#include <fstream>

#include "runtime/spawn.hpp"
#include "support/temp_dir.hpp"

namespace app_files {

namespace fs = std::filesystem;

// script_text writes this prefix and version_of searches for it, so any change to it applies to
// both.
constexpr std::string_view VERSION_MARK = "# tovra ";

std::string script_text(const AppScript& app) {
    std::string text = fmt::format("#!/bin/sh\n{}{}\n", VERSION_MARK, app.version);
    // The call record comes before the body, so a start is logged even when the body exits
    // non-zero, is killed or hangs.
    if (app.calls) text += fmt::format("echo \"$*\" >> '{}'\n", app.calls->string());
    return text + app.body + "\n";
}

void write_app(const fs::path& path, const AppScript& app) {
    test_support::write_file(path, script_text(app));
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string version_of(const fs::path& path) {
    for (const std::string& line : lines_of(path)) {
        if (line.starts_with(VERSION_MARK)) return line.substr(VERSION_MARK.size());
    }
    return "";
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool is_present(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool runs(const fs::path& path) {
    runtime::SpawnOptions options;
    options.program = path;
    options.stdin_mode = runtime::Stdio::Null;
    const runtime::Result<runtime::ExitStatus> status = runtime::run_and_wait(options);
    // A spawn that fails and a non-zero exit both give false.
    return status && status->success();
}

}  // namespace app_files
