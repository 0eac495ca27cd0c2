#pragma once
// Sets the process's umask for one scope, restoring the old one on every
// way out. The umask is process-wide: only for tests that run one at a time.

#include <sys/stat.h>

namespace test_support {

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t saved_;
};

}  // namespace test_support
