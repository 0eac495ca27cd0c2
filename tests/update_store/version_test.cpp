/*
 * Checks how update_store turns version text into a list of numbers and how version_less orders
 * two such texts. Each test is a table of cases run in a loop, and the input is streamed into
 * every failure message so that a failing row names itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "update_store/version.hpp"

using Numbers = std::vector<std::uint64_t>;

TEST(Version, ParsesDotSeparatedNumbersAfterTrimmingVsAndTags) {
    struct Case {
        std::string text;
        // An empty optional means the text must be rejected. Otherwise it holds the exact numbers,
        // one per dot-separated part.
        std::optional<Numbers> numbers;
    } cases[] = {
        {" 1.2", Numbers{1, 2}},
        {"1.2 ", Numbers{1, 2}},
        {"\u3000\t1.2\u2028\u00A0", Numbers{1, 2}},
        {"v1.2.3", Numbers{1, 2, 3}},
        {"vv2", Numbers{2}},
        {"007.1", Numbers{7, 1}},
        {"1.2.3.4.5", Numbers{1, 2, 3, 4, 5}},
        {"2", Numbers{2}},
        {"1.2.3-beta", Numbers{1, 2, 3}},
        {"1.2.3+build.7", Numbers{1, 2, 3}},
        {"1.2.3-rc+x-y", Numbers{1, 2, 3}},
        {"0.1.5", Numbers{0, 1, 5}},
        {"18446744073709551615", Numbers{18446744073709551615u}},
        {"00000000000000000000018446744073709551615.0", Numbers{18446744073709551615u, 0}},
        {"18446744073709551616", std::nullopt},
        {"1.99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"v", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1..2", std::nullopt},
        {".1", std::nullopt},
        {"1.", std::nullopt},
        {"1.2a", std::nullopt},
        {"V1.2", std::nullopt},
        {"v 1.2", std::nullopt},
        {"1.2 -beta", std::nullopt},
        {"1. 2", std::nullopt},
        {"1.\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(update_store::parse_version(c.text), c.numbers) << c.text;
}

TEST(Version, OrdersParsedVersionsNumericallyWithZeroPadding) {
    struct Case {
        std::string a;
        std::string b;
        bool less;
    } cases[] = {
        {"1.2", "1.10", true},
        {"1.10", "1.2", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2.0.1", true},
        {"0.1.4", "0.1.5", true},
        {"0.1.5", "0.1.5", false},
        {"0.1.5", "0.1.4", false},
        {"1.0", "1.0.1-rc", true},
        {"1.2.3-beta", "1.2.3", false},
        {"1.2.3", "1.2.3+build.7", false},
        {"v1.2", " 1.2 ", false},
        {"007", "7", false},
        {"18446744073709551614", "18446744073709551615", true},
        {"2", "10", true},
        {"", "1.0", false},
        {"1.0", "", false},
        {"garbage", "1.0", false},
        {"1.0", "garbage", false},
        {"", "", false},
        {"x", "y", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_store::version_less(c.a, c.b), c.less) << '"' << c.a << "\" < \"" << c.b << '"';
    }
}

TEST(Version, BuiltInVersionIsAVersion) {
    EXPECT_EQ(update_store::APP_VERSION, "0.1.5");
    // The built-in version must itself pass the parser, or comparisons against it would always
    // come out false.
    EXPECT_EQ(update_store::parse_version(update_store::APP_VERSION), (Numbers{0, 1, 5}));
}
