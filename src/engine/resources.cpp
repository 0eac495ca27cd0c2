/*
 * Picks the resources folder from a non-empty override or, failing that, from the layout around
 * the executable's folder, checked in a fixed order.
 */
#include "engine/resources.hpp"

#include <cstdlib>
#include <system_error>

#include "runtime/process.hpp"

namespace engine {

std::filesystem::path resolve_resources_dir(std::string_view tovra_resources,
                                            const std::optional<std::filesystem::path>& executable) {
    if (!tovra_resources.empty()) return std::filesystem::path(tovra_resources);
    std::filesystem::path folder = executable ? executable->parent_path() : std::filesystem::path();
    if (folder.empty()) folder = ".";
    const std::filesystem::path parent = folder.parent_path();
    // Example: /A.app/Contents/MacOS/tovra gives /A.app/Contents/Resources.
    if (folder.filename() == "MacOS" && parent.filename() == "Contents") return parent / "Resources";
    std::error_code error;
    // A failed check counts as no folder and falls through.
    if (std::filesystem::is_directory(folder / "resources", error)) return folder / "resources";
    // Example: /usr/bin gives /usr/lib/tovra/resources; a bare relative "bin" has an empty parent
    // and falls through.
    if (folder.filename() == "bin" && !parent.empty()) return parent / "lib" / "tovra" / "resources";
    return folder / "resources";
}

std::filesystem::path resources_dir() {
    const char* value = std::getenv("TOVRA_RESOURCES");
    return resolve_resources_dir(value ? value : "", runtime::current_executable());
}

}  // namespace engine
