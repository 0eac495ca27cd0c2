#pragma once
// Engine and web activation: new engine and web components staged in the
// component store and switched in while the app keeps running.

#include <optional>
#include <string_view>

#include "ota/driver.hpp"
#include "ota/manifest.hpp"
#include "runtime/result.hpp"

namespace ota {

// Stages the given layers (at least one), asks the page whether it may
// switch now, replaces the window's engine with one on the new files and
// confirms them; a new engine that does not come up puts the versions on the
// bad list and brings the previous engine back. Publishes its own statuses
// and reads the page's answers from the driver's inbox, deferring the rest.
// The error is one text. Update driver thread.
[[nodiscard]] runtime::Result<void> install_components(OtaDriver& driver, std::string_view manifest_version,
                                                       const std::optional<EngineLayer>& engine,
                                                       const std::optional<WebLayer>& web);

}  // namespace ota
