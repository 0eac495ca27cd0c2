#include "runtime/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "runtime/panic.hpp"

namespace runtime {
namespace {

void ensure_open(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    // open takes the lowest free descriptor, which is `fd` as 0-2 are
    // checked in order. No O_CLOEXEC: children inherit standard streams.
    ::open("/dev/null", O_RDWR);
}

}  // namespace

void prepare_process() {
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ensure_open(fd);
    install_panic_backstop();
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
