/*
 * Turns bytes from getrandom into lower-case hex text and aborts the process when the OS source
 * fails.
 */
#include "runtime/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace runtime {

namespace {

[[noreturn]] void random_source_failed(int error) {
    const std::string reason = std::system_category().message(error);
    std::fprintf(stderr, "cannot read the OS random source: %s\n", reason.c_str());
    std::abort();
}

void fill_random(unsigned char* buffer, std::size_t length) {
    while (length > 0) {
        // getrandom may return fewer bytes than asked, so the loop advances past what arrived
        // until the whole buffer is filled.
        const ssize_t got = ::getrandom(buffer, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            random_source_failed(errno);
        }
        buffer += got;
        length -= static_cast<std::size_t>(got);
    }
}

}  // namespace

std::string random_hex(std::size_t byte_count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    // A byte_count of 0 gives an empty string.
    std::vector<unsigned char> bytes(byte_count);
    fill_random(bytes.data(), bytes.size());
    std::string text;
    text.reserve(byte_count * 2);
    for (unsigned char byte : bytes) {
        // The high nibble comes first: byte 0xa7 gives "a" then "7".
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0f]);
    }
    return text;
}

}  // namespace runtime
