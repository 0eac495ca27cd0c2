#include "ota/app_swap.hpp"

namespace ota {

// Refused until the app swap work fills this in.
runtime::Result<void> swap_app_layer(const std::filesystem::path&, const RestartRequest&) {
    return runtime::fail("restarting into an update is not available in this build");
}

}  // namespace ota
