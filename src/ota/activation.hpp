#pragma once
// Engine and web activation, the "hot patch": new engine and web versions
// are staged in the component store, the page is asked whether the user may
// be interrupted, the window stops its engine, an engine starts on the new
// files and proves itself with /health, and the window gets it. When the new
// engine does not come up, the tried versions are marked bad for good and
// the previous engine is started again.

#include <optional>
#include <string_view>

#include "ota/driver.hpp"
#include "ota/manifest.hpp"
#include "runtime/result.hpp"

namespace ota {

// Installs the engine and web layers given (at least one): stages them,
// asks the page when a web layer comes (reading the page's answer from the
// driver's inbox and deferring every other message), and switches the
// window's engine. A page that stays busy leaves the versions staged and
// counts as success. Publishes its own statuses; the error is one text for
// "install of {} failed: {}". Update driver thread.
[[nodiscard]] runtime::Result<void> install_components(OtaDriver& driver,
                                                       const std::optional<EngineLayer>& engine_layer,
                                                       const std::optional<WebLayer>& web_layer);

}  // namespace ota
