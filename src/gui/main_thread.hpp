#pragma once
// Which thread owns GTK and WebKit. Other threads reach it with
// render_gtk::post_to_main or the event loop's proxy.

namespace gui {

// True on the process's first thread, which owns GTK and WebKit. Any thread.
[[nodiscard]] bool is_main_thread();

}  // namespace gui
