#include "gui/main_thread.hpp"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gui {
namespace {

using Closure = std::move_only_function<void()>;

constexpr int POST_PRIORITY = G_PRIORITY_DEFAULT_IDLE;  // 200

gboolean run_closure(gpointer data) noexcept {
    (*static_cast<Closure*>(data))();
    return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) noexcept { delete static_cast<Closure*>(data); }

}  // namespace

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void post_to_main(std::move_only_function<void()> closure) {
    // An idle source, not g_main_context_invoke: that runs the closure inline
    // when no thread owns the context at the moment of the call.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, POST_PRIORITY);
    g_source_set_callback(source, run_closure, new Closure(std::move(closure)), free_closure);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace gui
