#pragma once
// New engine and web versions published on the test update server, as the
// manifest's engine and web layers describe them.

#include <optional>
#include <string>
#include <string_view>

#include "ota/manifest.hpp"
#include "support/update_server.hpp"

namespace test_support {

// A copy of the dev engine with these knobs (dev_engine_copy.hpp), served
// at /engine/{version}.zst as a zstd full file and, when the installed
// version is given, at /engine/{version}.patch as a zstd patch against the
// installed dev engine. The layer needs shell 0.1.0.
[[nodiscard]] ota::EngineLayer serve_engine_release(UpdateServer& server, const std::string& version,
                                                    std::string_view knobs_json, const std::string& patch_from = {});

// A tar archive served compressed at /web/{version}.tar.zst. The layer
// needs engine 0.1.0.
[[nodiscard]] ota::WebLayer serve_web_release(UpdateServer& server, const std::string& version, std::string_view tar);

// The manifest text of a release for linux-deb that brings these layers.
[[nodiscard]] std::string components_manifest(const std::string& version,
                                              const std::optional<ota::EngineLayer>& engine_layer,
                                              const std::optional<ota::WebLayer>& web_layer);

// A page that fetches "/health?web={marker}" once it is loaded, so that the
// engine's request log shows which web version the window shows.
[[nodiscard]] std::string marked_page(std::string_view marker);

}  // namespace test_support
