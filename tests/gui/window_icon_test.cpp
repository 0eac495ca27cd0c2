/*
 * Checks that the built-in window icon decodes to 256 by 256 RGBA bytes, that bytes which are not
 * a PNG give no icon, and that the icon becomes a GdkPixbuf with alpha and unpadded rows.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "gui/window_icon.hpp"

namespace {

TEST(WindowIcon, TheBuiltInIconDecodesToRgbaRows) {
    const std::optional<gui::WindowIcon> icon = gui::load_window_icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
    EXPECT_EQ(icon->rgba.size(), 256u * 256u * 4u);
    // The corners are transparent and the centre is opaque.
    EXPECT_EQ(icon->rgba[3], 0);
    // The centre pixel's alpha sits at (128 * 256 + 128) * 4 + 3 = 131587; byte 3 is the top-left
    // corner's alpha.
    EXPECT_EQ(icon->rgba[(128 * 256 + 128) * 4 + 3], 255);
}

TEST(WindowIcon, BytesThatAreNotAPngGiveNoIcon) {
    // The last case is the PNG signature alone, with no chunks after it.
    constexpr std::string_view CASES[] = {"", "not a png", "\x89PNG\r\n\x1a\n"};
    for (std::string_view bytes : CASES) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        EXPECT_FALSE(gui::decode_icon_png({data, bytes.size()}).has_value()) << bytes;
    }
}

TEST(WindowIcon, BecomesAPixbufWithAlpha) {
    const std::optional<gui::WindowIcon> icon = gui::load_window_icon();
    ASSERT_TRUE(icon.has_value());
    const gtk_support::GRef<GdkPixbuf> pixbuf = gui::icon_pixbuf(*icon);
    ASSERT_TRUE(pixbuf);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 256);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 256);
    // 256 pixels times 4 bytes gives 1024, so the rows carry no padding.
    EXPECT_EQ(gdk_pixbuf_get_rowstride(pixbuf.get()), 1024);
}

}  // namespace
