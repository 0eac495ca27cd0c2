#pragma once
// Prints the first page of a view to PDF bytes through a private folder in
// the temporary folder. Main thread only.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "gtk_support/glib_handles.hpp"
#include "gtk_support/gobject_ref.hpp"
#include "render_gtk/load_slot.hpp"
#include "runtime/result.hpp"

namespace render_gtk {

class PdfPrint {
public:
    using Done = std::move_only_function<void(runtime::Result<std::string>)>;

    PdfPrint() = default;
    PdfPrint(const PdfPrint&) = delete;
    PdfPrint& operator=(const PdfPrint&) = delete;
    // Removes the file and its folder whatever happened.
    ~PdfPrint();

    // Prints one page of width × height CSS pixels (at 96 per inch) into a
    // new folder inside `parent` and calls `done` with the file's bytes or the
    // failure text.
    void start(WebKitWebView* view, std::uint32_t width, std::uint32_t height, const std::filesystem::path& parent,
               std::chrono::milliseconds limit, Done done);

    // True when printing did not finish within the limit.
    [[nodiscard]] bool timed_out() const { return slot_.timed_out(); }

private:
    static void on_finished(WebKitPrintOperation* operation, gpointer data) noexcept;
    static void on_failed(WebKitPrintOperation* operation, GError* error, gpointer data) noexcept;
    void finish(runtime::Result<void> printed);

    std::filesystem::path folder_;
    std::filesystem::path file_;
    gtk_support::GRef<WebKitPrintOperation> operation_;
    gtk_support::SignalConnection finished_handler_;
    gtk_support::SignalConnection failed_handler_;
    LoadSlot slot_;
    Done done_;
};

}  // namespace render_gtk
