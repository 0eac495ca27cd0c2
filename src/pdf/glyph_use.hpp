#pragma once
// Which glyph codes a document's text operators may show. Plain data; any
// thread.

#include <bitset>
#include <cstddef>

#include "pdf/document.hpp"
#include "runtime/result.hpp"

namespace pdf {

// One bit per two-byte code.
using CodeSet = std::bitset<1 << 16>;

// Every two-byte code in a string that a text-showing operator (Tj, TJ, '
// and ") takes, in every stream that is not known to hold something else
// (fonts, images, functions, shadings, colour profiles, metadata, character
// maps). Codes are not told apart by font, and binary data read as text only
// adds codes, so the set may be larger than the truth but never smaller.
// Fails when a content stream cannot be read exactly (an unknown filter, an
// inline image) or when decoding would pass `budget` bytes in all; what it
// decoded is taken off `budget`.
[[nodiscard]] runtime::Result<CodeSet> shown_codes(const Document& document, std::size_t& budget);

}  // namespace pdf
