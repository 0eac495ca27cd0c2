#pragma once
// Unicode helpers for text that is UTF-8 or meant to become UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// The text without characters of the Unicode White_Space property at either
// end. Bytes that are not UTF-8 are never trimmed. Any thread; the result
// views the argument.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The pieces of the text between runs of White_Space characters, none
// empty. Any thread; the pieces view the argument.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

// The bytes as UTF-8, with each maximal invalid subsequence replaced by one
// U+FFFD (the usual "maximal subpart" rule). Any thread.
[[nodiscard]] std::string to_lossy_utf8(std::string_view bytes);

}  // namespace runtime
