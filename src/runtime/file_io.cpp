#include "runtime/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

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

std::unexpected<std::string> too_large(std::size_t max_bytes) {
    return fail(fmt::format("the file is larger than {} bytes", max_bytes));
}

// The content of an open regular file of at most max_bytes.
Result<std::string> read_whole(int fd, std::size_t max_bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    // A FIFO would wait for a writer and a device may never end.
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large(max_bytes);
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 65536> buffer;
    for (;;) {
        // One byte past the cap tells a file that grew while being read.
        const std::size_t want = std::min(buffer.size(), max_bytes + 1 - content.size());
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got == 0) return content;
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        content.append(buffer.data(), static_cast<std::size_t>(got));
        if (content.size() > max_bytes) return too_large(max_bytes);
    }
}

}  // namespace

std::string os_error_text(int error) { return std::system_category().message(error); }

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    std::optional<std::string> content = TRY(read_file_if_present(path, max_bytes));
    if (!content) return fail(os_error_text(ENOENT));
    return std::move(*content);
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path, std::size_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd && errno == ENOENT) return std::nullopt;
    if (!fd) return fail(os_error_text(errno));
    return read_whole(fd.get(), max_bytes);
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
