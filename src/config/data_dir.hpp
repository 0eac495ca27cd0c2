#pragma once
// Where the shell keeps its state: one folder per user, shared with the engine.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/result.hpp"

namespace config {

// The user's home folder: HOME when set and not empty, else the user
// database's entry; empty when neither is known. Any thread.
[[nodiscard]] std::string home_folder();

// The home folder the user database gives for this user, if any.
[[nodiscard]] std::optional<std::filesystem::path> user_database_home();

// What the data folder is resolved from. An empty text means "not set".
struct DataDirSources {
    std::string tovra_home;     // TOVRA_HOME
    std::string xdg_data_home;  // XDG_DATA_HOME
    std::string home;           // the user's home folder, when one is known
    std::filesystem::path temp_dir;
};

// TOVRA_HOME as given; else "tovra" in XDG_DATA_HOME when that is absolute,
// else in ".local/share" under the home folder; else in the temp folder.
[[nodiscard]] std::filesystem::path resolve_data_dir(const DataDirSources& sources);

// A data folder that cannot be used: the folder, and why.
struct DataDirError {
    std::filesystem::path path;
    std::string text;
};

// resolve_data_dir, creating nothing, except for the temp-folder fallback:
// anyone can make that fixed name first, so it is created (mode 0700) when
// missing and refused unless it is a folder of this user that no other user
// can write to. Any thread.
[[nodiscard]] std::expected<std::filesystem::path, DataDirError> checked_data_dir(const DataDirSources& sources);

// checked_data_dir from this process's environment and user entry. Any
// thread, as long as no thread changes the environment.
[[nodiscard]] std::expected<std::filesystem::path, DataDirError> data_dir();

// Creates the folder with its parents (runtime::create_folders, mode 0777
// before the umask). The error is the operating system's text. Any thread.
[[nodiscard]] runtime::Result<void> create_data_dir(const std::filesystem::path& path);

}  // namespace config
