#pragma once
// Move-only owner of one GObject reference. Every way in says what happens
// to the reference at the call. Main thread only for GTK objects.

#include <glib-object.h>

#include <utility>

namespace gtk_support {

template <class T>
class GRef {
public:
    GRef() = default;
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }

    // Takes over a reference the caller owns (a transfer-full return).
    [[nodiscard]] static GRef adopt(T* object) { return GRef(object); }
    // Adds a reference to an object owned elsewhere (a transfer-none return).
    [[nodiscard]] static GRef add_ref(T* object) {
        return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
    }
    // Sinks a floating reference, or adds one to a non-floating object.
    [[nodiscard]] static GRef sink(T* object) {
        return GRef(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
    }

    [[nodiscard]] T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset(T* object = nullptr) {
        if (object_) g_object_unref(object_);
        object_ = object;
    }

private:
    explicit GRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

}  // namespace gtk_support
