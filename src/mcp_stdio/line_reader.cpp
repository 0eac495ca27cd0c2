#include "mcp_stdio/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace mcp_stdio {
namespace {

// Long lines arrive in few reads; the buffer is not cleared before a read,
// so a short line costs no more for it.
constexpr std::size_t READ_SIZE = 1 << 20;

}  // namespace

LineReader::Fill LineReader::fill() {
    // Only the unfinished line moves to the front, so each byte moves at
    // most once.
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t old_size = buffer_.size();
    ssize_t count = 0;
    buffer_.resize_and_overwrite(old_size + READ_SIZE, [this, old_size, &count](char* data, std::size_t) {
        do {
            count = ::read(fd_, data + old_size, READ_SIZE);
        } while (count < 0 && errno == EINTR);
        return old_size + (count > 0 ? static_cast<std::size_t>(count) : 0);
    });
    if (count < 0) return Fill::Failed;
    return count > 0 ? Fill::Read : Fill::Ended;
}

std::optional<std::string_view> LineReader::next_line() {
    for (;;) {
        const std::size_t end = buffer_.find('\n', start_ + scanned_);
        if (end != std::string::npos) {
            const std::string_view line = std::string_view(buffer_).substr(start_, end + 1 - start_);
            start_ = end + 1;
            scanned_ = 0;
            return line;
        }
        scanned_ = buffer_.size() - start_;
        const Fill filled = fill();
        // A line cut short by a read error is not a line.
        if (filled == Fill::Failed) return std::nullopt;
        if (filled == Fill::Ended) break;
    }
    if (start_ == buffer_.size()) return std::nullopt;
    const std::string_view rest = std::string_view(buffer_).substr(start_);
    start_ = buffer_.size();
    scanned_ = 0;
    return rest;
}

}  // namespace mcp_stdio
