#include "ota/driver.hpp"

namespace ota {

// No driver runs yet; the update driver work fills this in.
std::optional<runtime::Sender<DriverMsg>> start_update_system(const std::filesystem::path&,
                                                             window_events::EventLoopProxy) {
    return std::nullopt;
}

}  // namespace ota
