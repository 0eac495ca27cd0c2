/*
 * Checks that runtime::ExitStatus, given a raw wait status word, describes normal exits and signal
 * deaths in one fixed wording and yields either an exit code or a signal, never both.
 */
#include <gtest/gtest.h>

#include "runtime/exit_status.hpp"

namespace {

// A normal exit keeps its code in the second byte, so exited(3) is 0x300, while a bare 9 reads as
// death by signal 9.
constexpr int exited(int code) { return code << 8; }
// Or-ed onto a signal number, as in 6 | CORE_DUMP, this bit adds the "(core dumped)" suffix to the
// description.
constexpr int CORE_DUMP = 0x80;

TEST(ExitStatus, WordsNormalExitsAndSignalsOneWay) {
    struct Case {
        int wait_status;
        const char* text;
    } cases[] = {
        {exited(0), "exit status: 0"},
        {exited(3), "exit status: 3"},
        {exited(255), "exit status: 255"},
        {9, "signal: 9 (SIGKILL)"},
        {15, "signal: 15 (SIGTERM)"},
        {6 | CORE_DUMP, "signal: 6 (SIGABRT) (core dumped)"},
        {35, "signal: 35"},  // a real-time signal has no name
    };
    for (const auto& c : cases) EXPECT_EQ(runtime::ExitStatus(c.wait_status).describe(), c.text) << c.wait_status;
}

TEST(ExitStatus, GivesTheCodeOrTheSignalButNotBoth) {
    runtime::ExitStatus normal(exited(3));
    EXPECT_EQ(normal.code(), 3);
    EXPECT_EQ(normal.signal(), std::nullopt);
    EXPECT_FALSE(normal.success());
    EXPECT_TRUE(runtime::ExitStatus(exited(0)).success());

    runtime::ExitStatus killed(9);
    EXPECT_EQ(killed.code(), std::nullopt);
    EXPECT_EQ(killed.signal(), 9);
    EXPECT_FALSE(killed.core_dumped());
    EXPECT_FALSE(killed.success());
}

}  // namespace
