/*
 * Checks how consider_manifest turns a manifest and the installed state into a decision. Small
 * helpers build layers and manifests, and installed_015 sets every installed version to 0.1.5 with
 * a given bad list. summary reduces each Decision to one text, so whole case tables compare with
 * EXPECT_EQ. The cases cover layer choice, rejections, version minimums, the bad list, ask mode,
 * pending releases and strip_urls.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ota/decision.hpp"

namespace {

using ota::Decision;
using ota::Rejection;

ota::AppLayer app(std::string version) {
    // Url and hash are the same in every helper, so cases differ only in versions and minimums.
    return ota::AppLayer{.version = std::move(version), .url = "u", .sha256 = "h", .patches = {}};
}

// The default min_shell of 0.1.0 is below the installed 0.1.5, so an engine fits unless a case
// raises it.
ota::EngineLayer engine(std::string version, std::string min_shell = "0.1.0") {
    return ota::EngineLayer{
        .version = std::move(version), .min_shell = std::move(min_shell), .url = "u", .sha256 = "h", .patches = {}};
}

// The default min_engine of 0.1.0 fits the installed engine.
ota::WebLayer web(std::string version, std::string min_engine = "0.1.0") {
    return ota::WebLayer{.version = std::move(version), .min_engine = std::move(min_engine), .url = "u", .sha256 = "h"};
}

ota::Manifest manifest(std::optional<ota::AppLayer> app_layer, std::optional<ota::EngineLayer> engine_layer,
                       std::optional<ota::WebLayer> web_layer, std::string version = "0.2.0") {
    ota::Manifest m;
    // The same asset as installed_015, so a manifest is rejected as the wrong asset only when a
    // case changes this.
    m.asset = "linux-deb";
    m.version = std::move(version);
    m.app = std::move(app_layer);
    m.engine = std::move(engine_layer);
    m.web = std::move(web_layer);
    return m;
}

// What a decision amounts to, in one comparable text: "reject WrongAsset",
// "pending", "install app 0.2.0", "announce 0.3.0: engine 0.2.0 web 0.3.0".
std::string summary(const Decision& decision) {
    const auto plan_text = [](const ota::UpdatePlan& plan) {
        // An app plan names only the app; otherwise engine and web are listed in that order with a
        // space only between them, so engine 0.2.0 with web 0.3.0 gives "engine 0.2.0 web 0.3.0".
        if (const auto* a = std::get_if<ota::UpdatePlan::App>(&plan.value)) return "app " + a->app.version;
        const auto& c = std::get<ota::UpdatePlan::Components>(plan.value);
        std::string text;
        if (c.engine) text += "engine " + c.engine->version;
        if (c.web) text += std::string(text.empty() ? "" : " ") + "web " + c.web->version;
        return text;
    };
    if (const auto* r = std::get_if<Decision::Reject>(&decision.value))
        return "reject " + std::string(ota::rejection_name(r->why));
    if (std::holds_alternative<Decision::AlreadyPending>(decision.value)) return "pending";
    if (const auto* i = std::get_if<Decision::Install>(&decision.value)) return "install " + plan_text(i->plan);
    // Any other decision must be an announcement; std::get throws if a further alternative turns
    // up.
    const auto& a = std::get<Decision::Announce>(decision.value);
    return "announce " + a.version + ": " + plan_text(a.plan);
}

struct Case {
    const char* name;
    ota::Manifest manifest;
    std::vector<std::string> bad;
    std::string expected;
};

ota::DecisionInput installed_015(const std::vector<std::string>& bad) {
    // Nothing is pending, so no table case can end as pending.
    return ota::DecisionInput{.asset = "linux-deb",
                              .installed = {"0.1.5", "0.1.5", "0.1.5"},
                              .bad = bad,
                              .pending_plan_version = {},
                              .pending_restart_version = {}};
}

TEST(UpdateDecision, ChoosesTheLayersToInstallOrSaysWhyNone) {
    ota::Manifest other_asset = manifest(app("0.2.0"), std::nullopt, std::nullopt);
    other_asset.asset = "linux-appimage";
    const Case cases[] = {
        // clang-format off
        {"wrong asset", other_asset, {}, "reject WrongAsset"},
        {"nothing newer", manifest(app("0.1.5"), engine("0.1.5.0"), web("v0.1.5")), {}, "reject NotNewer"},
        {"no layers", manifest(std::nullopt, std::nullopt, std::nullopt), {}, "reject NotNewer"},
        {"app beats components", manifest(app("0.2.0"), engine("0.2.0"), web("0.2.0")), {}, "install app 0.2.0"},
        {"bad app lets components in", manifest(app("0.2.0"), engine("0.2.0"), std::nullopt), {"app:0.2.0"},
         "install engine 0.2.0"},
        {"bad app alone", manifest(app("0.2.0"), std::nullopt, std::nullopt), {"app:0.2.0"},
         "reject FailedHereBefore"},
        {"bad list compares text", manifest(app("0.2.0"), std::nullopt, std::nullopt), {"app:0.2"},
         "install app 0.2.0"},
        {"engine and web", manifest(std::nullopt, engine("0.2.0"), web("0.3.0", "0.2.0")), {},
         "install engine 0.2.0 web 0.3.0"},
        {"web needs more than the new engine", manifest(std::nullopt, engine("0.2.0"), web("0.3.0", "0.2.1")), {},
         "install engine 0.2.0"},
        {"web alone fits the installed engine", manifest(std::nullopt, std::nullopt, web("0.2.0", "0.1.5")), {},
         "install web 0.2.0"},
        {"web alone needs a newer engine", manifest(std::nullopt, std::nullopt, web("0.2.0", "0.2.0")), {},
         "reject Incompatible"},
        {"engine needs a newer shell", manifest(std::nullopt, engine("0.2.0", "0.1.6"), std::nullopt), {},
         "reject Incompatible"},
        {"incompatible engine and bad web", manifest(std::nullopt, engine("0.2.0", "0.1.6"), web("0.3.0")),
         {"web:0.3.0"}, "reject Incompatible"},
        {"bad engine and bad web", manifest(std::nullopt, engine("0.2.0"), web("0.3.0")),
         {"engine:0.2.0", "web:0.3.0"}, "reject FailedHereBefore"},
        {"bad engine, web fits the installed one", manifest(std::nullopt, engine("0.2.0"), web("0.3.0")),
         {"engine:0.2.0"}, "install web 0.3.0"},
        {"bad web beside a good engine", manifest(std::nullopt, engine("0.2.0"), web("0.3.0")), {"web:0.3.0"},
         "install engine 0.2.0"},
        {"unreadable minShell", manifest(std::nullopt, engine("0.2.0", "latest"), std::nullopt), {},
         "reject Incompatible"},
        {"unreadable minEngine", manifest(std::nullopt, std::nullopt, web("0.2.0", "0.1.x")), {},
         "reject Incompatible"},
        {"unreadable versions are never newer", manifest(app("next"), engine("2.x"), std::nullopt), {},
         "reject NotNewer"},
        // clang-format on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(summary(ota::consider_manifest(c.manifest, installed_015(c.bad))), c.expected) << c.name;
    }
}

TEST(UpdateDecision, ComparesWithTheActiveComponentsNotTheBuiltInOnes) {
    ota::DecisionInput input = installed_015({});
    // Active engine and web are 0.3.0, above the built-in 0.1.5, so engine 0.2.0 is not newer
    // while a web needing engine 0.3.0 fits.
    input.installed.engine = "0.3.0";
    input.installed.web = "0.3.0";
    EXPECT_EQ(summary(ota::consider_manifest(manifest(std::nullopt, engine("0.2.0"), web("0.3.0")), input)),
              "reject NotNewer");
    EXPECT_EQ(summary(ota::consider_manifest(manifest(std::nullopt, std::nullopt, web("0.4.0", "0.3.0")), input)),
              "install web 0.4.0");
}

TEST(UpdateDecision, AsksInAskModeUnlessTheReleaseIsCritical) {
    ota::DecisionInput input = installed_015({});
    // Ask mode.
    input.auto_update = false;
    ota::Manifest components = manifest(std::nullopt, engine("0.2.0"), web("0.3.0"), "2024.1");
    // The announced version comes from the planned layers, not from the manifest's own version:
    // 0.3.0 here, and 0.2.1 below for a manifest named 0.2.0.
    EXPECT_EQ(summary(ota::consider_manifest(components, input)), "announce 0.3.0: engine 0.2.0 web 0.3.0");
    EXPECT_EQ(summary(ota::consider_manifest(manifest(std::nullopt, engine("0.2.0"), std::nullopt), input)),
              "announce 0.2.0: engine 0.2.0");
    EXPECT_EQ(summary(ota::consider_manifest(manifest(app("0.2.1"), std::nullopt, std::nullopt), input)),
              "announce 0.2.1: app 0.2.1");
    components.critical = true;
    // A critical release installs even in ask mode.
    EXPECT_EQ(summary(ota::consider_manifest(components, input)), "install engine 0.2.0 web 0.3.0");
}

TEST(UpdateDecision, AReleaseThatAlreadyWaitsIsNotAnnouncedAgain) {
    ota::DecisionInput input = installed_015({});
    input.auto_update = false;
    const ota::Manifest release = manifest(app("0.2.0"), std::nullopt, std::nullopt, "0.2.0");
    // A pending plan of the same version turns an announcement into pending. 0.1.9 does not match,
    // but a pending restart of 0.2.0 matches again.
    input.pending_plan_version = "0.2.0";
    EXPECT_EQ(summary(ota::consider_manifest(release, input)), "pending");
    input.pending_plan_version = "0.1.9";
    EXPECT_EQ(summary(ota::consider_manifest(release, input)), "announce 0.2.0: app 0.2.0");
    input.pending_restart_version = "0.2.0";
    EXPECT_EQ(summary(ota::consider_manifest(release, input)), "pending");
    // Rejections come first: a pending release that is no longer newer is not "pending".
    input.installed.app = "0.2.0";
    EXPECT_EQ(summary(ota::consider_manifest(release, input)), "reject NotNewer");
}

TEST(UpdateDecision, StripUrlsDropsTheUrlPartsOfAnErrorText) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"https://u.example/api/update/linux-deb.json: HTTP 500", "HTTP 500"},
        {"http://127.0.0.1:9/x: Couldn't connect to server", "Couldn't connect to server"},
        {"signature does not verify", "signature does not verify"},
        {"download: https://a/b: HTTP 404: then http://c", "download: HTTP 404: then http://c"},
        {"HTTPS://upper.case: stays", "HTTPS://upper.case: stays"},
        {"https://only: http://urls", "https://only: http://urls"},
        {"", ""},
        {"a:b: c", "a:b: c"},
    };
    // A leading lower-case http or https URL followed by ": " is dropped, and so is one in the
    // middle. Upper-case schemes, URLs with nothing after them, text that would be left with only
    // a URL, and the empty text stay as they are.
    for (const auto& c : cases) EXPECT_EQ(ota::strip_urls(c.text), c.shown) << c.text;
}

}  // namespace
