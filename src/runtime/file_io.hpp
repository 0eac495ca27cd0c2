#pragma once
// Whole-file reads and complete writes, with the OS error text on failure.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace runtime {

// Size caps of the files this program reads whole. The shell's own files in
// the data folder (ota-state.json, meta.json, instance.ipc) and the system's
// small text files are a few KiB; files other programs own and fill can be
// far larger: AI apps' configuration files hold long histories
// (~/.claude.json), the engine keeps its own settings in settings.json.
inline constexpr std::size_t SMALL_FILE_CAP = std::size_t{4} << 20;
inline constexpr std::size_t CONFIG_FILE_CAP = std::size_t{64} << 20;

// The OS text for an errno value ("No such file or directory").
[[nodiscard]] std::string os_error_text(int error);

// Reads the whole of a regular file of at most max_bytes. The open never
// blocks, so a FIFO planted at the path cannot hang the caller. Errors: the
// OS text ("Is a directory" for a folder), "not a regular file" for a FIFO,
// device or socket, and "the file is larger than N bytes". Any thread.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// read_file, with nothing for a file that does not exist, so that callers
// can tell a missing file from one they failed to read. Any thread.
[[nodiscard]] Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                                      std::size_t max_bytes);

// Creates the folder with its missing parents, each new one with `mode`
// before the umask; a folder already there is fine. Any thread.
[[nodiscard]] Result<void> create_folders(const std::filesystem::path& path, mode_t mode);

// Writes every byte, retrying interrupted and short writes.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

}  // namespace runtime
