#pragma once
// The release manifest and the signed envelope that carries it, read from
// JSON with strict rules: own members typed and never repeated, members of
// other names skipped, null only where a member is optional.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace ota {

// A patch that turns the installed version `from` into the layer's version.
struct Patch {
    std::string from;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const Patch&) const = default;
};

// A new app file.
struct AppLayer {
    std::string version;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<Patch> patches;

    bool operator==(const AppLayer&) const = default;
};

// A new engine component; installed only on a shell of at least `min_shell`.
struct EngineLayer {
    std::string version;
    std::string min_shell;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<Patch> patches;

    bool operator==(const EngineLayer&) const = default;
};

// A new web interface; needs an engine of at least `min_engine`. No patches.
struct WebLayer {
    std::string version;
    std::string min_engine;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const WebLayer&) const = default;
};

struct Manifest {
    std::string asset;
    std::string version;
    std::optional<std::string> date;
    bool critical = false;
    std::map<std::string, std::string> notes;
    std::optional<AppLayer> app;
    std::optional<EngineLayer> engine;
    std::optional<WebLayer> web;

    bool operator==(const Manifest&) const = default;
};

// `manifest` is the JSON text that `signature` (base64) signs, byte for byte.
struct Envelope {
    std::string manifest;
    std::string signature;
};

// The envelope JSON text as an Envelope, or the reader's error text (such
// as "missing field `signature` at the top level"). Pure; any thread.
[[nodiscard]] runtime::Result<Envelope> read_envelope(std::string_view text);

// The manifest JSON text as a Manifest, or the reader's error text. Only
// for text whose signature has verified. Pure; any thread.
[[nodiscard]] runtime::Result<Manifest> read_manifest(std::string_view text);

}  // namespace ota
