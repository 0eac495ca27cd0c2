#pragma once
// The one owner type for GObject references. Each way in says what the
// caller got from GLib, so every ownership decision is visible at the call.
// GLib locals use g_autofree / g_autoptr instead.

#include <glib-object.h>

#include <utility>

namespace gui {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;

    // Takes over a reference the caller owns (a transfer-full return).
    [[nodiscard]] static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference to an object the caller does not own (transfer none).
    [[nodiscard]] static GObjectPtr add_ref(T* object) {
        if (object) g_object_ref(object);
        return GObjectPtr(object);
    }
    // Sinks a floating reference (new widgets), or adds one to a non-floating object.
    [[nodiscard]] static GObjectPtr sink(T* object) {
        if (object) g_object_ref_sink(object);
        return GObjectPtr(object);
    }

    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    [[nodiscard]] T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }

private:
    explicit GObjectPtr(T* object) : object_(object) {}

    T* object_ = nullptr;
};

}  // namespace gui
