/*
 * Starts child processes with posix_spawn. spawn checks the options, builds the child's
 * environment and resolves the program against that environment's PATH. It then fills a SpawnPlan
 * with file actions for the three streams, the working folder and closing descriptors 3 and up,
 * and with signal attributes, before calling posix_spawn. The child's pipe ends sit in a local
 * vector that is destroyed when spawn returns, so only this side's ends stay open here. Child
 * caches the exit status once reaped, so later waits and kills never touch the old pid.
 */
#include "runtime/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ranges>
#include <string_view>

#include <fmt/format.h>

#include "runtime/file_io.hpp"

extern char** environ;

namespace runtime {
namespace {

// posix_spawn functions return an error number instead of setting errno; a nonzero one becomes its
// text.
Result<void> check(int code) {
    if (code != 0) return fail(os_error_text(code));
    return {};
}

bool names_variable(std::string_view entry, std::string_view name) {
    // "PATH=/bin" names PATH, but "PATHS=x" and a bare "PATH" without "=" do not.
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A NUL would silently cut a C string short, and a name with "=" would set
// a different variable than asked for.
Result<void> check_options(const SpawnOptions& options) {
    // An absent optional is checked as an empty string, which has no NUL.
    bool bad = has_nul(options.program.native()) || has_nul(options.argv0.value_or("")) ||
               has_nul(options.working_dir.value_or("").native()) || std::ranges::any_of(options.arguments, has_nul);
    for (const auto& [name, value] : options.env_set)
        bad = bad || name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value);
    if (bad) return fail("invalid program, argument, working folder or environment variable");
    return {};
}

std::vector<std::string> build_environment(const SpawnOptions& options) {
    std::vector<std::string> env;
    if (options.env_base == EnvBase::Inherit)
        for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
    auto drop = [&env](std::string_view name) {
        std::erase_if(env, [name](const std::string& entry) { return names_variable(entry, name); });
    };
    // Removals run first. Each set then drops every entry of that name, so a name set twice keeps
    // only its last value: ("A","1") then ("A","2") gives just "A=2".
    for (const auto& name : options.env_remove) drop(name);
    for (const auto& [name, value] : options.env_set) {
        drop(name);
        env.push_back(name + "=" + value);
    }
    return env;
}

// A bare name is looked up like execvp does, but in the child's PATH, so a
// caller that sets PATH for the child also chooses which program runs.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
    if (program.empty()) return fail(os_error_text(ENOENT));
    if (program.find('/') != std::string::npos) return program;
    std::string search = "/bin:/usr/bin";
    for (const auto& entry : env)
        if (names_variable(entry, "PATH")) search = entry.substr(5);
    int error = ENOENT;
    for (auto part : std::views::split(search, ':')) {
        std::string folder(part.begin(), part.end());
        // An empty element means the current folder: "/bin::/usr/bin" also searches "." between
        // the two.
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        struct stat info {};
        // Missing entries and non-regular files, such as a folder with the program's name, are
        // passed over.
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // A regular but non-executable match turns the final error into "Permission denied"
        // instead of ENOENT; a later executable match still wins.
        error = EACCES;
    }
    return fail(os_error_text(error));
}

// The pointers point into the strings' own buffers and end with a null entry, so `texts` must stay
// unchanged until posix_spawn has returned.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's two descriptions of the child, destroyed on every return.
struct SpawnPlan {
    // glibc's init functions only clear the structures; they cannot fail.
    SpawnPlan() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnPlan() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    // The structures are destroyed exactly once, so copies are forbidden.
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Connects the child's stream `target` (0-2). For a pipe, the child's end
// goes to `child_ends` (closed here once the child has started) and this
// side's end is returned.
Result<Fd> plan_stream(int target, Stdio mode, SpawnPlan& plan, std::vector<Fd>& child_ends) {
    if (mode == Stdio::Inherit) return Fd();
    if (mode == Stdio::Null) {
        TRY(check(::posix_spawn_file_actions_addopen(&plan.actions, target, "/dev/null",
                                                     target == 0 ? O_RDONLY : O_WRONLY, 0)));
        return Fd();
    }
    int ends[2];
    // O_CLOEXEC keeps both ends out of any other child; only the dup2 copy reaches this one.
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    const bool child_reads = target == STDIN_FILENO;
    Fd& child_end = child_reads ? read_end : write_end;
    // dup2 clears close-on-exec on the copy, so only streams 0-2 survive exec.
    TRY(check(::posix_spawn_file_actions_adddup2(&plan.actions, child_end.get(), target)));
    // The child's end must stay open until posix_spawn runs, because the dup2 action refers to its
    // descriptor number.
    child_ends.push_back(std::move(child_end));
    return child_reads ? std::move(write_end) : std::move(read_end);
}

Result<void> plan_process(const SpawnOptions& options, SpawnPlan& plan) {
    if (options.working_dir)
        TRY(check(::posix_spawn_file_actions_addchdir_np(&plan.actions, options.working_dir->c_str())));
    // After the streams were placed, so their pipes are closed too.
    TRY(check(::posix_spawn_file_actions_addclosefrom_np(&plan.actions, 3)));
    // This process ignores SIGPIPE, and an ignored signal stays ignored across exec, so it is
    // reset to its default in the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // An empty mask keeps the child from inheriting signals blocked in the calling thread.
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    TRY(check(::posix_spawnattr_setsigdefault(&plan.attributes, &defaults)));
    TRY(check(::posix_spawnattr_setsigmask(&plan.attributes, &empty_mask)));
    // Without these flags the two attributes set above would not take effect.
    return check(::posix_spawnattr_setflags(&plan.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

}  // namespace

Child::Child(pid_t pid, Fd in, Fd out, Fd err)
    : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

// The moved-from Child gets pid -1, so its reap and kill fail with "no child process".
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)), stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this == &other) return *this;
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    return *this;
}

Result<std::optional<ExitStatus>> Child::reap(int flags) {
    // The cached status is returned so that a second wait does not call waitpid on an already
    // reaped pid.
    if (status_) return status_;
    // waitpid(-1) would reap some other child; a moved-from Child has no pid.
    if (pid_ <= 0) return fail("no child process");
    int raw = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid_, &raw, flags);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) return fail(os_error_text(errno));
    // Only with WNOHANG, while the child still runs.
    if (reaped == 0) return std::nullopt;
    status_ = ExitStatus(raw);
    return status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() { return reap(WNOHANG); }

Result<ExitStatus> Child::wait() {
    // Closing stdin first keeps a child that reads until end of input from waiting forever while
    // this side waits for it.
    stdin_.reset();
    std::optional<ExitStatus> status = TRY(reap(0));
    // With flags 0, waitpid does not return 0, so reap has always stored a status here.
    return *status;
}

Result<void> Child::kill(int signal) {
    // Once reaped, the call does nothing and succeeds.
    if (status_) return {};
    if (pid_ <= 0) return fail("no child process");
    if (::kill(pid_, signal) != 0) return fail(os_error_text(errno));
    return {};
}

Result<Child> spawn(const SpawnOptions& options) {
    TRY(check_options(options));
    std::vector<std::string> env = build_environment(options);
    std::string program = TRY(resolve_program(options.program.string(), env));
    std::vector<std::string> argv{options.argv0.value_or(options.program.string())};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());

    SpawnPlan plan;
    std::vector<Fd> child_ends;
    // Streams are planned in order 0, 1, 2. If a later step fails, the ends opened so far are
    // closed by their Fd destructors as spawn returns.
    Fd in = TRY(plan_stream(STDIN_FILENO, options.stdin_mode, plan, child_ends));
    Fd out = TRY(plan_stream(STDOUT_FILENO, options.stdout_mode, plan, child_ends));
    Fd err = TRY(plan_stream(STDERR_FILENO, options.stderr_mode, plan, child_ends));
    TRY(plan_process(options, plan));

    std::vector<char*> argv_pointers = c_strings(argv);
    std::vector<char*> env_pointers = c_strings(env);
    pid_t pid = -1;
    TRY(check(::posix_spawn(&pid, program.c_str(), &plan.actions, &plan.attributes, argv_pointers.data(),
                            env_pointers.data())));
    // child_ends is destroyed on return, closing the child's pipe ends here, so reading this
    // side's end sees end of input once the child exits.
    return Child(pid, std::move(in), std::move(out), std::move(err));
}

Result<ExitStatus> run_and_wait(const SpawnOptions& options) {
    Child child = TRY(spawn(options));
    // Closing the read ends means a child writing to them gets EPIPE or SIGPIPE instead of
    // blocking on a full pipe.
    child.stdout_pipe().reset();
    child.stderr_pipe().reset();
    return child.wait();
}

}  // namespace runtime
