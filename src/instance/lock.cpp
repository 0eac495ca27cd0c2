#include "instance/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace instance {

std::optional<runtime::Fd> lock_instance(const std::filesystem::path& data_dir) {
    const auto path = data_dir / "instance.lock";
    // Non-blocking, so a FIFO at the name cannot hold the start.
    runtime::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!file) return std::nullopt;
    int locked;
    do {
        locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
    } while (locked < 0 && errno == EINTR);
    if (locked < 0) return std::nullopt;
    return file;
}

std::optional<runtime::Fd> lock_instance_with_retry(const std::filesystem::path& data_dir,
                                                    std::chrono::milliseconds wait, std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (auto lock = lock_instance(data_dir)) return lock;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // sleep_for resumes after a signal, so each pause is a full step.
        std::this_thread::sleep_for(step);
    }
}

}  // namespace instance
