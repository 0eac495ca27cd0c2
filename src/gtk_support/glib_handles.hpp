#pragma once
// Owners of GLib source ids and signal connections: the object a callback
// serves holds them, so the callback is removed with it. Main thread only.

#include <glib-object.h>

#include <utility>

#include "gtk_support/gobject_ref.hpp"

namespace gtk_support {

// An attached timeout or idle source, removed when dropped.
class SourceId {
public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    SourceId& operator=(SourceId&& other) noexcept {
        if (this != &other) {
            remove();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    ~SourceId() { remove(); }

    // Removes the source when it is still attached.
    void remove() {
        if (id_) g_source_remove(std::exchange(id_, 0));
    }
    // The source's callback is running and returns G_SOURCE_REMOVE: GLib
    // removes it, so the id must not be removed again.
    void forget() { id_ = 0; }
    explicit operator bool() const { return id_ != 0; }

private:
    guint id_ = 0;
};

// One signal handler; it keeps its object alive and is disconnected when
// dropped.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(SignalConnection&&) noexcept = default;
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            instance_ = std::move(other.instance_);
            handler_ = std::exchange(other.handler_, 0);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    // Connects `callback` with `data` (no destroy notify: `data` must outlive
    // the connection, which its owner makes sure of by holding it).
    template <class Callback>
    [[nodiscard]] static SignalConnection connect(gpointer instance, const char* signal, Callback* callback,
                                                  gpointer data) {
        SignalConnection connection;
        connection.instance_ = GRef<GObject>::add_ref(G_OBJECT(instance));
        connection.handler_ = g_signal_connect(instance, signal, G_CALLBACK(callback), data);
        return connection;
    }

    void disconnect() {
        if (handler_) g_signal_handler_disconnect(instance_.get(), std::exchange(handler_, 0));
        instance_.reset();
    }

private:
    GRef<GObject> instance_;
    gulong handler_ = 0;
};

}  // namespace gtk_support
