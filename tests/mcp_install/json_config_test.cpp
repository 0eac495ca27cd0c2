/*
 * Unit-tests the JSON side of the installer on strings alone, with no files. parse_json_config
 * turns text into a Json value or an error that carries a message and a has_comments flag. The
 * edit functions take both the original text and that parsed value, and return new text that
 * splices only the entry into the user's bytes. json_entry_state compares an existing entry with
 * the expected command, while json_snippet and entry_key_path give the paste-in text and the key
 * path. `OpenCode` files have a nested and a flat layout, and several cases pin down which one is
 * chosen.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "mcp_install/json_config.hpp"
#include "runtime/utf8.hpp"

namespace {

using mcp_install::EntryState;
using mcp_install::Json;
using mcp_install::JsonFlavor;
using mcp_install::OpenCodeLayout;

// The command every expected entry holds, which the checks compare as text.
const std::string EXE = "/opt/tovra/tovra";

// Parses text for a test's setup. A failed parse fails the test and returns a default-built Json,
// so the caller can go on.
Json parse(const std::string& text) {
    auto parsed = mcp_install::parse_json_config(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Json();
}

TEST(ParseJsonConfig, ReadsEmptyAndBlankTextsAsAnEmptyObject) {
    // A byte-order mark, line ends, a tab and a no-break space all count as blank.
    for (const std::string text : {"", "\xEF\xBB\xBF\n\n", " \t\r\n\u00A0"}) {
        const auto parsed = mcp_install::parse_json_config(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, Json::object());
    }
}

TEST(ParseJsonConfig, KeepsMemberOrderAndDropsAByteOrderMark) {
    const auto parsed = mcp_install::parse_json_config("\xEF\xBB\xBF{\"z\": 1, \"a\": 2}");
    ASSERT_TRUE(parsed);
    // `z` stays before `a` in the dump, so member order is kept, and the leading mark is not part
    // of the value.
    EXPECT_EQ(parsed->dump(), "{\"z\":1,\"a\":2}");
}

struct ErrorCase {
    const char* name;
    std::string text;
    bool has_comments;
};

TEST(ParseJsonConfig, ScansForCommentsOnlyAfterAFailedParse) {
    const ErrorCase cases[] = {
        {"line comment", "{\n  // mine\n  \"a\": 1\n}\n", true},
        {"block comment", "{ /* x */ }", true},
        {"slashes in a string", "{\"url\": \"https://example.org\",}", false},
        {"escaped quote before slashes", "{\"a\": \"\\\"//\", ]", false},
        {"trailing comma", "{\"a\": 1,}", false},
    };
    // Every case is invalid JSON. Only slashes outside strings count as comments, so a URL inside
    // a string, even one after an escaped quote, leaves the flag false. Each message names a line.
    for (const ErrorCase& c : cases) {
        const auto parsed = mcp_install::parse_json_config(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error().has_comments, c.has_comments) << c.name;
        EXPECT_NE(parsed.error().message.find("line"), std::string::npos) << parsed.error().message;
    }
}

// The reader quotes the bytes it stopped at, which may end inside a
// character; the message goes into JSON status rows and dialogs.
TEST(ParseJsonConfig, ReportsAParseErrorAsValidUtf8EvenInsideACharacter) {
    for (const std::string text : {"{\"a\": tru\u20AC}", "{\"a\": 1\u20AC}", "{\u00E9: 1}"}) {
        const auto parsed = mcp_install::parse_json_config(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(runtime::is_utf8(parsed.error().message)) << parsed.error().message;
        EXPECT_NE(parsed.error().message.find("line 1"), std::string::npos) << parsed.error().message;
    }
}

TEST(ParseJsonConfig, ReadsNumbersOfAnySize) {
    // 1e400 overflows a double and the 30-digit integer is past 64 bits, yet both must parse.
    EXPECT_TRUE(mcp_install::parse_json_config("{\"a\": 1e400, \"b\": 123456789012345678901234567890}"));
}

TEST(ParseJsonConfig, RefusesATopLevelThatIsNotAnObject) {
    const auto parsed = mcp_install::parse_json_config("[1, 2]");
    ASSERT_FALSE(parsed);
    // The text parses, so the flag stays false, and the message is fixed.
    EXPECT_EQ(parsed.error().message, "the top level is not an object");
    EXPECT_FALSE(parsed.error().has_comments);
}

TEST(JsonFlavor, MapsJsonAppsAndLeavesTomlAppsWithout) {
    EXPECT_EQ(mcp_install::json_flavor("claude_desktop"), JsonFlavor::ClaudeDesktop);
    EXPECT_EQ(mcp_install::json_flavor("cursor"), JsonFlavor::Cursor);
    EXPECT_EQ(mcp_install::json_flavor("claude_code"), JsonFlavor::ClaudeCode);
    EXPECT_EQ(mcp_install::json_flavor("opencode"), JsonFlavor::OpenCode);
    // TOML keys and unknown keys both give an empty optional.
    EXPECT_FALSE(mcp_install::json_flavor("codex"));
    EXPECT_FALSE(mcp_install::json_flavor("chatgpt"));
    EXPECT_FALSE(mcp_install::json_flavor("vim"));
}

struct StateCase {
    const char* name;
    JsonFlavor flavor;
    std::string text;
    EntryState state;
};

TEST(JsonEntryState, ComparesOnlyCommandAndArguments) {
    // Only command and arguments decide Current; `env`, `type` and `enabled` are ignored. A
    // non-object entry is Stale under mcpServers. For `OpenCode`, a string entry counts as Absent
    // and, under `servers`, hides a matching flat entry.
    const StateCase cases[] = {
        {"no servers", JsonFlavor::Cursor, "{}", EntryState::Absent},
        {"extra env member", JsonFlavor::ClaudeDesktop,
         R"({"mcpServers": {"tovra": {"command": "/opt/tovra/tovra", "args": ["mcp-stdio"], "env": {"A": "1"}}}})",
         EntryState::Current},
        {"other type", JsonFlavor::ClaudeCode,
         R"({"mcpServers": {"tovra": {"type": "sse", "command": "/opt/tovra/tovra", "args": ["mcp-stdio"]}}})",
         EntryState::Current},
        {"other command", JsonFlavor::Cursor,
         R"({"mcpServers": {"tovra": {"command": "/old", "args": ["mcp-stdio"]}}})", EntryState::Stale},
        {"entry that is a string", JsonFlavor::Cursor, R"({"mcpServers": {"tovra": "x"}})", EntryState::Stale},
        {"opencode nested", JsonFlavor::OpenCode,
         R"({"mcp": {"servers": {"tovra": {"command": ["/opt/tovra/tovra", "mcp-stdio"]}}}})", EntryState::Current},
        {"opencode flat", JsonFlavor::OpenCode,
         R"({"mcp": {"tovra": {"type": "local", "command": ["/opt/tovra/tovra", "mcp-stdio"], "enabled": false}}})",
         EntryState::Current},
        {"opencode string under servers hides the flat place", JsonFlavor::OpenCode,
         R"({"mcp": {"servers": {"tovra": "x"}, "tovra": {"command": ["/opt/tovra/tovra", "mcp-stdio"]}}})",
         EntryState::Absent},
        {"opencode flat string", JsonFlavor::OpenCode, R"({"mcp": {"tovra": "x"}})", EntryState::Absent},
        {"opencode wrong arguments", JsonFlavor::OpenCode,
         R"({"mcp": {"servers": {"tovra": {"command": ["/opt/tovra/tovra"]}}}})", EntryState::Stale},
    };
    for (const StateCase& c : cases) {
        EXPECT_EQ(mcp_install::json_entry_state(c.flavor, parse(c.text), EXE), c.state) << c.name;
    }
}

// Shared by the install, removal and error tests. Depending on the test, `after` holds either the
// expected text or the expected error message.
struct InstallCase {
    const char* name;
    JsonFlavor flavor;
    std::string before;
    std::string after;
};

// The entry in the pretty form, its later lines indented by `indent`, one
// `step` per level inside.
std::string entry_text(const std::string& indent, bool claude_code = false, const std::string& step = "  ") {
    // For example, indent "    " with step "  " puts the members at six spaces and `mcp-stdio` at
    // eight. The closing brace goes back to the indent.
    const std::string inner = indent + step;
    std::string text = "{\n";
    // The ClaudeCode form adds `type` first and an empty `env` last.
    if (claude_code) text += inner + "\"type\": \"stdio\",\n";
    text += inner + "\"command\": \"/opt/tovra/tovra\",\n" + inner + "\"args\": [\n" + inner + step +
            "\"mcp-stdio\"\n" + inner + "]";
    if (claude_code) text += ",\n" + inner + "\"env\": {}";
    return text + "\n" + indent + "}";
}

std::string opencode_entry_text(const std::string& indent, bool flat) {
    // The command and its argument share one `command` array with a fixed two-space step. The flat
    // layout adds `enabled: true`.
    std::string text = "{\n" + indent + "  \"type\": \"local\",\n" + indent + "  \"command\": [\n" + indent +
                       "    \"/opt/tovra/tovra\",\n" + indent + "    \"mcp-stdio\"\n" + indent + "  ]";
    if (flat) text += ",\n" + indent + "  \"enabled\": true";
    return text + "\n" + indent + "}";
}

// The text with every line feed as a CRLF line end.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? "\r\n" : std::string(1, c);
    return out;
}

// A blank file's line ends are kept in the new one.
TEST(InstallJsonEntry, WritesANewFileInThePrettyForm) {
    const std::string pretty = "{\n  \"mcpServers\": {\n    \"tovra\": " + entry_text("    ") + "\n  }\n}\n";
    // Empty text and blank text give the same LF file, while blank text with CRLF gives the CRLF
    // version.
    const std::pair<std::string, std::string> cases[] = {{"", pretty}, {"\n \n", pretty}, {"\r\n \r\n", crlf(pretty)}};
    for (const auto& [text, written] : cases) {
        const auto result = mcp_install::install_json_entry(text, parse(text), JsonFlavor::ClaudeDesktop, EXE);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, written);
    }
}

// Numbers past 64 bits, escapes, spacing and repeated keys are the user's:
// only the entry and the members that hold it are written.
TEST(InstallJsonEntry, ChangesNothingButTheEntry) {
    const std::string big = "123456789012345678901234567890";
    // An entry replaced in place takes the indent of its line, which is none in one-line text. An
    // entry added to an empty one-line parent goes on its own line at two spaces. `OpenCode` uses
    // nested with no `mcp` and flat beside other flat servers; with the entry in both places, only
    // the nested one changes.
    const InstallCase cases[] = {
        {"stale entry among others", JsonFlavor::Cursor,
         "{\n  \"z\": [],\n  \"mcpServers\": {\n    \"b\": {},\n    \"tovra\": {\"command\": \"/old\"},\n    \"a\": " +
             big + "\n  },\n  \"e\": \"\\u00e9\"\n}\n",
         "{\n  \"z\": [],\n  \"mcpServers\": {\n    \"b\": {},\n    \"tovra\": " + entry_text("    ") +
             ",\n    \"a\": " + big + "\n  },\n  \"e\": \"\\u00e9\"\n}\n"},
        {"new member after the last one", JsonFlavor::ClaudeCode,
         "{\n  \"projects\": {\n    \"/p\": {\"n\": " + big + "}\n  }\n}\n",
         "{\n  \"projects\": {\n    \"/p\": {\"n\": " + big +
             "}\n  },\n  \"mcpServers\": {\n    \"tovra\": " + entry_text("    ", true) + "\n  }\n}\n"},
        {"empty object", JsonFlavor::ClaudeDesktop, "{}",
         "{\n  \"mcpServers\": {\n    \"tovra\": " + entry_text("    ") + "\n  }\n}"},
        {"empty servers, byte-order mark kept", JsonFlavor::ClaudeDesktop, "\xEF\xBB\xBF{\"mcpServers\": {}}",
         "\xEF\xBB\xBF{\"mcpServers\": {\n  \"tovra\": " + entry_text("  ") + "\n}}"},
        {"the last of a repeated entry", JsonFlavor::Cursor, R"({"mcpServers": {"tovra": 1, "tovra": 2}})",
         "{\"mcpServers\": {\"tovra\": 1, \"tovra\": " + entry_text("") + "}}"},
        {"the last of a repeated parent", JsonFlavor::Cursor, R"({"mcpServers": {"x": 1}, "mcpServers": {}})",
         "{\"mcpServers\": {\"x\": 1}, \"mcpServers\": {\n  \"tovra\": " + entry_text("  ") + "\n}}"},
        {"opencode without mcp gets the nested entry", JsonFlavor::OpenCode, "{\n  \"theme\": \"x\"\n}",
         "{\n  \"theme\": \"x\",\n  \"mcp\": {\n    \"servers\": {\n      \"tovra\": " +
             opencode_entry_text("      ", false) + "\n    }\n  }\n}"},
        {"opencode with a flat server list gets the flat entry", JsonFlavor::OpenCode,
         R"({"mcp": {"other": {"type": "local"}}})",
         "{\"mcp\": {\"other\": {\"type\": \"local\"}, \"tovra\": " + opencode_entry_text("", true) + "}}"},
        {"opencode string under servers is overwritten", JsonFlavor::OpenCode,
         R"({"mcp": {"servers": {"tovra": "x"}}})",
         "{\"mcp\": {\"servers\": {\"tovra\": " + opencode_entry_text("", false) + "}}}"},
        {"opencode flat entry beside servers without it", JsonFlavor::OpenCode,
         R"({"mcp": {"servers": {}, "tovra": {"command": "old"}}})",
         "{\"mcp\": {\"servers\": {}, \"tovra\": " + opencode_entry_text("", true) + "}}"},
        {"opencode entry in both places: the nested one", JsonFlavor::OpenCode,
         R"({"mcp": {"servers": {"tovra": 1}, "tovra": {"command": "old"}}})",
         "{\"mcp\": {\"servers\": {\"tovra\": " + opencode_entry_text("", false) +
             "}, \"tovra\": {\"command\": \"old\"}}}"},
    };
    // Every result must also parse back to a Current entry.
    for (const InstallCase& c : cases) {
        const auto result = mcp_install::install_json_entry(c.before, parse(c.before), c.flavor, EXE);
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(*result, c.after) << c.name;
        EXPECT_EQ(mcp_install::json_entry_state(c.flavor, parse(*result), EXE), EntryState::Current) << c.name;
    }
}

// The spliced lines step as the file's own members do and end as its lines
// do; the end of the file, a final newline or none, is the user's.
TEST(InstallJsonEntry, WritesTheEntryWithTheFilesOwnStepAndLineEnds) {
    const std::string tab = "\t";
    // When the step cannot be read from a member's indent, such as members at column 0 or an empty
    // parent, two spaces are used, or one tab when the file indents with tabs. Otherwise the step
    // is the gap between the entry's parent and its nearest member: 6 minus 2 gives four spaces.
    const InstallCase cases[] = {
        {"two spaces, final newline", JsonFlavor::Cursor, "{\n  \"a\": 1\n}\n",
         "{\n  \"a\": 1,\n  \"mcpServers\": {\n    \"tovra\": " + entry_text("    ") + "\n  }\n}\n"},
        {"four spaces, no final newline", JsonFlavor::Cursor, "{\n    \"mcpServers\": {\n        \"b\": {}\n    }\n}",
         "{\n    \"mcpServers\": {\n        \"b\": {},\n        \"tovra\": " + entry_text("        ", false, "    ") +
             "\n    }\n}"},
        {"four spaces, stale entry", JsonFlavor::ClaudeCode,
         "{\n    \"mcpServers\": {\n        \"tovra\": {\"command\": \"/old\"}\n    }\n}\n",
         "{\n    \"mcpServers\": {\n        \"tovra\": " + entry_text("        ", true, "    ") + "\n    }\n}\n"},
        {"tabs, new parent", JsonFlavor::ClaudeDesktop, "{\n\t\"a\": {\n\t\t\"b\": 1\n\t}\n}\n",
         "{\n\t\"a\": {\n\t\t\"b\": 1\n\t},\n\t\"mcpServers\": {\n\t\t\"tovra\": " + entry_text("\t\t", false, tab) +
             "\n\t}\n}\n"},
        {"tabs in an empty parent", JsonFlavor::Cursor, "{\n\t\"mcpServers\": {}\n}",
         "{\n\t\"mcpServers\": {\n\t\t\"tovra\": " + entry_text("\t\t", false, tab) + "\n\t}\n}"},
        {"the step nearest the entry", JsonFlavor::Cursor, "{\n  \"mcpServers\": {\n      \"b\": 1\n  }\n}\n",
         "{\n  \"mcpServers\": {\n      \"b\": 1,\n      \"tovra\": " + entry_text("      ", false, "    ") +
             "\n  }\n}\n"},
        {"empty object, final newline", JsonFlavor::Cursor, "{}\n",
         "{\n  \"mcpServers\": {\n    \"tovra\": " + entry_text("    ") + "\n  }\n}\n"},
        {"members at column 0 show no step", JsonFlavor::Cursor, "{\n\"a\": 1\n}\n",
         "{\n\"a\": 1,\n\"mcpServers\": {\n  \"tovra\": " + entry_text("  ") + "\n}\n}\n"},
    };
    for (const InstallCase& c : cases) {
        // Each case runs again with every LF turned into CRLF, and the output must use CRLF too.
        for (const auto& [before, after] : {std::pair(c.before, c.after), std::pair(crlf(c.before), crlf(c.after))}) {
            const auto result = mcp_install::install_json_entry(before, parse(before), c.flavor, EXE);
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_EQ(*result, after) << c.name;
        }
    }
}

TEST(InstallJsonEntry, GivesBackACurrentTextUntouched) {
    // `args` comes before `command` here, yet the text comes back identical because the entry is
    // already current.
    const std::string text = R"({"mcpServers":{"tovra":{"args":["mcp-stdio"],"command":"/opt/tovra/tovra"}}})";
    const auto result = mcp_install::install_json_entry(text, parse(text), JsonFlavor::Cursor, EXE);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, text);
}

TEST(InstallJsonEntry, RefusesParentsThatAreNotObjects) {
    // A string as `mcp` gets a general message, while the other two name the key that is not an
    // object.
    const InstallCase cases[] = {
        {"number as mcpServers", JsonFlavor::ClaudeDesktop, R"({"mcpServers": 3})", "`mcpServers` is not an object"},
        {"string as mcp", JsonFlavor::OpenCode, R"({"mcp": "x"})", "a parent of the entry is not an object"},
        {"array as servers", JsonFlavor::OpenCode, R"({"mcp": {"servers": []}})", "`servers` is not an object"},
    };
    for (const InstallCase& c : cases) {
        const auto result = mcp_install::install_json_entry(c.before, parse(c.before), c.flavor, EXE);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.after) << c.name;
        // These texts parse, so has_comments stays false.
        EXPECT_FALSE(result.error().has_comments);
    }
}

TEST(RemoveJsonEntry, RemovesObjectEntriesAndNothingElse) {
    // Every copy of a repeated entry goes, and so does the comma that joined it. A string entry
    // stays. An emptied parent becomes `{}` with its inner line break dropped. Empty or blank text
    // becomes `{}` plus that text's line end, or LF when it has none.
    const InstallCase cases[] = {
        {"cursor entry", JsonFlavor::Cursor, R"({"mcpServers":{"a":1,"tovra":{},"b":2}})",
         R"({"mcpServers":{"a":1,"b":2}})"},
        {"first and last", JsonFlavor::Cursor, R"({"mcpServers":{ "tovra":{}, "a":1 }})",
         R"({"mcpServers":{ "a":1 }})"},
        // clang-format off
        {"pretty file", JsonFlavor::Cursor,
         "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"tovra\": {\n      \"command\": \"x\"\n    }\n  },\n  \"n\": 1e400\n}\n",
         "{\n  \"mcpServers\": {\n    \"a\": 1\n  },\n  \"n\": 1e400\n}\n"},
        // clang-format on
        {"every copy of a repeated entry", JsonFlavor::Cursor, R"({"mcpServers":{"tovra":1,"a":2,"tovra":{}}})",
         R"({"mcpServers":{"a":2}})"},
        {"emptied parent stays", JsonFlavor::ClaudeDesktop, "{\"mcpServers\":{\n  \"tovra\":{}\n}}",
         R"({"mcpServers":{}})"},
        {"string entry stays", JsonFlavor::ClaudeDesktop, R"({"mcpServers":{"tovra":"x"}})",
         R"({"mcpServers":{"tovra":"x"}})"},
        {"no entry", JsonFlavor::ClaudeCode, R"({"a":[1, 2]})", R"({"a":[1, 2]})"},
        {"missing or empty file", JsonFlavor::ClaudeDesktop, "", "{}\n"},
        {"blank file", JsonFlavor::OpenCode, "\xEF\xBB\xBF\n \n", "{}\n"},
        {"blank file with CRLF line ends", JsonFlavor::Cursor, "\r\n", "{}\r\n"},
        {"opencode both places", JsonFlavor::OpenCode, R"({"mcp":{"servers":{"tovra":{}},"tovra":{},"x":{}}})",
         R"({"mcp":{"servers":{},"x":{}}})"},
    };
    for (const InstallCase& c : cases) {
        const auto result = mcp_install::remove_json_entry(c.before, parse(c.before), c.flavor);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.after) << c.name;
    }
}

TEST(JsonSnippet, HoldsOnlyTheEntryAtItsKeyPath) {
    // Text that does not parse gets the default layout: the full pretty file for mcpServers, and
    // nested for `OpenCode`. A parseable `mcp` holding other servers gets the flat entry with
    // `enabled`.
    EXPECT_EQ(mcp_install::json_snippet(JsonFlavor::Cursor, "// not json", EXE),
              "{\n  \"mcpServers\": {\n    \"tovra\": {\n      \"command\": \"/opt/tovra/tovra\",\n"
              "      \"args\": [\n        \"mcp-stdio\"\n      ]\n    }\n  }\n}\n");
    const Json nested = parse(mcp_install::json_snippet(JsonFlavor::OpenCode, "{ // c\n}", EXE));
    EXPECT_EQ(
        nested,
        Json::parse(R"({"mcp":{"servers":{"tovra":{"type":"local","command":["/opt/tovra/tovra","mcp-stdio"]}}}})"));
    const Json flat = parse(mcp_install::json_snippet(JsonFlavor::OpenCode, R"({"mcp":{"other":{}}})", EXE));
    EXPECT_EQ(
        flat,
        Json::parse(R"({"mcp":{"tovra":{"type":"local","command":["/opt/tovra/tovra","mcp-stdio"],"enabled":true}}})"));
}

TEST(EntryKeyPath, NamesTheParentsAndTheEntry) {
    using Path = std::vector<std::string>;
    EXPECT_EQ(mcp_install::entry_key_path(JsonFlavor::ClaudeCode, OpenCodeLayout::Nested),
              (Path{"mcpServers", "tovra"}));
    // For `OpenCode`, Nested puts `servers` between `mcp` and the entry key, and Flat leaves it
    // out.
    EXPECT_EQ(mcp_install::entry_key_path(JsonFlavor::OpenCode, OpenCodeLayout::Nested),
              (Path{"mcp", "servers", "tovra"}));
    EXPECT_EQ(mcp_install::entry_key_path(JsonFlavor::OpenCode, OpenCodeLayout::Flat), (Path{"mcp", "tovra"}));
}

}  // namespace
