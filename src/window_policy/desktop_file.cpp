#include "window_policy/desktop_file.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/file_io.hpp"
#include "runtime/process.hpp"
#include "runtime/spawn.hpp"
#include "runtime/unicode.hpp"

namespace window_policy {
namespace {

constexpr const char* DESKTOP_FILE_NAME = "tovra-url.desktop";

// Exec's argument quoting first ("\"", "`", "$" and "\\" take a backslash
// inside double quotes; "%" is doubled so it is no field code), then the
// string escapes of every desktop entry value, so a path with a line break
// cannot add keys to the entry.
std::string quoted_exec_argument(std::string_view path) {
    std::string quoted;
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    std::string escaped;
    for (char c : quoted) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

bool file_holds(const std::filesystem::path& path, std::string_view content) {
    auto current = runtime::read_file(path, runtime::SMALL_FILE_CAP);
    return current && *current == content;
}

// Replaced whole like every file the shell writes, so that a link planted
// at the name is replaced, never written through. The temp name does not
// end in ".desktop", so menus never list it.
bool write_desktop_file(const std::filesystem::path& path, std::string_view content) {
    const runtime::AtomicWriteOptions options{
        .temp_path = runtime::pid_temp_path(path),
        .on_rename_failure = runtime::OnRenameFailure::RemoveTemp,
    };
    return runtime::replace_file_atomically(path, content, options).has_value();
}

}  // namespace

std::string url_desktop_entry(std::string_view appimage) {
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName=Tovra\nExec=\"{}\" %u\nNoDisplay=true\nTerminal=false\n"
        "MimeType=x-scheme-handler/tovra;\n",
        quoted_exec_argument(runtime::to_lossy_utf8(appimage)));
}

std::optional<std::filesystem::path> applications_folder() {
    const char* xdg_data_home = std::getenv("XDG_DATA_HOME");
    if (xdg_data_home && xdg_data_home[0] == '/') return std::filesystem::path(xdg_data_home) / "applications";
    std::string home = config::home_folder();
    if (home.empty()) return std::nullopt;
    return std::filesystem::path(home) / ".local/share/applications";
}

void register_url_scheme(const UrlSchemeSetup& setup) {
    if (!setup.appimage || !setup.applications) return;
    const std::string content = url_desktop_entry(*setup.appimage);
    const auto file = *setup.applications / DESKTOP_FILE_NAME;
    if (file_holds(file, content)) return;
    if (!config::create_data_dir(*setup.applications) || !write_desktop_file(file, content)) return;
    runtime::SpawnOptions xdg_mime;
    xdg_mime.program = "xdg-mime";
    xdg_mime.arguments = {"default", DESKTOP_FILE_NAME, "x-scheme-handler/tovra"};
    if (setup.search_path) xdg_mime.env_set = {{"PATH", *setup.search_path}};
    (void)runtime::run_and_wait(xdg_mime);
}

void register_url_scheme() {
    if (!runtime::current_executable()) return;
    UrlSchemeSetup setup;
    if (const char* appimage = std::getenv("APPIMAGE")) setup.appimage = appimage;
    if (setup.appimage) setup.applications = applications_folder();
    register_url_scheme(setup);
}

}  // namespace window_policy
