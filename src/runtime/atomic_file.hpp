#pragma once
// Replacing a file whole: the new content goes to a temporary file beside
// it, which a rename then puts in place, so readers see the old or the new
// file, never a half-written one.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "runtime/result.hpp"

namespace runtime {

// Either way a stale temp file is unlinked first and the new one is created
// exclusively without following links, so nothing planted at the temp name
// is ever written through.
enum class TempContent {
    Plain,   // created with `mode` (the umask applies)
    Secret,  // created at 0600, then given `mode` before any content is
             // written
};

enum class OnRenameFailure { KeepTemp, RemoveTemp };

enum class ExistingTarget {
    Replace,
    Keep,  // a target already there stays as it is; the temp file is removed
};

struct AtomicWriteOptions {
    // Must be in the target's folder, or the rename cannot be atomic.
    std::filesystem::path temp_path;
    mode_t mode = 0666;
    TempContent content = TempContent::Plain;
    OnRenameFailure on_rename_failure = OnRenameFailure::KeepTemp;
    ExistingTarget existing = ExistingTarget::Replace;
};

// The target's path followed by ".tmp" and this process's id: a temp name
// beside the target that two processes never share. Only joins text.
[[nodiscard]] std::filesystem::path pid_temp_path(const std::filesystem::path& target);

// Writes content to options.temp_path, syncs it and renames it over target.
// A failed write leaves the temp file behind; a failed rename removes it
// only when asked to. The error is the operating system's text alone;
// callers add what they were writing. Any thread.
[[nodiscard]] Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                   const AtomicWriteOptions& options);

// Writes the new content into the temp file's descriptor.
using ContentWriter = std::function<Result<void>(int fd)>;

// replace_file_atomically for content too large to hold in memory: `write`
// writes it. Its error is the error of a failed write. Any thread.
[[nodiscard]] Result<void> replace_file_atomically_with(const std::filesystem::path& target, const ContentWriter& write,
                                                        const AtomicWriteOptions& options);

}  // namespace runtime
