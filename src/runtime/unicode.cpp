#include "runtime/unicode.hpp"

#include <algorithm>
#include <array>

#include "runtime/utf8.hpp"

namespace runtime {
namespace {

// UTF-8 encodings of every White_Space character. Each multi-byte one starts
// with a lead byte, so a match at either end is always a whole character.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    // clang-format off
    "\t", "\n", "\v", "\f", "\r", " ",
    "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
    // clang-format on
};

constexpr std::string_view REPLACEMENT = "\uFFFD";

std::size_t leading_white_space(std::string_view text) {
    for (auto space : WHITE_SPACE) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t trailing_white_space(std::string_view text) {
    for (auto space : WHITE_SPACE) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

// Length of the longest start of a well-formed sequence at pos, at least 1:
// the bytes that one replacement character stands for. A start of k bytes is
// good when continuation bytes after it complete a longer sequence.
std::size_t invalid_run_length(std::string_view bytes, std::size_t pos) {
    for (std::size_t k = std::min<std::size_t>(3, bytes.size() - pos); k >= 2; --k) {
        std::string padded(bytes.substr(pos, k));
        padded.append(4 - k, '\x80');
        if (utf8_sequence_length(padded, 0) > k) return k;
    }
    return 1;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = leading_white_space(text)) text.remove_prefix(n);
    while (const std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
    return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t space = leading_white_space(text.substr(pos))) {
            if (pos > start) pieces.push_back(text.substr(start, pos - start));
            pos += space;
            start = pos;
        } else {
            pos += std::max<std::size_t>(utf8_sequence_length(text, pos), 1);
        }
    }
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

std::string to_lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (const std::size_t length = utf8_sequence_length(bytes, pos)) {
            text.append(bytes.substr(pos, length));
            pos += length;
        } else {
            text.append(REPLACEMENT);
            pos += invalid_run_length(bytes, pos);
        }
    }
    return text;
}

}  // namespace runtime
