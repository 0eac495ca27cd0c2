/*
 * Runs the window's start-up in order: resolve and create the data folder, load the language,
 * parse the arguments, take the instance lock or hand the request to the running instance, then
 * create the event loop. start_window starts the render service and the hand-over listener, starts
 * the engine while the webview is prepared, then the update threads, the window, the menu and the
 * watchdog, and finally gives every owned part to GuiState and runs the loop. Each failure writes
 * to stderr, shows an error dialog and returns 1.
 */
#include "gui/startup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "config/data_dir.hpp"
#include "engine/resources.hpp"
#include "engine/supervisor.hpp"
#include "engine/watchdog.hpp"
#include "gtk_support/main_thread.hpp"
#include "gui/event_handler.hpp"
#include "gui/menu.hpp"
#include "gui/webview.hpp"
#include "gui/window_icon.hpp"
#include "instance/handover.hpp"
#include "instance/lock.hpp"
#include "ota/driver.hpp"
#include "ota/trial.hpp"
#include "render_gtk/render_service.hpp"
#include "runtime/panic.hpp"
#include "runtime/unicode.hpp"
#include "text_table/text_table.hpp"
#include "update_store/shared_state.hpp"
#include "window_policy/desktop_file.hpp"
#include "window_policy/dialogs.hpp"
#include "window_policy/navigation.hpp"
#include "window_policy/page_bridge.hpp"
#include "window_policy/settings_changed.hpp"
#include "window_policy/start_args.hpp"

namespace gui {
namespace {

namespace fs = std::filesystem;
using text_table::TextKey;
using window_policy::MessageKind;
using window_policy::StartArgs;

void write_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// A failed start: the text on stderr and in an error dialog, then exit code 1.
int fail_start(std::string_view text) {
    write_stderr(fmt::format("{}\n", text));
    window_policy::show_message(text, MessageKind::Error);
    return 1;
}

std::string path_text(const fs::path& path) { return runtime::to_lossy_utf8(path.native()); }

std::string data_folder_failed(const fs::path& path, const std::string& error) {
    return text_table::tr(TextKey::DataFolderFailed, {{"path", path_text(path)}, {"error", error}});
}

int hand_over(const fs::path& data_dir, const std::optional<std::string>& link) {
    // Turns the owned link into a view for send_handover without copying the text.
    const std::optional<std::string_view> sent_link = link ? std::optional<std::string_view>(*link) : std::nullopt;
    if (auto sent = instance::send_handover(data_dir, sent_link); !sent) {
        write_stderr(fmt::format("Tovra is already running ({})\n", sent.error()));
    }
    // Returns 0 even when the hand-over fails, since another instance holds the lock; only the
    // message is written.
    return 0;
}

void start_handover_listener(const fs::path& data_dir, const EventLoopProxy& proxy) {
    instance::HandoverCallbacks callbacks;
    // Each callback reports whether the event reached the loop, which is false once it has ended.
    callbacks.on_show = [proxy] { return proxy.send_event(UserEvent{UserEvent::ShowWindow{}}).has_value(); };
    callbacks.on_open = [proxy](const std::string& link) {
        return proxy.send_event(UserEvent{UserEvent::OpenLink{link}}).has_value();
    };
    // A listener that fails to start is reported, and the start goes on without it.
    if (auto started = instance::start_handover_server(data_dir, std::move(callbacks)); !started) {
        write_stderr(fmt::format("instance: cannot serve the hand-over socket: {}\n", started.error()));
    }
}

std::string first_url(std::uint16_t port, const std::optional<std::string>& link) {
    if (link) {
        // A link the engine cannot map falls back to the root page.
        if (std::optional<std::string> url = window_policy::engine_url_for_link(port, *link)) return *url;
    }
    return fmt::format("http://127.0.0.1:{}/", port);
}

// Whether the browser opened is ignored.
void open_url(const std::string& url) { (void)window_policy::open_in_browser(url); }

// Downloads go to `downloads`, else into the data folder.
WebviewHandlers webview_handlers(const PortCell& port, const fs::path& downloads, const fs::path& data_dir,
                                 const EventLoopProxy& proxy, std::optional<runtime::Sender<ota::DriverMsg>> inbox) {
    WebviewHandlers handlers;
    handlers.on_page_message = window_policy::make_page_bridge(port, proxy, std::move(inbox));
    // The port is loaded from the shared cell at each call, so a later change to the cell is seen.
    handlers.on_navigation = [port](const std::string& url, NavFrame frame) {
        return window_policy::navigation_decision(url, port->load(), frame, open_url);
    };
    handlers.frame_decides = [port](const std::string& url) { return window_policy::frame_decides(url, port->load()); };
    handlers.on_new_window = [](const std::string& url) { return window_policy::new_window_decision(url, open_url); };
    // destination comes in as the proposed path and is replaced by the chosen target on success; a
    // failure refuses the download.
    handlers.on_download_started = [downloads, data_dir](const std::string&, fs::path& destination) {
        auto target = window_policy::download_target(downloads, data_dir, destination);
        if (!target) {
            write_stderr(
                fmt::format("download: cannot save {}: {}\n", path_text(destination.filename()), target.error()));
            return NavDecision::Refuse;
        }
        destination = std::move(*target);
        return NavDecision::Allow;
    };
    return handlers;
}

struct WindowParts {
    MainWindow window;
    gtk_support::GRef<WebKitWebContext> web_context;
    gtk_support::GRef<WebKitWebView> webview;
};

// The window with its icon and the prepared webview loading `url`. On an
// error the window is gone again when this returns.
runtime::Result<WindowParts> build_window(EventLoop& loop, gtk_support::GRef<WebKitWebContext> context,
                                          gtk_support::GRef<WebKitWebView> view, const std::string& url,
                                          WebviewHandlers handlers) {
    MainWindow window = MainWindow::create(loop, load_window_icon());
    // On an error TRY returns early, and dropping window on that return destroys it.
    auto webview = TRY(create_webview(window.box(), std::move(view), url, std::move(handlers)));
    return WindowParts{std::move(window), std::move(context), std::move(webview)};
}

// The engine starts on another thread while this one prepares the main
// webview, then runs the GTK main loop for WebKit until the engine is ready.
// Nothing shows before that. A panic while starting the engine ends the
// process, as it did on this thread.
struct EngineStart {
    runtime::Result<engine::EngineHandle> engine;
    gtk_support::GRef<WebKitWebContext> context;
    gtk_support::GRef<WebKitWebView> view;
};

EngineStart start_engine(const fs::path& data_dir, const fs::path& resources) {
    gtk_support::GRef<WebKitWebContext> context;
    gtk_support::GRef<WebKitWebView> view;
    // context and view are captured by reference and filled in by the second lambda.
    auto engine = gtk_support::run_beside_gtk_main([&] { return engine::ensure_engine(data_dir, resources); },
                                                   [&] {
                                                       context = create_web_context(data_dir);
                                                       view = prepare_webview(context.get());
                                                   });
    // An empty optional means the engine thread panicked; a failure of the engine itself is still
    // a value inside it.
    if (!engine) runtime::panic("the engine start panicked");
    return EngineStart{std::move(*engine), std::move(context), std::move(view)};
}

engine::WatchdogState watchdog_state(const fs::path& data_dir, const fs::path& resources, const PortCell& port,
                                     const EventLoopProxy& proxy) {
    engine::WatchdogState state;
    state.data_dir = data_dir;
    state.resources_dir = resources;
    // Both closures hold copies of the shared port cell or the proxy, so the watchdog thread can
    // use them after this returns.
    state.current_port = [port] { return port->load(); };
    state.post_restarted = [proxy](engine::EngineHandle handle) {
        // The handle moves into the event; false when the event could not be posted.
        return proxy.send_event(UserEvent{UserEvent::EngineRestarted{std::move(handle)}}).has_value();
    };
    return state;
}

// The window cannot run safely without this thread.
std::string thread_failed(std::string_view what, const std::string& error) {
    return fmt::format("Cannot start the {}: {}", what, error);
}

// From the engine on: everything runs with the instance lock held and the
// event loop created. Returns only after a failed start.
int start_window(const fs::path& data_dir, const StartArgs& args, runtime::Fd instance_lock, EventLoop& loop,
                 const WatchdogStart& start_watchdog) {
    const EventLoopProxy proxy = loop.proxy();
    // Before the engine: a spawned engine inherits the service's address.
    (void)render_gtk::start_render_service(window_policy::settings_changed_callback(data_dir, proxy));
    start_handover_listener(data_dir, proxy);
    const fs::path resources = engine::resources_dir();
    // Returns once the engine is ready or has failed.
    EngineStart started = start_engine(data_dir, resources);
    auto& engine = started.engine;
    if (!engine) {
        // Nothing of WebKit's lingers behind the error dialog.
        started.view.reset();
        started.context.reset();
        return fail_start(engine.error());
    }
    window_policy::register_url_scheme();
    const std::uint16_t port = engine->port();
    const std::string url = first_url(port, args.deep_link);
    // The port cell is shared by the handlers, the watchdog and GuiState, which all read it
    // through load.
    auto port_cell = std::make_shared<std::atomic<std::uint16_t>>(port);
    // inbox is empty when no update driver runs; it ends up in the page bridge.
    auto inbox = ota::start_update_system(data_dir, proxy);
    // The trial confirmation is checked after the engine start, since it needs the port cell.
    if (update_store::TRIAL_ARMED.load()) {
        if (auto confirming = ota::start_trial_confirmation(port_cell); !confirming) {
            return fail_start(thread_failed("trial confirmation", confirming.error()));
        }
    }
    auto parts = build_window(
        loop, std::move(started.context), std::move(started.view), url,
        webview_handlers(port_cell, window_policy::download_folder(data_dir), data_dir, proxy, std::move(inbox)));
    if (!parts) return fail_start(text_table::tr(TextKey::EditorViewFailed, {{"error", parts.error()}}));
    // The menu comes after the webview, so attach_menu has to move the bar above it.
    LabelledItems menu = attach_menu(parts->window, parts->webview.get());
    if (auto watching = start_watchdog(watchdog_state(data_dir, resources, port_cell, proxy)); !watching) {
        {
            // No window stays on screen behind the error dialog.
            const WindowParts closed = std::move(*parts);
        }
        return fail_start(thread_failed("engine watchdog", watching.error()));
    }
    // The menu handler is set only once the start can no longer fail, so clicks before this point
    // are dropped.
    set_menu_event_handler(forward_menu_event(proxy));
    // The fields follow GuiState's declaration order, which fixes the order in which the parts are
    // dropped.
    GuiState state{
        std::move(port_cell),     std::move(parts->window),      std::move(*engine), std::move(parts->webview),
        std::move(instance_lock), std::move(parts->web_context), std::move(menu),    data_dir};
    // state moves into the closure, so it lives as long as the loop keeps the closure, and
    // handle_event works on it for every event.
    loop.run([state = std::move(state)](LoopEvent event, ControlFlow& flow) mutable {
        handle_event(state, std::move(event), flow);
    });
}

}  // namespace

int run_gui(const WatchdogStart& start_watchdog) {
    auto resolved = config::data_dir();
    if (!resolved) return fail_start(data_folder_failed(resolved.error().path, resolved.error().text));
    const fs::path data_dir = std::move(*resolved);
    (void)text_table::load_lang(data_dir);
    if (auto created = config::create_data_dir(data_dir); !created) {
        return fail_start(data_folder_failed(data_dir, created.error()));
    }
    update_store::LOG_DATA_DIR.set(data_dir);
    const StartArgs args = window_policy::parse_start_args(window_policy::process_arguments());
    std::optional<runtime::Fd> lock =
        args.after_update ? instance::lock_instance_with_retry(data_dir) : instance::lock_instance(data_dir);
    // No lock means another instance is running: the link is handed over and this process ends
    // with 0.
    if (!lock) return hand_over(data_dir, args.deep_link);
    // Set only once this process holds the lock.
    update_store::TRIAL_DATA_DIR.set(data_dir);
    // Runs before the event loop exists and right after the lock, as its declaration requires.
    ota::run_trial_bookkeeping(data_dir);
    auto loop = EventLoop::create();
    if (!loop) return fail_start(text_table::tr(TextKey::WindowFailed, {{"error", loop.error()}}));
    // The lock moves into start_window, which hands it on to GuiState.
    return start_window(data_dir, args, std::move(*lock), *loop, start_watchdog);
}

}  // namespace gui
