#pragma once
// Strict UTF-8 checks for bytes that come from outside.

#include <cstddef>
#include <string>
#include <string_view>

namespace runtime {

// What some writers put before UTF-8 text to say it is UTF-8.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or
// code points above U+10FFFF).
[[nodiscard]] bool is_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence starting at bytes[pos], or 0 when
// none starts there.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// `at`, moved back to the first byte of the character it falls in, so that
// text cut there keeps whole characters; `at` itself when it is 0 or past
// the end. Any thread.
[[nodiscard]] std::size_t utf8_character_start(std::string_view text, std::size_t at);

// Appends the code point's UTF-8 bytes; the caller has checked that it is a
// Unicode scalar value. Any thread.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace runtime
