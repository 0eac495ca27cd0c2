/*
 * Tests the reading, writing and updating of the state file ota-state.json in a data folder, which
 * holds an optional trial record and a list of bad entries. Reading is checked against a table of
 * JSON texts: any missing, mistyped, duplicated or out-of-range content must give the whole empty
 * state, never a partial one. Writing is checked for its exact indented text, for leaving no
 * ota-state.json.tmp behind after success, and for its error strings when the rename, a path or
 * the folder fails. Each case works in a fresh TempDir, so no case sees another's files. The
 * update tests check that the change callback's return value decides whether anything is written,
 * and that concurrent updates lose no entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ota/state.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The sample trial's members in file order.
const std::pair<const char*, const char*> TRIAL_MEMBERS[] = {
    {"from", R"("0.1.5")"},
    {"to", R"("0.2.0")"},
    {"live", R"("/opt/Tovra.AppImage")"},
    {"prev", R"("/opt/Tovra.AppImage.prev")"},
    {"entries", R"(["lib"])"},
    {"boots", "1"},
};

// The sample trial as JSON, with the member `key` replaced by the text
// `replacement` (one or more whole members), or dropped when it is empty.
std::string trial_text(std::string_view key = {}, const std::string& replacement = {}) {
    // Members whose name differs from key are written as "name":value. The matching member is
    // replaced by the raw replacement text, which may hold several members or none. With the
    // default empty key every member is kept, so the result is the full sample trial.
    std::vector<std::string> members;
    for (const auto& [name, value] : TRIAL_MEMBERS) {
        if (name != key) {
            members.push_back(std::string("\"") + name + "\":" + value);
        } else if (!replacement.empty()) {
            members.push_back(replacement);
        }
    }
    std::string text = "{";
    // Commas go only between members, so a dropped member leaves no empty slot or trailing comma;
    // dropping boots, for example, gives five members joined by four commas.
    for (std::size_t i = 0; i < members.size(); ++i) text += (i == 0 ? "" : ",") + members[i];
    return text + "}";
}

// The unchanged trial text, holding the same data that sample_trial() returns, so parsed cases can
// be compared with that value.
const std::string TRIAL_JSON = trial_text();

// Must match TRIAL_MEMBERS field for field, since the reading cases compare what they parse
// against this value.
ota::Trial sample_trial() {
    return ota::Trial{.from = "0.1.5",
                      .to = "0.2.0",
                      .live = "/opt/Tovra.AppImage",
                      .prev = "/opt/Tovra.AppImage.prev",
                      .entries = {"lib"},
                      .boots = 1};
}

// A state with no trial and only the given bad list.
ota::State bad_only(std::vector<std::string> bad) { return ota::State{std::nullopt, std::move(bad)}; }

// Round-trips a text through a real file; each call writes ota-state.json in its own fresh folder.
ota::State read_text(const std::string& text) {
    TempDir data;
    write_file(data / "ota-state.json", text);
    return ota::read_ota_state(data.path());
}

TEST(ReadOtaState, FollowsTheReadingRules) {
    ota::Trial no_entries = sample_trial();
    no_entries.entries.clear();
    ota::Trial max_boots = sample_trial();
    // The largest 32-bit unsigned value, the top of the accepted range for boots; the case one
    // above it must be rejected.
    max_boots.boots = 4294967295u;
    // The default state, with no trial and no bad entries, which every rejected text must read as,
    // even when part of that text was well formed.
    const ota::State empty;
    const ota::State one_bad = bad_only({"engine:1.2.0"});
    const ota::State full{sample_trial(), {"app:0.2.0", "web:2.0"}};
    // Each case pairs a file text with the state it must read as. The first group must parse:
    // object or two-element array form, keys in any order, unknown keys ignored, white space
    // around the text, and a missing entries member read as an empty list. Every case from "empty
    // object" on breaks one rule, such as a missing from or boots, a boots value that is negative,
    // fractional, quoted or above 4294967295, a null or mistyped member, a duplicate key or
    // trailing text. Each of these must give the empty state, and the bad list is dropped with the
    // rest.
    const struct {
        const char* name;
        std::string text;
        ota::State state;
    } cases[] = {
        {"only bad", R"({"bad":["engine:1.2.0"]})", one_bad},
        {"trial null", R"({"trial":null,"bad":["engine:1.2.0"]})", one_bad},
        {"full", R"({"trial":)" + TRIAL_JSON + R"(,"bad":["app:0.2.0","web:2.0"]})", full},
        {"keys in any order", R"({"bad":["app:0.2.0","web:2.0"],"trial":)" + TRIAL_JSON + "}", full},
        {"array form", "[" + TRIAL_JSON + R"(,["app:0.2.0","web:2.0"]])", full},
        {"extra keys",
         R"({"x":1,"trial":)" + TRIAL_JSON.substr(0, TRIAL_JSON.size() - 1) +
             R"(,"y":{}},"bad":["app:0.2.0","web:2.0"]})",
         full},
        {"white space around", " \n" + std::string(R"({"bad":["engine:1.2.0"]})") + "\n\t ", one_bad},
        {"entries missing", R"({"trial":)" + trial_text("entries", "") + "}", ota::State{no_entries, {}}},
        {"largest boots", R"({"trial":)" + trial_text("boots", R"("boots":4294967295)") + "}",
         ota::State{max_boots, {}}},
        {"empty object", "{}", empty},
        {"boots missing", R"({"trial":)" + trial_text("boots", "") + R"(,"bad":["a:1"]})", empty},
        {"boots negative", R"({"trial":)" + trial_text("boots", R"("boots":-1)") + R"(,"bad":["a:1"]})", empty},
        {"boots too large", R"({"trial":)" + trial_text("boots", R"("boots":4294967296)") + "}", empty},
        {"boots fraction", R"({"trial":)" + trial_text("boots", R"("boots":1.0)") + "}", empty},
        {"boots string", R"({"trial":)" + trial_text("boots", R"("boots":"1")") + "}", empty},
        {"from missing", R"({"trial":)" + trial_text("from", "") + R"(,"bad":["a:1"]})", empty},
        {"live not a string", R"({"trial":)" + trial_text("live", R"("live":7)") + "}", empty},
        {"entries null", R"({"trial":)" + trial_text("entries", R"("entries":null)") + "}", empty},
        {"entries of numbers", R"({"trial":)" + trial_text("entries", R"("entries":[1])") + "}", empty},
        {"trial an array", R"({"trial":[],"bad":["a:1"]})", empty},
        {"bad null", R"({"trial":null,"bad":null})", empty},
        {"bad of numbers", R"({"bad":["a:1",2]})", empty},
        {"bad a string", R"({"bad":"a:1"})", empty},
        {"duplicate top-level key", R"({"bad":["a:1"],"bad":["a:2"]})", empty},
        {"duplicate trial key", R"({"trial":)" + trial_text("to", R"("to":"1","to":"2")") + R"(,"bad":["a:1"]})",
         empty},
        {"short array", R"([null])", empty},
        {"trailing text", R"({"bad":["a:1"]} {})", empty},
        {"a string", R"("bad")", empty},
        {"not JSON", "bad: [a:1]", empty},
        {"empty file", "", empty},
    };
    // The case name and text go with each failure, so a broken row in the table is easy to find.
    for (const auto& c : cases) EXPECT_EQ(read_text(c.text), c.state) << c.name << ": " << c.text;
}

// A missing file, a folder in the file's place, a missing data folder and each kind of unreadable
// file from the test support all read as the empty state instead of an error.
TEST(ReadOtaState, AMissingOrUnreadableFileIsTheEmptyState) {
    TempDir data;
    EXPECT_EQ(ota::read_ota_state(data.path()), ota::State{});
    fs::create_directory(data / "ota-state.json");
    EXPECT_EQ(ota::read_ota_state(data.path()), ota::State{});
    EXPECT_EQ(ota::read_ota_state(data / "missing"), ota::State{});
    for (const test_support::Unreadable kind : test_support::UNREADABLE_KINDS) {
        TempDir other;
        test_support::plant_unreadable(other / "ota-state.json", kind);
        EXPECT_EQ(ota::read_ota_state(other.path()), ota::State{});
    }
}

TEST(WriteOtaState, WritesPrettyJsonWithoutAFinalNewline) {
    // Each case gives the exact expected text: two-space indents and no final newline. In the file
    // swap case, live holds a space, non-ASCII bytes and a quote, and only the quote is escaped.
    const struct {
        const char* name;
        ota::State state;
        std::string text;
    } cases[] = {
        {"empty", {}, "{\n  \"trial\": null,\n  \"bad\": []\n}"},
        {"full",
         {sample_trial(), {"app:0.2.0", "engine:1.2.0"}},
         "{\n  \"trial\": {\n    \"from\": \"0.1.5\",\n    \"to\": \"0.2.0\",\n"
         "    \"live\": \"/opt/Tovra.AppImage\",\n    \"prev\": \"/opt/Tovra.AppImage.prev\",\n"
         "    \"entries\": [\n      \"lib\"\n    ],\n    \"boots\": 1\n  },\n"
         "  \"bad\": [\n    \"app:0.2.0\",\n    \"engine:1.2.0\"\n  ]\n}"},
        {"file swap",
         {ota::Trial{
              .from = "0.1.5", .to = "0.2.0", .live = "/a b/\xc3\xa9\"x", .prev = "/p", .entries = {}, .boots = 0},
          {}},
         "{\n  \"trial\": {\n    \"from\": \"0.1.5\",\n    \"to\": \"0.2.0\",\n"
         "    \"live\": \"/a b/\xc3\xa9\\\"x\",\n    \"prev\": \"/p\",\n    \"entries\": [],\n    \"boots\": 0\n  },\n"
         "  \"bad\": []\n}"},
    };
    for (const auto& c : cases) {
        TempDir data;
        ASSERT_TRUE(ota::write_ota_state(data.path(), c.state)) << c.name;
        EXPECT_EQ(read_file(data / "ota-state.json"), c.text) << c.name;
        // Reading the written text back must give the same state, so the writer and the reader
        // agree on the format.
        EXPECT_EQ(ota::read_ota_state(data.path()), c.state) << c.name;
        // The write goes through ota-state.json.tmp, and a successful write must not leave that
        // file behind.
        EXPECT_FALSE(fs::exists(data / "ota-state.json.tmp")) << c.name;
    }
}

TEST(WriteOtaState, AFailedRenameLeavesTheTempFileBesideTheUnchangedTarget) {
    TempDir data;
    // A file inside makes ota-state.json a non-empty directory, which the rename cannot replace.
    // The temp file is left holding the full new text, and the directory's content is unchanged.
    write_file(data / "ota-state.json" / "keep", "x");
    EXPECT_EQ(ota::write_ota_state(data.path(), bad_only({"app:0.2.0"})),
              runtime::fail("write ota-state.json: Is a directory"));
    EXPECT_EQ(read_file(data / "ota-state.json.tmp"), "{\n  \"trial\": null,\n  \"bad\": [\n    \"app:0.2.0\"\n  ]\n}");
    EXPECT_EQ(read_file(data / "ota-state.json" / "keep"), "x");
}

// A symlink planted at the temp name must not be followed. The victim keeps its content, and the
// final file is a regular file holding the new state.
TEST(WriteOtaState, NeverWritesThroughALinkAtTheTempName) {
    TempDir data;
    write_file(data / "victim", "untouched");
    fs::create_symlink(data / "victim", data / "ota-state.json.tmp");
    ASSERT_TRUE(ota::write_ota_state(data.path(), bad_only({"app:0.2.0"})));
    EXPECT_EQ(read_file(data / "victim"), "untouched");
    EXPECT_EQ(ota::read_ota_state(data.path()), bad_only({"app:0.2.0"}));
    EXPECT_FALSE(fs::is_symlink(data / "ota-state.json"));
}

TEST(WriteOtaState, APathThatIsNotUtf8StopsTheWriteBeforeAnythingIsTouched) {
    TempDir data;
    write_file(data / "ota-state.json", "old");
    ota::Trial trial = sample_trial();
    // A lone \xff byte is not valid UTF-8, so the write must refuse before it creates the temp
    // file or touches the old file.
    trial.live = "/opt/\xff";
    EXPECT_EQ(ota::write_ota_state(data.path(), ota::State{trial, {}}),
              runtime::fail("write ota-state.json: a path is not UTF-8"));
    EXPECT_EQ(read_file(data / "ota-state.json"), "old");
    EXPECT_FALSE(fs::exists(data / "ota-state.json.tmp"));
}

// The write does not create the data folder, and its error carries the system's text for a missing
// path.
TEST(WriteOtaState, AMissingDataFolderIsReportedAndNotCreated) {
    TempDir data;
    EXPECT_EQ(ota::write_ota_state(data / "missing", bad_only({"app:1"})),
              runtime::fail("write ota-state.json: No such file or directory"));
    EXPECT_FALSE(fs::exists(data / "missing"));
}

// An entry is the layer and version joined by a colon. add_to_bad_list returns true only when it
// appended a new entry, and a duplicate returns false and changes nothing. Matching is on the
// whole string, so engine:1.2 and engine:1.2.0 are distinct, and new entries go at the end.
TEST(BadList, EntriesAreLayerColonVersionAndAddedOnce) {
    EXPECT_EQ(ota::bad_list_entry("app", "0.2.0"), "app:0.2.0");
    ota::State state = bad_only({"web:2.0"});
    EXPECT_TRUE(ota::add_to_bad_list(state, "engine:1.2"));
    EXPECT_FALSE(ota::add_to_bad_list(state, "web:2.0"));
    EXPECT_TRUE(ota::add_to_bad_list(state, "engine:1.2.0"));
    EXPECT_EQ(state.bad, (std::vector<std::string>{"web:2.0", "engine:1.2", "engine:1.2.0"}));
}

// Returning false drops even the change the callback made, so no file appears. set_trial then
// writes a trial, and the second callback sees it, clears it and asks for a write because the bad
// entry was new.
TEST(UpdateOtaState, WritesOnlyWhenTheChangeAsksForIt) {
    TempDir data;
    EXPECT_TRUE(ota::update_ota_state(data.path(), [](ota::State& state) {
        state.bad.push_back("app:1");
        return false;
    }));
    EXPECT_FALSE(fs::exists(data / "ota-state.json"));
    EXPECT_TRUE(ota::set_trial(data.path(), sample_trial()));
    EXPECT_TRUE(ota::update_ota_state(data.path(), [](ota::State& state) {
        EXPECT_TRUE(state.trial);
        state.trial.reset();
        return ota::add_to_bad_list(state, "app:0.2.0");
    }));
    EXPECT_EQ(ota::read_ota_state(data.path()), bad_only({"app:0.2.0"}));
}

// A directory at the temp name makes the write fail with the system's File exists text. set_trial
// passes that error on, and the file keeps its old state.
TEST(UpdateOtaState, GivesTheWritesErrorAndLeavesTheFileAsItWas) {
    TempDir data;
    ASSERT_TRUE(ota::write_ota_state(data.path(), bad_only({"app:1"})));
    fs::create_directory(data / "ota-state.json.tmp");
    EXPECT_EQ(ota::set_trial(data.path(), sample_trial()), runtime::fail("write ota-state.json: File exists"));
    EXPECT_EQ(ota::read_ota_state(data.path()), bad_only({"app:1"}));
}

// Eight threads each add 25 entries through update_ota_state. If two read-modify-write rounds
// overlapped, one thread's entries would be overwritten and the final list would come up short.
// Entries are numbered t*100+i, so thread 0 adds 0 to 24 and thread 7 adds 700 to 724, and no two
// collide.
TEST(UpdateOtaState, ConcurrentChangesFromSeveralThreadsLoseNothing) {
    constexpr int THREADS = 8;
    constexpr int CHANGES = 25;
    TempDir data;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&data, t] {
            for (int i = 0; i < CHANGES; ++i) {
                EXPECT_TRUE(ota::update_ota_state(data.path(), [&](ota::State& state) {
                    return ota::add_to_bad_list(state, ota::bad_list_entry("engine", std::to_string(t * 100 + i)));
                }));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<std::string> expected;
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < CHANGES; ++i) {
            expected.push_back(ota::bad_list_entry("engine", std::to_string(t * 100 + i)));
        }
    }
    std::vector<std::string> written = ota::read_ota_state(data.path()).bad;
    // Threads interleave in any order, so both lists are sorted before they are compared.
    std::sort(expected.begin(), expected.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, expected);
}

}  // namespace
