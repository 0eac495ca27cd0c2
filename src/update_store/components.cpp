/*
 * Manages versions of the engine and web layers installed under
 * data_dir/components/<layer>/<version>. Each version has a meta.json giving its version, the
 * minimum host version it needs and a staged, confirmed or bad status. list_components collects
 * folders that have a safe name and a readable meta.json. resolve_active_components picks the
 * newest usable engine against APP_VERSION, then the newest usable web layer against that engine's
 * version, and component_paths falls back to files under resources_dir for any layer with none.
 * prune_components resolves once and deletes the versions prune_layer does not keep.
 */
#include "update_store/components.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "runtime/atomic_file.hpp"
#include "runtime/file_io.hpp"
#include "runtime/json_record.hpp"
#include "update_store/version.hpp"

namespace update_store {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t MAX_FOLDER_NAME_BYTES = 32;

// The inverse of status_name; a status text it does not know makes the whole meta.json unreadable
// to meta_from.
std::optional<ComponentStatus> status_from_name(std::string_view name) {
    for (const ComponentStatus status : {ComponentStatus::staged, ComponentStatus::confirmed, ComponentStatus::bad}) {
        if (status_name(status) == name) return status;
    }
    return std::nullopt;
}

std::optional<Meta> meta_from(const runtime::JsonRecord& record) {
    auto version = record.required_string("version");
    auto min = record.required_string("min");
    const auto status = record.required_string("status");
    // All three fields must be present as strings; a missing one rejects the record rather than
    // taking a default.
    if (!version || !min || !status) return std::nullopt;
    const std::optional<ComponentStatus> known = status_from_name(*status);
    if (!known) return std::nullopt;
    return Meta{.version = std::move(*version), .min = std::move(*min), .status = *known};
}

// The meta.json of an installed version. A version that could never have
// been staged ("..", a path) names no component, whatever lies there.
std::optional<Meta> installed_meta(const fs::path& data_dir, Layer layer, std::string_view version) {
    if (!check_safe_folder_name(version)) return std::nullopt;
    return read_meta(component_dir(data_dir, layer, version));
}

// The allowance lets named staged versions be tried. With an empty span, as active_engine_paths
// and prune_components pass, only confirmed versions qualify.
bool is_allowed_staged(Layer layer, const std::string& version, std::span<const StagedComponent> allowance) {
    return std::any_of(allowance.begin(), allowance.end(), [&](const StagedComponent& staged) {
        return staged.layer == layer && staged.version == version;
    });
}

bool passes_status(const ComponentEntry& entry, Layer layer, std::span<const StagedComponent> allowance) {
    switch (entry.meta.status) {
    case ComponentStatus::confirmed: return true;
    case ComponentStatus::staged: return is_allowed_staged(layer, entry.meta.version, allowance);
    case ComponentStatus::bad: return false;
    }
    return false;
}

// An unparsable min never passes: "at least" needs two versions.
bool is_usable(const ComponentEntry& entry, Layer layer, std::string_view host_version,
               std::span<const StagedComponent> allowance) {
    if (!passes_status(entry, layer, allowance)) return false;
    // A component counts only when it is strictly newer than the app's own APP_VERSION; otherwise
    // component_paths uses the files under resources_dir instead.
    if (!version_less(APP_VERSION, entry.meta.version)) return false;
    // host_version is APP_VERSION for the engine and the chosen engine's version for the web
    // layer.
    if (!version_at_least(host_version, entry.meta.min)) return false;
    return holds_main_file(entry.dir, layer);
}

// The highest usable version; among equal versions the one listed last.
std::optional<ActiveComponent> newest_usable(const fs::path& data_dir, Layer layer, std::string_view host_version,
                                             std::span<const StagedComponent> allowance) {
    const std::vector<ComponentEntry> entries = list_components(data_dir, layer);
    const ComponentEntry* winner = nullptr;
    for (const ComponentEntry& entry : entries) {
        if (!is_usable(entry, layer, host_version, allowance)) continue;
        if (!winner || !version_less(entry.meta.version, winner->meta.version)) winner = &entry;
    }
    if (!winner) return std::nullopt;
    // The engine's active path is its executable inside the folder, while the web layer's is the
    // folder itself; folder_of undoes this.
    const fs::path path = layer == Layer::Engine ? winner->dir / ENGINE_EXE_NAME : winner->dir;
    return ActiveComponent{.version = winner->meta.version, .path = path};
}

bool exists_without_following(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at a link itself, so a dangling symlink still counts as present and
    // gets moved or removed.
    return fs::exists(fs::symlink_status(path, error));
}

// Oldest first. Texts that are not versions compare equal to everything,
// which no sort can rely on; they are never kept as confirmed versions, so
// they simply go in front.
void sort_by_version(std::vector<ComponentEntry>& entries) {
    // Example: entries "x", "2.0", "1.5" become "x", "1.5", "2.0"; the reverse walk in prune_layer
    // reaches "x" last.
    const auto versions = std::stable_partition(
        entries.begin(), entries.end(), [](const ComponentEntry& entry) { return !parse_version(entry.meta.version); });
    std::stable_sort(versions, entries.end(), [](const ComponentEntry& a, const ComponentEntry& b) {
        return version_less(a.meta.version, b.meta.version);
    });
}

// The folder of a resolved component; the engine's path is its executable.
fs::path folder_of(const std::optional<ActiveComponent>& active, Layer layer) {
    if (!active) return {};
    return layer == Layer::Engine ? active->path.parent_path() : active->path;
}

// `in_use` is kept and counted whatever fills the places above it: newer
// versions this host cannot use, left by a newer app, must not push out the
// one that runs.
void prune_layer(const fs::path& data_dir, Layer layer, const fs::path& in_use) {
    std::vector<ComponentEntry> entries = list_components(data_dir, layer);
    sort_by_version(entries);
    std::size_t kept_confirmed = 0;
    // Walking from the newest down, the first confirmed versions above APP_VERSION fill the
    // KEPT_CONFIRMED_VERSIONS places. Staged versions are never removed here; bad, older or
    // surplus ones are deleted.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const Meta& meta = it->meta;
        if (meta.status == ComponentStatus::staged) continue;
        const bool kept_as_newest = meta.status == ComponentStatus::confirmed &&
                                    version_less(APP_VERSION, meta.version) && kept_confirmed < KEPT_CONFIRMED_VERSIONS;
        // in_use comes from winner->dir in newest_usable, built by the same listing, so the folder
        // in use compares equal here; an empty in_use matches no entry.
        if (kept_as_newest || it->dir == in_use) {
            ++kept_confirmed;
            continue;
        }
        // Folders without a safe name or a readable meta.json never reach this list, so this pass
        // leaves them alone.
        remove_path(it->dir);
    }
}

}  // namespace

fs::path layer_dir(const fs::path& data_dir, Layer layer) { return data_dir / "components" / layer_name(layer); }

bool holds_main_file(const fs::path& dir, Layer layer) {
    std::error_code error;
    // Usable only when the layer's main file is a regular file in the folder; an error reads as
    // absent.
    return fs::is_regular_file(dir / (layer == Layer::Engine ? ENGINE_EXE_NAME : WEB_INDEX_NAME), error);
}

std::string_view status_name(ComponentStatus status) {
    switch (status) {
    case ComponentStatus::staged: return "staged";
    case ComponentStatus::confirmed: return "confirmed";
    case ComponentStatus::bad: return "bad";
    }
    return "bad";
}

std::string_view layer_name(Layer layer) { return layer == Layer::Engine ? "engine" : "web"; }

std::string_view layer_display_name(Layer layer) { return layer == Layer::Engine ? "Engine" : "Web"; }

fs::path component_dir(const fs::path& data_dir, Layer layer, std::string_view version) {
    return layer_dir(data_dir, layer) / version;
}

// Example: "1.4.0-beta+2" passes, while "", ".hidden", "a/b" and any name over 32 bytes fail.
runtime::Result<void> check_safe_folder_name(std::string_view version) {
    const auto is_safe_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    };
    // A leading dot would allow "." and "..", and names of staging folders.
    if (version.empty() || version.size() > MAX_FOLDER_NAME_BYTES || version.front() == '.' ||
        !std::all_of(version.begin(), version.end(), is_safe_char)) {
        return runtime::fail(fmt::format("version {} is not a safe folder name", version));
    }
    return {};
}

std::optional<Meta> read_meta(const fs::path& dir) {
    // Any read or parse failure gives no meta rather than an error.
    const runtime::Result<std::string> text = runtime::read_file(dir / "meta.json", runtime::SMALL_FILE_CAP);
    if (!text) return std::nullopt;
    const auto record = runtime::JsonRecord::parse_strict(*text, {"version", "min", "status"});
    if (!record) return std::nullopt;
    return meta_from(*record);
}

runtime::Result<void> write_meta(const fs::path& dir, const Meta& meta) {
    Json json = Json::object();
    json["version"] = meta.version;
    json["min"] = meta.min;
    json["status"] = status_name(meta.status);
    std::string text;
    try {
        // nlohmann's dump throws type_error on strings that are not valid UTF-8, which here can
        // only be version or min.
        text = json.dump(2);
    } catch (const Json::type_error&) {
        return runtime::fail("write meta: the version or min is not valid UTF-8");
    }
    // Written to meta.json.tmp in the same folder, then put in place as meta.json by
    // replace_file_atomically.
    const runtime::AtomicWriteOptions options{.temp_path = dir / "meta.json.tmp"};
    const runtime::Result<void> written = runtime::replace_file_atomically(dir / "meta.json", text, options);
    if (!written) return runtime::fail(fmt::format("write meta: {}", written.error()));
    return {};
}

std::optional<ComponentStatus> component_status(const fs::path& data_dir, Layer layer, std::string_view version) {
    const std::optional<Meta> meta = installed_meta(data_dir, layer, version);
    if (!meta) return std::nullopt;
    return meta->status;
}

runtime::Result<void> set_component_status(const fs::path& data_dir, Layer layer, std::string_view version,
                                           ComponentStatus status) {
    std::optional<Meta> meta = installed_meta(data_dir, layer, version);
    // A version whose name is unsafe, or whose meta.json cannot be read, fails here with this
    // message.
    if (!meta) return runtime::fail(fmt::format("{} {} is not staged", layer_display_name(layer), version));
    meta->status = status;
    return write_meta(component_dir(data_dir, layer, version), *meta);
}

std::vector<ComponentEntry> list_components(const fs::path& data_dir, Layer layer) {
    std::vector<ComponentEntry> found;
    std::error_code error;
    // An error opening or stepping through the folder ends the listing with what was found so far;
    // a missing layer folder gives an empty list.
    for (fs::directory_iterator it(layer_dir(data_dir, layer), error), end; !error && it != end; it.increment(error)) {
        // A staging folder left by a killed process can hold a complete
        // meta.json; it is still not a component, and gets cleaned up.
        if (!check_safe_folder_name(it->path().filename().native())) continue;
        std::optional<Meta> meta = read_meta(it->path());
        if (meta) found.push_back(ComponentEntry{.meta = std::move(*meta), .dir = it->path()});
    }
    return found;
}

ActiveComponents resolve_active_components(const fs::path& data_dir,
                                           std::span<const StagedComponent> staged_allowance) {
    ActiveComponents active;
    active.engine = newest_usable(data_dir, Layer::Engine, APP_VERSION, staged_allowance);
    // With no usable installed engine, APP_VERSION stands as the host for the web layer's min
    // check.
    const std::string engine_version = active.engine ? active.engine->version : std::string(APP_VERSION);
    active.web = newest_usable(data_dir, Layer::Web, engine_version, staged_allowance);
    return active;
}

EnginePaths component_paths(const fs::path& resources_dir, const ActiveComponents& active) {
    return EnginePaths{
        .engine_exe = active.engine ? active.engine->path : resources_dir / ENGINE_EXE_NAME,
        .web_dir = active.web ? active.web->path : resources_dir / BUILT_IN_WEB_DIR_NAME,
    };
}

EnginePaths active_engine_paths(const fs::path& data_dir, const fs::path& resources_dir) {
    return component_paths(resources_dir, resolve_active_components(data_dir, {}));
}

void prune_components(const fs::path& data_dir) {
    // Resolved once for both layers: the web interface in use depends on the engine in use.
    const ActiveComponents active = resolve_active_components(data_dir, {});
    // Each layer keeps the folder resolved for it, or an empty path when nothing resolved.
    prune_layer(data_dir, Layer::Engine, folder_of(active.engine, Layer::Engine));
    prune_layer(data_dir, Layer::Web, folder_of(active.web, Layer::Web));
}

void remove_path(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // If nothing is there, or its status cannot be read, there is nothing to remove. Errors from
    // the removal itself are ignored.
    if (error || !fs::exists(status)) return;
    // A symlink to a directory is not a directory under symlink_status, so only the link is
    // unlinked and never its target's contents.
    if (fs::is_directory(status)) {
        fs::remove_all(path, error);
    } else {
        ::unlink(path.c_str());
    }
}

// Replaces dest_dir/name with source_dir/name and discards the old one. The old one is first
// renamed to name.bad, or deleted when that rename fails, so the source lands on a free path;
// name.bad is removed last.
void move_aside_bad(const fs::path& dest_dir, const fs::path& source_dir, std::string_view name) {
    const fs::path dest = dest_dir / name;
    const fs::path aside = dest_dir / fmt::format("{}.bad", name);
    const fs::path source = source_dir / name;
    if (exists_without_following(dest) && std::rename(dest.c_str(), aside.c_str()) != 0) remove_path(dest);
    // A failed rename of the source is ignored, and dest may then be absent.
    if (exists_without_following(source)) (void)std::rename(source.c_str(), dest.c_str());
    remove_path(aside);
}

}  // namespace update_store
