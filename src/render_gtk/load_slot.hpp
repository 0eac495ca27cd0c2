#pragma once
// A wait that signal handlers end: pending until done or failed, with a time
// limit. Main thread only.

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>

#include "gtk_support/glib_handles.hpp"
#include "runtime/result.hpp"

namespace render_gtk {

class LoadSlot {
public:
    using Settled = std::move_only_function<void(runtime::Result<void>)>;

    LoadSlot() = default;
    LoadSlot(const LoadSlot&) = delete;
    LoadSlot& operator=(const LoadSlot&) = delete;
    ~LoadSlot() { cancel(); }

    // Starts waiting: `settled` runs once, from its own source, with nothing
    // when the slot is done, its text when it failed, or "render timeout:
    // {label} > {limit} ms" when it is still pending after the limit.
    void wait(std::chrono::milliseconds limit, std::string label, Settled settled);

    // Pending to done; a stored failure stays.
    void mark_done();
    // Stores a failure, replacing what the slot held.
    void mark_failed(std::string text);
    [[nodiscard]] bool pending() const { return state_ == State::Pending; }
    // True once the wait ended because the limit passed.
    [[nodiscard]] bool timed_out() const { return timed_out_; }

    // Removes the sources; `settled` will not run.
    void cancel();

private:
    enum class State { Pending, Done, Failed };
    static gboolean on_deadline(gpointer data) noexcept;
    static gboolean on_settle(gpointer data) noexcept;
    void settle_soon();
    void settle(runtime::Result<void> outcome);

    State state_ = State::Pending;
    std::string failure_;
    Settled settled_;
    std::string timeout_text_;
    gtk_support::SourceId deadline_source_;
    gtk_support::SourceId settle_source_;
    bool timed_out_ = false;
};

}  // namespace render_gtk
