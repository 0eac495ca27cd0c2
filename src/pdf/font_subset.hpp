#pragma once
// Shrinks the TrueType fonts a PDF embeds whole to the glyphs its text shows.
//
// The print path's PDF writer (Skia inside WebKit) subsets fonts only when it
// is built with HarfBuzz's subsetter; without it every font goes in whole,
// still named as a subset, so a one-page text PDF carries megabytes of
// glyphs. This puts back what the writer left out.

#include <string>

namespace pdf {

// The same document with each subsettable font program cut down to the
// glyphs its text can show (glyph ids unchanged, so the page content, the
// widths and the text mapping stay valid), or the input itself when it has
// another shape or nothing gets smaller. Any thread.
[[nodiscard]] std::string subset_fonts(std::string pdf);

}  // namespace pdf
