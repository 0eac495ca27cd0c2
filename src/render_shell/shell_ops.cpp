/*
 * Builds the operations table over one set of GTK workers and names which operations it holds, for
 * the engine's environment.
 */
#include "render_shell/shell_ops.hpp"

namespace render_shell {

std::shared_ptr<ShellOps> make_shell_ops(std::shared_ptr<Workers> workers, SettingsCallback settings,
                                         const OpTimings& timings) {
    auto ops = std::make_shared<ShellOps>();
    // Each lambda holds its own shared_ptr to the workers and a copy of its timings, so the
    // workers live as long as any operation does.
    ops->render = [workers, wait = timings.render_wait](const Request& request) {
        return run_render(*workers, request, wait);
    };
    ops->browse = [workers, browse = timings.browse](const BrowseRequest& request) {
        return run_browse(*workers, request, browse);
    };
    ops->settings = std::move(settings);
    return ops;
}

std::string shell_ops_names(const ShellOps& ops) {
    std::string names;
    // Joins the present names with commas: all three give "render,browse,settings", no settings
    // gives "render,browse".
    const auto add = [&names](bool present, std::string_view name) {
        if (!present) return;
        if (!names.empty()) names += ',';
        names += name;
    };
    add(static_cast<bool>(ops.render), "render");
    add(static_cast<bool>(ops.browse), "browse");
    add(static_cast<bool>(ops.settings), "settings");
    return names;
}

}  // namespace render_shell
