#include "runtime/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "runtime/file_io.hpp"
#include "runtime/panic.hpp"

namespace runtime {
namespace {

// Set by prepare_process before any other thread starts.
bool stdout_was_missing = false;

// True when the descriptor was missing and now points at /dev/null.
bool ensure_open(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    // open takes the lowest free descriptor, which is `fd` as 0-2 are
    // checked in order. No O_CLOEXEC: children inherit standard streams.
    ::open("/dev/null", O_RDWR);
    return true;
}

}  // namespace

void prepare_process() {
    ::signal(SIGPIPE, SIG_IGN);
    ensure_open(STDIN_FILENO);
    stdout_was_missing = ensure_open(STDOUT_FILENO);
    ensure_open(STDERR_FILENO);
    install_panic_backstop();
}

Result<void> write_standard_output(std::string_view text) {
    if (stdout_was_missing) return fail(os_error_text(EBADF));
    return write_all(STDOUT_FILENO, text);
}

void exit_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

Result<std::filesystem::path> executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error.message());
    if (path.empty()) return fail("the executable's path is empty");
    return path;
}

std::optional<std::filesystem::path> current_executable() {
    Result<std::filesystem::path> path = executable_path();
    if (!path) return std::nullopt;
    return std::move(*path);
}

}  // namespace runtime
