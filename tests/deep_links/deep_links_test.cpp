/*
 * Checks the deep_links parsers against tables of links. is_join_link accepts or refuses a whole
 * join link, parse_settings_link turns a settings link into the route after "settings" or nothing,
 * and is_safe_fragment judges the part after "#" on its own. Each row pairs an input with the
 * expected result, and the loop prints the input when a row fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "deep_links/deep_links.hpp"

namespace {

std::string join(const std::string& room, const std::string& tail = "") { return "tovra://join/" + room + tail; }

}  // namespace

// The two long-fragment rows pin a 2048-byte limit on the whole link. 13 bytes of prefix, 16 of
// room, one '#' and 2018 'f' make 2048 and pass; one more 'f' makes 2049 and fails.
TEST(DeepLinks, JoinLinksNeedARoomOf16To64NameCharactersAndASafeFragment) {
    // A room of exactly 16 characters, the shortest that passes, so in rows that add a tail only
    // the tail decides validity; rows of 15 and 65 characters probe both ends of the 16 to 64
    // range.
    const std::string room16(16, 'a');
    struct Case {
        std::string link;
        bool valid;
    } cases[] = {
        {join(std::string(15, 'a')), false},
        {join(room16), true},
        {join(std::string(64, 'Z')), true},
        {join(std::string(65, 'a')), false},
        {join("Room-name_0123456789"), true},
        {join(room16 + "."), false},
        {join(room16 + "/"), false},
        {join("r\xc3\xa9union-de-lequipe"), false},
        {join(room16, "#"), true},
        {join(room16, "#k=v&x=%41/b:c.d-e_f~g"), true},
        {join(room16, "##"), false},
        {join(room16, "#a?b"), false},
        {join(room16, "#a b"), false},
        {join(room16, "#a+b"), false},
        {join(room16, "?x"), false},
        {join(room16, std::string("#a\0b", 4)), false},
        {join(room16, "#" + std::string(2048 - 13 - 17, 'f')), true},
        {join(room16, "#" + std::string(2048 - 13 - 16, 'f')), false},  // 2049 bytes
        {"tovra://join/", false},
        {"TOVRA://join/" + room16, false},
        {"tovra://JOIN/" + room16, false},
        {"xtovra://join/" + room16, false},
    };
    for (const auto& c : cases) EXPECT_EQ(deep_links::is_join_link(c.link), c.valid) << c.link;
}

// A query is only allowed after at least one segment, and it must be exactly focus= with a
// non-empty value of up to 48 name characters. Segments are up to 48 name characters, with no
// empty segment, trailing slash, fragment or percent escape. The last row is 17 + 239 = 256 bytes,
// inside the total limit, so it fails on segment length alone.
TEST(DeepLinks, SettingsLinksGiveARouteFromTheirSegmentsAndFocus) {
    // 48 characters is the longest segment and focus value that passes; rows append "x" to make 49
    // and fail.
    const std::string seg48(48, 's');
    struct Case {
        std::string link;
        std::optional<std::string> route;
    } cases[] = {
        {"tovra://settings", ""},
        {"tovra://settings/", ""},
        {"tovra://settings/account", "/account"},
        {"tovra://settings/account/profile", "/account/profile"},
        {"tovra://settings/a-b/C_9", "/a-b/C_9"},
        {"tovra://settings/account?focus=email", "/account?focus=email"},
        {"tovra://settings/" + seg48, "/" + seg48},
        {"tovra://settings/a?focus=" + seg48, "/a?focus=" + seg48},
        {"tovra://settings?focus=email", std::nullopt},
        {"tovra://settings/?focus=email", std::nullopt},
        {"tovra://settings/account?focus=", std::nullopt},
        {"tovra://settings/account?", std::nullopt},
        {"tovra://settings/account?focus", std::nullopt},
        {"tovra://settings/account?select=email", std::nullopt},
        {"tovra://settings/account?focus=a.b", std::nullopt},
        {"tovra://settings/account?focus=a&x=y", std::nullopt},
        {"tovra://settings/a?focus=" + seg48 + "x", std::nullopt},
        {"tovra://settingsx", std::nullopt},
        {"tovra://settings//x", std::nullopt},
        {"tovra://settings/x/", std::nullopt},
        {"tovra://settings/x#y", std::nullopt},
        {"tovra://settings/" + seg48 + "x", std::nullopt},
        {"tovra://settings/%41", std::nullopt},
        {"tovra://setting", std::nullopt},
        {"TOVRA://SETTINGS", std::nullopt},
        {"tovra://settings/" + std::string(239, 'a'), std::nullopt},  // 256 bytes, segment too long
    };
    for (const auto& c : cases) EXPECT_EQ(deep_links::parse_settings_link(c.link), c.route) << c.link;
}

TEST(DeepLinks, SettingsLinksAreAtMost256Bytes) {
    std::string path;
    for (int i = 0; i < 5; ++i) path += "/" + std::string(47, 'p');
    // Each segment is a slash plus 47 characters, so 16 + 5 × 48 = 256 bytes. Appending "p" grows
    // the last segment only to 48, which is still allowed, so the 257-byte link fails on total
    // length alone.
    const std::string base = "tovra://settings" + path;  // five segments of 47: 256 bytes
    ASSERT_EQ(base.size(), 256u);
    EXPECT_TRUE(deep_links::parse_settings_link(base).has_value());
    EXPECT_FALSE(deep_links::parse_settings_link(base + "p").has_value());
}

// The fragment is given without its "#". No fragment and an empty one both pass. The allowed row
// probes the ends of the letter and digit ranges plus each punctuation mark, while '#', '?', ' ',
// '+' and non-ASCII bytes fail.
TEST(DeepLinks, SafeFragmentsAreAbsentOrMadeOfAllowedAsciiOnly) {
    struct Case {
        std::optional<std::string_view> fragment;
        bool safe;
    } cases[] = {
        // clang-format off
        {std::nullopt, true},
        {"", true},
        {"AZaz09%&-./:=_~", true},
        {"#", false},
        {"?", false},
        {" ", false},
        {"+", false},
        {"\xc3\xa9", false},
        {"<script>", false},
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deep_links::is_safe_fragment(c.fragment), c.safe) << c.fragment.value_or("(none)");
    }
}
