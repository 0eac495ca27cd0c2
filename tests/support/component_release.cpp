#include "support/component_release.hpp"

#include "ota/payload.hpp"
#include "support/dev_engine_copy.hpp"
#include "support/zstd_frames.hpp"

namespace test_support {

ota::EngineLayer serve_engine_release(UpdateServer& server, const std::string& version, std::string_view knobs_json,
                                      const std::string& patch_from) {
    const std::string engine = dev_engine_copy(knobs_json);
    const std::string full = zstd_compress(engine);
    ota::EngineLayer layer{.version = version,
                           .min_shell = "0.1.0",
                           .url = server.url("/engine/" + version + ".zst"),
                           .size = full.size(),
                           .sha256 = ota::sha256_hex(engine),
                           .patches = {}};
    server.serve("/engine/" + version + ".zst", Route{.body = full});
    if (!patch_from.empty()) {
        // The window must reach back over the whole installed engine.
        const std::string patch = zstd_compress(engine, dev_engine_bytes(), 27);
        server.serve("/engine/" + version + ".patch", Route{.body = patch});
        layer.patches.push_back({.from = patch_from,
                                 .url = server.url("/engine/" + version + ".patch"),
                                 .size = patch.size(),
                                 .sha256 = ota::sha256_hex(patch)});
    }
    return layer;
}

ota::WebLayer serve_web_release(UpdateServer& server, const std::string& version, std::string_view tar) {
    const std::string archive = zstd_compress(tar);
    server.serve("/web/" + version + ".tar.zst", Route{.body = archive});
    return ota::WebLayer{.version = version,
                         .min_engine = "0.1.0",
                         .url = server.url("/web/" + version + ".tar.zst"),
                         .size = archive.size(),
                         .sha256 = ota::sha256_hex(archive)};
}

std::string marked_page(std::string_view marker) {
    return "<!doctype html><html><body><p>" + std::string(marker) +
           "</p><script>addEventListener('load', function () { fetch('/health?web=" + std::string(marker) +
           "'); });</script></body></html>\n";
}

}  // namespace test_support
