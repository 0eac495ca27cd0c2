#include "render_gtk/render_job.hpp"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "gtk_support/eval_js.hpp"
#include "gtk_support/gerror.hpp"
#include "gtk_support/glib_handles.hpp"
#include "gtk_support/gobject_ref.hpp"
#include "gtk_support/main_thread.hpp"
#include "gtk_support/offscreen_policy.hpp"
#include "gtk_support/owned_window.hpp"
#include "render_gtk/capture.hpp"
#include "render_gtk/load_slot.hpp"
#include "render_gtk/print_pdf.hpp"

namespace render_gtk {
namespace {

using render_shell::Format;
using render_shell::RenderReply;
using Clock = std::chrono::steady_clock;
using gtk_support::GRef;
using gtk_support::SignalConnection;
using gtk_support::SourceId;

constexpr std::chrono::milliseconds READY_POLL{50};

std::string ready_wrapper(std::string_view expression) {
    return fmt::format(
        "window.__tovraReady = 'pending'; Promise.resolve().then(() => ({})).then(() => {{ window.__tovraReady = "
        "'ok'; }}, (e) => {{ window.__tovraReady = 'error: ' + ((e && e.message) || e); }}); 'started'",
        expression);
}

std::string load_failure(const char* uri, const GError* error) {
    return fmt::format("load {}: {}", uri ? uri : "", gtk_support::error_text(error));
}

int ceil_div(int value, int divisor) { return (value + divisor - 1) / divisor; }

// A render view stays on this machine: a loopback page that redirects or
// navigates elsewhere is stopped there.
gboolean render_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer) noexcept {
    return gtk_support::decide_offscreen_policy(decision, type, render_shell::render_may_navigate);
}

// One job, from its window's creation to its answer. It keeps itself alive
// until it finishes; WebKit's late callbacks hold it weakly, since the job may
// have ended meanwhile.
class RenderTask : public std::enable_shared_from_this<RenderTask> {
public:
    RenderTask(render_shell::RenderJob job, const RenderLimits& limits, std::shared_ptr<RenderProcess> process)
        : request_(std::move(job.request)), reply_(std::move(job.reply)), limits_(limits), process_(std::move(process)),
          pixels_(render_shell::pixel_size(request_.width, request_.height, request_.scale)) {}

    void start();

private:
    // How a job ended: a time-out may have left the web process stuck.
    enum class Ending { Answered, TimedOut };

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept;
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) noexcept;
    static void on_resource_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                                    gpointer data) noexcept;
    static void on_main_resource_failed(WebKitWebResource* resource, GError* error, gpointer data) noexcept;
    static gboolean on_poll_due(gpointer data) noexcept;
    static gboolean on_overdue(gpointer data) noexcept;
    static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) noexcept;

    void make_view();
    void loaded();
    void poll_ready();
    void ready_answered(render_shell::EvalAnswer answer);
    // Evaluates in the page; `then` runs only while the job is still going.
    void eval(const std::string& script, void (RenderTask::*then)(render_shell::EvalAnswer));
    void wrapper_answered(render_shell::EvalAnswer started);
    void capture();
    // Takes the picture once the page is scrolled to its top left.
    void snapshot(render_shell::EvalAnswer scrolled);
    void finish(RenderReply reply, Ending ending = Ending::Answered);

    std::shared_ptr<RenderTask> self_;  // empty once finished
    render_shell::Request request_;
    runtime::Promise<RenderReply> reply_;
    RenderLimits limits_;
    std::shared_ptr<RenderProcess> process_;
    render_shell::PixelSize pixels_;
    gtk_support::OwnedWindow window_;  // destroyed in finish
    GRef<WebKitWebView> view_;
    SignalConnection load_changed_handler_;
    SignalConnection load_failed_handler_;
    SignalConnection resource_started_handler_;
    SignalConnection main_resource_failed_handler_;
    LoadSlot load_slot_;
    bool page_committed_ = false;  // the view shows the loaded page, not an empty one
    Clock::time_point ready_start_;
    SourceId poll_source_;
    SourceId overdue_source_;
    std::optional<PdfPrint> print_;
};

void RenderTask::make_view() {
    window_ = gtk_support::OwnedWindow::take(gtk_offscreen_window_new());
    gtk_widget_realize(window_.widget());
    // On a scaled display one widget pixel is several device pixels: size
    // and zoom are divided by that, so the picture has the requested pixels.
    const int factor = std::max(1, gtk_widget_get_scale_factor(window_.widget()));
    const int width = ceil_div(pixels_.width, factor);
    const int height = ceil_div(pixels_.height, factor);
    GtkWidget* view = webkit_web_view_new_with_related_view(process_->related_view());
    view_ = GRef<WebKitWebView>::add_ref(WEBKIT_WEB_VIEW(view));
    WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    gtk_window_set_default_size(window_.window(), width, height);
    gtk_widget_set_size_request(view, width, height);
    g_signal_connect(view, "decide-policy", G_CALLBACK(render_decide_policy), nullptr);
    gtk_container_add(GTK_CONTAINER(window_.widget()), view);
    gtk_widget_show_all(window_.widget());
    webkit_web_view_set_zoom_level(view_.get(), request_.scale / factor);
    const double shade = request_.format == Format::Png ? 0.0 : 1.0;
    const GdkRGBA background{shade, shade, shade, shade};
    webkit_web_view_set_background_color(view_.get(), &background);
}

void RenderTask::start() {
    self_ = shared_from_this();
    make_view();
    overdue_source_ = SourceId(g_timeout_add(static_cast<guint>(limits_.job.count()), on_overdue, this));
    load_changed_handler_ = SignalConnection::connect(view_.get(), "load-changed", on_load_changed, this);
    load_failed_handler_ = SignalConnection::connect(view_.get(), "load-failed", on_load_failed, this);
    resource_started_handler_ =
        SignalConnection::connect(view_.get(), "resource-load-started", on_resource_started, this);
    load_slot_.wait(limits_.load, "load", [this](runtime::Result<void> loaded_ok) {
        if (!loaded_ok) {
            const Ending ending = load_slot_.timed_out() ? Ending::TimedOut : Ending::Answered;
            return finish(runtime::fail(loaded_ok.error()), ending);
        }
        loaded();
    });
    webkit_web_view_load_uri(view_.get(), request_.url.c_str());
}

void RenderTask::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto* task = static_cast<RenderTask*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        task->page_committed_ = uri && std::string_view(uri) != "about:blank";
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    // A load WebKit refuses without a failure (a blocked port) ends on an
    // empty page, which must not pass for the page.
    if (!task->page_committed_ && task->load_slot_.pending()) {
        return task->load_slot_.mark_failed(fmt::format("load {}: WebKit did not load the page", task->request_.url));
    }
    task->load_slot_.mark_done();
}

gboolean RenderTask::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer data) noexcept {
    static_cast<RenderTask*>(data)->load_slot_.mark_failed(load_failure(uri, error));
    return TRUE;  // no error page
}

void RenderTask::on_resource_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                                     gpointer data) noexcept {
    auto* task = static_cast<RenderTask*>(data);
    if (resource != webkit_web_view_get_main_resource(view)) return;
    task->main_resource_failed_handler_ = SignalConnection::connect(resource, "failed", on_main_resource_failed, task);
}

// WebKit cancels a load it refuses itself (a redirect to a local file) and
// reports neither a failure nor a finished load. Before the page commits,
// nothing but such a refusal cancels the job's own load.
void RenderTask::on_main_resource_failed(WebKitWebResource* resource, GError* error, gpointer data) noexcept {
    auto* task = static_cast<RenderTask*>(data);
    if (task->page_committed_ || !task->load_slot_.pending() ||
        !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        return;
    }
    task->load_slot_.mark_failed(load_failure(webkit_web_resource_get_uri(resource), error));
}

void RenderTask::eval(const std::string& script, void (RenderTask::*then)(render_shell::EvalAnswer)) {
    gtk_support::eval_js(view_.get(), script, [task = weak_from_this(), then](render_shell::EvalAnswer answer) {
        if (const auto alive = task.lock()) ((*alive).*then)(std::move(answer));
    });
}

void RenderTask::loaded() { eval(ready_wrapper(request_.ready.value_or("true")), &RenderTask::wrapper_answered); }

void RenderTask::wrapper_answered(render_shell::EvalAnswer started) {
    if (!started) return finish(runtime::fail(started.error()));
    ready_start_ = Clock::now();
    poll_ready();
}

void RenderTask::poll_ready() { eval("String(window.__tovraReady)", &RenderTask::ready_answered); }

gboolean RenderTask::on_poll_due(gpointer data) noexcept {
    auto* task = static_cast<RenderTask*>(data);
    task->poll_source_.forget();
    task->poll_ready();
    return G_SOURCE_REMOVE;
}

gboolean RenderTask::on_overdue(gpointer data) noexcept {
    auto* task = static_cast<RenderTask*>(data);
    task->overdue_source_.forget();
    task->finish(runtime::fail("render timed out"), Ending::TimedOut);
    return G_SOURCE_REMOVE;
}

void RenderTask::ready_answered(render_shell::EvalAnswer answer) {
    if (!answer) return finish(runtime::fail(answer.error()));
    const std::string& state = *answer;
    if (state == "ok") return capture();
    if (state == "pending") {
        if (Clock::now() - ready_start_ > limits_.ready) {
            return finish(runtime::fail(fmt::format("render timeout: ready > {} ms", limits_.ready.count())));
        }
        poll_source_ = SourceId(g_timeout_add(static_cast<guint>(READY_POLL.count()), on_poll_due, this));
        return;
    }
    constexpr std::string_view ERROR_PREFIX = "error: ";
    const std::string_view reason = std::string_view(state).starts_with(ERROR_PREFIX)
                                        ? std::string_view(state).substr(ERROR_PREFIX.size())
                                        : std::string_view(state);
    finish(runtime::fail(fmt::format("render {}", reason)));
}

void RenderTask::capture() {
    if (request_.format == Format::Pdf) {
        print_.emplace();
        print_->start(view_.get(), request_.width, request_.height, limits_.pdf_parent, limits_.print,
                      [this](runtime::Result<std::string> pdf) {
                          if (!pdf) {
                              return finish(runtime::fail(pdf.error()),
                                            print_->timed_out() ? Ending::TimedOut : Ending::Answered);
                          }
                          finish(render_shell::RenderImage{std::move(*pdf), "application/pdf"});
                      });
        return;
    }
    // The picture is the top left of the document, also of a page that
    // scrolled itself (an address with a fragment, a focused field).
    eval("window.scrollTo(0, 0)", &RenderTask::snapshot);
}

void RenderTask::snapshot(render_shell::EvalAnswer) {
    const auto options =
        request_.format == Format::Png ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE;
    // The view is exactly the requested size, so its visible region is what
    // the picture needs; the whole document of a tall page would pass the
    // largest surface X can make.
    webkit_web_view_get_snapshot(view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, options, nullptr, on_snapshot,
                                 new std::weak_ptr<RenderTask>(weak_from_this()));
}

void RenderTask::on_snapshot(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    const std::unique_ptr<std::weak_ptr<RenderTask>> weak(static_cast<std::weak_ptr<RenderTask>*>(data));
    g_autoptr(GError) error = nullptr;
    Surface snapshot(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error));
    const auto task = weak->lock();
    if (!task) return;
    if (!snapshot) return task->finish(runtime::fail(fmt::format("snapshot: {}", gtk_support::error_text(error))));
    if (cairo_surface_get_type(snapshot.get()) != CAIRO_SURFACE_TYPE_IMAGE) {
        return task->finish(runtime::fail("snapshot: not an image surface"));
    }
    // An image surface is plain memory and ours alone from here, so the
    // waiting thread may encode it while this one keeps drawing.
    task->finish(render_shell::EncodeImage(
        [snapshot = std::move(snapshot), pixels = task->pixels_, format = task->request_.format] {
            return encode_snapshot(snapshot.get(), pixels, format);
        }));
}

void RenderTask::finish(RenderReply reply, Ending ending) {
    const std::shared_ptr<RenderTask> self = std::move(self_);
    if (!self) return;
    load_slot_.cancel();
    poll_source_.remove();
    overdue_source_.remove();
    load_changed_handler_.disconnect();
    load_failed_handler_.disconnect();
    resource_started_handler_.disconnect();
    main_resource_failed_handler_.disconnect();
    print_.reset();
    if (ending == Ending::TimedOut) process_->replace(view_.get());
    window_.destroy();
    view_.reset();
    // The waiter may have given up; its late answer is then dropped.
    reply_.set(std::move(reply));
}

}  // namespace

void spawn_render_job_on_gtk(render_shell::RenderJob job, const RenderLimits& limits,
                             std::shared_ptr<RenderProcess> process) {
    gtk_support::assert_main_thread();
    std::make_shared<RenderTask>(std::move(job), limits, std::move(process))->start();
}

}  // namespace render_gtk
