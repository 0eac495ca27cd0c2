/*
 * Tests the JSON reader in runtime/json.hpp and the compacting writer in runtime/json_compact.hpp
 * against the same inputs. parse_json builds an nlohmann::ordered_json and records repeated keys
 * as JSON Pointer paths, and parse_json_members builds only the named top-level members.
 * compact_json and compact_members return text with white space removed and numbers kept as
 * written. An opt-in Grammar syntax also accepts a byte-order mark and unpaired surrogate escapes.
 * parse_json refuses nesting past 128 levels, while compact_json and the skipped members of
 * parse_json_members pass far deeper text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "runtime/json.hpp"
#include "runtime/json_compact.hpp"

namespace {

// One row of the acceptance table: parses says whether both readers must accept text.
struct ParseCase {
    const char* name;
    std::string text;
    bool parses;
};

TEST(ParseJson, AcceptsOneValueWithWhiteSpaceAroundItOnly) {
    // Each row goes to both parse_json and compact_json, so the two must agree on the exact edge
    // of the grammar. Rows built with std::string and an explicit length keep embedded NUL bytes
    // that a C string would cut off. Numbers out of double range are accepted, not refused.
    const ParseCase cases[] = {
        {"object", R"({"a":1})", true},
        {"scalar", "42", true},
        {"white space around", " \t\r\n[1, 2]\n\t ", true},
        {"trailing garbage", R"({"a":1} x)", false},
        {"two values", "1 2", false},
        {"trailing comma", "[1,]", false},
        {"trailing comma in an object", R"({"a":1,})", false},
        {"comment", "{} // note", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"empty", "", false},
        {"only white space", "  \n", false},
        {"form feed is not white space", "{}\f", false},
        {"invalid UTF-8 in a string", "\"\xC3\x28\"", false},
        {"nul after value", std::string("{} \0 x", 6), false},
        {"nul in a string", std::string("\"a\0\"", 4), false},
        {"control character in a string", "\"a\tb\"", false},
        {"invalid UTF-8 outside a string", "[1]\xC3", false},
        {"overlong UTF-8 in a string", "\"\xC0\xAF\"", false},
        {"escaped surrogate pair", R"("\ud83d\ude00")", true},
        {"lone high surrogate", R"("\ud83d")", false},
        {"lone low surrogate", R"("\ude00")", false},
        {"high surrogate before a letter", R"("\ud83dx")", false},
        {"two low surrogates", R"("\udc00\udc00")", false},
        {"high surrogate before the digits of a low one", R"("\ud800--dc00")", false},
        {"short unicode escape", R"("\u12")", false},
        {"unknown escape", R"("\x41")", false},
        {"leading zero", "01", false},
        {"minus alone", "-", false},
        {"fraction without digits", "1.", false},
        {"exponent without digits", "1e+", false},
        {"plus sign", "+1", false},
        {"misspelt literal", "[tru]", false},
        {"number too large for a double", R"({"a":1e400})", true},
        {"negative number too large", "[-1e999]", true},
        {"5000-digit integer", std::string(5000, '7'), true},
        {"colon missing", R"({"a" 1})", false},
        {"key that is not a string", "{1:2}", false},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(runtime::parse_json(c.text).has_value(), c.parses) << c.name;
        EXPECT_EQ(runtime::compact_json(c.text).has_value(), c.parses) << c.name;
    }
}

// What the grammar allows beyond strict JSON reads, and an unpaired escape
// comes back as written; the rest is still refused.
TEST(ParseJsonMembers, TheGrammarSyntaxTakesAByteOrderMarkAndUnpairedSurrogates) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> compact;  // none: refused
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", R"("a":1)"},
        {"lone low surrogate", R"({"a":"\udc00.tovra"})", R"("a":"\udc00.tovra")"},
        {"lone high surrogate before a letter", R"({"a":"\uD83Dx"})", R"("a":"\ud83dx")"},
        {"high surrogate before another escape", R"({"a":"\ud83d\u0041\ud83d"})", R"("a":"\ud83dA\ud83d")"},
        {"pair after a lone high surrogate", R"({"a":"\ud800\ud800\udc00"})", "\"a\":\"\\ud800\xF0\x90\x80\x80\""},
        {"low before high", R"({"a":"\udc00\ud800"})", R"("a":"\udc00\ud800")"},
        {"two low surrogates", R"({"a":"\udc00\udc00"})", R"("a":"\udc00\udc00")"},
        {"high surrogate before the digits of a low one", R"({"a":"\ud800--dc00"})", R"("a":"\ud800--dc00")"},
        {"unpaired surrogate in a name", R"({"\udfff":0})", R"("\udfff":0)"},
        {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF{}", std::nullopt},
        {"byte-order mark after white space", " \xEF\xBB\xBF{}", std::nullopt},
        {"raw surrogate bytes", "{\"a\":\"\xED\xA0\x80\"}", std::nullopt},
        {"short escape after a high surrogate", R"({"a":"\ud83d\u12"})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Selecting every name means the result holds each member of the object.
        const auto all = [](std::string_view) { return true; };
        const auto members = runtime::compact_members(c.text, all, runtime::JsonSyntax::Grammar);
        // parse_json_members under Grammar must accept and refuse exactly the same rows as
        // compact_members.
        EXPECT_EQ(runtime::parse_json_members(c.text, {"a"}, runtime::JsonSyntax::Grammar).has_value(),
                  c.compact.has_value())
            << c.name;
        // Without the Grammar argument compact_members refuses every row here, so the default
        // syntax is the strict one.
        EXPECT_FALSE(runtime::compact_members(c.text, all)) << c.name;
        ASSERT_EQ(members.has_value(), c.compact.has_value()) << c.name;
        if (!members) continue;
        // Accepted rows hold exactly one member named a, or one escaped name in the last accepted
        // row.
        ASSERT_TRUE(*members && (*members)->size() == 1) << c.name;
        std::string written;
        runtime::append_json_string(written, (**members)[0].name);
        EXPECT_EQ(written + ":" + (**members)[0].value, *c.compact) << c.name;
    }
}

TEST(ParseJson, ReportsWhereTheTextWentWrong) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{\"a\":", "parse error at line 1, column 6: unexpected end of input"},
        {"[1,\n  2 x]", "parse error at line 2, column 5: unexpected 'x', expected ',' or ']'"},
        {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: unexpected byte 0xEF, expected a value"},
        {"\"\xE2\x82\"", "parse error at line 1, column 2: invalid UTF-8 byte 0xE2 in a string"},
    };
    for (const auto& c : cases) {
        const auto parsed = runtime::parse_json(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// Integers that fit in uint64 stay unsigned, and negative ones that fit in int64 stay signed;
// anything else becomes a double. 18446744073709551616 is one past the uint64 maximum, so it turns
// float, 1e400 overflows to infinity and 1e-400 underflows to zero.
TEST(ParseJson, KeepsIntegersThatFitAndRoundsTheRest) {
    const auto parsed = runtime::parse_json(
        R"([0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,1.5,1e400,-1e400,1e-400,"\u00e9\ud83d\ude00"])");
    ASSERT_TRUE(parsed) << parsed.error();
    const nlohmann::ordered_json& v = parsed->value;
    EXPECT_TRUE(v[0].is_number_unsigned());
    // -0 is read as the unsigned integer 0, not as a negative double.
    EXPECT_TRUE(v[1].is_number_unsigned());
    EXPECT_EQ(v[1].get<std::uint64_t>(), 0u);
    EXPECT_EQ(v[2].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_TRUE(v[3].is_number_float());
    EXPECT_EQ(v[4].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(v[5].get<double>(), 1.5);
    EXPECT_EQ(v[6].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(v[7].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(v[8].get<double>(), 0.0);
    // The escaped surrogate pair is joined into one code point in the stored UTF-8 string.
    EXPECT_EQ(v[9].get<std::string>(), "\u00e9\U0001F600");
}

// ordered_json keeps members in text order, and dump() writes them back the same way, nested
// objects included.
TEST(ParseJson, KeepsKeyOrder) {
    const auto parsed = runtime::parse_json(R"({"z":1,"a":2,"m":{"y":3,"b":4}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value.dump(), R"({"z":1,"a":2,"m":{"y":3,"b":4}})");
}

// Expected JSON Pointer paths of repeated keys, in the order they are reported.
struct DuplicateCase {
    const char* text;
    std::vector<std::string> pointers;
};

// Paths use JSON Pointer escaping, so the key a/b becomes a~1b and ~ becomes ~0, and array
// positions are zero-based, so the outer array's second element is /1. A key seen three times is
// reported twice, once per repeat. The same key in sibling objects is no repeat.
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
        {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"a":9,"i":0,"b":1,"j":2})", {"/a", "/b"}},
    };
    for (const DuplicateCase& c : cases) {
        const auto parsed = runtime::parse_json(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->duplicate_keys, c.pointers) << c.text;
        for (const std::string& pointer : c.pointers) EXPECT_TRUE(parsed->has_duplicate(pointer)) << pointer;
    }
}

TEST(ParseJson, RepeatedKeyKeepsItsFirstPlaceAndLastValue) {
    const auto parsed = runtime::parse_json(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->has_duplicate("/a"));
    EXPECT_FALSE(parsed->has_duplicate("/b"));
    // A repeat overwrites the value but not the position: "a" stays before "b" and holds 3.
    EXPECT_EQ(parsed->value.dump(), R"({"a":3,"b":2})");
}

TEST(ParseJson, RefusesNestingDeeperThan128Levels) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Every open array or object counts one level: 128 brackets pass and 129 fail. An enclosing
    // object adds one, so 127 brackets under "a" pass and 128 fail.
    EXPECT_TRUE(runtime::parse_json(nested(128)));
    EXPECT_TRUE(runtime::parse_json(R"({"a":)" + nested(127) + R"(,"b":{}})"));
    for (const std::string& text :
         {nested(129), R"({"a":)" + nested(128) + "}", R"({"a":)" + nested(300000) + R"(,"b":1})"}) {
        const auto parsed = runtime::parse_json(text);
        // Only the first 20 characters are printed, since these texts run to hundreds of thousands
        // of bytes.
        ASSERT_FALSE(parsed) << text.substr(0, 20);
        EXPECT_EQ(parsed.error(), "nested deeper than 128 levels");
    }
}

// Each repeat is reported with its whole path, so a long key above many
// short repeats would make the report far larger than the text itself.
std::string repeats_under_a_long_key(std::size_t key_length, std::size_t repeats) {
    // Builds one member whose key is key_length letters and whose object repeats "a":1 repeats
    // times. That gives repeats - 1 reported paths of key_length + 3 bytes each, "/", the key,
    // "/a".
    std::string text = "{\"" + std::string(key_length, 'k') + "\":{";
    for (std::size_t i = 0; i < repeats; ++i) text += i == 0 ? "\"a\":1" : ",\"a\":1";
    return text + "}}";
}

TEST(ParseJson, RefusesRepeatedKeysWhosePathsWouldOutgrowTheText) {
    // 1999 paths of 100003 bytes come to about 200 MB against a text of about 112 kB, and the
    // reader must refuse this.
    const std::string hostile = repeats_under_a_long_key(100000, 2000);
    const auto parsed = runtime::parse_json(hostile);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "too many repeated keys");

    // 100 letters and 200 repeats give 199 short paths, which are accepted and all reported.
    const auto modest = runtime::parse_json(repeats_under_a_long_key(100, 200));
    ASSERT_TRUE(modest);
    EXPECT_EQ(modest->duplicate_keys.size(), 199u);
}

// The shapes that made the old reader quadratic, and a depth no recursive
// reader survives: read correctly here (their speed is in tovra-bench).
TEST(ParseJson, ReadsWideObjectsAndLongArraysWhole) {
    std::string wide = "{";
    // 160000 distinct keys end in a trailing comma before the repeat of k7. The repeat must update
    // k7 to -1 in place, keep k0 first and be the only path reported.
    for (int i = 0; i < 160000; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    wide += "\"k7\":-1}";
    const auto object = runtime::parse_json(wide);
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->value.size(), 160000u);
    EXPECT_EQ(object->value.at("k7"), -1);
    EXPECT_EQ(object->value.begin().key(), "k0");
    EXPECT_EQ(object->duplicate_keys, std::vector<std::string>{"/k7"});

    std::string array = "[";
    // 600000 empty objects in one array; the size check shows every element was kept.
    for (int i = 0; i < 600000; ++i) array += i == 0 ? "{}" : ",{}";
    const auto objects = runtime::parse_json(array + "]");
    ASSERT_TRUE(objects) << objects.error();
    EXPECT_EQ(objects->value.size(), 600000u);
}

TEST(ParseJsonMembers, BuildsOnlyTheWantedMembers) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The skipped member holds 100000 nested arrays, far past the 128-level limit, and is passed
    // over. So are the out-of-range 1e400 and the repeated skip key, which is not reported.
    // Repeats inside and of a wanted member are reported, inner path first, and the last a, 3, is
    // the value kept.
    const std::string text = R"({"skip":)" + deep + R"(,"a":{"x":1,"x":2},"big":1e400,"skip":[0,0,0],"b":[1],"a":3})";
    const auto parsed = runtime::parse_json_members(text, {"a", "b"});
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->value.dump(), R"({"a":3,"b":[1]})");
    EXPECT_EQ(parsed->duplicate_keys, (std::vector<std::string>{"/a/x", "/a"}));

    // Trailing text still fails the whole read, even though every wanted member was already read.
    EXPECT_FALSE(runtime::parse_json_members(text + "x", {"a"}));
    // A top-level value that is not an object has no members to build: an array comes back empty
    // with its deep contents skipped, and a scalar such as 7 comes back as itself.
    EXPECT_EQ(runtime::parse_json_members("[" + deep + "]", {"a"})->value, nlohmann::ordered_json::array());
    EXPECT_EQ(runtime::parse_json_members("7", {"a"})->value, 7);
}

TEST(CompactJson, KeepsNumbersAsWrittenAtAnyDepth) {
    const struct {
        std::string text;
        std::string compact;
    } cases[] = {
        {" { \"b\" : 1 , \"a\" : [ 2 , \"\\u00e9\\n\\/\" , true , null ] }\n", R"({"b":1,"a":[2,"é\n/",true,null]})"},
        {"[123456789012345678901234567890, 1E400, -0.0e-7]", "[123456789012345678901234567890,1E400,-0.0e-7]"},
        {R"("\u0001\"\\")", R"("\u0001\"\\")"},
        {"[[], {}, [{}]]", "[[],{},[{}]]"},
        // Already compact, or not quite: escapes the writer would not write.
        {R"({"a":"\n\u001f\\","b":[1,{}]})", R"({"a":"\n\u001f\\","b":[1,{}]})"},
        {R"(["\u001F","\u000a","\/","\u0041"])", R"(["\u001f","\n","/","A"])"},
        // Hangul just below the surrogates shares their first byte.
        {R"(["\ud55c","\ud7ff"])", "[\"\xED\x95\x9C\",\"\xED\x9F\xBF\"]"},
        {"[1] ", "[1]"},
        {std::string(300000, '[') + std::string(300000, ']'), std::string(300000, '[') + std::string(300000, ']')},
    };
    for (const auto& c : cases) {
        const auto compact = runtime::compact_json(c.text);
        ASSERT_TRUE(compact) << compact.error();
        EXPECT_EQ(*compact, c.compact);
    }
}

TEST(CompactJson, GivesTheChosenMembersOfAnObject) {
    const auto id = [](std::string_view name) { return name == "id"; };
    const auto members = runtime::compact_members(R"({"id":1,"p":[[[0]]],"\u0069d":{"x" : 2}})", id);
    ASSERT_TRUE(members && *members);
    ASSERT_EQ((*members)->size(), 2u);
    EXPECT_EQ((**members)[1].name, "id");
    EXPECT_EQ((**members)[1].value, R"({"x":2})");
    // Three outcomes: an error for bad text, an empty optional for valid JSON that is not an
    // object, and the member list otherwise.
    const auto not_an_object = runtime::compact_members("[1]", id);
    ASSERT_TRUE(not_an_object);
    EXPECT_FALSE(*not_an_object);
    EXPECT_FALSE(runtime::compact_members(R"({"id":1} 2)", id));
}

}  // namespace
