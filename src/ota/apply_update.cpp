/*
 * Publishes the download status with the plan's version, sends an app plan to install_app and a
 * components plan to install_components, and passes any error to report_failed_install under the
 * manifest's version rather than the plan's.
 */
#include "ota/apply_update.hpp"

#include "ota/activation.hpp"
#include "ota/app_swap.hpp"

namespace ota {

void apply_update(OtaDriver& driver, const Manifest& manifest, const UpdatePlan& plan) {
    publish(driver, UpdateStatus{UpdateStatus::Downloading{plan_version(plan)}});
    runtime::Result<void> installed;
    if (const auto* app = std::get_if<UpdatePlan::App>(&plan.value)) {
        installed = install_app(driver, manifest, app->app);
    } else {
        const auto& components = std::get<UpdatePlan::Components>(plan.value);
        installed = install_components(driver, components.engine, components.web);
    }
    if (!installed) report_failed_install(driver, manifest.version, installed.error());
}

}  // namespace ota
