#pragma once
// Restarting into a downloaded app version.

#include <filesystem>

#include "ota/restart_request.hpp"
#include "runtime/result.hpp"

namespace ota {

// Puts the downloaded app in place and starts it. Main thread, with the
// window's engine already released.
[[nodiscard]] runtime::Result<void> swap_app_layer(const std::filesystem::path& data_dir,
                                                   const RestartRequest& request);

}  // namespace ota
