#include "window_policy/navigation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ranges>
#include <vector>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "deep_links/deep_links.hpp"
#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"
#include "runtime/spawn.hpp"
#include "runtime/threads.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"

namespace window_policy {
namespace {

// The address is the origin itself or goes on with a path, query or fragment.
bool belongs_to(std::string_view address, std::string_view origin) {
    if (!address.starts_with(origin)) return false;
    if (address.size() == origin.size()) return true;
    const char next = address[origin.size()];
    return next == '#' || next == '/' || next == '?';
}

bool is_engine_origin(std::string_view address, std::uint16_t port) {
    return belongs_to(address, fmt::format("http://127.0.0.1:{}", port)) ||
           belongs_to(address, fmt::format("http://localhost:{}", port));
}

bool is_web_address(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            encoded += c;
        } else {
            encoded += fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

// The last name of a path, skipping empty and "." components; "download"
// when there is none or it is "..". The result holds no separator. Like the
// system, it reads the path only up to a NUL byte: past one, the name the
// file gets would not be the name returned.
std::string download_name(std::string_view path) {
    path = path.substr(0, path.find('\0'));
    std::string_view last;
    for (const auto part : std::views::split(path, '/')) {
        const std::string_view name(part.begin(), part.end());
        if (!name.empty() && name != ".") last = name;
    }
    if (last.empty() || last == "..") return "download";
    return runtime::to_lossy_utf8(last);
}

// A download's name as its stem and its extension, the dot included.
struct DownloadName {
    std::string stem;
    std::string suffix;

    // The name with `mark` (" (2)") between the stem and the extension, cut
    // between characters to what a folder entry holds: a longer name could
    // not be created, and the download would fail.
    [[nodiscard]] std::string with_mark(std::string_view mark) const {
        const std::size_t room = NAME_MAX - mark.size() - suffix.size();
        return stem.substr(0, runtime::utf8_character_start(stem, room)) + std::string(mark) + suffix;
    }
};

// A leading dot starts a hidden name, not an extension; an "extension" of
// more than half a name is part of the stem, so the stem always has room.
DownloadName split_download_name(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > NAME_MAX / 2) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Takes the name at once with an empty file, so that downloads started
// together cannot choose the same one; the download then writes over it.
// False when anything is there already, a dangling link included: saving
// through it would create a file wherever it points.
runtime::Result<bool> reserve_name(const std::filesystem::path& path) {
    const runtime::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file) return true;
    if (errno == EEXIST) return false;
    return runtime::fail(runtime::os_error_text(errno));
}

std::string path_text(const std::filesystem::path& path) { return runtime::to_lossy_utf8(path.native()); }

// The text of a double-quoted shell word after its opening quote, with
// backslash escapes undone; nothing when the quote is not closed.
std::optional<std::string> quoted_text(std::string_view rest) {
    std::string text;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '"') return text;
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        text += rest[i];
    }
    return std::nullopt;
}

std::string_view skip_blanks(std::string_view text) {
    const auto start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The path of one `XDG_DOWNLOAD_DIR="..."` line, or nothing for other lines.
std::optional<std::filesystem::path> download_entry(std::string_view line, const std::filesystem::path& home) {
    constexpr std::string_view NAME = "XDG_DOWNLOAD_DIR";
    line = skip_blanks(line);
    if (!line.starts_with(NAME)) return std::nullopt;
    line = skip_blanks(line.substr(NAME.size()));
    if (!line.starts_with('=')) return std::nullopt;
    line = skip_blanks(line.substr(1));
    if (!line.starts_with('"')) return std::nullopt;
    const auto value = quoted_text(line.substr(1));
    if (!value) return std::nullopt;
    if (value->starts_with("$HOME/")) return home / value->substr(6);
    if (value->starts_with('/')) return std::filesystem::path(*value);
    return std::nullopt;
}

}  // namespace

NavClass classify_navigation(std::string_view address, std::uint16_t port) {
    if (is_engine_origin(address, port)) return NavClass::Stay;
    if (address.size() < 5) return NavClass::Refuse;
    if (address.starts_with("blob:") && is_engine_origin(address.substr(5), port)) return NavClass::Stay;
    if (address.starts_with("data:") || address == "about:blank") return NavClass::Stay;
    if (is_web_address(address)) return NavClass::External;
    return NavClass::Refuse;
}

std::optional<std::string> engine_url_for_link(std::uint16_t port, std::string_view link) {
    if (deep_links::is_join_link(link))
        return fmt::format("http://127.0.0.1:{}/org/local/live/join?link={}", port, percent_encode(link));
    if (const auto route = deep_links::parse_settings_link(link))
        return fmt::format("http://127.0.0.1:{}{}{}", port, "/org/local/settings", *route);
    return std::nullopt;
}

NavDecision navigation_decision(std::string_view address, std::uint16_t port, NavFrame frame, const UrlOpener& open) {
    if (address == "about:srcdoc") return NavDecision::Allow;
    const NavClass nav = classify_navigation(address, port);
    if (frame == NavFrame::Sub) {
        return nav == NavClass::Stay && !address.starts_with("data:") ? NavDecision::Allow : NavDecision::Refuse;
    }
    switch (nav) {
    case NavClass::Stay: return NavDecision::Allow;
    case NavClass::External: open(std::string(address)); return NavDecision::Refuse;
    case NavClass::Refuse: break;
    }
    return NavDecision::Refuse;
}

bool frame_decides(std::string_view address, std::uint16_t port) {
    return address.starts_with("data:") || classify_navigation(address, port) == NavClass::External;
}

NavDecision new_window_decision(std::string_view address, const UrlOpener& open) {
    if (is_web_address(address)) open(std::string(address));
    return NavDecision::Refuse;
}

runtime::Result<std::filesystem::path> reserve_download(const std::filesystem::path& folder,
                                                        const std::filesystem::path& proposed) {
    TRY(runtime::create_folders(folder, 0700));
    const DownloadName name = split_download_name(download_name(proposed.native()));
    if (const auto candidate = folder / name.with_mark(""); TRY(reserve_name(candidate))) return candidate;
    for (std::uint64_t n = 2;; ++n) {
        auto candidate = folder / name.with_mark(fmt::format(" ({})", n));
        if (TRY(reserve_name(candidate))) return candidate;
    }
}

runtime::Result<std::filesystem::path> download_target(const std::filesystem::path& folder,
                                                       const std::filesystem::path& fallback,
                                                       const std::filesystem::path& proposed) {
    auto reserved = reserve_download(folder, proposed);
    if (reserved || folder == fallback) return reserved;
    auto kept = reserve_download(fallback, proposed);
    if (!kept) {
        return runtime::fail(
            fmt::format("{}: {}; {}: {}", path_text(folder), reserved.error(), path_text(fallback), kept.error()));
    }
    std::fputs(fmt::format("download: cannot save in {} ({}); saved as {}\n", path_text(folder), reserved.error(),
                           path_text(*kept))
                   .c_str(),
               stderr);
    return kept;
}

std::optional<std::filesystem::path> user_download_dir(std::string_view user_dirs, const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    // The file is shell syntax, so a later assignment overrides an earlier one.
    for (const auto line : std::views::split(user_dirs, '\n'))
        if (auto entry = download_entry(std::string_view(line.begin(), line.end()), home)) found = std::move(entry);
    return found;
}

std::filesystem::path download_folder_for(const std::optional<std::filesystem::path>& home,
                                          const std::optional<std::string>& config_home,
                                          const std::filesystem::path& data_dir) {
    if (!home) return data_dir;
    const auto config =
        config_home && config_home->starts_with('/') ? std::filesystem::path(*config_home) : *home / ".config";
    const auto text = runtime::read_file(config / "user-dirs.dirs", runtime::SMALL_FILE_CAP);
    if (!text) return data_dir;
    return user_download_dir(*text, *home).value_or(data_dir);
}

std::filesystem::path download_folder(const std::filesystem::path& data_dir) {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const std::string home = config::home_folder();
    return download_folder_for(home.empty() ? std::nullopt : std::optional<std::filesystem::path>(home),
                               config_home ? std::optional<std::string>(config_home) : std::nullopt, data_dir);
}

runtime::Result<void> open_in_browser(const std::string& url, const std::optional<std::string>& search_path) {
    runtime::SpawnOptions options;
    options.program = "xdg-open";
    options.arguments = {url};
    if (search_path) options.env_set = {{"PATH", *search_path}};
    options.stdin_mode = runtime::Stdio::Null;
    auto child = TRY(runtime::spawn(options));
    // The browser may keep the opener running; the window must not wait.
    runtime::spawn_detached_thread("", [child = std::move(child)]() mutable { (void)child.wait(); });
    return {};
}

}  // namespace window_policy
