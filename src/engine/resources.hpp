#pragma once
// The resources folder: the built-in engine, the web interface and pathkit.wasm.

#include <filesystem>
#include <optional>
#include <string_view>

namespace engine {

// TOVRA_RESOURCES when not empty (as given); else derived from the folder of
// the executable ("." when unknown): Contents/Resources in a MacOS bundle,
// "resources" inside the folder when that is a folder, lib/tovra/resources
// beside a "bin" folder, else "resources" inside the folder.
[[nodiscard]] std::filesystem::path resolve_resources_dir(std::string_view tovra_resources,
                                                          const std::optional<std::filesystem::path>& executable);

// The resources folder of this process. Any thread, as long as no thread
// changes the environment.
[[nodiscard]] std::filesystem::path resources_dir();

}  // namespace engine
