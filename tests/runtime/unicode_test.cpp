#include <gtest/gtest.h>

#include "runtime/unicode.hpp"

TEST(Unicode, TrimsEveryWhiteSpaceCharacterAtBothEndsOnly) {
    const std::string every_space =
        "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
        "\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
    struct Case {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {"  ", ""},
        {every_space + "1.2" + every_space, "1.2"},
        {"a \u3000 b", "a \u3000 b"},        // inner white space stays
        {"\u200B1\u200B", "\u200B1\u200B"},  // zero width space is not White_Space
        {"\u180E1", "\u180E1"},              // nor is the Mongolian vowel separator
        {"\x85x\xA0", "\x85x\xA0"},          // lone bytes are not characters
        {" \xff ", "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(runtime::trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Unicode, ReplacesEachMaximalInvalidSubsequenceWithOneReplacementCharacter) {
    const std::string r = "\uFFFD";
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"C\xc3\xa0i \xc4\x91\xe1\xba\xb7t\xe2\x80\xa6", "C\xc3\xa0i \xc4\x91\xe1\xba\xb7t\xe2\x80\xa6"},
        {"\xf0\x9f\x8e\xa8", "\xf0\x9f\x8e\xa8"},
        // The Unicode standard's own example of maximal subparts.
        // clang-format off
        {"a\xf1\x80\x80\xe1\x80\xc2" "b\x80" "c\x80\xbf" "d", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"\xc0\xaf", r + r},                   // overlong: each byte alone
        {"\xe0\x80\xaf", r + r + r},
        {"\xed\xa0\x80", r + r + r},           // surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
        {"\xe2\x82", r},                       // truncated at the end
        {"\xf0\x9f\x8e" "x", r + "x"},
        // clang-format on
        {"\xff\xfe", r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(runtime::to_lossy_utf8(c.bytes), c.text) << c.bytes;
}

TEST(Unicode, SplitsAtRunsOfAnyWhiteSpace) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(runtime::split_white_space("  a\t\tb \u3000c\u00A0"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(runtime::split_white_space(" \r\n "), Pieces{});
    EXPECT_EQ(runtime::split_white_space("HTTP/1.1\u2003503 OK"), (Pieces{"HTTP/1.1", "503", "OK"}));
}
