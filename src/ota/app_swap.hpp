#pragma once
// App self-replacement: a new app file downloaded beside the running one,
// proven by a health run, and left ready for a restart into it.

#include <filesystem>

#include "ota/driver.hpp"
#include "ota/manifest.hpp"
#include "ota/restart_request.hpp"
#include "runtime/result.hpp"

namespace ota {

// Downloads the app layer beside the running app file and checks it; then
// tells the page it is ready (remembering the restart in the driver) or,
// for a critical release, restarts into it. An installation that cannot
// replace itself is told to the page and is no failure. The error is one
// text. Update driver thread.
[[nodiscard]] runtime::Result<void> install_app(OtaDriver& driver, const Manifest& manifest, const AppLayer& app);

// Puts the downloaded app in place and starts it. Main thread, with the
// window's engine already released.
[[nodiscard]] runtime::Result<void> swap_app_layer(const std::filesystem::path& data_dir,
                                                   const RestartRequest& request);

}  // namespace ota
