/*
 * Checks and builds UTF-8 under the strict rules. utf8_sequence_length decides from the lead byte,
 * and from the allowed range of the second byte, whether one well-formed character starts at a
 * position. is_utf8 walks a whole buffer with it, skipping ASCII eight bytes at a time. The other
 * two functions step back to a character's first byte and encode a code point.
 */
#include "runtime/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace runtime {

// Needs pos < bytes.size(): byte(0) is read before any length check.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
    const std::size_t left = bytes.size() - pos;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Example: E0 80 80 is rejected because E0 narrows the second byte to A0..BF, which keeps
        // out overlong encodings of code points below U+0800.
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (left < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Most text is ASCII: eight bytes at a time until a byte is not.
        std::uint64_t word = 0;
        while (bytes.size() - pos >= sizeof word) {
            std::memcpy(&word, bytes.data() + pos, sizeof word);
            // The mask picks the high bit of each of the eight bytes; any set bit means a
            // non-ASCII byte somewhere in the word, and the byte-wise check takes over from pos.
            if (word & 0x8080808080808080ULL) break;
            pos += sizeof word;
        }
        if (pos == bytes.size()) break;
        const std::size_t length = utf8_sequence_length(bytes, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::size_t utf8_character_start(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Needs a scalar value no higher than U+10FFFF, so c >> 18 fits the lead byte's three
        // bits; U+1F600 gives F0 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace runtime
