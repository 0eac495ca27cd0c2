#include "ota/app_swap.hpp"

namespace ota {

runtime::Result<void> install_app(OtaDriver&, const Manifest&, const AppLayer&) {
    return runtime::fail("the app installer is missing from this build");
}

// Refused until the app swap work fills this in.
runtime::Result<void> swap_app_layer(const std::filesystem::path&, const RestartRequest&) {
    return runtime::fail("restarting into an update is not available in this build");
}

}  // namespace ota
