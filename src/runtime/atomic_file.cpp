#include "runtime/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"

namespace runtime {

namespace {

std::unexpected<std::string> os_error(int error) {
    return fail(os_error_text(error));
}

Result<Fd> open_temp(const AtomicWriteOptions& options) {
    const char* path = options.temp_path.c_str();
    if (options.content == TempContent::Plain) {
        Fd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode));
        if (!fd) return os_error(errno);
        return fd;
    }
    // Exclusive creation means no one else's file, and no link planted at
    // the temp name, ever receives the secret.
    ::unlink(path);
    Fd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return os_error(errno);
    // Ignoring a failure is safe: the file is no wider open than 0600, and
    // some file systems refuse modes altogether.
    (void)::fchmod(fd.get(), options.mode);
    return fd;
}

Result<void> write_temp(std::string_view content, const AtomicWriteOptions& options) {
    Fd fd = TRY(open_temp(options));
    TRY(write_all(fd.get(), content));
    // Some file systems report write errors only at close. On Linux the
    // descriptor is gone even when close is interrupted.
    if (::close(fd.release()) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     const AtomicWriteOptions& options) {
    TRY(write_temp(content, options));
    if (::rename(options.temp_path.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (options.on_rename_failure == OnRenameFailure::RemoveTemp) ::unlink(options.temp_path.c_str());
        return os_error(error);
    }
    return {};
}

}  // namespace runtime
