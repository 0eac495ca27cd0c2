#pragma once
// Lines from a descriptor, of any length, exactly as they arrived.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mcp_stdio {

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The bytes up to and including the next "\n", or up to the end of
    // input; they stay valid until the next call. Nothing at the end of
    // input or on a read error (also for the bytes read before the error).
    // Interrupted reads are retried. One thread.
    [[nodiscard]] std::optional<std::string_view> next_line();

private:
    enum class Fill { Read, Ended, Failed };
    // Reads more into the buffer.
    Fill fill();

    int fd_;
    // Kept from line to line, so that a run of long lines is read into
    // memory that is already there.
    std::string buffer_;
    std::size_t start_ = 0;    // first byte not handed out yet
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
};

}  // namespace mcp_stdio
