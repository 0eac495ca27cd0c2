/*
 * Table-driven tests for the helpers that handle JSON messages from the page and build the reply.
 * parse_pick_in and parse_ui_in turn one message text into a typed request or nothing, and
 * picker_title and picker_start_folder clean a folder request's optional fields. folder_event_js
 * wraps the reply as script. Each row pairs an input with its expected result and prints the input
 * when the check fails.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "window_policy/page_message.hpp"

namespace {

using ota::UiIn;
using window_policy::ChooseFolder;

// Unknown keys are ignored, even when repeated or when they hold a number too large for a double.
// Any repeated known key, a wrong tag or a wrong value type rejects the whole message, and a null
// prompt or start counts as absent.
TEST(PageMessages, FolderRequestsAreReadWithTheirFieldsInAnyOrder) {
    struct Case {
        std::string text;
        // Ids are read only as whole numbers from 0 to 4294967295, so 4294967296, -1, 1.0 and the
        // string "1" all give nullopt.
        std::optional<ChooseFolder> expected;
    } cases[] = {
        {R"({"t":"choose-folder","id":7,"prompt":"Pick","start":"/srv"})", ChooseFolder{7, "Pick", "/srv"}},
        {R"({"id":3,"t":"choose-folder"})", ChooseFolder{3, std::nullopt, std::nullopt}},
        {R"( {"t":"choose-folder","id":0,"prompt":null,"start":null,"extra":[1]} )",
         ChooseFolder{0, std::nullopt, std::nullopt}},
        {R"({"t":"choose-folder","id":4294967295})", ChooseFolder{4294967295u, std::nullopt, std::nullopt}},
        {R"({"t":"choose-folder","id":1,"x":1,"x":2})", ChooseFolder{1, std::nullopt, std::nullopt}},
        // Not requests: no id, a wrong type, a repeated field, a bad tag, extra text.
        {R"({"t":"choose-folder"})", std::nullopt},
        {R"({"t":"choose-folder","id":4294967296})", std::nullopt},
        {R"({"t":"choose-folder","id":-1})", std::nullopt},
        {R"({"t":"choose-folder","id":1.0})", std::nullopt},
        {R"({"t":"choose-folder","id":"1"})", std::nullopt},
        {R"({"t":"choose-folder","id":1,"prompt":5})", std::nullopt},
        {R"({"t":"choose-folder","id":1,"start":{}})", std::nullopt},
        {R"({"t":"choose-folder","id":1,"id":2})", std::nullopt},
        {R"({"t":"choose-folder","t":"choose-folder","id":1})", std::nullopt},
        {R"({"t":"choose-folder","id":1,"prompt":"a","prompt":"b"})", std::nullopt},
        {R"({"t":"Choose-folder","id":1})", std::nullopt},
        {R"({"t":"choose-folder","id":1} x)", std::nullopt},
        {R"({"t":"choose-folder","id":1,"extra":1e400})", ChooseFolder{1, std::nullopt, std::nullopt}},
        {R"(["choose-folder",1])", std::nullopt},
        {"", std::nullopt},
    };
    // Whitespace around the object is allowed, but text after it, a top-level array and the empty
    // string are not.
    for (const auto& c : cases) EXPECT_EQ(window_policy::parse_pick_in(c.text), c.expected) << c.text;
}

// The tag must match a known name byte for byte, so case and trailing spaces count, and a
// choose-folder message gives nullopt here.
TEST(PageMessages, UpdateChoicesAreReadByTheirExactTag) {
    struct Case {
        std::string text;
        std::optional<UiIn> expected;
    } cases[] = {
        {R"({"t":"hello"})", UiIn::Hello},
        {R"({"t":"update"})", UiIn::Update},
        {R"({"t":"restart"})", UiIn::Restart},
        {R"({"t":"later"})", UiIn::Later},
        {R"({"t":"idle"})", UiIn::Idle},
        {R"({"extra":1,"t":"busy"})", UiIn::Busy},
        {R"({"t":"check","id":"x"})", UiIn::Check},
        {R"({"t":"Hello"})", std::nullopt},
        {R"({"t":"hello "})", std::nullopt},
        {R"({"t":1})", std::nullopt},
        {R"({"t":"hello","t":"hello"})", std::nullopt},
        {R"({"type":"hello"})", std::nullopt},
        {R"({"t":"hello"}{})", std::nullopt},
        {R"("hello")", std::nullopt},
        {R"({"t":"choose-folder","id":1})", std::nullopt},
        // Other keys are ignored whatever they hold.
        {R"({"t":"hello","x":1e400})", ota::UiIn::Hello},
    };
    for (const auto& c : cases) EXPECT_EQ(window_policy::parse_ui_in(c.text), c.expected) << c.text;
}

// Control characters are removed before the 120-character cut, so in the last case the leading
// newline takes no room and only the d is cut.
TEST(PageMessages, PickerTitlesLoseControlCharactersAndStopAt120Characters) {
    const std::string letters200(200, 'a');
    // 130 three-byte characters make 390 bytes, and the expected title is the first 120
    // characters, 360 bytes, so the limit counts characters rather than bytes.
    const std::string vietnamese120 = [] {
        std::string text;
        for (int i = 0; i < 130; ++i) text += "\xE1\xBB\x87";  // U+1EC7
        return text;
    }();
    struct Case {
        std::optional<std::string> prompt;
        std::string expected;
    } cases[] = {
        {std::nullopt, ""},
        {"Choose a folder", "Choose a folder"},
        {letters200, std::string(120, 'a')},
        {std::string(120, 'b'), std::string(120, 'b')},
        {"\n\n\n", ""},
        // clang-format off
        {"a\tb\x7F" "c\xC2\x85" "d\xC2\xA0" "e", "abcd\xC2\xA0" "e"},
        // clang-format on
        {vietnamese120, vietnamese120.substr(0, 120 * 3)},
        {"\n" + std::string(120, 'c') + "d", std::string(120, 'c')},
    };
    // In the mixed case tab and DEL are dropped, as is the two-byte sequence after c, while the
    // one after d is kept; a prompt of only newlines gives an empty title.
    for (const auto& c : cases) EXPECT_EQ(window_policy::picker_title(c.prompt), c.expected);
}

// A start folder is kept only when it is an absolute path to an existing folder; files, missing
// paths, relative text and the empty string give nullopt.
TEST(PageMessages, StartFoldersMustBeExistingAbsoluteFolders) {
    test_support::TempDir dir;
    test_support::write_file(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    // The link and trailing-slash rows show that a link to a folder counts as one and that kept
    // paths come back exactly as given.
    ASSERT_EQ(::symlink((dir / "folder").c_str(), (dir / "link").c_str()), 0);
    const std::string base = dir.path().string();
    struct Case {
        std::optional<std::string> start;
        bool kept;
    } cases[] = {
        {std::nullopt, false},
        {"", false},
        {"relative", false},
        {base + "/file", false},
        {base + "/missing", false},
        {base + "/folder", true},
        {base + "/folder/", true},
        {base + "/link", true},
        {"/", true},
    };
    for (const auto& c : cases) {
        auto start = window_policy::picker_start_folder(c.start);
        EXPECT_EQ(start.has_value(), c.kept) << c.start.value_or("(none)");
        if (c.kept) {
            EXPECT_EQ(start, c.start);
        }
    }
}

// The reply is one script call that dispatches a tovra-shell CustomEvent whose detail is compact
// JSON with t, id and path, and a missing path becomes null.
TEST(PageMessages, FolderRepliesDispatchACompactTovraShellEvent) {
    const std::string head = "(function(m){window.dispatchEvent(new CustomEvent('tovra-shell',{detail:m}));})(";
    EXPECT_EQ(window_policy::folder_event_js(5, "/home/u/Designs"),
              head + R"({"t":"folder","id":5,"path":"/home/u/Designs"});)");
    EXPECT_EQ(window_policy::folder_event_js(4294967295u, std::nullopt),
              head + R"({"t":"folder","id":4294967295,"path":null});)");
    // Quotes, backslashes and newlines in the path are escaped as in JSON, so the script stays one
    // valid expression.
    EXPECT_EQ(window_policy::folder_event_js(1, "/a \"b\"\\c\n"),
              head + R"({"t":"folder","id":1,"path":"/a \"b\"\\c\n"});)");
}

// The fragment is dropped and the query kept; an address without a fragment, even the empty one,
// comes back unchanged.
TEST(PageMessages, PagesAreJudgedByTheirAddressWithoutTheFragment) {
    EXPECT_EQ(window_policy::page_address("http://127.0.0.1:81/org/local/library?x=1#top"),
              "http://127.0.0.1:81/org/local/library?x=1");
    EXPECT_EQ(window_policy::page_address("about:blank"), "about:blank");
    EXPECT_EQ(window_policy::page_address(""), "");
}

}  // namespace
