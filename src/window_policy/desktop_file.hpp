#pragma once
// Makes tovra:// links start this AppImage: a hidden desktop entry for the
// scheme in the user's applications folder, registered with xdg-mime
// whenever it had to be (re)written. Silent in every outcome.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace window_policy {

// The desktop entry for an AppImage at this path. The path goes into Exec
// quoted and escaped by the Desktop Entry rules, so any path starts the
// same file. Any thread.
[[nodiscard]] std::string url_desktop_entry(std::string_view appimage);

// "applications" in the XDG data folder: XDG_DATA_HOME when absolute, else
// ".local/share" in the home folder; nothing without a home folder. Any
// thread, as long as no thread changes the environment.
[[nodiscard]] std::optional<std::filesystem::path> applications_folder();

struct UrlSchemeSetup {
    std::optional<std::string> appimage;  // APPIMAGE; nothing when unset
    std::optional<std::filesystem::path> applications;
    // Replaces PATH for finding xdg-mime; tests point it at a fake.
    std::optional<std::string> search_path;
};

// Writes tovra-url.desktop when it is missing or differs, and only then runs
// `xdg-mime default tovra-url.desktop x-scheme-handler/tovra`, waiting for it
// and ignoring its result. Main thread.
void register_url_scheme(const UrlSchemeSetup& setup);

// The start-up step: APPIMAGE and the applications folder from this
// process's environment, and nothing at all when the running executable
// cannot be found. Main thread.
void register_url_scheme();

}  // namespace window_policy
