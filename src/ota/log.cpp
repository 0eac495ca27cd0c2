#include "ota/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/atomic_file.hpp"
#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"
#include "runtime/utf8.hpp"
#include "update_store/shared_state.hpp"

namespace ota {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOG_NAME = "ota.log";
constexpr const char* CUT_TEMP_NAME = "ota.log.tmp";
// The cut reads and writes this much at a time, so any size of log is cut
// in the same memory.
constexpr std::size_t CUT_CHUNK_BYTES = 65536;

// Two cuts at once would write the same temp file.
std::mutex cut_mutex;

// The log must never stop its caller, so write errors are dropped.
void write_quietly(int fd, std::string_view bytes) { (void)runtime::write_all(fd, bytes); }

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct OpenLog {
    runtime::Fd fd;
    std::uintmax_t size = 0;
};

// Only a regular file at the name is the log. A link is never followed (it
// could point anywhere), and a FIFO or device is left alone.
std::optional<OpenLog> open_log(const fs::path& path, int flags) {
    runtime::Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return OpenLog{std::move(fd), static_cast<std::uintmax_t>(info.st_size)};
}

// The middle, moved forward past the rest of a character it falls in;
// nothing when more continuation bytes follow than a character holds.
std::optional<off_t> newer_half_start(int fd, std::uintmax_t size) {
    const auto middle = static_cast<off_t>(size / 2);
    std::array<char, 4> head{};
    const ssize_t got = ::pread(fd, head.data(), head.size(), middle);
    if (got < 0) return std::nullopt;
    off_t skipped = 0;
    while (skipped < got && is_continuation_byte(head[static_cast<std::size_t>(skipped)])) ++skipped;
    if (skipped == static_cast<off_t>(head.size())) return std::nullopt;
    return middle + skipped;
}

// How much of the chunk ends on a whole character; the rest is read again
// at the start of the next chunk.
std::size_t whole_characters(std::string_view chunk) {
    const std::size_t last = runtime::utf8_character_start(chunk, chunk.size() - 1);
    return last + runtime::utf8_sequence_length(chunk, last) == chunk.size() ? chunk.size() : last;
}

// Copies the log from `from` to its end, failing at the first byte that is
// not UTF-8: such a log has no boundaries to trust and is left whole.
runtime::Result<void> copy_utf8_from(int in, off_t from, int out) {
    std::string buffer(CUT_CHUNK_BYTES, '\0');
    for (;;) {
        const ssize_t got = ::pread(in, buffer.data(), buffer.size(), from);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return runtime::fail(runtime::os_error_text(errno));
        if (got == 0) return {};
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        const std::size_t whole = whole_characters(chunk);
        if (whole == 0 || !runtime::is_utf8(chunk.substr(0, whole))) return runtime::fail("not UTF-8");
        TRY(runtime::write_all(out, chunk.substr(0, whole)));
        from += static_cast<off_t>(whole);
    }
}

// Keeps the newer half, from a character boundary, through a temp file
// renamed over the log. Only that half is read, so a log of any size is cut.
void cut_if_too_large(const fs::path& data_dir) {
    const std::lock_guard lock(cut_mutex);
    const std::optional<OpenLog> log = open_log(data_dir / LOG_NAME, O_RDONLY);
    if (!log || log->size <= OTA_LOG_LIMIT) return;
    const std::optional<off_t> start = newer_half_start(log->fd.get(), log->size);
    if (!start) return;
    const runtime::AtomicWriteOptions options{.temp_path = data_dir / CUT_TEMP_NAME};
    const runtime::Result<void> cut = runtime::replace_file_atomically_with(
        data_dir / LOG_NAME, [&](int out) { return copy_utf8_from(log->fd.get(), *start, out); }, options);
    if (!cut) ::unlink(options.temp_path.c_str());
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

void append_ota_log_line(const std::filesystem::path& data_dir, std::string_view message,
                         std::chrono::system_clock::time_point now) {
    const fs::path path = data_dir / LOG_NAME;
    std::optional<OpenLog> log = open_log(path, O_WRONLY | O_APPEND | O_CREAT);
    // Only a log past the limit pays for the cut, which looks again under its lock.
    if (log && log->size > OTA_LOG_LIMIT) {
        cut_if_too_large(data_dir);
        log = open_log(path, O_WRONLY | O_APPEND | O_CREAT);
    }
    if (!log) return;
    // One write per line keeps lines from different threads whole.
    write_quietly(log->fd.get(), fmt::format("{} {}\n", seconds_since_epoch(now), message));
}

void ota_log(std::string_view message) {
    write_quietly(STDERR_FILENO, fmt::format("ota: {}\n", message));
    if (const std::filesystem::path* data_dir = update_store::LOG_DATA_DIR.get()) {
        append_ota_log_line(*data_dir, message, std::chrono::system_clock::now());
    }
}

void ota_log_failure(std::string_view what, const runtime::Result<void>& done) {
    if (!done) ota_log(fmt::format("cannot {}: {}", what, done.error()));
}

}  // namespace ota
