/*
 * Checks runtime::is_utf8 on well-formed text and on malformed input: truncated, overlong and
 * surrogate sequences, one above U+10FFFF, an invalid byte and a lone continuation byte.
 */
#include <gtest/gtest.h>

#include "runtime/utf8.hpp"

TEST(Utf8, AcceptsWellFormedTextAndRefusesMalformedSequences) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"C\xc3\xa0i \xc4\x91\xe1\xba\xb7t\xe2\x80\xa6", true},
        {"\xf0\x9f\x8e\xa8", true},
        {"\xc3", false},              // truncated
        {"\xc0\xaf", false},          // overlong slash
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xff", false},
        {"a\x80", false},  // lone continuation byte
    };
    // Streaming the bytes names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(runtime::is_utf8(c.bytes), c.valid) << c.bytes;
}
