/*
 * Replacing the held descriptor first closes the old one, if any.
 */
#include "runtime/fd.hpp"

#include <unistd.h>

namespace runtime {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace runtime
