/*
 * Publishes engine and web releases on the test UpdateServer and writes the manifest that points
 * at them. serve_engine_release serves a zstd-compressed dev engine copy carrying the given knobs.
 * When patch_from is given it also serves a zstd patch made against the installed dev engine.
 * serve_web_release serves a compressed tar. Each returns the layer record that
 * components_manifest turns into JSON, so the routes are served before the manifest that names
 * them is built.
 */
#include "support/component_release.hpp"

#include <nlohmann/json.hpp>

#include "ota/payload.hpp"
#include "support/dev_engine_copy.hpp"
#include "support/zstd_frames.hpp"

namespace test_support {

ota::EngineLayer serve_engine_release(UpdateServer& server, const std::string& version, std::string_view knobs_json,
                                      const std::string& patch_from) {
    const std::string engine = dev_engine_copy(knobs_json);
    // size is that of the compressed download, but sha256 is of the uncompressed engine.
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
        // Unlike the full file, the patch's size and hash both cover the patch bytes themselves.
        layer.patches.push_back({.from = patch_from,
                                 .url = server.url("/engine/" + version + ".patch"),
                                 .size = patch.size(),
                                 .sha256 = ota::sha256_hex(patch)});
    }
    return layer;
}

ota::WebLayer serve_web_release(UpdateServer& server, const std::string& version, std::string_view tar) {
    // Here the hash covers the compressed archive, unlike the engine layer.
    const std::string archive = zstd_compress(tar);
    server.serve("/web/" + version + ".tar.zst", Route{.body = archive});
    return ota::WebLayer{.version = version,
                         .min_engine = "0.1.0",
                         .url = server.url("/web/" + version + ".tar.zst"),
                         .size = archive.size(),
                         .sha256 = ota::sha256_hex(archive)};
}

std::string components_manifest(const std::string& version, const std::optional<ota::EngineLayer>& engine_layer,
                                const std::optional<ota::WebLayer>& web_layer) {
    using Json = nlohmann::ordered_json;
    Json manifest = {{"asset", "linux-deb"}, {"version", version}};
    // A missing layer leaves its key out entirely; an engine without patches gets an empty array.
    if (engine_layer) {
        Json patches = Json::array();
        for (const ota::Patch& patch : engine_layer->patches) {
            patches.push_back(
                {{"from", patch.from}, {"url", patch.url}, {"size", patch.size}, {"sha256", patch.sha256}});
        }
        manifest["engine"] = {{"version", engine_layer->version}, {"minShell", engine_layer->min_shell},
                              {"url", engine_layer->url},         {"size", engine_layer->size},
                              {"sha256", engine_layer->sha256},   {"patches", patches}};
    }
    if (web_layer) {
        manifest["web"] = {{"version", web_layer->version},
                           {"minEngine", web_layer->min_engine},
                           {"url", web_layer->url},
                           {"size", web_layer->size},
                           {"sha256", web_layer->sha256}};
    }
    // dump with no indent gives one compact line.
    return manifest.dump();
}

std::string marked_page(std::string_view marker) {
    // The marker goes in unescaped, into both HTML text and a URL query.
    return "<!doctype html><html><body><p>" + std::string(marker) +
           "</p><script>addEventListener('load', function () { fetch('/health?web=" + std::string(marker) +
           "'); });</script></body></html>\n";
}

}  // namespace test_support
