/*
 * Checks the data-folder lock. lock_instance opens instance.lock and returns an owned descriptor
 * while it holds the lock. It returns no value when the lock is taken, the file cannot be opened,
 * or the folder is missing. Destroying the descriptor lets go of the lock, and
 * lock_instance_with_retry keeps trying until the lock is free or the wait has passed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

#include "instance/lock.hpp"
#include "runtime/threads.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(InstanceLock, ASecondLockOnTheSameDataFolderFailsUntilTheFirstIsClosed) {
    test_support::TempDir dir;
    // While first lives, a second attempt on the same folder fails even from the same process.
    auto first = instance::lock_instance(dir.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "instance.lock"));
    EXPECT_FALSE(instance::lock_instance(dir.path()).has_value());

    // Resetting the optional closes the descriptor, which lets go of the lock.
    first.reset();
    EXPECT_TRUE(instance::lock_instance(dir.path()).has_value());
}

TEST(InstanceLock, TheLockFileIsNotInheritedByChildren) {
    test_support::TempDir dir;
    const auto lock = instance::lock_instance(dir.path());
    ASSERT_TRUE(lock.has_value());
    // FD_CLOEXEC keeps a child process from inheriting the descriptor and so the lock.
    EXPECT_TRUE(::fcntl(lock->get(), F_GETFD) & FD_CLOEXEC);
}

TEST(InstanceLock, KeepsTheContentOfAnExistingLockFile) {
    test_support::TempDir dir;
    // Opening does not truncate, so the existing text survives.
    test_support::write_file(dir / "instance.lock", "left by an older copy");
    EXPECT_TRUE(instance::lock_instance(dir.path()).has_value());
    EXPECT_EQ(test_support::read_file(dir / "instance.lock"), "left by an older copy");
}

TEST(InstanceLock, ALockFileThatCannotBeOpenedCountsAsHeld) {
    test_support::TempDir dir;
    // A folder in the lock file's place and a missing data folder both fail as if another copy
    // held the lock.
    std::filesystem::create_directory(dir / "instance.lock");
    EXPECT_FALSE(instance::lock_instance(dir.path()).has_value());
    EXPECT_FALSE(instance::lock_instance(dir / "missing").has_value());
}

TEST(InstanceLock, TheRetryTakesTheLockSoonAfterTheHolderLetsGo) {
    test_support::TempDir dir;
    auto holder = instance::lock_instance(dir.path());
    ASSERT_TRUE(holder.has_value());
    const auto start = Clock::now();
    std::atomic<bool> tried{false};
    // The waiter first checks that a plain attempt fails, then retries every 10 ms for up to 30 s.
    auto waiter = runtime::spawn_thread("waiter", [&dir, &tried] {
        tried = !instance::lock_instance(dir.path()).has_value();
        return instance::lock_instance_with_retry(dir.path(), 30s, 10ms).has_value();
    });
    // Let go only once the waiter has found the lock held.
    ASSERT_TRUE(test_support::wait_until([&] { return tried.load(); }, 10s));
    holder.reset();
    EXPECT_EQ(waiter.join(), std::optional<bool>(true));
    // Far under 30 s: the retry must notice the release soon, not wait out its whole limit.
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(InstanceLock, TheRetryGivesUpOnceTheWaitHasPassed) {
    test_support::TempDir dir;
    const auto holder = instance::lock_instance(dir.path());
    ASSERT_TRUE(holder.has_value());
    const auto start = Clock::now();
    // Retries every 20 ms for 200 ms; the holder never lets go, so this must fail and not before
    // 200 ms.
    EXPECT_FALSE(instance::lock_instance_with_retry(dir.path(), 200ms, 20ms).has_value());
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
}

TEST(InstanceLock, TheRetryTakesAFreeLockAtOnce) {
    test_support::TempDir dir;
    const auto start = Clock::now();
    // With the default wait and interval, a free lock is taken on the first try, well within a
    // second.
    EXPECT_TRUE(instance::lock_instance_with_retry(dir.path()).has_value());
    EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
