#pragma once
// Whole-file reads and complete writes, with the OS error text on failure.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace runtime {

// The OS text for an errno value ("No such file or directory").
[[nodiscard]] std::string os_error_text(int error);

// Reads the whole file.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// Creates the folder with its missing parents, each new one with `mode`
// before the umask; a folder already there is fine. Any thread.
[[nodiscard]] Result<void> create_folders(const std::filesystem::path& path, mode_t mode);

// Writes every byte, retrying interrupted and short writes.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

}  // namespace runtime
