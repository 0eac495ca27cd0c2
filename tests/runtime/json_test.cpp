#include <gtest/gtest.h>

#include "runtime/json.hpp"

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    bool parses;
};

TEST(ParseJson, AcceptsOneValueWithWhiteSpaceAroundItOnly) {
    const ParseCase cases[] = {
        {"object", R"({"a":1})", true},
        {"scalar", "42", true},
        {"white space around", " \t\r\n[1, 2]\n\t ", true},
        {"trailing garbage", R"({"a":1} x)", false},
        {"two values", "1 2", false},
        {"trailing comma", "[1,]", false},
        {"comment", "{} // note", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"empty", "", false},
        {"only white space", "  \n", false},
        {"form feed is not white space", "{}\f", false},
        {"invalid UTF-8 in a string", "\"\xC3\x28\"", false},
        {"nul after value", std::string("{} \0 x", 6), false},
        {"nul in a string", std::string("\"a\0\"", 4), false},
        {"number too large for a double", R"({"a":1e400})", false},
        {"negative number too large", "[-1e999]", false},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(runtime::parse_json(c.text).has_value(), c.parses) << c.name;
        EXPECT_EQ(runtime::parse_json_strict(c.text).has_value(), c.parses) << c.name;
    }
}

TEST(ParseJson, ReportsTheReadersTextOnFailure) {
    const auto parsed = runtime::parse_json("{\"a\":");
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find("parse error"), std::string::npos) << parsed.error();
}

TEST(ParseJson, KeepsKeyOrder) {
    const auto parsed = runtime::parse_json(R"({"z":1,"a":2,"m":{"y":3,"b":4}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value.dump(), R"({"z":1,"a":2,"m":{"y":3,"b":4}})");
}

struct DuplicateCase {
    const char* text;
    std::vector<std::string> pointers;
};

TEST(ParseJson, ReportsEachRepeatedKeyByItsPath) {
    const DuplicateCase cases[] = {
        {R"({"a":1,"b":2})", {}},
        {R"({"a":1,"a":2})", {"/a"}},
        {R"({"a":{"x":1},"b":{"x":2}})", {}},
        {R"({"t":{"from":1,"to":2,"from":3}})", {"/t/from"}},
        {R"([{"k":1},{"k":1,"k":2}])", {"/1/k"}},
        {R"({"l":[1,[2,{"q":0,"q":0}]]})", {"/l/1/1/q"}},
        {R"({"a/b":{"~":1,"~":2}})", {"/a~1b/~0"}},
        {R"({"a":1,"a":2,"a":3})", {"/a", "/a"}},
        {R"([{"x":[]},{"x":{}}])", {}},
    };
    for (const DuplicateCase& c : cases) {
        const auto parsed = runtime::parse_json(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->duplicate_keys, c.pointers) << c.text;
        EXPECT_EQ(runtime::parse_json_strict(c.text).has_value(), c.pointers.empty()) << c.text;
    }
}

TEST(ParseJson, RepeatedKeyKeepsItsFirstPlaceAndLastValue) {
    const auto parsed = runtime::parse_json(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->has_duplicate("/a"));
    EXPECT_FALSE(parsed->has_duplicate("/b"));
    EXPECT_EQ(parsed->value.dump(), R"({"a":3,"b":2})");
}

TEST(ParseJson, RefusesNestingDeeperThan128Levels) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(runtime::parse_json(nested(128)));
    EXPECT_TRUE(runtime::parse_json(R"({"a":)" + nested(127) + R"(,"b":{}})"));
    for (const std::string& text : {nested(129), R"({"a":)" + nested(128) + "}", R"({"a":)" + nested(300000) + R"(,"b":1})"}) {
        const auto parsed = runtime::parse_json(text);
        ASSERT_FALSE(parsed) << text.substr(0, 20);
        EXPECT_EQ(parsed.error(), "nested deeper than 128 levels");
    }
}

// Each repeat is reported with its whole path, so a long key above many
// short repeats would make the report far larger than the text itself.
std::string repeats_under_a_long_key(std::size_t key_length, std::size_t repeats) {
    std::string text = "{\"" + std::string(key_length, 'k') + "\":{";
    for (std::size_t i = 0; i < repeats; ++i) text += i == 0 ? "\"a\":1" : ",\"a\":1";
    return text + "}}";
}

TEST(ParseJson, RefusesRepeatedKeysWhosePathsWouldOutgrowTheText) {
    const std::string hostile = repeats_under_a_long_key(100000, 2000);
    const auto parsed = runtime::parse_json(hostile);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "too many repeated keys");
    EXPECT_FALSE(runtime::parse_json_strict(hostile));

    const auto modest = runtime::parse_json(repeats_under_a_long_key(100, 200));
    ASSERT_TRUE(modest);
    EXPECT_EQ(modest->duplicate_keys.size(), 199u);
}

}  // namespace
