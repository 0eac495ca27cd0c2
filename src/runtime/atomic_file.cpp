#include "runtime/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"

namespace runtime {

namespace {

std::unexpected<std::string> os_error(int error) { return fail(os_error_text(error)); }

Result<Fd> open_temp(const AtomicWriteOptions& options) {
    const char* path = options.temp_path.c_str();
    // Exclusive creation means no one else's file, and no link planted at
    // the temp name, ever receives the content.
    ::unlink(path);
    const bool secret = options.content == TempContent::Secret;
    Fd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, secret ? 0600 : options.mode));
    if (!fd) return os_error(errno);
    // Ignoring a failure is safe: the file is no wider open than 0600, and
    // some file systems refuse modes altogether.
    if (secret) (void)::fchmod(fd.get(), options.mode);
    return fd;
}

Result<void> write_temp(const ContentWriter& write, const AtomicWriteOptions& options) {
    Fd fd = TRY(open_temp(options));
    TRY(write(fd.get()));
    // Without the sync a crash soon after the rename can leave an empty file
    // in place of both the old and the new content.
    if (::fsync(fd.get()) != 0) return os_error(errno);
    // Some file systems report write errors only at close. On Linux the
    // descriptor is gone even when close is interrupted.
    if (::close(fd.release()) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

// rename without replacing: the kernel refuses when the target exists.
// File systems without that flag still have hard links, which never replace.
int rename_keeping_target(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from, to) != 0) return errno;
    ::unlink(from);
    return 0;
}

int put_in_place(const std::filesystem::path& target, const AtomicWriteOptions& options) {
    const char* from = options.temp_path.c_str();
    if (options.existing == ExistingTarget::Replace) return ::rename(from, target.c_str()) == 0 ? 0 : errno;
    const int error = rename_keeping_target(from, target.c_str());
    if (error != EEXIST) return error;
    ::unlink(from);
    return 0;
}

}  // namespace

std::filesystem::path pid_temp_path(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp += ".tmp" + std::to_string(::getpid());
    return temp;
}

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     const AtomicWriteOptions& options) {
    return replace_file_atomically_with(
        target, [content](int fd) { return write_all(fd, content); }, options);
}

Result<void> replace_file_atomically_with(const std::filesystem::path& target, const ContentWriter& write,
                                          const AtomicWriteOptions& options) {
    TRY(write_temp(write, options));
    if (const int error = put_in_place(target, options); error != 0) {
        if (options.on_rename_failure == OnRenameFailure::RemoveTemp) ::unlink(options.temp_path.c_str());
        return os_error(error);
    }
    return {};
}

}  // namespace runtime
