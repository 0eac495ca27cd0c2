#pragma once
// GLib errors as our error text, at the call that reported them.

#include <glib.h>

#include <string>
#include <string_view>

namespace gtk_support {

// The error's message, or `fallback` when the call reported failure without
// one. Any thread.
[[nodiscard]] inline std::string error_text(const GError* error, std::string_view fallback = "unknown error") {
    return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace gtk_support
