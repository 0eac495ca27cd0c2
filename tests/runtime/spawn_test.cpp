/*
 * Tests runtime::spawn and runtime::run_and_wait against real system programs. Each test checks
 * one part of starting a child: how it ended, kill and reaping, failures to start, which
 * descriptors and signal state it inherits, its working folder, its environment, PATH lookup, its
 * argv and how its stdio is wired. The helpers feed one another: shell builds a /bin/sh -c option
 * set, run_capturing pipes stdout and drains it with read_all before waiting, and lines_of and
 * status_mask pick apart what was captured. Tests that change process-wide state (descriptor 100,
 * SIGPIPE disposition, signal mask, environment variables) undo the change once the child's output
 * is captured.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/spawn.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::string_literals;

// What run_capturing returns: how the child ended and everything it wrote to stdout.
struct Finished {
    runtime::ExitStatus status;
    std::string out;
};

std::string read_all(runtime::Fd& fd) {
    std::string text;
    char buffer[4096];
    // Loops until read returns 0, which means every writer of the pipe has closed it; EINTR
    // retries, and any other error stops with the text read so far.
    for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Runs the child with its stdout piped and collects it.
Finished run_capturing(runtime::SpawnOptions options) {
    // Overrides whatever stdout mode the caller set, so every caller gets the output.
    options.stdout_mode = runtime::Stdio::Pipe;
    auto child = runtime::spawn(options);
    EXPECT_TRUE(child.has_value()) << child.error();
    // Drains before waiting: a child that writes more than the pipe buffer holds would block on a
    // full pipe while the parent blocked in wait.
    std::string out = read_all(child->stdout_pipe());
    auto status = child->wait();
    EXPECT_TRUE(status.has_value());
    return {*status, out};
}

runtime::SpawnOptions shell(const std::string& script) {
    runtime::SpawnOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    return options;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The hexadecimal mask after "<field>:\t" in /proc/<pid>/status text.
unsigned long long status_mask(const std::string& status_text, const std::string& field) {
    // The colon right after the field name keeps "SigIgn" from matching a longer name; substr
    // drops that colon and stoull skips the tab, so "SigBlk:\t0000000000000000" gives 0.
    for (const auto& line : lines_of(status_text))
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    ADD_FAILURE() << field << " missing";
    // All ones makes both of the caller's zero checks fail as well as this one.
    return ~0ULL;
}

TEST(Spawn, ReportsHowTheChildEnded) {
    struct Case {
        const char* script;
        const char* described;
    } cases[] = {
        {"exit 0", "exit status: 0"},
        {"exit 3", "exit status: 3"},
        {"kill -9 $$", "signal: 9 (SIGKILL)"},
        {"kill -TERM $$", "signal: 15 (SIGTERM)"},
    };
    // The kill cases make the shell signal its own pid ($$), so the status must describe a signal
    // rather than an exit code.
    for (const auto& c : cases) {
        auto status = runtime::run_and_wait(shell(c.script));
        ASSERT_TRUE(status.has_value()) << status.error();
        EXPECT_EQ(status->describe(), c.described) << c.script;
    }
}

TEST(Spawn, KillsARunningChildAndKeepsItsStatusOnceReaped) {
    runtime::SpawnOptions options;
    options.program = "/bin/cat";
    options.stdin_mode = runtime::Stdio::Pipe;
    auto child = runtime::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();

    // cat with a piped stdin waits for input, so it is still running here and try_wait gives an
    // engaged result holding nullopt.
    auto running = child->try_wait();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(*running, std::nullopt);

    ASSERT_TRUE(child->kill(SIGKILL).has_value());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->describe(), "signal: 9 (SIGKILL)");

    // Once wait has reaped the child, try_wait hands back the same stored status, and kill
    // succeeds without signalling anything.
    auto again = child->try_wait();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, status);
    EXPECT_TRUE(child->kill(SIGKILL).has_value());  // reaped: nothing to signal
}

TEST(Spawn, AProgramThatCannotStartIsAnErrorNotAnExitStatus) {
    test_support::TempDir dir;
    // The script exists and has a shebang, but mode 0644 makes exec fail with EACCES.
    test_support::write_file(dir / "not-executable", "#!/bin/sh\n");
    ::chmod((dir / "not-executable").c_str(), 0644);
    struct Case {
        std::filesystem::path program;
        std::optional<std::filesystem::path> working_dir;
        const char* error;
    } cases[] = {
        {"/nonexistent/tovra-test-program", std::nullopt, "No such file or directory"},
        {"tovra-test-program-not-on-path", std::nullopt, "No such file or directory"},
        {dir / "not-executable", std::nullopt, "Permission denied"},
        {"/bin/true", dir / "missing-folder", "No such file or directory"},
    };
    // Every case must fail inside spawn with the errno text, and run_and_wait must also report an
    // error rather than an exit status from the child.
    for (const auto& c : cases) {
        runtime::SpawnOptions options;
        options.program = c.program;
        options.working_dir = c.working_dir;
        auto child = runtime::spawn(options);
        ASSERT_FALSE(child.has_value()) << c.program;
        EXPECT_EQ(child.error(), c.error) << c.program;
        EXPECT_FALSE(runtime::run_and_wait(options).has_value());
    }
}

TEST(Spawn, ClosesEveryDescriptorAboveTheStandardStreamsInTheChild) {
    // A descriptor that deliberately lacks close-on-exec must still not leak.
    int leaky = ::open("/dev/null", O_RDONLY);
    // dup2 never sets FD_CLOEXEC on the new descriptor, so only spawn's own closing can keep 100
    // out of the child.
    ASSERT_GE(::dup2(leaky, 100), 0);
    ::close(leaky);

    runtime::SpawnOptions options;
    options.program = "/bin/ls";
    options.arguments = {"/proc/self/fd"};
    auto finished = run_capturing(options);
    ::close(100);

    EXPECT_TRUE(finished.status.success());
    // ls itself holds one more descriptor for the folder it lists.
    for (const auto& name : lines_of(finished.out)) EXPECT_LE(std::stoi(name), 3) << finished.out;
}

TEST(Spawn, GivesTheChildDefaultSigpipeAndAnEmptySignalMask) {
    // exec keeps an ignored disposition and the blocked mask, so the child sees a default SIGPIPE
    // and an empty mask only if spawn resets them.
    auto old_handler = ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    runtime::SpawnOptions options;
    options.program = "/bin/cat";
    options.arguments = {"/proc/self/status"};
    auto finished = run_capturing(options);

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::signal(SIGPIPE, old_handler);
    // Bit n-1 of the SigIgn mask stands for signal n, so SIGPIPE (13) is bit 12.
    EXPECT_EQ(status_mask(finished.out, "SigIgn") & (1ULL << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(status_mask(finished.out, "SigBlk"), 0u);
}

TEST(Spawn, RunsInTheGivenWorkingFolder) {
    test_support::TempDir dir;
    auto options = shell("pwd -P");
    options.working_dir = dir.path();
    auto finished = run_capturing(options);
    // pwd -P prints the physical path, so the expected value is canonicalized in case the temp
    // folder's path goes through a symlink.
    EXPECT_EQ(finished.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Spawn, BuildsTheEnvironmentFromAdditionsAndRemovals) {
    ::setenv("TOVRA_TEST_REPLACED", "old", 1);
    ::setenv("TOVRA_TEST_REMOVED", "gone", 1);
    // Names that only start like a removed or replaced one are kept.
    ::setenv("TOVRA_TEST_REPLACED_NOT", "kept", 1);
    ::setenv("TOVRA_TEST_REMOVED_NOT", "kept", 1);
    runtime::SpawnOptions options;
    options.program = "/usr/bin/env";
    options.env_remove = {"TOVRA_TEST_REMOVED"};
    options.env_set = {{"TOVRA_TEST_REPLACED", "new"}, {"TOVRA_TEST_ADDED", "a=b"}};
    // The variables are unset right after the capture so later tests in the program do not inherit
    // them.
    auto lines = lines_of(run_capturing(options).out);
    for (const char* name :
         {"TOVRA_TEST_REPLACED", "TOVRA_TEST_REMOVED", "TOVRA_TEST_REPLACED_NOT", "TOVRA_TEST_REMOVED_NOT"})
        ::unsetenv(name);

    auto count = [&lines](const std::string& prefix) {
        return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
    };
    // Exactly one REPLACED entry shows env_set replaces the inherited value instead of adding a
    // second entry.
    EXPECT_EQ(count("TOVRA_TEST_REPLACED="), 1);
    EXPECT_EQ(count("TOVRA_TEST_REPLACED=new"), 1);
    // The value may itself hold '='; only the name may not.
    EXPECT_EQ(count("TOVRA_TEST_ADDED=a=b"), 1);
    EXPECT_EQ(count("TOVRA_TEST_REMOVED="), 0);
    EXPECT_EQ(count("TOVRA_TEST_REPLACED_NOT=kept"), 1);
    EXPECT_EQ(count("TOVRA_TEST_REMOVED_NOT=kept"), 1);
    EXPECT_GT(count("PATH="), 0);  // the rest is inherited
}

TEST(Spawn, AnEmptyBaseGivesExactlyTheAdditions) {
    runtime::SpawnOptions options;
    options.program = "/usr/bin/env";
    // Nothing is inherited, so env prints the additions alone.
    options.env_base = runtime::EnvBase::Empty;
    options.env_set = {{"ONLY", "this"}};
    EXPECT_EQ(run_capturing(options).out, "ONLY=this\n");
}

TEST(Spawn, LooksUpABareNameInTheChildsPath) {
    test_support::TempDir dir;
    test_support::write_file(dir / "tovra-fake-tool", "#!/bin/sh\necho fake \"$@\"\n");
    ::chmod((dir / "tovra-fake-tool").c_str(), 0755);
    runtime::SpawnOptions options;
    options.program = "tovra-fake-tool";
    options.arguments = {"one", "two words"};
    // Lookup uses the child's PATH from env_set, not the parent's, and must skip the missing first
    // entry and go on to the next.
    options.env_set = {{"PATH", "/nonexistent:" + dir.path().string()}};
    EXPECT_EQ(run_capturing(options).out, "fake one two words\n");
}

TEST(Spawn, PassesArgv0AndTheArgumentsUnchanged) {
    runtime::SpawnOptions options;
    options.program = "/bin/cat";
    options.argv0 = "custom-name";
    options.arguments = {"/proc/self/cmdline"};
    // /proc/self/cmdline holds argv with a NUL after each argument; the s literal keeps those
    // NULs, and argv[0] is argv0 instead of the program path.
    EXPECT_EQ(run_capturing(options).out, "custom-name\0/proc/self/cmdline\0"s);
}

TEST(Spawn, ConnectsNullAndPipedStreams) {
    runtime::SpawnOptions options = shell("cat; echo to-stderr >&2");
    options.stdin_mode = runtime::Stdio::Null;
    options.stderr_mode = runtime::Stdio::Pipe;
    auto child = runtime::spawn(options);
    ASSERT_TRUE(child.has_value());
    // With Null stdin there is no parent-side pipe to write to.
    EXPECT_FALSE(child->stdin_pipe().valid());
    EXPECT_EQ(read_all(child->stderr_pipe()), "to-stderr\n");
    EXPECT_TRUE(child->wait()->success());

    options = shell("read line; echo \"got $line\"");
    options.stdin_mode = runtime::Stdio::Pipe;
    options.stdout_mode = runtime::Stdio::Pipe;
    child = runtime::spawn(options);
    ASSERT_TRUE(child.has_value());
    // The shell's read returns at the newline; read_all then ends when the child exits and closes
    // its stdout.
    ASSERT_EQ(::write(child->stdin_pipe().get(), "hello\n", 6), 6);
    EXPECT_EQ(read_all(child->stdout_pipe()), "got hello\n");
    EXPECT_TRUE(child->wait()->success());
}

TEST(Spawn, RefusesTextsThatCStringsWouldCut) {
    runtime::SpawnOptions options;
    options.program = "/bin/echo";
    // An embedded NUL would cut the argument short as a C string, and a name holding '=' would
    // change where the name ends in the environment entry; spawn refuses both.
    options.arguments = {std::string("a\0b", 3)};
    EXPECT_FALSE(runtime::spawn(options).has_value());
    options.arguments = {};
    options.env_set = {{"A=B", "c"}};
    EXPECT_FALSE(runtime::spawn(options).has_value());
}

}  // namespace
