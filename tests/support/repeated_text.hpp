#pragma once
// Long test texts built from a piece that may be more than one byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

// `piece` written `count` times in a row.
inline std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

}  // namespace test_support
