#pragma once
// What the main webview may show, what goes to the user's browser, where
// downloads land, and which engine page shows a deep link. Plain decisions
// without GTK or WebKit: the webview layer calls them from its handlers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace window_policy {

// Stay: an in-app address the window may show. External: a web address for
// the user's browser. Refuse: neither.
enum class NavClass : std::uint8_t { Stay = 0, External = 1, Refuse = 2 };

// Stay for the engine's origins http://127.0.0.1:<port> and
// http://localhost:<port> (exactly, or followed by "/", "?" or "#"), "blob:"
// addresses of those origins, "data:" addresses and "about:blank";
// External for other http:// and https:// addresses; Refuse otherwise.
// Byte for byte, case-sensitive. The page bridge accepts messages from a page
// only when the webview's own address is Stay. Pure; any thread.
[[nodiscard]] NavClass classify_navigation(std::string_view address, std::uint16_t port);

// The engine page for a deep link: the live-session join page for a join
// link, the settings page plus the route for a settings link, nothing for
// anything else. Pure; any thread.
[[nodiscard]] std::optional<std::string> engine_url_for_link(std::uint16_t port, std::string_view link);

enum class NavDecision { Allow, Refuse };

// Hands a URL to the user's browser; its failure does not matter here.
using UrlOpener = std::function<void(const std::string& url)>;

// Which frame of the page a navigation is for.
enum class NavFrame { Main, Sub };

// A navigation of the main window. In the main frame: Stay is allowed,
// External goes to `open` and is refused (the window stays on its page),
// Refuse is refused. In a subframe only the engine's own pages (and their
// "blob:" addresses) and "about:blank" load; everything else is refused and
// nothing is opened, so a page that embeds another never opens the browser.
// "about:srcdoc", which only a frame can show, loads in either. `port` is
// the engine port current at the call. Main thread.
[[nodiscard]] NavDecision navigation_decision(std::string_view address, std::uint16_t port, NavFrame frame,
                                              const UrlOpener& open);

// Whether navigation_decision treats `address` differently in the main frame
// and in a subframe (web and "data:" addresses): only then does the frame of
// a navigation need finding out. Pure; any thread.
[[nodiscard]] bool frame_decides(std::string_view address, std::uint16_t port);

// A page's request for a new window: http:// and https:// addresses go to
// `open`; the answer is always Refuse, since the app has one window only.
// Main thread.
[[nodiscard]] NavDecision new_window_decision(std::string_view address, const UrlOpener& open);

// Where a download goes: `folder` joined with the last component of the
// proposed destination ("download" when it has none), with " (2)", " (3)"
// and so on put before the extension while that name is taken. The folder
// is created when missing (new folders 0700), and the name is reserved at
// once by creating an empty file there exclusively, which the download
// writes over and which its owner removes if the download fails. The error
// is the system's text. Any thread.
[[nodiscard]] runtime::Result<std::filesystem::path> reserve_download(const std::filesystem::path& folder,
                                                                      const std::filesystem::path& proposed);

// reserve_download in `folder` or, when that fails, in `fallback` (the data
// folder), saying so on stderr; a download is never dropped unseen. The
// error gives both folders' reasons. Any thread.
[[nodiscard]] runtime::Result<std::filesystem::path> download_target(const std::filesystem::path& folder,
                                                                     const std::filesystem::path& fallback,
                                                                     const std::filesystem::path& proposed);

// The DOWNLOAD entry of a user-dirs.dirs text: "$HOME/..." is taken inside
// `home`, other values must be absolute; the last valid entry wins. Pure.
[[nodiscard]] std::optional<std::filesystem::path> user_download_dir(std::string_view user_dirs,
                                                                     const std::filesystem::path& home);

// The user's download folder from user-dirs.dirs in the XDG configuration
// folder (config_home when it is absolute, else ~/.config), else data_dir;
// data_dir as well without a home folder. Any thread.
[[nodiscard]] std::filesystem::path download_folder_for(const std::optional<std::filesystem::path>& home,
                                                        const std::optional<std::string>& config_home,
                                                        const std::filesystem::path& data_dir);

// download_folder_for with this process's home folder (HOME, else the
// password database) and XDG_CONFIG_HOME. Looked up once at start-up.
[[nodiscard]] std::filesystem::path download_folder(const std::filesystem::path& data_dir);

// Starts the system opener (xdg-open) with the URL as its one argument and
// does not wait for it (a helper thread reaps it). Fails only when it cannot
// be started. search_path replaces this process's PATH for finding the
// program; tests point it at a fake. Any thread.
[[nodiscard]] runtime::Result<void> open_in_browser(const std::string& url,
                                                    const std::optional<std::string>& search_path = std::nullopt);

}  // namespace window_policy
