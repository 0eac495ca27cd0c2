/*
 * Checks the process-level helpers: prepare_process fills a closed standard stream and ignores
 * SIGPIPE, current_executable finds this test binary by absolute path, and exit_process flushes
 * stdio buffers before exiting.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "runtime/process.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(Process, PreparingReopensAMissingStandardStreamAndIgnoresSigpipe) {
    // stdin is saved and closed so prepare_process finds descriptor 0 free. It is restored before
    // any EXPECT, so a failure cannot leave the test runner without stdin.
    int saved = ::dup(STDIN_FILENO);
    ::close(STDIN_FILENO);
    runtime::prepare_process();
    std::error_code error;
    // /proc/self/fd/0 links to whatever now sits at descriptor 0, and it is read before dup2 puts
    // the saved one back.
    auto target = std::filesystem::read_symlink("/proc/self/fd/0", error);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);

    EXPECT_EQ(target, "/dev/null");
    struct sigaction action {};
    ::sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
}

TEST(Process, KnowsItsOwnExecutable) {
    auto executable = runtime::current_executable();
    ASSERT_TRUE(executable.has_value());
    EXPECT_TRUE(executable->is_absolute());
    EXPECT_EQ(executable->filename(), "test_runtime");
}

TEST(ProcessDeathTest, ExitingFlushesBufferedOutputFirst) {
    // Forked, not re-run, so the child writes into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    test_support::TempDir dir;
    const auto file = dir / "buffered";
    // The child never closes or flushes the file, so "kept" reaches it only if exit_process
    // flushes stdio before exiting with 7.
    EXPECT_EXIT(
        {
            std::FILE* out = std::fopen(file.c_str(), "w");
            std::fputs("kept", out);
            runtime::exit_process(7);
        },
        testing::ExitedWithCode(7), "");
    EXPECT_EQ(test_support::read_file(file), "kept");
}

}  // namespace
