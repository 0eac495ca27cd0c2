/*
 * Holds a load state that moves from Pending to Done or Failed and reports it once. mark_done,
 * mark_failed and wait (when the state is already settled) queue an idle source. That source
 * reports the stored outcome; the deadline source reports a timeout if the state is still pending.
 * Both go through settle, which takes the callback and cancels both sources before calling it, so
 * the callback runs at most once.
 */
#include "render_gtk/load_slot.hpp"

#include <fmt/format.h>

namespace render_gtk {

void LoadSlot::wait(std::chrono::milliseconds limit, std::string label, Settled settled) {
    settled_ = std::move(settled);
    timeout_text_ = fmt::format("render timeout: {} > {} ms", label, limit.count());
    deadline_source_ = gtk_support::SourceId(g_timeout_add(static_cast<guint>(limit.count()), on_deadline, this));
    // A load that finished before wait was called is reported at once through the idle source.
    if (!pending()) settle_soon();
}

void LoadSlot::mark_done() {
    if (state_ != State::Pending) return;
    state_ = State::Done;
    settle_soon();
}

void LoadSlot::mark_failed(std::string text) {
    state_ = State::Failed;
    failure_ = std::move(text);
    settle_soon();
}

void LoadSlot::cancel() {
    deadline_source_.remove();
    settle_source_.remove();
    settled_ = nullptr;
}

// Continues from a source of its own rather than inside the signal
// emission, so that the view may be destroyed safely.
void LoadSlot::settle_soon() {
    // Before wait there is no callback to run; wait schedules the report later. An already queued
    // source is not doubled.
    if (!settled_ || settle_source_) return;
    settle_source_ = gtk_support::SourceId(g_idle_add_full(G_PRIORITY_DEFAULT, on_settle, this, nullptr));
}

gboolean LoadSlot::on_settle(gpointer data) noexcept {
    auto* slot = static_cast<LoadSlot*>(data);
    slot->settle_source_.forget();
    if (slot->state_ == State::Failed) {
        slot->settle(runtime::fail(slot->failure_));
    } else {
        slot->settle({});
    }
    return G_SOURCE_REMOVE;
}

gboolean LoadSlot::on_deadline(gpointer data) noexcept {
    auto* slot = static_cast<LoadSlot*>(data);
    slot->deadline_source_.forget();
    // A load that ended before the limit is left to the settle source already queued.
    if (!slot->pending()) return G_SOURCE_REMOVE;
    slot->timed_out_ = true;
    slot->settle(runtime::fail(slot->timeout_text_));
    return G_SOURCE_REMOVE;
}

void LoadSlot::settle(runtime::Result<void> outcome) {
    // Taken out before cancel clears it, because the callback may destroy the slot and nothing may
    // touch members afterwards.
    Settled settled = std::move(settled_);
    cancel();
    // May destroy this slot's owner.
    if (settled) settled(std::move(outcome));
}

}  // namespace render_gtk
