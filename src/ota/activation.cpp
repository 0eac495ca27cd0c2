#include "ota/activation.hpp"

namespace ota {

runtime::Result<void> install_components(OtaDriver&, std::string_view, const std::optional<EngineLayer>&,
                                         const std::optional<WebLayer>&) {
    return runtime::fail("the engine and web installer is missing from this build");
}

}  // namespace ota
