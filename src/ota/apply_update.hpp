#pragma once
// The one entry point of the installers: announces the download, hands the
// plan to the engine and web installer or to the app installer, and reports
// a failure in the update log and the page.

#include "ota/decision.hpp"
#include "ota/driver.hpp"
#include "ota/manifest.hpp"

namespace ota {

// Publishes "downloading" with the plan's version, installs, and on failure
// logs "install of {version} failed: {error}" and shows the error without its URLs.
// Neither status is remembered. Update driver thread.
void apply_update(OtaDriver& driver, const Manifest& manifest, const UpdatePlan& plan);

}  // namespace ota
