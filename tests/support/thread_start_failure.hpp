#pragma once
// Makes every thread this process starts fail to start, for as long as the
// scope lives: new threads ask for a stack larger than any address space.

#include <pthread.h>

#include <cstddef>
#include <stdexcept>

namespace test_support {

class ThreadStartFailure {
public:
    ThreadStartFailure() {
        if (::pthread_getattr_default_np(&attributes_) != 0 ||
            ::pthread_attr_getstacksize(&attributes_, &stack_size_) != 0) {
            throw std::runtime_error("cannot read the default thread attributes");
        }
        if (!set_stack_size(std::size_t{1} << 50)) throw std::runtime_error("cannot set the default stack size");
    }
    ~ThreadStartFailure() {
        (void)set_stack_size(stack_size_);
        ::pthread_attr_destroy(&attributes_);
    }
    ThreadStartFailure(const ThreadStartFailure&) = delete;
    ThreadStartFailure& operator=(const ThreadStartFailure&) = delete;

private:
    [[nodiscard]] bool set_stack_size(std::size_t size) {
        return ::pthread_attr_setstacksize(&attributes_, size) == 0 && ::pthread_setattr_default_np(&attributes_) == 0;
    }

    pthread_attr_t attributes_{};
    std::size_t stack_size_ = 0;
};

}  // namespace test_support
