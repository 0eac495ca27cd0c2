#include "mcp_install/config_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "runtime/atomic_file.hpp"
#include "runtime/file_io.hpp"
#include "runtime/utf8.hpp"

namespace mcp_install {

namespace {

namespace fs = std::filesystem;

fs::path with_suffix(const fs::path& path, const std::string& suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// The process's umask without changing it (umask() itself would, briefly,
// for every thread).
std::optional<mode_t> process_umask() {
    const runtime::Result<std::string> status = runtime::read_file("/proc/self/status", runtime::SMALL_FILE_CAP);
    if (!status) return std::nullopt;
    const std::size_t at = status->find("\nUmask:");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
}

// What a file created the ordinary way would get; owner-only when the
// umask cannot be learnt.
mode_t new_file_mode() {
    const std::optional<mode_t> mask = process_umask();
    return mask ? (0666 & ~*mask) : 0600;
}

fs::path temp_beside(const fs::path& path) { return with_suffix(path, ".tovra-tmp" + std::to_string(::getpid())); }

// Made once and never refreshed. It goes through a temp file, so a kill
// during the copy leaves no backup rather than a cut one that later installs
// would keep; an existing backup, or anything planted at its name, is left
// alone. It may hold secrets, so it is owner-only until it has the file's
// own mode.
runtime::Result<void> make_backup(const fs::path& backup, std::string_view content, mode_t mode) {
    struct stat info {};
    if (::lstat(backup.c_str(), &info) == 0) return {};
    const runtime::AtomicWriteOptions options{
        .temp_path = temp_beside(backup),
        .mode = mode,
        .content = runtime::TempContent::Secret,
        .on_rename_failure = runtime::OnRenameFailure::RemoveTemp,
        .existing = runtime::ExistingTarget::Keep,
    };
    return runtime::replace_file_atomically(backup, content, options);
}

// The file to replace: the path itself or, for a symbolic link, the file it
// leads to, so that the link (and a dotfiles repository behind it) stays.
runtime::Result<fs::path> file_to_replace(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    if (error == std::errc::no_such_file_or_directory) return runtime::fail("it is a symbolic link to a missing file");
    if (error) return runtime::fail(error.message());
    return target;
}

}  // namespace

runtime::Result<std::string> read_config(const fs::path& path) {
    std::string text = TRY(runtime::read_file_if_present(path, runtime::CONFIG_FILE_CAP)).value_or(std::string());
    if (!runtime::is_utf8(text)) return runtime::fail("stream did not contain valid UTF-8");
    return text;
}

runtime::Result<void> write_config(const fs::path& path, std::string_view old_text, std::string_view new_text) {
    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) return runtime::fail(error.message());
    }
    const fs::path file = TRY(file_to_replace(path));
    struct stat info {};
    const bool exists = ::stat(file.c_str(), &info) == 0;
    const mode_t mode = exists ? (info.st_mode & 0777) : new_file_mode();
    if (exists) TRY(make_backup(with_suffix(path, ".tovra-bak"), old_text, mode));
    const runtime::AtomicWriteOptions options{
        .temp_path = temp_beside(file),
        .mode = mode,
        .content = runtime::TempContent::Secret,
        .on_rename_failure = runtime::OnRenameFailure::RemoveTemp,
    };
    return runtime::replace_file_atomically(file, new_text, options);
}

}  // namespace mcp_install
