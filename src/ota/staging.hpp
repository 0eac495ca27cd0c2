#pragma once
// Staging of downloaded engine and web versions in the component store: each
// goes into a private ".tmp-{version}-{pid}" folder of its layer, gets a
// meta.json with status staged, and becomes the version folder by a rename.
// A version already staged or confirmed is reused without a download.
//
// Update driver thread: only it writes to the component store.

#include <filesystem>

#include "ota/fetch.hpp"
#include "ota/manifest.hpp"
#include "runtime/result.hpp"

namespace ota {

// Downloads the engine (as a patch against the active engine when one
// fits) and writes it as tovra-engine with mode 0755. Errors: the
// download's text, "version {} is not a safe folder name", "create {}: {}",
// "write engine: {}", the system's text when the mode cannot be set, "write
// meta: {}" and "place {}: {}".
[[nodiscard]] runtime::Result<void> stage_engine(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& resources_dir, Fetcher& fetcher,
                                                 const EngineLayer& layer);

// Downloads the web archive and unpacks it; a single top-level folder
// holding index.html is lifted up. Errors: as for the engine (without
// "write engine"), the archive's errors, "not zstd: {}" and "the web update
// holds no index.html".
[[nodiscard]] runtime::Result<void> stage_web(const std::filesystem::path& data_dir, Fetcher& fetcher,
                                              const WebLayer& layer);

}  // namespace ota
