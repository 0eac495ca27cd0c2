/*
 * Tests replace_file_atomically, which writes to a given temp path and renames it onto the target.
 * The options cover the final mode, plain or secret content handling, keeping an existing target,
 * and whether a failed rename deletes the temp file. Failures come back as the system's error
 * text. The helpers let the tests read back exact modes and force write errors by lowering the
 * process file-size limit.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "runtime/atomic_file.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_scope.hpp"

namespace {

using runtime::AtomicWriteOptions;
using runtime::ExistingTarget;
using runtime::OnRenameFailure;
using runtime::TempContent;
using test_support::read_file;
using test_support::TempDir;
using test_support::UmaskScope;
using test_support::write_file;

// Lowers this process's file size limit for its scope; writes past it fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // Only the soft limit is lowered and the hard maximum is kept, so the destructor can raise it
    // again. SIGXFSZ is ignored, so an oversized write fails with EFBIG instead of ending the
    // process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // Not copyable, so the saved limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

// lstat reports on a symlink itself, not its target. The 07777 mask drops the file-type bits and
// leaves permission, setuid, setgid and sticky bits.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The old content is longer than the new, so reading back exactly "new" shows no old tail
// survives. Both content kinds must end with mode 0640 and no temp file.
TEST(ReplaceFileAtomically, ReplacesTheTargetAndLeavesNoTempFile) {
    const UmaskScope umask(022);
    for (TempContent content : {TempContent::Plain, TempContent::Secret}) {
        TempDir dir;
        write_file(dir / "x.json", "old content that is longer");
        const AtomicWriteOptions options{.temp_path = dir / "x.json.tmp", .mode = 0640, .content = content};
        ASSERT_TRUE(runtime::replace_file_atomically(dir / "x.json", "new", options));
        EXPECT_EQ(read_file(dir / "x.json"), "new");
        EXPECT_EQ(mode_of(dir / "x.json"), 0640u);
        EXPECT_FALSE(std::filesystem::exists(dir / "x.json.tmp"));
    }
}

// With no mode given, the umask decides: under 027 the file ends up 0640.
TEST(ReplaceFileAtomically, PlainTempFileModeFollowsTheUmask) {
    const UmaskScope umask(027);
    TempDir dir;
    ASSERT_TRUE(runtime::replace_file_atomically(dir / "state", "{}", {.temp_path = dir / "state.tmp"}));
    EXPECT_EQ(mode_of(dir / "state"), 0640u);
}

// A umask of 077 would cut 0644 down to 0600, so ending at 0644 shows secret content gets its mode
// set explicitly.
TEST(ReplaceFileAtomically, SecretFileGetsItsModeWhateverTheUmask) {
    const UmaskScope umask(077);
    TempDir dir;
    const AtomicWriteOptions options{.temp_path = dir / "c.tmp", .mode = 0644, .content = TempContent::Secret};
    ASSERT_TRUE(runtime::replace_file_atomically(dir / "c", "secret", options));
    EXPECT_EQ(mode_of(dir / "c"), 0644u);
}

// The temp path starts as a symlink to victim; victim staying unchanged shows the link is replaced
// rather than followed. The second round leaves a stale 0666 temp file, and the result is still
// 0600, so the stale mode is not carried over.
TEST(ReplaceFileAtomically, ReplacesAStaleTempFileAndNeverWritesThroughALinkAtItsName) {
    for (TempContent content : {TempContent::Plain, TempContent::Secret}) {
        TempDir dir;
        write_file(dir / "victim", "untouched");
        std::filesystem::create_symlink(dir / "victim", dir / "s.tmp");
        const AtomicWriteOptions options{.temp_path = dir / "s.tmp", .mode = 0600, .content = content};
        ASSERT_TRUE(runtime::replace_file_atomically(dir / "s", "token", options));
        EXPECT_EQ(read_file(dir / "victim"), "untouched");
        EXPECT_EQ(read_file(dir / "s"), "token");
        EXPECT_EQ(mode_of(dir / "s"), 0600u);

        write_file(dir / "s.tmp", "stale");
        ::chmod((dir / "s.tmp").c_str(), 0666);
        ASSERT_TRUE(runtime::replace_file_atomically(dir / "s", "again", options));
        EXPECT_EQ(read_file(dir / "s"), "again");
        EXPECT_EQ(mode_of(dir / "s"), 0600u);
    }
}

// With Keep, the second call reports success but leaves "first" in place and still removes its
// temp file.
TEST(ReplaceFileAtomically, CanKeepATargetThatIsAlreadyThere) {
    TempDir dir;
    const AtomicWriteOptions options{.temp_path = dir / "b.tmp", .existing = ExistingTarget::Keep};
    ASSERT_TRUE(runtime::replace_file_atomically(dir / "b", "first", options));
    ASSERT_TRUE(runtime::replace_file_atomically(dir / "b", "second", options));
    EXPECT_EQ(read_file(dir / "b"), "first");
    EXPECT_FALSE(std::filesystem::exists(dir / "b.tmp"));
}

// Renaming a file onto a non-empty directory fails with "Is a directory". The temp file survives
// only under KeepTemp, and the directory is left as it was.
TEST(ReplaceFileAtomically, FailedRenameRemovesTheTempFileOnlyWhenAsked) {
    for (OnRenameFailure on_failure : {OnRenameFailure::KeepTemp, OnRenameFailure::RemoveTemp}) {
        TempDir dir;
        write_file(dir / "target" / "inside", "keeps the folder non-empty");
        const AtomicWriteOptions options{.temp_path = dir / "target.tmp", .on_rename_failure = on_failure};
        const auto written = runtime::replace_file_atomically(dir / "target", "data", options);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "Is a directory");
        EXPECT_EQ(std::filesystem::exists(dir / "target.tmp"), on_failure == OnRenameFailure::KeepTemp);
        EXPECT_TRUE(std::filesystem::is_directory(dir / "target"));
    }
}

TEST(ReplaceFileAtomically, FailedWriteGivesTheSystemTextAndKeepsTheTarget) {
    TempDir dir;
    // Written before the limit is lowered, since these 3 bytes would exceed a 2-byte limit.
    write_file(dir / "t", "old");
    struct Case {
        std::filesystem::path temp;
        std::string error;
    };
    const Case cases[] = {
        {dir / "missing" / "t.tmp", "No such file or directory"},
        {dir / "t.tmp", "File too large"},
    };
    // Files may not grow past 2 bytes while the cases run.
    const FileSizeLimit limit(2);
    // A missing parent directory gives the ENOENT text. Writing the 3-byte "new" past the 2-byte
    // limit gives the EFBIG text. In both cases the target still holds "old".
    for (const Case& c : cases) {
        const auto written = runtime::replace_file_atomically(dir / "t", "new", {.temp_path = c.temp});
        ASSERT_FALSE(written) << c.temp;
        EXPECT_EQ(written.error(), c.error);
        EXPECT_EQ(read_file(dir / "t"), "old");
    }
}

}  // namespace
