/*
 * Tests ota::parse_pinned_keys, which takes the last word of each line that is neither blank nor a
 * comment. It decodes that word from hex, checks that it encodes a curve point, and returns the
 * keys in line order or the first line's error. The built-in ota::PINNED_KEYS_TEXT and
 * ota::pinned_keys() are checked to agree line for line and to hold points of the prime-order
 * group. Encodings of small-order and mixed-order points still parse, because the parser checks
 * only that the bytes spell a point.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "ota/envelope.hpp"
#include "support/manifest_signing.hpp"

using manifest_signing::key_from_seed;
using manifest_signing::to_hex;

namespace {

// Hex of two distinct valid public keys, used as well-formed key words in the parse cases.
const std::string A = to_hex(key_from_seed(0x01).public_key);
const std::string B = to_hex(key_from_seed(0x02).public_key);

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Turns parsed keys back into hex, so results compare as strings and failures print readable keys.
std::vector<std::string> hex_of(const std::vector<ota::PinnedKey>& keys) {
    std::vector<std::string> hex;
    for (const ota::PinnedKey& key : keys) hex.push_back(to_hex(key.bytes));
    return hex;
}

// 32 bytes in hex: `first` and `last` around zero bytes.
std::string encoding(const std::string& first, const std::string& last) {
    // Bytes are little-endian in this order, so first holds the lowest bytes and last the highest.
    // encoding("01", "80") is y = 1 with the top bit, the sign of x, set.
    return first + std::string(64 - first.size() - last.size(), '0') + last;
}

// A y just below or above the field prime p = 2^255 - 19, given by its lowest byte.
std::string high_y(const std::string& low) { return low + std::string(60, 'f') + "7f"; }

}  // namespace

TEST(PinnedKeys, TheBuiltInTextIsACommentAndTwoLowerCaseKeyLines) {
    const std::string_view text = ota::PINNED_KEYS_TEXT;
    ASSERT_TRUE(text.ends_with('\n'));
    std::vector<std::string> lines;
    // The final newline asserted above guarantees every find succeeds, so each line is taken and
    // start ends exactly at the size.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("#"));
    const std::vector<std::string> keys = hex_of(ota::pinned_keys());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(lines[1], "primary " + keys[0]);
    EXPECT_EQ(lines[2], "backup " + keys[1]);
    EXPECT_NE(keys[0], keys[1]);
    for (const std::string& key : keys) {
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    }
}

// libsodium accepts only canonical encodings of main-subgroup points that are not of small order.
// That is stricter than the parser, and the built-in keys must pass it.
TEST(PinnedKeys, TheBuiltInKeysArePointsOfThePrimeOrderGroup) {
    for (const ota::PinnedKey& key : ota::pinned_keys()) {
        EXPECT_EQ(crypto_core_ed25519_is_valid_point(key.bytes.data()), 1) << to_hex(key.bytes);
    }
}

// Labels and any other words are ignored and only the last word counts, so swapped labels keep
// line order and a repeated key is returned again. A line whose first non-blank character is '#'
// is a comment even when it holds a key. Carriage returns and Unicode spaces count as white space,
// and upper-case hex comes back as the same bytes.
TEST(PinnedKeys, ReadsTheLastWordOfEveryKeyLineInLineOrder) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> keys;
    } cases[] = {
        {"built-in form", "# keys\nprimary " + A + "\nbackup " + B + "\n", {A, B}},
        {"carriage returns", "# keys\r\nprimary " + A + "\r\nbackup " + B + "\r\n", {A, B}},
        {"no final line feed", "primary " + A + "\nbackup " + B, {A, B}},
        {"labels are not read", "backup " + A + "\nprimary " + B + "\n", {A, B}},
        {"bare key", A + "\n", {A}},
        {"upper case hex", "primary " + upper(A) + "\n", {A}},
        {"more words", "primary release key " + A + "\n", {A}},
        {"white space around", " \t primary\u3000" + A + "\u00A0\n", {A}},
        {"comments and empty lines", "\n  # one\n#two " + B + "\n\n   \nprimary " + A + "\n\n", {A}},
        {"one key", "primary " + A, {A}},
        {"three keys", A + "\n" + B + "\n" + A + "\n", {A, B, A}},
    };
    for (const Case& c : cases) {
        const auto keys = ota::parse_pinned_keys(c.text);
        ASSERT_TRUE(keys.has_value()) << c.name << ": " << keys.error();
        EXPECT_EQ(hex_of(*keys), c.keys) << c.name;
    }
}

// The error names the failed check and quotes the line without its outer white space. Odd-length
// or non-hex text is "not hex" before length is looked at, and only 32-byte keys reach the point
// check. Parsing stops at the first bad line, so a later "primary x" is never reported.
TEST(PinnedKeys, ReportsTheFirstBadLineOrThatNoKeyIsPinned) {
    // 62 digits: valid hex for only 31 bytes.
    const std::string short_key = A.substr(0, 62);
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"primary\n", "key is not hex: primary"},
        {"backup\n", "key is not hex: backup"},
        {"  primary  zz" + A.substr(2) + " \r\n", "key is not hex: primary  zz" + A.substr(2)},
        {"primary " + A + "0\n", "key is not hex: primary " + A + "0"},
        {"primary " + A.substr(0, 62) + "\xc3\xa9\n", "key is not hex: primary " + A.substr(0, 62) + "\xc3\xa9"},
        {"primary " + short_key + "\n", "key is not 32 bytes: primary " + short_key},
        {"primary " + A + "00\n", "key is not 32 bytes: primary " + A + "00"},
        {"primary " + A + "\nbackup " + short_key + "\nprimary x\n", "key is not 32 bytes: backup " + short_key},
        {"", "no key pinned"},
        {"\n\n", "no key pinned"},
        {"# only a comment\n  \n\t# another " + A + "\n", "no key pinned"},
        // y = 2 has no x on the curve.
        {"primary " + encoding("02", "") + "\n",
         "key is not a valid point: no point of the curve has this y coordinate"},
        // y = p + 1, the other spelling of y = 1.
        {"primary " + high_y("ee") + "\n", "key is not a valid point: the y coordinate is not below the field prime"},
        // The neutral element with its sign bit set.
        {"primary " + encoding("01", "80") + "\n", "key is not a valid point: x is zero but its sign bit is set"},
    };
    for (const Case& c : cases) {
        const auto keys = ota::parse_pinned_keys(c.text);
        ASSERT_FALSE(keys.has_value()) << c.text;
        EXPECT_EQ(keys.error(), c.error) << c.text;
    }
}

// Such keys never verify a signature, which the envelope tests show.
TEST(PinnedKeys, AcceptsCurvePointsOfSmallOrMixedOrder) {
    const std::string keys[] = {
        encoding("01", ""),  // the neutral element
        encoding("", ""),    // y = 0, a point of order 4
        high_y("ec"),        // y = p - 1, a point of order 2
        encoding("03", ""),  // on the curve, outside the prime-order group
    };
    for (const std::string& key : keys) {
        const auto parsed = ota::parse_pinned_keys("primary " + key + "\n");
        ASSERT_TRUE(parsed.has_value()) << key << ": " << parsed.error();
        EXPECT_EQ(to_hex(parsed->at(0).bytes), key);
    }
}
