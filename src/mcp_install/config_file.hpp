#pragma once
// Reading an AI app's configuration file, and replacing it safely: a
// one-time backup beside it, then a temporary file renamed over it.

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace mcp_install {

// The whole file as UTF-8 text; a missing file reads as the empty text. The
// error is the reader's text (a file that is not a regular one, or larger
// than CONFIG_FILE_CAP, cannot be read), or a note that the content is not
// UTF-8. Any thread.
[[nodiscard]] runtime::Result<std::string> read_config(const std::filesystem::path& path);

// Replaces the file's content `old_text` with `new_text`: creates missing
// parent folders, copies an existing file once to path + ".tovra-bak"
// (never refreshed, whole or absent), then writes the file's name +
// ".tovra-tmp" + the process id with the file's permission bits and renames
// it over the file. A symbolic link is kept and the file it leads to is
// replaced; a link to nothing is an error. The error is the OS text. Any
// thread.
[[nodiscard]] runtime::Result<void> write_config(const std::filesystem::path& path, std::string_view old_text,
                                                 std::string_view new_text);

}  // namespace mcp_install
