#pragma once
// The component store: downloaded engine and web versions, one folder each
// under <data>/components/<layer>/<version>, described by a meta.json. It
// keeps nothing in memory; every question reads the folders again.
//
// Only the update driver thread changes the store (write_meta,
// set_component_status, prune_components). Reading functions may run on any
// thread: meta.json is replaced by a rename, so readers see the old or the
// new file.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace update_store {

inline constexpr std::string_view ENGINE_EXE_NAME = "tovra-engine";
inline constexpr std::string_view WEB_INDEX_NAME = "index.html";
inline constexpr std::string_view BUILT_IN_WEB_DIR_NAME = "web";
// A staging folder is this, the version, "-" and the process id; its leading
// dot keeps it from ever passing for a version folder.
inline constexpr std::string_view STAGING_PREFIX = ".tmp-";
// Pruning keeps at most this many confirmed versions per layer.
inline constexpr std::size_t KEPT_CONFIRMED_VERSIONS = 3;

enum class Layer { Engine = 0, Web = 1 };

// "engine" or "web": the layer's folder name and its word in bad-list entries.
[[nodiscard]] std::string_view layer_name(Layer layer);
// "Engine" or "Web", for messages.
[[nodiscard]] std::string_view layer_display_name(Layer layer);

// Written in meta.json as "staged", "confirmed" and "bad".
enum class ComponentStatus { staged = 0, confirmed = 1, bad = 2 };

// "staged", "confirmed" or "bad": the status's word in meta.json and in messages.
[[nodiscard]] std::string_view status_name(ComponentStatus status);

// The content of meta.json.
struct Meta {
    std::string version;
    // The lowest host version accepted: the shell for an engine, the engine for a web interface.
    std::string min;
    ComponentStatus status = ComponentStatus::staged;

    bool operator==(const Meta&) const = default;
};

struct ComponentEntry {
    Meta meta;
    std::filesystem::path dir;
};

// A staged component that resolution may choose although it is not confirmed yet.
struct StagedComponent {
    Layer layer = Layer::Engine;
    std::string version;
};

struct ActiveComponent {
    std::string version;
    // The engine executable for the engine layer, the component folder for the web layer.
    std::filesystem::path path;
};

// Either part is absent when no installed component of that layer is usable.
struct ActiveComponents {
    std::optional<ActiveComponent> engine;
    std::optional<ActiveComponent> web;
};

// What an engine is started with.
struct EnginePaths {
    std::filesystem::path engine_exe;
    std::filesystem::path web_dir;  // given to the engine as TOVRA_WEB_DIST
};

// <data_dir>/components/<layer>. Only joins paths.
[[nodiscard]] std::filesystem::path layer_dir(const std::filesystem::path& data_dir, Layer layer);

// Whether a component folder of the layer holds its main file, the engine
// executable or the web interface's index, as a regular file (a link to one
// counts).
[[nodiscard]] bool holds_main_file(const std::filesystem::path& dir, Layer layer);

// <data_dir>/components/<layer>/<version>. Only joins paths.
[[nodiscard]] std::filesystem::path component_dir(const std::filesystem::path& data_dir, Layer layer,
                                                  std::string_view version);

// 1 to 32 bytes of ASCII letters, digits, '+', '-' and '.', not starting with
// '.' (so never ".", ".." or a staging folder's name). Otherwise
// "version {} is not a safe folder name".
[[nodiscard]] runtime::Result<void> check_safe_folder_name(std::string_view version);

// The Meta of dir/meta.json, or nothing when it is missing, unreadable or invalid.
[[nodiscard]] std::optional<Meta> read_meta(const std::filesystem::path& dir);

// Replaces dir/meta.json through dir/meta.json.tmp. Errors read "write meta: {}".
[[nodiscard]] runtime::Result<void> write_meta(const std::filesystem::path& dir, const Meta& meta);

// The status of an installed version; nothing when there is no readable
// meta.json or the version is not a safe folder name.
[[nodiscard]] std::optional<ComponentStatus> component_status(const std::filesystem::path& data_dir, Layer layer,
                                                              std::string_view version);

// Rewrites an installed version's status, keeping its version and min.
// "Engine 1.2.0 is not staged" when there is no such component.
[[nodiscard]] runtime::Result<void> set_component_status(const std::filesystem::path& data_dir, Layer layer,
                                                         std::string_view version, ComponentStatus status);

// Every folder of the layer with a safe folder name and a readable
// meta.json, in listing order.
[[nodiscard]] std::vector<ComponentEntry> list_components(const std::filesystem::path& data_dir, Layer layer);

// The newest usable engine, then the newest usable web interface that
// accepts it. Usable: confirmed (or staged and allowed), newer than the
// built-in version, accepting its host's version, and with its main file in
// place. Never fails; read problems only remove candidates.
[[nodiscard]] ActiveComponents resolve_active_components(const std::filesystem::path& data_dir,
                                                         std::span<const StagedComponent> staged_allowance);

// The resolved parts, or the built-in tovra-engine and web in resources_dir.
[[nodiscard]] EnginePaths component_paths(const std::filesystem::path& resources_dir, const ActiveComponents& active);

// What an engine start uses now: resolution without staged components.
[[nodiscard]] EnginePaths active_engine_paths(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& resources_dir);

// Removes bad versions and confirmed versions that are not newer than the
// built-in one or fall outside the newest KEPT_CONFIRMED_VERSIONS, in both
// layers. Staged versions stay, and so does what resolution picks now (it
// counts among the newest). Failures are ignored.
void prune_components(const std::filesystem::path& data_dir);

// Removes a file, a link (not its target) or a folder tree; does nothing when
// the path does not exist. Failures are ignored.
void remove_path(const std::filesystem::path& path);

// Replaces dest_dir/name by source_dir/name, leaving no copy of the old entry
// (it goes through dest_dir/name.bad). When the source entry is missing, the
// destination entry is only removed. Failures are ignored.
void move_aside_bad(const std::filesystem::path& dest_dir, const std::filesystem::path& source_dir,
                    std::string_view name);

}  // namespace update_store
