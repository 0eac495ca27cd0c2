/*
 * Checks that runtime::Fd gives up its descriptor when moved from and closes it when the holder is
 * destroyed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/fd.hpp"

TEST(Fd, ClosesItsDescriptorWhenDroppedOrReplaced) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        runtime::Fd fd(raw);
        runtime::Fd moved = std::move(fd);
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
    }
    // F_GETFD fails on a descriptor that is no longer open, so -1 here proves the scope end closed
    // it.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}
