#pragma once
// The test's X display (DISPLAY, usually a private Xvfb): find a program's
// top-level window, ask it to close the way a window manager does, and
// save a picture of it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace test_support {

class XDisplay {
public:
    // Opens DISPLAY; throws when it cannot.
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // A mapped top-level window of process `pid` whose title is `title`.
    [[nodiscard]] std::optional<unsigned long> find_window(std::string_view title, pid_t pid);
    [[nodiscard]] std::optional<unsigned long> wait_for_window(std::string_view title, pid_t pid,
                                                               std::chrono::milliseconds timeout);

    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    void request_close(unsigned long window);

    // Raises the window and clicks the first button at (x, y) inside it with
    // synthetic input that the application takes for the user's own.
    void click(unsigned long window, int x, int y);

    // Raises and focuses the window, then types the keys (X keysym names
    // such as "F10", "Down", "Return") with synthetic input.
    void press_keys(unsigned long window, const std::vector<std::string>& keys);

    // True when the window shows more than a few colours below its top
    // `skip_top` pixels (a page was drawn there, not only a menu bar above).
    [[nodiscard]] bool looks_drawn(unsigned long window, int skip_top = 0);

    // Writes the window's current picture as a PNG. Throws on failure.
    void save_png(unsigned long window, const std::filesystem::path& path);

private:
    [[nodiscard]] std::optional<std::string> window_title(unsigned long window);
    [[nodiscard]] std::optional<pid_t> window_pid(unsigned long window);

    ::_XDisplay* display_ = nullptr;
};

}  // namespace test_support
