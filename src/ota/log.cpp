#include "ota/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <optional>
#include <string>

#include "ota/shared_state.hpp"
#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"
#include "runtime/utf8.hpp"

namespace ota {
namespace {

// The log must never stop its caller, so write errors are dropped.
void write_quietly(int fd, std::string_view bytes) { (void)runtime::write_all(fd, bytes); }

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps the newer half, starting at a character boundary. A file that is not
// UTF-8 has no boundaries to trust, so it is left whole.
void cut_if_too_large(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || static_cast<std::uintmax_t>(info.st_size) <= OTA_LOG_LIMIT) {
        return;
    }
    const auto content = runtime::read_file(path, runtime::SMALL_FILE_CAP);
    if (!content || !runtime::is_utf8(*content)) return;
    std::size_t middle = content->size() / 2;
    while (middle < content->size() && is_continuation_byte((*content)[middle])) ++middle;
    runtime::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd) write_quietly(fd.get(), std::string_view(*content).substr(middle));
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

void append_ota_log_line(const std::filesystem::path& data_dir, std::string_view message,
                         std::chrono::system_clock::time_point now) {
    const std::filesystem::path path = data_dir / "ota.log";
    cut_if_too_large(path);
    // Non-blocking, so a FIFO at the name cannot hold the caller.
    runtime::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return;
    // One write per line keeps lines from different threads whole.
    write_quietly(fd.get(), fmt::format("{} {}\n", seconds_since_epoch(now), message));
}

void ota_log(std::string_view message) {
    write_quietly(STDERR_FILENO, fmt::format("ota: {}\n", message));
    if (const std::filesystem::path* data_dir = LOG_DATA_DIR.get()) {
        append_ota_log_line(*data_dir, message, std::chrono::system_clock::now());
    }
}

}  // namespace ota
