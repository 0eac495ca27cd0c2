#pragma once
// Script evaluation in a page, for render and browse views.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "runtime/result.hpp"

namespace gtk_support {

// A script's completion value as text, or the error's message.
using EvalDone = std::move_only_function<void(runtime::Result<std::string>)>;

// Evaluates the script in the page's default world without a source URI and
// calls `done` later with the completion value as text (jsc_value_to_string)
// or the error's message. The view is kept alive until then. Main thread only.
void eval_js(WebKitWebView* view, const std::string& script, EvalDone done);

}  // namespace gtk_support
