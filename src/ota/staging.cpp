/*
 * Places downloaded engine and web versions into the component store. Each stage function returns
 * early when the version's folder is already recorded as staged or confirmed and still holds its
 * main file. Otherwise it downloads the payload, checks that the version can be a folder name,
 * creates a per-process staging folder, fills it through a lambda, and hands both to
 * finish_staging, which renames the staging folder over the version folder. The engine is
 * downloaded as a patch against the active engine executable when one fits; the web archive is
 * unpacked, and a lone top-level build folder is lifted up.
 */
#include "ota/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ota/driver.hpp"
#include "ota/log.hpp"
#include "ota/payload.hpp"
#include "ota/web_archive.hpp"
#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"
#include "update_store/components.hpp"

namespace ota {

using update_store::ComponentStatus;
using update_store::Layer;

namespace {

namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
    std::error_code error;
    // The error_code overload makes a path that cannot be examined count as no file instead of
    // throwing.
    return fs::is_regular_file(path, error);
}

// Only a folder whose start or confirmation was recorded is trusted as it
// is; a bad version is downloaded again.
bool reusable(const fs::path& data_dir, Layer layer, std::string_view version) {
    const std::optional<ComponentStatus> status = update_store::component_status(data_dir, layer, version);
    // A version with no recorded status, or any other status, is downloaded again even when its
    // folder exists.
    if (status != ComponentStatus::staged && status != ComponentStatus::confirmed) return false;
    // A recorded status is not enough: the folder must still hold the layer's main file.
    return update_store::holds_main_file(update_store::component_dir(data_dir, layer, version), layer);
}

runtime::Result<fs::path> make_staging_dir(const fs::path& data_dir, Layer layer, std::string_view version) {
    // For version 2.1 in process 4242 the name is STAGING_PREFIX followed by "2.1-4242", so two
    // processes staging the same version use different folders.
    const fs::path staging = update_store::component_dir(
        data_dir, layer, fmt::format("{}{}-{}", update_store::STAGING_PREFIX, version, ::getpid()));
    // Clears whatever an earlier process with the same id left at this path before the folder is
    // made afresh.
    update_store::remove_path(staging);
    std::error_code error;
    fs::create_directories(staging, error);
    if (error) return runtime::fail(fmt::format("create {}: {}", staging.string(), error.message()));
    return staging;
}

// Fills the staging folder and renames it into place; a folder that could
// not be filled is removed, one that could not be placed stays for the
// clean-up after a later activation.
runtime::Result<void> finish_staging(const fs::path& staging, const fs::path& final_dir,
                                     const std::function<runtime::Result<void>()>& fill) {
    if (runtime::Result<void> filled = fill(); !filled) {
        update_store::remove_path(staging);
        return filled;
    }
    // The old version folder is removed first because rename cannot replace a non-empty directory;
    // until the rename succeeds, the version has no folder.
    update_store::remove_path(final_dir);
    // errno is read straight after the failing rename, before another call can change it.
    if (std::rename(staging.c_str(), final_dir.c_str()) != 0) {
        return runtime::fail(fmt::format("place {}: {}", final_dir.string(), runtime::os_error_text(errno)));
    }
    return {};
}

runtime::Result<void> write_engine(const fs::path& path, std::string_view bytes) {
    // O_EXCL with O_NOFOLLOW fails when anything, a symbolic link included, already exists at the
    // path, so the bytes only go into a newly made file; mode 0700 keeps it private while it is
    // written.
    runtime::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!file) return runtime::fail(fmt::format("write engine: {}", runtime::os_error_text(errno)));
    if (auto written = runtime::write_all(file.get(), bytes); !written) {
        return runtime::fail(fmt::format("write engine: {}", written.error()));
    }
    // The mode is widened to 0755 only after every byte is written.
    if (::fchmod(file.get(), 0755) != 0) return runtime::fail(runtime::os_error_text(errno));
    // release takes the descriptor out of Fd so it is not closed twice; EINTR from close counts as
    // success, any other close error as a failed write.
    if (::close(file.release()) != 0 && errno != EINTR) {
        return runtime::fail(fmt::format("write engine: {}", runtime::os_error_text(errno)));
    }
    return {};
}

// The folders in dir, links followed; entries that cannot be examined are skipped.
std::vector<fs::path> first_subdir(const fs::path& dir) {
    std::vector<fs::path> folders;
    std::error_code error;
    // The listing stops at the first iteration error and returns the folders found so far.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        // A separate error_code keeps one entry that cannot be examined from ending the listing.
        if (fs::is_directory(it->path(), kind_error)) folders.push_back(it->path());
    }
    return folders;
}

// Archives made of a build folder hold index.html one level down.
runtime::Result<void> lift_single_folder(const fs::path& staging) {
    const fs::path index = staging / update_store::WEB_INDEX_NAME;
    if (is_file(index)) return {};
    const std::vector<fs::path> folders = first_subdir(staging);
    // Loose files are not counted, so a staging folder holding build/ (with build/index.html and
    // build/app.js) and a README still gets index.html and app.js moved up beside the README, and
    // build/ removed.
    if (folders.size() == 1 && is_file(folders.front() / update_store::WEB_INDEX_NAME)) {
        std::error_code error;
        for (fs::directory_iterator it(folders.front(), error), end; !error && it != end; it.increment(error)) {
            const fs::path target = staging / it->path().filename();
            // The first failing rename returns the system's text and leaves the move half done;
            // finish_staging then removes the whole staging folder.
            if (std::rename(it->path().c_str(), target.c_str()) != 0) {
                return runtime::fail(runtime::os_error_text(errno));
            }
        }
        if (error) return runtime::fail(error.message());
        update_store::remove_path(folders.front());
    }
    // After any lift, index.html must be at the top, or the update is refused.
    if (!is_file(index)) return runtime::fail("the web update holds no index.html");
    return {};
}

// The engine version in use and its executable's bytes, when they can be read.
// An executable larger than any payload the update system handles is no base.
std::optional<PatchBase> engine_patch_base(const fs::path& data_dir, const fs::path& resources_dir) {
    const fs::path engine = update_store::active_engine_paths(data_dir, resources_dir).engine_exe;
    // Any read failure leaves no base, which sends download_payload straight to the full file.
    runtime::Result<std::string> bytes = runtime::read_file(engine, static_cast<std::size_t>(PAYLOAD_OUTPUT_CAP));
    if (!bytes) return std::nullopt;
    // The version comes from installed_versions, not from the file read, and patches are matched
    // on it.
    return PatchBase{installed_versions(data_dir).engine, std::move(*bytes)};
}

}  // namespace

runtime::Result<void> stage_engine(const fs::path& data_dir, const fs::path& resources_dir, Fetcher& fetcher,
                                   const EngineLayer& layer) {
    // The reuse check comes before any network access.
    if (reusable(data_dir, Layer::Engine, layer.version)) return {};
    const PayloadRequest request{.url = layer.url, .sha256 = layer.sha256, .patches = layer.patches, .decode = true};
    const Payload payload = TRY(download_payload(fetcher, request, engine_patch_base(data_dir, resources_dir)));
    ota_log(fmt::format("engine {} downloaded ({})", layer.version, to_string(payload.kind)));
    // The version becomes part of a path only after this check passes.
    TRY(update_store::check_safe_folder_name(layer.version));
    const fs::path staging = TRY(make_staging_dir(data_dir, Layer::Engine, layer.version));
    // The lambda holds staging and payload by reference; finish_staging runs it at once, while
    // both are alive.
    const auto fill = [&]() -> runtime::Result<void> {
        TRY(write_engine(staging / update_store::ENGINE_EXE_NAME, payload.bytes));
        return update_store::write_meta(staging, update_store::Meta{.version = layer.version, .min = layer.min_shell});
    };
    return finish_staging(staging, update_store::component_dir(data_dir, Layer::Engine, layer.version), fill);
}

runtime::Result<void> stage_web(const fs::path& data_dir, Fetcher& fetcher, const WebLayer& layer) {
    if (reusable(data_dir, Layer::Web, layer.version)) return {};
    // No patches and no decode: the archive is hashed as fetched, and any decompression is left to
    // unpack_web_archive.
    const PayloadRequest request{.url = layer.url, .sha256 = layer.sha256};
    // No base is given, so the web layer is always a full download.
    const Payload payload = TRY(download_payload(fetcher, request, std::nullopt));
    ota_log(fmt::format("web {} downloaded ({})", layer.version, to_string(payload.kind)));
    TRY(update_store::check_safe_folder_name(layer.version));
    const fs::path staging = TRY(make_staging_dir(data_dir, Layer::Web, layer.version));
    const auto fill = [&]() -> runtime::Result<void> {
        TRY(unpack_web_archive(payload.bytes, staging));
        TRY(lift_single_folder(staging));
        return update_store::write_meta(staging, update_store::Meta{.version = layer.version, .min = layer.min_engine});
    };
    return finish_staging(staging, update_store::component_dir(data_dir, Layer::Web, layer.version), fill);
}

}  // namespace ota
