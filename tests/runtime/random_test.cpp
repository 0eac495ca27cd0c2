/*
 * Checks random_hex: its length and alphabet, that two draws differ, and that a long draw uses all
 * sixteen digits.
 */
#include <gtest/gtest.h>

#include "runtime/random.hpp"

namespace {

TEST(RandomHex, GivesTwoLowerCaseHexDigitsPerByte) {
    // Zero bytes must give an empty string.
    for (std::size_t bytes : {0u, 1u, 16u, 32u, 1000u}) {
        const std::string text = runtime::random_hex(bytes);
        EXPECT_EQ(text.size(), bytes * 2);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    }
}

// Two 32-byte draws match by chance with odds of 2^-256.
TEST(RandomHex, TwoCallsGiveDifferentText) { EXPECT_NE(runtime::random_hex(32), runtime::random_hex(32)); }

TEST(RandomHex, UsesEveryDigitOverManyBytes) {
    // 4096 digits missing one of 16 values has odds far below one in 10^100.
    const std::string text = runtime::random_hex(2048);
    for (char digit : std::string("0123456789abcdef")) EXPECT_NE(text.find(digit), std::string::npos) << digit;
}

}  // namespace
