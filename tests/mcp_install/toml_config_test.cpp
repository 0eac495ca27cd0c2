/*
 * Tests three operations on a TOML config text: toml_entry_state sorts the mcp_servers.tovra entry
 * into Absent, Current or Stale for a given executable; upsert_toml_entry rewrites or appends that
 * entry; remove_toml_entry takes it out. Every successful upsert is fed back to toml_entry_state,
 * so both functions must agree on what counts as current. Expected results are exact strings, so
 * the tests fix the output byte for byte: comments, quoting, indentation, CRLF, and where new keys
 * and tables go. A shared corpus with multi-line strings, a look-alike header and an env sub-table
 * is run through all three operations and through the toml_layout scanner.
 */
#include <gtest/gtest.h>

#include <string>

#include "mcp_install/toml_config.hpp"
#include "mcp_install/toml_layout.hpp"

namespace {

using mcp_install::EntryState;

// Must equal the command inside ENTRY; if one changes without the other, every case that expects
// Current turns Stale.
const std::string EXE = "/opt/tovra/tovra";
// The list body without brackets, so cases can splice it into an existing array. Its order is the
// order in which missing names are appended.
const std::string VARIABLES =
    "\"DISPLAY\", \"WAYLAND_DISPLAY\", \"XAUTHORITY\", \"XDG_RUNTIME_DIR\", \"XDG_DATA_HOME\", \"TOVRA_HOME\"";
const std::string ENV_VARS = "env_vars = [" + VARIABLES + "]";
// The exact body upsert writes under a new header: command, args, env_vars, each ending in "\n".
// Under CRLF text the same keys end in "\r\n" instead.
const std::string ENTRY = "command = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\"]\n" + ENV_VARS + "\n";

struct StateCase {
    const char* name;
    std::string text;
    EntryState state;
};

// Absent means no entry was found, and that includes mcp_servers being an array of tables or a
// plain value. Current needs command equal to EXE and string args exactly ["mcp-stdio"]:
// non-string items are ignored and env_vars play no part. An entry that exists but is not a table
// counts as Stale.
TEST(TomlEntryState, TellsAbsentCurrentAndStaleEntriesApart) {
    const StateCase cases[] = {
        {"empty text", "", EntryState::Absent},
        {"other servers only", "[mcp_servers.other]\ncommand = \"x\"\n", EntryState::Absent},
        {"mcp_servers as an array of tables", "[[mcp_servers]]\ntovra = 1\n", EntryState::Absent},
        {"mcp_servers as a plain value", "mcp_servers = 3\n", EntryState::Absent},
        {"current section", "[mcp_servers.tovra]\n" + ENTRY, EntryState::Current},
        {"current without env_vars", "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\"]\n",
         EntryState::Current},
        {"current with other env_vars",
         "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\"]\nenv_vars = [\"A\"]\n",
         EntryState::Current},
        {"env_vars do not make a stale entry current",
         "[mcp_servers.tovra]\ncommand = \"/old\"\nargs = [\"mcp-stdio\"]\n" + ENV_VARS + "\n", EntryState::Stale},
        {"current inline table", "mcp_servers = { tovra = { command = '/opt/tovra/tovra', args = ['mcp-stdio'] } }\n",
         EntryState::Current},
        {"current dotted keys",
         "mcp_servers.tovra.command = \"/opt/tovra/tovra\"\nmcp_servers.tovra.args = [\"mcp-stdio\"]\n",
         EntryState::Current},
        {"non-string args are skipped",
         "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\", 1]\n", EntryState::Current},
        {"other command", "[mcp_servers.tovra]\ncommand = \"/old/tovra\"\nargs = [\"mcp-stdio\"]\n", EntryState::Stale},
        {"extra argument", "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\", \"-v\"]\n",
         EntryState::Stale},
        {"missing args", "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\"\n", EntryState::Stale},
        {"number as command", "[mcp_servers.tovra]\ncommand = 1\nargs = [\"mcp-stdio\"]\n", EntryState::Stale},
        {"entry is not a table", "[mcp_servers]\ntovra = \"/opt/tovra/tovra\"\n", EntryState::Stale},
    };
    for (const StateCase& c : cases) {
        const auto state = mcp_install::toml_entry_state(c.text, EXE);
        // ASSERT returns from the whole test, so the first case that fails to parse stops the
        // cases after it.
        ASSERT_TRUE(state) << c.name << ": " << state.error().message;
        EXPECT_EQ(*state, c.state) << c.name;
    }
}

TEST(TomlEntryState, ReportsTheFirstLineOfTheParseErrorWithItsPlace) {
    const auto state = mcp_install::toml_entry_state("model = \"o3\"\nbroken =\n", EXE);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message.find('\n'), std::string::npos);
    EXPECT_NE(state.error().message.find("line 2"), std::string::npos) << state.error().message;
    EXPECT_FALSE(state.error().has_comments);
}

// Reused by RefusesTablesItCannotExtend, where `after` holds the expected error message rather
// than text.
struct EditCase {
    const char* name;
    std::string before;
    std::string after;
};

// Checks the exact output, then reads it back, which must give Current. An ASSERT here returns
// only from this helper, so the caller's loop goes on to the next case.
void expect_upsert(const EditCase& c) {
    const auto result = mcp_install::upsert_toml_entry(c.before, EXE);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(*result, c.after) << c.name;
    const auto state = mcp_install::toml_entry_state(*result, EXE);
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(*state, EntryState::Current) << c.name;
}

// Placement rules. A new table goes last, after one blank line, and an existing trailing blank
// line is reused. Missing keys follow the table's last key, come before the blank line that leads
// to the next table, and copy its indentation. Example: in the stale case '/old' becomes a
// double-quoted EXE with its comment kept, the four-line args array collapses to one line, and
// env_vars lands before "# tail".
TEST(UpsertTomlEntry, WritesTheEntryWhereverTheTableIsDefined) {
    // A table known only through [mcp_servers.tovra.env] gets its parent header inserted above the
    // sub-table's leading comment. A command defined as a sub-table is dropped, leaving its blank
    // line behind. Headers inside a multi-line string do not count. The line end is taken from the
    // text.
    const EditCase cases[] = {
        {"empty text gives only the entry's table", "", "[mcp_servers.tovra]\n" + ENTRY},
        {"a new table goes last after a blank line", "model = \"o3\"",
         "model = \"o3\"\n\n[mcp_servers.tovra]\n" + ENTRY},
        {"a blank last line is reused", "model = \"o3\"\n\n", "model = \"o3\"\n\n[mcp_servers.tovra]\n" + ENTRY},
        {"beside other servers", "[mcp_servers.other]\ncommand = \"x\"\n",
         "[mcp_servers.other]\ncommand = \"x\"\n\n[mcp_servers.tovra]\n" + ENTRY},
        {"stale values are replaced in place, comments kept",
         "[mcp_servers.tovra]\ncommand = '/old' # where it was\nargs = [\n  \"mcp-stdio\",\n  \"--old\",\n]\n# tail\n",
         "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\" # where it was\nargs = [\"mcp-stdio\"]\n" + ENV_VARS +
             "\n# tail\n"},
        // clang-format off
        {"a missing key follows the existing ones",
         "[mcp_servers.tovra]\nargs = [\"mcp-stdio\"]\nenv.A = \"1\"\n\n[other]\nx = 1\n",
         "[mcp_servers.tovra]\nargs = [\"mcp-stdio\"]\nenv.A = \"1\"\ncommand = \"/opt/tovra/tovra\"\n" + ENV_VARS + "\n\n[other]\nx = 1\n"},
        // clang-format on
        {"new keys take the table's indentation", "[mcp_servers.tovra]\n  command = \"/old\"\n",
         "[mcp_servers.tovra]\n  command = \"/opt/tovra/tovra\"\n  args = [\"mcp-stdio\"]\n  " + ENV_VARS + "\n"},
        {"a header with no keys", "[mcp_servers.tovra] # ours\n[x]\n",
         "[mcp_servers.tovra] # ours\n" + ENTRY + "[x]\n"},
        {"dotted keys under [mcp_servers]", "[mcp_servers]\ntovra.command = \"/old\"\nother.command = \"x\"\n",
         "[mcp_servers]\ntovra.command = \"/opt/tovra/tovra\"\ntovra.args = [\"mcp-stdio\"]\ntovra." + ENV_VARS +
             "\nother.command = \"x\"\n"},
        {"dotted keys at the top level", "mcp_servers.tovra.command = \"/old\"\n[x]\ny = 1\n",
         "mcp_servers.tovra.command = \"/opt/tovra/tovra\"\nmcp_servers.tovra.args = "
         "[\"mcp-stdio\"]\nmcp_servers.tovra." +
             ENV_VARS + "\n[x]\ny = 1\n"},
        {"a table known only by its env sub-table", "# Tovra's env\n[mcp_servers.tovra.env]\nA = \"1\"\n",
         "[mcp_servers.tovra]\n" + ENTRY + "\n# Tovra's env\n[mcp_servers.tovra.env]\nA = \"1\"\n"},
        {"a command that is a table is replaced",
         "[mcp_servers.tovra]\nargs = [\"mcp-stdio\"]\n\n[mcp_servers.tovra.command]\nx = 1\n",
         "[mcp_servers.tovra]\nargs = [\"mcp-stdio\"]\ncommand = \"/opt/tovra/tovra\"\n" + ENV_VARS + "\n\n"},
        {"quoted keys name the same table", "[\"mcp_servers\".'tovra']\ncommand = \"/old\"\n",
         "[\"mcp_servers\".'tovra']\ncommand = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\"]\n" + ENV_VARS + "\n"},
        {"look-alikes inside a multi-line string are left alone",
         "notes = \"\"\"\n[mcp_servers.tovra]\ncommand = \"fake\"\n\"\"\"\n",
         "notes = \"\"\"\n[mcp_servers.tovra]\ncommand = \"fake\"\n\"\"\"\n\n[mcp_servers.tovra]\n" + ENTRY},
        {"CRLF line ends are followed", "model = \"o3\"\r\n",
         "model = \"o3\"\r\n\r\n[mcp_servers.tovra]\r\ncommand = \"/opt/tovra/tovra\"\r\nargs = [\"mcp-stdio\"]\r\n" +
             ENV_VARS + "\r\n"},
    };
    // Every case runs even if an earlier one fails.
    for (const EditCase& c : cases) expect_upsert(c);
}

// Codex passes its servers only the variables an entry names; the user's
// own names stay, in their bytes, and a current command is not rewritten.
TEST(UpsertTomlEntry, NamesTheForwardedVariablesKeepingTheUsersOwn) {
    // Already Current, with a single-quoted command and a non-string arg, so only env_vars is
    // touched and the command keeps its quotes.
    const std::string head = "[mcp_servers.tovra]\ncommand = '/opt/tovra/tovra'\nargs = ['mcp-stdio', 1]\n";
    // Names are merged, not replaced. The user's items stay first. Only names not already present
    // are appended, in VARIABLES order, and a { name = ... } item counts as present. In a
    // multi-line array the names go after the last item's comma and before its comment. A
    // non-array value is replaced but keeps its trailing comment. An [[...env_vars]] array of
    // tables gets no env_vars key at all.
    const EditCase cases[] = {
        {"a current entry without env_vars", head, head + ENV_VARS + "\n"},
        {"the user's names first, none twice", head + "env_vars = [\"OPENAI_API_KEY\", \"DISPLAY\"]\n",
         head +
             "env_vars = [\"OPENAI_API_KEY\", \"DISPLAY\", \"WAYLAND_DISPLAY\", \"XAUTHORITY\", \"XDG_RUNTIME_DIR\", "
             "\"XDG_DATA_HOME\", \"TOVRA_HOME\"]\n"},
        {"a multi-line array keeps its comments", head + "env_vars = [\n  'A', # mine\n] # end\n",
         head + "env_vars = [\n  'A', " + VARIABLES + ", # mine\n] # end\n"},
        {"an empty array", head + "env_vars = [ ]\n", head + "env_vars = [" + VARIABLES + " ]\n"},
        {"a table item names a variable", head + "env_vars = [{ name = \"DISPLAY\" }]\n",
         head + "env_vars = [{ name = \"DISPLAY\" }, \"WAYLAND_DISPLAY\", \"XAUTHORITY\", \"XDG_RUNTIME_DIR\", "
                "\"XDG_DATA_HOME\", \"TOVRA_HOME\"]\n"},
        {"a value that is no array is replaced", head + "env_vars = \"DISPLAY\" # one\n", head + ENV_VARS + " # one\n"},
        {"dotted keys", "[mcp_servers]\ntovra.command = \"/old\"\ntovra.env_vars = [\"A\"]\n",
         "[mcp_servers]\ntovra.command = \"/opt/tovra/tovra\"\ntovra.env_vars = [\"A\", " + VARIABLES +
             "]\ntovra.args = [\"mcp-stdio\"]\n"},
        {"an array of tables takes no names",
         "[mcp_servers.tovra]\ncommand = \"/old\"\n[[mcp_servers.tovra.env_vars]]\nname = \"A\"\n",
         "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\"]\n[[mcp_servers.tovra.env_vars]]\n"
         "name = \"A\"\n"},
    };
    // Same round-trip check as the placement cases.
    for (const EditCase& c : cases) expect_upsert(c);
}

// Nothing is rewritten here even with CRLF, odd spacing, single quotes, no final newline and
// env_vars in a different order with an extra LANG. So order does not matter and extra names are
// allowed once every forwarded name is present.
TEST(UpsertTomlEntry, LeavesACurrentEntryByteForByte) {
    const std::string text =
        "[mcp_servers.tovra]\r\n  args=['mcp-stdio']   # odd\r\ncommand='/opt/tovra/tovra'\r\n"
        "env_vars = ['TOVRA_HOME', 'XDG_DATA_HOME', 'XDG_RUNTIME_DIR', 'XAUTHORITY', 'WAYLAND_DISPLAY',\r\n"
        "            'DISPLAY', 'LANG']";
    const auto result = mcp_install::upsert_toml_entry(text, EXE);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, text);
}

TEST(UpsertTomlEntry, EscapesTheExecutable) {
    // Holds a space, double quotes, a backslash and a tab, each of which needs a TOML basic-string
    // escape.
    const std::string exe = "/home/a \"b\"\\c\td";
    const auto result = mcp_install::upsert_toml_entry("", exe);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "[mcp_servers.tovra]\ncommand = \"/home/a \\\"b\\\"\\\\c\\td\"\nargs = [\"mcp-stdio\"]\n" +
                           ENV_VARS + "\n");
    // Reading the escaped command back must give the raw path again; .value() throws if the state
    // is an error.
    EXPECT_EQ(mcp_install::toml_entry_state(*result, exe).value(), EntryState::Current);
}

// Upsert refuses when mcp_servers or mcp_servers.tovra exists but is not a standard table: inline,
// array of tables or plain value. The message names the key in backticks. For the same texts,
// toml_entry_state answers Absent or Stale and remove_toml_entry removes the entry.
TEST(UpsertTomlEntry, RefusesTablesItCannotExtend) {
    const EditCase cases[] = {
        {"inline mcp_servers", "mcp_servers = { tovra = { command = \"x\" } }\n", "`mcp_servers` is not a table"},
        {"array of mcp_servers", "[[mcp_servers]]\nname = \"x\"\n", "`mcp_servers` is not a table"},
        {"plain mcp_servers", "mcp_servers = \"x\"\n", "`mcp_servers` is not a table"},
        {"inline entry", "[mcp_servers]\ntovra = { command = \"x\" }\n", "`mcp_servers.tovra` is not a table"},
        {"string entry", "[mcp_servers]\ntovra = \"x\"\n", "`mcp_servers.tovra` is not a table"},
        {"array entry", "[[mcp_servers.tovra]]\ncommand = \"x\"\n", "`mcp_servers.tovra` is not a table"},
    };
    for (const EditCase& c : cases) {
        const auto result = mcp_install::upsert_toml_entry(c.before, EXE);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.after) << c.name;
        EXPECT_FALSE(result.error().has_comments);
    }
}

// Removal takes the header, keys and comments inside the entry and its sub-tables, but keeps the
// blank lines around them. In the first case three blank lines stay before [profiles.x]. Inline
// members take a neighbouring comma with them, and the last one leaves "{}". Every
// [[mcp_servers.tovra]] block goes.
TEST(RemoveTomlEntry, TakesOutOnlyTheEntry) {
    const EditCase cases[] = {
        {"a section with its sub-tables",
         "[mcp_servers.other]\ncommand = \"x\"\n\n[mcp_servers.tovra]\ncommand = \"y\"\n# inside\nargs = []\n\n"
         "[mcp_servers.tovra.env]\nA = \"1\"\n\n[profiles.x]\nm = 1\n",
         "[mcp_servers.other]\ncommand = \"x\"\n\n\n\n[profiles.x]\nm = 1\n"},
        {"dotted keys", "[mcp_servers]\ntovra.command = \"x\"\ntovra.args = []\nother.command = \"y\"\n",
         "[mcp_servers]\nother.command = \"y\"\n"},
        {"top-level dotted keys", "mcp_servers.tovra.command = \"x\"\nmodel = 1\n", "model = 1\n"},
        {"an inline member of [mcp_servers]", "[mcp_servers]\ntovra = { command = \"x\" }\nb = 1\n",
         "[mcp_servers]\nb = 1\n"},
        {"a plain value", "[mcp_servers]\ntovra = \"x\" # gone\n", "[mcp_servers]\n"},
        {"an array of tables", "[[mcp_servers.tovra]]\nc = 1\n[[mcp_servers.tovra]]\nc = 2\n[x]\n", "[x]\n"},
        {"a middle member of inline mcp_servers",
         "mcp_servers = { a = { command = \"a\" }, tovra = { command = \"x\" }, b = 1 }\n",
         "mcp_servers = { a = { command = \"a\" }, b = 1 }\n"},
        {"the last member of inline mcp_servers", "mcp_servers = { a = 1, tovra = {} } # c\n",
         "mcp_servers = { a = 1 } # c\n"},
        {"the only member of inline mcp_servers", "mcp_servers = { tovra = { command = \"x\" } }\n",
         "mcp_servers = {}\n"},
        {"dotted members of inline mcp_servers", "mcp_servers = { tovra.command = \"x\", tovra.args = [], z = 1 }\n",
         "mcp_servers = { z = 1 }\n"},
        {"CRLF text", "a = 1\r\n[mcp_servers.tovra]\r\ncommand = \"x\"\r\n\r\n[b]\r\n", "a = 1\r\n\r\n[b]\r\n"},
    };
    for (const EditCase& c : cases) {
        const auto result = mcp_install::remove_toml_entry(c.before);
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(*result, c.after) << c.name;
    }
}

TEST(RemoveTomlEntry, LeavesTextWithoutTheEntryUnchanged) {
    // `[[mcp_servers]]` with a `tovra` key holds no entry here, although upsert refuses the same
    // text.
    for (const std::string text :
         {"", "model   =   'o3'", "[[mcp_servers]]\ntovra = 1\n", "[mcp_servers.other]\nx=1"}) {
        const auto result = mcp_install::remove_toml_entry(text);
        ASSERT_TRUE(result) << text;
        EXPECT_EQ(*result, text);
    }
}

TEST(RemoveTomlEntry, FailsOnTextThatIsNotToml) {
    // The header is never closed.
    const auto result = mcp_install::remove_toml_entry("[mcp_servers.tovra\n");
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
}

// A config.toml as people keep it: comments everywhere, CRLF, multi-line
// strings, and an env sub-table under the entry.
const std::string CORPUS_BEFORE =
    "\xEF\xBB\xBF# Codex configuration\r\n"
    "model = \"o3\"   # the default model\r\n"
    "approval_policy = 'on-request'\r\n"
    "instructions = \"\"\"\r\n"
    "Be brief.\r\n"
    "[mcp_servers.tovra]\r\n"
    "command = \"not a table\" \\\"\"\"\"\r\n"
    "raw = '''\r\n"
    "C:\\paths\\are # not comments\r\n"
    "'''\r\n"
    "dates = [1979-05-27 07:32:00Z, 1979-05-27T00:32:00.999999-07:00] # two\r\n"
    "\r\n"
    "[mcp_servers.docs]   # another server\r\n"
    "command = \"npx\"\r\n"
    "args = [\r\n"
    "  \"-y\", # comment inside an array\r\n"
    "  \"docs-server\",\r\n"
    "]\r\n"
    "\r\n";
// Stale in two ways, a different command and an extra argument. It also holds a key the upsert
// does not manage, which must survive.
const std::string CORPUS_ENTRY_BEFORE =
    "[mcp_servers.tovra]\r\n"
    "command = '/old/place/tovra'  # moved\r\n"
    "args = [ \"mcp-stdio\", \"--verbose\" ]\r\n"
    "startup_timeout_sec = 20\r\n";
// The command keeps its two spaces and trailing comment. env_vars follows the last existing key
// with a CRLF.
const std::string CORPUS_ENTRY_AFTER =
    "[mcp_servers.tovra]\r\n"
    "command = \"/opt/tovra/tovra\"  # moved\r\n"
    "args = [\"mcp-stdio\"]\r\n"
    "startup_timeout_sec = 20\r\n" +
    ENV_VARS + "\r\n";
// A separate table, so upsert leaves it alone, while removal drops its header and key but not the
// comment and blank line above.
const std::string CORPUS_ENV =
    "\r\n"
    "# secrets for Tovra\r\n"
    "[mcp_servers.tovra.env]\r\n"
    "TOVRA_TOKEN = \"s3cret\"\r\n";
// The "}" inside a string checks that the scanner does not close the inline table early.
const std::string CORPUS_AFTER =
    "\r\n"
    "[profiles.fast]\r\n"
    "model = \"o4-mini\"\r\n"
    "inline = { a = 1, b = { c = \"}\" } }\r\n";

TEST(TomlCorpus, UpsertKeepsEveryByteOutsideTheEntry) {
    // Built from the same pieces as the expected result, so any change outside the entry shows up
    // as a mismatch.
    const std::string text = CORPUS_BEFORE + CORPUS_ENTRY_BEFORE + CORPUS_ENV + CORPUS_AFTER;
    const auto result = mcp_install::upsert_toml_entry(text, EXE);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, CORPUS_BEFORE + CORPUS_ENTRY_AFTER + CORPUS_ENV + CORPUS_AFTER);
}

TEST(TomlCorpus, RemovalKeepsEveryByteOutsideTheEntry) {
    const std::string text = CORPUS_BEFORE + CORPUS_ENTRY_BEFORE + CORPUS_ENV + CORPUS_AFTER;
    const auto result = mcp_install::remove_toml_entry(text);
    ASSERT_TRUE(result) << result.error().message;
    // The comment above the removed env header stays: it is not inside the table.
    EXPECT_EQ(*result, CORPUS_BEFORE + "\r\n# secrets for Tovra\r\n" + CORPUS_AFTER);
}

// The corpus ends without a blank line, so a CRLF blank line is added before the new table. The
// header inside the multi-line string is not taken for an entry.
TEST(TomlCorpus, InstallingIntoTheCorpusWithoutAnEntryAppendsIt) {
    const std::string text = CORPUS_BEFORE + CORPUS_AFTER;
    const auto result = mcp_install::upsert_toml_entry(text, EXE);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, text +
                           "\r\n[mcp_servers.tovra]\r\ncommand = \"/opt/tovra/tovra\"\r\nargs = [\"mcp-stdio\"]\r\n" +
                           ENV_VARS + "\r\n");
}

// scan must split the text into statements that follow one another with no gap or overlap, from
// just after the byte-order mark to the end. It must detect the line end, and for each KeyValue
// statement give the value's span without any trailing comment.
TEST(TomlLayout, StatementsCoverTheTextAndLocateEveryValue) {
    using mcp_install::toml_layout::StatementKind;
    const std::string text = CORPUS_BEFORE + CORPUS_ENTRY_BEFORE + CORPUS_ENV + CORPUS_AFTER;
    const auto layout = mcp_install::toml_layout::scan(text);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->newline, "\r\n");
    std::size_t pos = 3;  // after the byte-order mark
    std::vector<std::string> values;
    for (const auto& statement : layout->statements) {
        // Each statement starts where the one before it ended.
        EXPECT_EQ(statement.begin, pos);
        pos = statement.end;
        if (statement.kind == StatementKind::KeyValue) {
            values.push_back(text.substr(statement.value_begin, statement.value_end - statement.value_begin));
        }
    }
    // The last statement ends at the end of the text.
    EXPECT_EQ(pos, text.size());
    // Thirteen keys in order. Index 2 is instructions, 3 is raw, 4 is dates, 7 is the entry's
    // command and 12 is the last profile's inline table.
    ASSERT_EQ(values.size(), 13u);
    EXPECT_EQ(values[2], "\"\"\"\r\nBe brief.\r\n[mcp_servers.tovra]\r\ncommand = \"not a table\" \\\"\"\"\"");
    EXPECT_EQ(values[3], "'''\r\nC:\\paths\\are # not comments\r\n'''");
    EXPECT_EQ(values[4], "[1979-05-27 07:32:00Z, 1979-05-27T00:32:00.999999-07:00]");
    EXPECT_EQ(values[7], "'/old/place/tovra'");
    EXPECT_EQ(values[12], "{ a = 1, b = { c = \"}\" } }");
}

}  // namespace
