#include "mcp_install/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "runtime/atomic_file.hpp"
#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"
#include "runtime/utf8.hpp"

namespace mcp_install {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> os_error(int error) { return runtime::fail(runtime::os_error_text(error)); }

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

// The backup is created exclusively and never followed through a link, so
// an existing backup (or anything planted at its name) is left alone. It may
// hold secrets, so it is owner-only until it has the file's own mode.
runtime::Result<void> make_backup(const fs::path& backup, std::string_view content, mode_t mode) {
    runtime::Fd fd(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errno == EEXIST ? runtime::Result<void>() : os_error(errno);
    (void)::fchmod(fd.get(), mode);
    runtime::Result<void> written = runtime::write_all(fd.get(), content);
    if (written && ::close(fd.release()) != 0 && errno != EINTR) written = os_error(errno);
    // A half-written backup would otherwise stand for the original forever.
    if (!written) ::unlink(backup.c_str());
    return written;
}

}  // namespace

runtime::Result<std::string> read_config(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return std::string();
    std::string text = TRY(runtime::read_file(path, runtime::CONFIG_FILE_CAP));
    if (!runtime::is_utf8(text)) return runtime::fail("stream did not contain valid UTF-8");
    return text;
}

runtime::Result<void> write_config(const fs::path& path, std::string_view old_text, std::string_view new_text) {
    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) return runtime::fail(error.message());
    }
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    const mode_t mode = exists ? (info.st_mode & 0777) : new_file_mode();
    if (exists) TRY(make_backup(with_suffix(path, ".tovra-bak"), old_text, mode));
    const runtime::AtomicWriteOptions options{
        .temp_path = with_suffix(path, ".tovra-tmp" + std::to_string(::getpid())),
        .mode = mode,
        .content = runtime::TempContent::Secret,
        .on_rename_failure = runtime::OnRenameFailure::RemoveTemp,
    };
    return runtime::replace_file_atomically(path, new_text, options);
}

}  // namespace mcp_install
