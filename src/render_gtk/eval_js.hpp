#pragma once
// Script evaluation in a page, for render and browse views.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "render_shell/workers.hpp"

namespace render_gtk {

using EvalDone = std::move_only_function<void(render_shell::EvalAnswer)>;

// Evaluates the script in the page's default world without a source URI and
// calls `done` later with the completion value as text (jsc_value_to_string)
// or the error's message. The view is kept alive until then. Main thread only.
void eval_js(WebKitWebView* view, const std::string& script, EvalDone done);

}  // namespace render_gtk
