/*
 * Tests the helpers that start child programs. run_program runs one to completion with the given
 * stdin, environment, folder and time-out, and returns both outputs with an ExitStatus.
 * BackgroundProgram keeps a child running while tests wait for its lines, write to its stdin and
 * wait for its exit. Most runs go through shell(), which runs a script under /bin/sh -c.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/process_signals.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProgram;
using test_support::ProgramRun;

ProgramRun shell(const std::string& script) {
    ProgramRun run;
    run.program = "/bin/sh";
    run.arguments = {"-c", script};
    // Only PATH is set, so the script sees no other variable.
    run.environment = {{"PATH", "/usr/bin:/bin"}};
    return run;
}

TEST(RunProgram, FeedsStdinWhileCollectingBothOutputs) {
    // More than a pipe holds, so writing and reading must interleave.
    std::string input(1 << 20, 'x');
    // cat echoes the 1 MiB input, then the script writes done to stderr and exits with 4, so one
    // run checks stdin, both outputs and the exit code together.
    auto run = shell("cat; echo done >&2; exit 4");
    run.stdin_text = input;
    auto output = test_support::run_program(run);
    EXPECT_EQ(output.exit_code(), 4);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.out, input);
    EXPECT_EQ(output.err, "done\n");
}

TEST(RunProgram, GivesTheChildExactlyTheEnvironmentAndFolderAsked) {
    test_support::TempDir dir;
    ProgramRun run;
    run.program = "/usr/bin/env";
    run.environment = {{"HOME", dir.path().string()}, {"PATH", "/usr/bin:/bin"}};
    // env prints exactly the two given variables, showing nothing else reached the child.
    EXPECT_EQ(test_support::run_program(run).out, "HOME=" + dir.path().string() + "\nPATH=/usr/bin:/bin\n");

    run = shell("pwd -P");
    run.working_dir = dir.path();
    // pwd -P resolves links, so the expected folder goes through canonical() to resolve them the
    // same way.
    EXPECT_EQ(test_support::run_program(run).out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProgram, KillsAProgramThatOutlivesItsTimeOut) {
    // exec makes sleep replace the shell, so SIGKILL reaches the sleeping process itself. The line
    // written before the time-out is still returned.
    auto run = shell("echo started; exec sleep 30");
    run.timeout = 300ms;
    auto output = test_support::run_program(run);
    EXPECT_TRUE(output.timed_out);
    EXPECT_EQ(output.status.describe(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(output.out, "started\n");
}

TEST(RunProgram, RunsTheBuiltShell) {
    ProgramRun run;
    run.program = TOVRA_BINARY;
    run.arguments = {"--version"};
    auto output = test_support::run_program(run);
    EXPECT_EQ(output.exit_code(), 0);
    // --version must print only the version line and exit 0.
    EXPECT_EQ(output.out, "0.1.5\n");
}

TEST(BackgroundProgram, WaitsForLinesInOrderAndTalksThroughStdin) {
    BackgroundProgram program(shell("echo ready; echo other >&2; read line; echo \"got $line\"; echo ready; exit 5"));
    // Each wait returns the matching line without its newline. The two streams are waited on
    // separately, so stderr's line is found though stdout was read first.
    EXPECT_EQ(program.wait_for_line_containing(BackgroundProgram::Stream::Out, "ready", 30s), "ready");
    EXPECT_EQ(program.wait_for_line_containing(BackgroundProgram::Stream::Err, "other", 30s), "other");
    program.write_stdin("hello\n");
    EXPECT_EQ(program.wait_for_line_containing(BackgroundProgram::Stream::Out, "got", 30s), "got hello");
    // The second "ready" comes after the line the previous wait returned.
    EXPECT_EQ(program.wait_for_line_containing(BackgroundProgram::Stream::Out, "ready", 30s), "ready");
    auto status = program.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 5);
    // output() keeps everything read from stdout, including the lines the waits already returned.
    EXPECT_EQ(program.output(BackgroundProgram::Stream::Out), "ready\ngot hello\nready\n");
}

TEST(BackgroundProgram, GivesUpWaitingAtTheTimeOutOrTheEndOfOutput) {
    // cat keeps the program alive until stdin is closed, so the first two waits time out. Once
    // stdin is closed, the output ends without the wanted line, and the wait gives up at the end
    // of output, not at 30 s.
    BackgroundProgram program(shell("echo only; cat >/dev/null"));
    EXPECT_EQ(program.wait_for_line_containing(BackgroundProgram::Stream::Out, "never", 100ms), std::nullopt);
    EXPECT_EQ(program.wait_exit(10ms), std::nullopt);
    program.close_stdin();
    EXPECT_EQ(program.wait_for_line_containing(BackgroundProgram::Stream::Out, "never", 30s), std::nullopt);
    EXPECT_EQ(program.wait_exit(30s)->code(), 0);
}

TEST(BackgroundProgram, GivesAStreamWholeOnlyOnceItEnded) {
    BackgroundProgram program(shell("echo one; printf two >&2; read line; echo three"));
    ASSERT_EQ(program.wait_for_line_containing(BackgroundProgram::Stream::Out, "one", 30s), "one");
    // wait_for_end gives nothing while the stream is still open, here because read blocks on
    // stdin. After close_stdin, three is echoed and both streams end; stderr's text without a
    // newline still comes back whole.
    EXPECT_EQ(program.wait_for_end(BackgroundProgram::Stream::Out, 50ms), std::nullopt);
    program.close_stdin();
    EXPECT_EQ(program.wait_for_end(BackgroundProgram::Stream::Out, 30s), "one\nthree\n");
    EXPECT_EQ(program.wait_for_end(BackgroundProgram::Stream::Err, 30s), "two");
}

TEST(BackgroundProgram, KillsTheProgramWhenDropped) {
    pid_t pid = 0;
    {
        BackgroundProgram program(shell("exec sleep 30"));
        // The pid is kept outside the scope so it can be checked after the object is destroyed.
        pid = program.pid();
        EXPECT_TRUE(test_support::process_exists(pid));
    }
    // Killed and reaped: the process id no longer exists.
    EXPECT_FALSE(test_support::process_exists(pid));
}

}  // namespace
