/*
 * Turns a manifest and the local state into a plan or a rejection. choose_plan checks the asset,
 * then prefers a newer app layer that is not on the bad list. Otherwise choose_components looks at
 * the engine and then the web layer, testing the web layer's minEngine against the engine this
 * plan would leave. consider_manifest then turns a plan into AlreadyPending, Install or Announce.
 * strip_urls is a separate text helper for showing errors.
 */
#include "ota/decision.hpp"

#include <algorithm>
#include <vector>

#include "ota/state.hpp"
#include "update_store/version.hpp"

namespace ota {
namespace {

bool is_newer(std::string_view installed, std::string_view candidate) {
    return update_store::version_less(installed, candidate);
}

bool on_bad_list(std::span<const std::string> bad, std::string_view layer, std::string_view version) {
    // Matches only the exact entry string that bad_list_entry builds for this layer and version.
    return std::ranges::find(bad, bad_list_entry(layer, version)) != bad.end();
}

// The engine and web part of the decision, once no app layer was taken.
std::variant<UpdatePlan, Rejection> choose_components(const Manifest& manifest, const DecisionInput& input,
                                                      bool failed_before) {
    const InstalledVersions& installed = input.installed;
    bool incompatible = false;
    UpdatePlan::Components plan;
    // The engine the plan leaves behind: the new one once it is taken, else the installed one.
    std::string engine_after = installed.engine;
    if (const auto& engine = manifest.engine; engine && is_newer(installed.engine, engine->version)) {
        if (on_bad_list(input.bad, "engine", engine->version)) {
            // A bad engine is skipped, but a web layer may still be installed on its own.
            failed_before = true;
        } else if (!update_store::version_at_least(installed.app, engine->min_shell)) {
            incompatible = true;
        } else {
            plan.engine = *engine;
            engine_after = engine->version;
        }
    }
    std::optional<Rejection> rejection;
    if (const auto& web = manifest.web; web && is_newer(installed.web, web->version)) {
        if (on_bad_list(input.bad, "web", web->version)) {
            // A web-side rejection counts only when no engine is planned; with an engine planned,
            // the plan goes ahead without the web layer. For example, an engine skipped for its
            // minShell plus a bad web version gives Incompatible.
            if (!plan.engine) rejection = incompatible ? Rejection::Incompatible : Rejection::FailedHereBefore;
        } else if (!update_store::version_at_least(engine_after, web->min_engine)) {
            if (!plan.engine) rejection = Rejection::Incompatible;
        } else {
            plan.web = *web;
        }
    }
    // Precedence: any planned layer, then the web rejection, then the engine's incompatibility,
    // then a bad version, else NotNewer.
    if (plan.engine || plan.web) return UpdatePlan{std::move(plan)};
    if (rejection) return *rejection;
    if (incompatible) return Rejection::Incompatible;
    return failed_before ? Rejection::FailedHereBefore : Rejection::NotNewer;
}

std::variant<UpdatePlan, Rejection> choose_plan(const Manifest& manifest, const DecisionInput& input) {
    if (manifest.asset != input.asset) return Rejection::WrongAsset;
    bool failed_before = false;
    if (const auto& app = manifest.app; app && is_newer(input.installed.app, app->version)) {
        // A bad app version falls through to the components and carries failed_before, so a
        // NotNewer result becomes FailedHereBefore.
        if (!on_bad_list(input.bad, "app", app->version)) return UpdatePlan{UpdatePlan::App{*app}};
        failed_before = true;
    }
    return choose_components(manifest, input, failed_before);
}

}  // namespace

std::string_view rejection_name(Rejection rejection) {
    switch (rejection) {
    case Rejection::WrongAsset: return "WrongAsset";
    case Rejection::NotNewer: return "NotNewer";
    case Rejection::FailedHereBefore: return "FailedHereBefore";
    // Breaks to the return below, which also answers for any value outside the listed ones.
    case Rejection::Incompatible: break;
    }
    return "Incompatible";
}

std::string plan_version(const UpdatePlan& plan) {
    if (const auto* app = std::get_if<UpdatePlan::App>(&plan.value)) return app->app.version;
    const auto& components = std::get<UpdatePlan::Components>(plan.value);
    // choose_components returns Components only with an engine or a web layer, so the engine is
    // present whenever the web layer is not.
    return components.web ? components.web->version : components.engine->version;
}

Decision consider_manifest(const Manifest& manifest, const DecisionInput& input) {
    std::variant<UpdatePlan, Rejection> chosen = choose_plan(manifest, input);
    if (const auto* rejection = std::get_if<Rejection>(&chosen)) return Decision{Decision::Reject{*rejection}};
    UpdatePlan plan = std::get<UpdatePlan>(std::move(chosen));
    // Compared against the manifest's version, not the plan's, so a pending release matches
    // however its plan was formed.
    if (input.pending_plan_version == manifest.version || input.pending_restart_version == manifest.version) {
        return Decision{Decision::AlreadyPending{}};
    }
    // A critical release installs even when the user turned automatic updates off.
    if (manifest.critical || input.auto_update) return Decision{Decision::Install{std::move(plan)}};
    std::string version = plan_version(plan);
    return Decision{Decision::Announce{std::move(plan), std::move(version)}};
}

std::string strip_urls(std::string_view text) {
    constexpr std::string_view SEPARATOR = ": ";
    std::vector<std::string_view> kept;
    for (std::string_view rest = text;;) {
        const std::size_t end = rest.find(SEPARATOR);
        const std::string_view part = rest.substr(0, end);
        if (!part.starts_with("http://") && !part.starts_with("https://")) kept.push_back(part);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + SEPARATOR.size());
    }
    // When every part is a URL, the text is returned as it came instead of empty.
    if (kept.empty()) return std::string(text);
    std::string joined(kept.front());
    for (std::size_t i = 1; i < kept.size(); ++i) {
        joined += SEPARATOR;
        joined += kept[i];
    }
    return joined;
}

}  // namespace ota
