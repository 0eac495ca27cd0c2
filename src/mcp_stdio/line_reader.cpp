#include "mcp_stdio/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace mcp_stdio {
namespace {

constexpr std::size_t READ_SIZE = 65536;

}  // namespace

LineReader::Fill LineReader::fill() {
    // Drop what was handed out once it is most of the buffer, so a long
    // input is not copied again for every line.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + READ_SIZE);
    ssize_t count = 0;
    do {
        count = ::read(fd_, buffer_.data() + old_size, READ_SIZE);
    } while (count < 0 && errno == EINTR);
    buffer_.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
    if (count < 0) return Fill::Failed;
    return count > 0 ? Fill::Read : Fill::Ended;
}

std::optional<std::string> LineReader::next_line() {
    for (;;) {
        const std::size_t end = buffer_.find('\n', start_ + scanned_);
        if (end != std::string::npos) {
            std::string line = buffer_.substr(start_, end + 1 - start_);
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
    std::string rest = buffer_.substr(start_);
    start_ = buffer_.size();
    scanned_ = 0;
    return rest;
}

}  // namespace mcp_stdio
