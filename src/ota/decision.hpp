#pragma once
// What a verified manifest leads to: the layers worth installing here, or
// why none is, and whether to install at once or ask the user first. Pure
// functions over plain data; the driver gathers the inputs and carries out
// the outcome.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ota/manifest.hpp"

namespace ota {

// The versions running now: the app's own, and the active engine and web
// components (the built-in version for a layer without one).
struct InstalledVersions {
    std::string app;
    std::string engine;
    std::string web;
};

// Why a manifest is not installed; the log names the value as written here.
enum class Rejection {
    WrongAsset = 0,
    NotNewer = 1,  // never logged
    FailedHereBefore = 2,
    Incompatible = 3,
};

// "WrongAsset", "NotNewer", "FailedHereBefore" or "Incompatible".
[[nodiscard]] std::string_view rejection_name(Rejection rejection);

// What to install from a manifest: the app alone, or engine and web
// components (at least one of the two).
struct UpdatePlan {
    struct App {
        AppLayer app;
    };
    struct Components {
        std::optional<EngineLayer> engine;
        std::optional<WebLayer> web;
    };
    std::variant<App, Components> value;
};

// The version a plan brings to the user's eyes: the app's, else the web
// interface's when the plan has one, else the engine's.
[[nodiscard]] std::string plan_version(const UpdatePlan& plan);

// Everything besides the manifest that the decision looks at.
struct DecisionInput {
    std::string_view asset;  // the running installation's asset
    InstalledVersions installed;
    std::span<const std::string> bad;  // the bad list of ota-state.json
    bool auto_update = true;           // the "autoUpdate" setting
    // The manifest version of a plan waiting for the user, and the version
    // a prepared restart leads to; nothing when there is none.
    std::optional<std::string> pending_plan_version;
    std::optional<std::string> pending_restart_version;
};

struct Decision {
    // Nothing to install; the driver logs every rejection but NotNewer.
    struct Reject {
        Rejection why;
    };
    // The same release already waits for the user or for a restart.
    struct AlreadyPending {};
    // Install now: a critical release, or updates install by themselves.
    struct Install {
        UpdatePlan plan;
    };
    // Ask mode: show `version` to the user and keep the plan until they choose.
    struct Announce {
        UpdatePlan plan;
        std::string version;
    };
    std::variant<Reject, AlreadyPending, Install, Announce> value;
};

// A newer app layer wins over the engine and web layers of the same
// manifest; versions on the bad list are skipped; an engine needs a shell of
// at least its minShell, a web interface an engine (the new one when it
// comes along) of at least its minEngine. Pure; any thread.
[[nodiscard]] Decision consider_manifest(const Manifest& manifest, const DecisionInput& input);

// The text without its ": "-separated parts that begin with "http://" or
// "https://", for showing an error in the page; unchanged when every part
// is such a URL. Pure; any thread.
[[nodiscard]] std::string strip_urls(std::string_view text);

}  // namespace ota
