#include "runtime/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "runtime/fd.hpp"

namespace runtime {

namespace {

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir that accepts a folder already there (made by us or by a racing process).
int make_folder(const std::filesystem::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    const int error = errno;
    return is_folder(path) ? 0 : error;
}

}  // namespace

std::string os_error_text(int error) { return std::system_category().message(error); }

Result<std::string> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(os_error_text(errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) return content;
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<void> create_folders(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::path folder = path;
    // "a/b/" names the folder "a/b"; without this the parent of "a/b/" is "a/b" again.
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    if (folder.empty()) return {};
    int error = make_folder(folder, mode);
    if (error == ENOENT && folder.has_relative_path()) {
        TRY(create_folders(folder.parent_path(), mode));
        error = make_folder(folder, mode);
    }
    if (error != 0) return fail(os_error_text(error));
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace runtime
