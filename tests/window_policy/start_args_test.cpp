/*
 * Tests for reading the shell's start arguments: picking the first acceptable tovra link and an
 * exact --after-update flag, splitting a NUL-separated command line, and reading this process's
 * own arguments.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "window_policy/start_args.hpp"

namespace {

const std::string JOIN = "tovra://join/team-review-twenty";
const std::string SHORT_JOIN = "tovra://join/short";
const std::string SETTINGS = "tovra://settings/account?focus=email";

// Words that are not valid links are skipped, so SHORT_JOIN is passed over and SETTINGS is taken.
// Among valid links the first wins, and the flag and scheme must match whole and in the same case.
TEST(StartArgs, TakeTheFirstValidLinkAndTheAfterUpdateFlag) {
    struct Case {
        std::vector<std::string> arguments;
        bool after_update;
        std::optional<std::string> link;
    } cases[] = {
        {{}, false, std::nullopt},
        {{"word", SHORT_JOIN, SETTINGS}, false, SETTINGS},
        {{SETTINGS, JOIN}, false, SETTINGS},
        {{JOIN, "--after-update"}, true, JOIN},
        {{"--after-update"}, true, std::nullopt},
        {{"--AFTER-UPDATE", "--after-update=1", "TOVRA://join/team-review-twenty"}, false, std::nullopt},
        {{"tovra://settings"}, false, "tovra://settings"},
    };
    for (const Case& c : cases) {
        const window_policy::StartArgs args = window_policy::parse_start_args(c.arguments);
        EXPECT_EQ(args.after_update, c.after_update) << testing::PrintToString(c.arguments);
        EXPECT_EQ(args.deep_link, c.link) << testing::PrintToString(c.arguments);
    }
}

// The first word is the program and is dropped; a final NUL adds no empty word, but two NULs in a
// row give one.
TEST(StartArgs, SplitTheProcessCommandLineWithoutTheProgram) {
    using namespace std::string_literals;
    struct Case {
        std::string cmdline;
        std::vector<std::string> words;
    } cases[] = {
        {""s, {}},
        {"/usr/bin/tovra\0"s, {}},
        {"tovra\0--after-update\0tovra://settings\0"s, {"--after-update", "tovra://settings"}},
        {"tovra\0\0x\0"s, {"", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(window_policy::split_command_line(c.cmdline), c.words);
}

TEST(StartArgs, ReadThisProcessArguments) {
    // The test program runs with a --gtest_filter argument at least when CTest starts it.
    const std::vector<std::string> arguments = window_policy::process_arguments();
    // process_arguments leaves out the program name, so it holds one word fewer than the argv
    // gtest kept.
    EXPECT_EQ(arguments.size() + 1, static_cast<std::size_t>(testing::internal::GetArgvs().size()));
}

}  // namespace
