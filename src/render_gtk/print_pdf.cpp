/*
 * Prints the first page of a WebKit view to a PDF file and passes the file's bytes, or a failure
 * text, to a callback. start makes a private folder with mkdtemp and names the file after the
 * process id and a counter. It then sets up a print-to-file operation on a custom zero-margin
 * paper, connects the finished and failed signals, and arms slot_ with the time limit. The slot's
 * outcome, whether done, failed or timed out, reaches finish, which disconnects the signals and
 * reads the file. The destructor removes the file and the folder.
 */
#include "render_gtk/print_pdf.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "gtk_support/gerror.hpp"
#include "gtk_support/main_thread.hpp"
#include "runtime/file_io.hpp"

namespace render_gtk {
namespace {

using gtk_support::GRef;
using gtk_support::SignalConnection;

// Keeps the file names of one process apart.
std::atomic<std::uint32_t> pdf_counter{0};

// One printed page; real ones are a few MiB even with large pictures.
constexpr std::size_t MAX_PDF_BYTES = std::size_t{1} << 30;

// There are 96 CSS pixels per inch and 25.4 mm per inch, so 1920 pixels give 1920 / 96 * 25.4 =
// 508 mm.
double css_to_mm(std::uint32_t pixels) { return static_cast<double>(pixels) / 96.0 * 25.4; }

runtime::Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "tovra-render-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place and creates the folder with owner-only permissions. On
    // failure, errno holds the reason.
    if (!::mkdtemp(pattern.data())) return runtime::fail(fmt::format("print: {}", runtime::os_error_text(errno)));
    return std::filesystem::path(pattern);
}

GRef<GtkPrintSettings> print_settings(const std::filesystem::path& file) {
    GRef<GtkPrintSettings> settings = GRef<GtkPrintSettings>::adopt(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), "Print to File");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The output setting takes a file URI rather than a path, and g_autofree frees it at the end
    // of the scope.
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set_print_pages(settings.get(), GTK_PRINT_PAGES_RANGES);
    // Page ranges are zero-based, so {0, 0} selects only the first page.
    GtkPageRange first_page{0, 0};
    gtk_print_settings_set_page_ranges(settings.get(), &first_page, 1);
    return settings;
}

GRef<GtkPageSetup> page_setup(std::uint32_t width, std::uint32_t height) {
    GRef<GtkPageSetup> setup = GRef<GtkPageSetup>::adopt(gtk_page_setup_new());
    GtkPaperSize* paper = gtk_paper_size_new_custom("tovra", "tovra", css_to_mm(width), css_to_mm(height), GTK_UNIT_MM);
    gtk_page_setup_set_paper_size(setup.get(), paper);
    gtk_paper_size_free(paper);
    // Zero margins let the content fill the custom paper exactly.
    gtk_page_setup_set_top_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup.get(), 0, GTK_UNIT_MM);
    return setup;
}

}  // namespace

PdfPrint::~PdfPrint() {
    finished_handler_.disconnect();
    failed_handler_.disconnect();
    std::error_code ignored;
    // Errors go into ignored, so a missing file never throws. The file is removed before the
    // folder because remove only deletes an empty folder.
    if (!file_.empty()) std::filesystem::remove(file_, ignored);
    if (!folder_.empty()) std::filesystem::remove(folder_, ignored);
}

void PdfPrint::start(WebKitWebView* view, std::uint32_t width, std::uint32_t height,
                     const std::filesystem::path& parent, std::chrono::milliseconds limit, Done done) {
    gtk_support::assert_main_thread();
    done_ = std::move(done);
    auto folder = make_private_folder(parent.empty() ? std::filesystem::path(g_get_tmp_dir()) : parent);
    // No signals are connected yet, so a folder failure goes straight to done through finish.
    if (!folder) return finish(runtime::fail(folder.error()));
    folder_ = *folder;
    // The process id and counter keep names apart across processes and across prints within one
    // process.
    file_ = folder_ / fmt::format("tovra-render-{}-{}.pdf", ::getpid(), pdf_counter.fetch_add(1));
    operation_ = GRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
    webkit_print_operation_set_print_settings(operation_.get(), print_settings(file_).get());
    webkit_print_operation_set_page_setup(operation_.get(), page_setup(width, height).get());
    finished_handler_ = SignalConnection::connect(operation_.get(), "finished", on_finished, this);
    failed_handler_ = SignalConnection::connect(operation_.get(), "failed", on_failed, this);
    // The slot is armed before printing starts, so a signal that fires at once still finds it
    // waiting.
    slot_.wait(limit, "print", [this](runtime::Result<void> printed) { finish(std::move(printed)); });
    webkit_print_operation_print(operation_.get());
}

void PdfPrint::on_finished(WebKitPrintOperation*, gpointer data) noexcept {
    static_cast<PdfPrint*>(data)->slot_.mark_done();
}

void PdfPrint::on_failed(WebKitPrintOperation*, GError* error, gpointer data) noexcept {
    static_cast<PdfPrint*>(data)->slot_.mark_failed(fmt::format("print: {}", gtk_support::error_text(error)));
}

void PdfPrint::finish(runtime::Result<void> printed) {
    finished_handler_.disconnect();
    failed_handler_.disconnect();
    // Moving done_ out before calling it leaves the member empty.
    Done done = std::move(done_);
    if (!printed) return done(runtime::fail(printed.error()));
    // The read is capped at MAX_PDF_BYTES, 1 GiB.
    auto bytes = runtime::read_file(file_, MAX_PDF_BYTES);
    if (!bytes) return done(runtime::fail(fmt::format("print: no file: {}", bytes.error())));
    done(std::move(*bytes));
}

}  // namespace render_gtk
