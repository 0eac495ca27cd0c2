/*
 * Drives ota::append_ota_log_line against files in a fresh temporary folder and checks the bytes
 * left in ota.log. It covers the line format, appending, the creation mode, the cut to the newer
 * half once the log passes OTA_LOG_LIMIT, refusal to write through symbolic links or into
 * non-regular files, and silence on file errors. The last test goes through ota::ota_log instead.
 * That call echoes every message to standard error and adds it to the file only after
 * update_store::LOG_DATA_DIR has been set.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "ota/log.hpp"
#include "runtime/fd.hpp"
#include "support/repeated_text.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_scope.hpp"
#include "update_store/shared_state.hpp"

using test_support::read_file;
using test_support::repeated;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The cut cases derive their offsets from this size. Their own comment ties LIMIT + 10 to a middle
// at 200005, so those hand-built files are 400010 bytes long.
constexpr std::size_t LIMIT = ota::OTA_LOG_LIMIT;

// A negative count gives a time before the epoch, which the log writes as 0.
std::chrono::system_clock::time_point at_seconds(long long seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// Distinct bytes, so a cut in the wrong place shows.
std::string ascii_pattern(std::size_t length) {
    std::string text(length, ' ');
    // Every byte is ASCII, so any offset is a character boundary. Letters cycle with index i % 26,
    // so a suffix kept from the wrong offset starts with the wrong letter unless the offset is off
    // by a multiple of 26.
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

}  // namespace

// The seconds are truncated, not rounded: 999 ms past 1700000000 still writes 1700000000. A time
// before the epoch is written as 0. The message goes in byte for byte, newlines, braces and bytes
// that are not UTF-8 included, and an empty message still gets its space.
TEST(OtaLog, WritesTheSecondsASpaceTheMessageAsGivenAndANewline) {
    struct Case {
        std::chrono::system_clock::time_point now;
        std::string message;
        std::string line;
    } cases[] = {
        {at_seconds(1700000000), "check: up to date", "1700000000 check: up to date\n"},
        {at_seconds(1700000000) + std::chrono::milliseconds(999), "x", "1700000000 x\n"},
        {at_seconds(-5), "before the epoch", "0 before the epoch\n"},
        {at_seconds(1), "two\nlines {} \xff \xc3\xa9", "1 two\nlines {} \xff \xc3\xa9\n"},
        {at_seconds(2), "", "2 \n"},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, so the log starts absent and the expected text is the
        // whole file.
        TempDir dir;
        ota::append_ota_log_line(dir.path(), c.message, c.now);
        EXPECT_EQ(read_file(dir / "ota.log"), c.line);
    }
}

TEST(OtaLog, AppendsToAnExistingLogAndCreatesAMissingOneWithMode0666) {
    TempDir dir;
    {
        // With the umask at 0 for this scope, the mode seen afterwards is the one asked for at
        // creation, not one narrowed by the test process.
        const test_support::UmaskScope umask(0);
        ota::append_ota_log_line(dir.path(), "first", at_seconds(10));
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir / "ota.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    // The second call must append rather than truncate or recreate, so both lines stay in call
    // order.
    ota::append_ota_log_line(dir.path(), "second", at_seconds(11));
    EXPECT_EQ(read_file(dir / "ota.log"), "10 first\n11 second\n");
}

// A file is cut only when it is over LIMIT. The cut starts at half the size, rounded down, and
// moves forward past UTF-8 continuation bytes. For 400010 bytes with a two-byte character at
// 200004, the middle 200005 is its second byte, so the kept part starts at 200006. If the newer
// half is not valid UTF-8, including a character cut short at its end, nothing is cut.
TEST(OtaLog, CutsALogOverTheLimitToItsNewerHalfAtACharacterBoundary) {
    const std::string two = "\xc3\xa9", three = "\xe2\x82\xac", four = "\xf0\x9f\x8e\xa8";
    struct Case {
        const char* what;
        std::string content;
        std::size_t kept_from;
    } cases[] = {
        {"exactly the limit", ascii_pattern(LIMIT), 0},
        {"one byte over", ascii_pattern(LIMIT + 1), LIMIT / 2},
        // Total LIMIT + 10 puts the middle at 200005.
        {"middle on a lead byte", std::string(200005, 'a') + three + std::string(200002, 'b'), 200005},
        {"middle on a second byte", std::string(200004, 'a') + two + std::string(200004, 'b'), 200006},
        {"middle on a second of three", std::string(200004, 'a') + three + std::string(200003, 'b'), 200007},
        {"middle on a third of three", std::string(200003, 'a') + three + std::string(200004, 'b'), 200006},
        {"middle on a fourth of four", std::string(200002, 'a') + four + std::string(200004, 'b'), 200006},
        {"invalid UTF-8 is never cut", ascii_pattern(LIMIT) + "\xff", 0},
        {"a character cut short at the end is never cut", ascii_pattern(LIMIT) + "\xe2\x82", 0},
        // Only the newer half is read: what goes is not looked at.
        {"invalid UTF-8 only in the older half", "\xff" + ascii_pattern(LIMIT), (LIMIT + 1) / 2},
        {"far over the limit", ascii_pattern(3 * LIMIT), 3 * LIMIT / 2},
        // Larger than any file read whole.
        {"over five MiB", ascii_pattern(std::size_t{5} << 20), std::size_t{5} << 19},
        // 450000 bytes: the reads of the newer half end inside characters.
        {"characters across reads", repeated(two + three + four, 50000), 225000},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "ota.log", c.content);
        // The cut is decided on the existing file before the new line is added, so the line always
        // follows the kept part.
        ota::append_ota_log_line(dir.path(), "next", at_seconds(7));
        // Compared whole but not printed: some logs are megabytes.
        const std::string log = read_file(dir / "ota.log");
        EXPECT_TRUE(log == c.content.substr(c.kept_from) + "7 next\n") << c.what << ": " << log.size() << " bytes";
        // Cut or not, no temporary file is left beside the log.
        EXPECT_FALSE(std::filesystem::exists(dir / "ota.log.tmp")) << c.what;
    }
}

// The link itself must survive and its target stay untouched. An oversized target is not cut, a
// small one gets no line, and a dangling link does not lead to a new file at its target.
TEST(OtaLog, WritesNothingThroughALinkAndNothingIntoAFileThatIsNotRegular) {
    const std::string big = ascii_pattern(LIMIT + 4);
    const struct {
        const char* what;
        std::optional<std::string> target;  // nothing: the link dangles
    } links[] = {{"a log over the limit", big}, {"a small file", "kept\n"}, {"nothing", std::nullopt}};
    for (const auto& c : links) {
        TempDir dir;
        if (c.target) write_file(dir / "elsewhere", *c.target);
        std::filesystem::create_symlink(dir / "elsewhere", dir / "ota.log");
        ota::append_ota_log_line(dir.path(), "next", at_seconds(7));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "ota.log")) << c.what;
        if (c.target) {
            EXPECT_TRUE(read_file(dir / "elsewhere") == *c.target) << c.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere")) << c.what;
        }
    }
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "ota.log").c_str(), 0600), 0);
    // A reader, so that the FIFO could be written to.
    const runtime::Fd reader(::open((dir / "ota.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ota::append_ota_log_line(dir.path(), "next", at_seconds(7));
    char byte = 0;
    // read gives 0 when no writer holds the FIFO and -1 with EAGAIN when one does but sent
    // nothing; either way no byte arrived.
    EXPECT_LE(::read(reader.get(), &byte, 1), 0);  // nothing was written into it
}

TEST(OtaLog, SwallowsEveryFileFailure) {
    TempDir dir;
    // A folder that does not exist is neither created nor reported, and the call returns normally.
    ota::append_ota_log_line(dir / "missing", "lost", at_seconds(1));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    std::filesystem::create_directory(dir / "ota.log");  // cannot be opened for writing
    ota::append_ota_log_line(dir.path(), "lost", at_seconds(1));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "ota.log"));
}

// The only test that sets the process-wide data folder; it first checks the
// standard-error-only phase before the folder is known.
TEST(OtaLog, KeepsMessagesInTheFileOnlyOnceTheDataFolderIsKnown) {
    // The first phase needs the folder unset, so this fails at once if another test has already
    // set it.
    ASSERT_EQ(update_store::LOG_DATA_DIR.get(), nullptr);
    TempDir dir;
    testing::internal::CaptureStderr();
    ota::ota_log("early message");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ota: early message\n");

    ASSERT_TRUE(update_store::LOG_DATA_DIR.set(dir.path()));
    testing::internal::CaptureStderr();
    ota::ota_log("restarting into 0.1.6");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ota: restarting into 0.1.6\n");
    const std::string file = read_file(dir / "ota.log");
    EXPECT_TRUE(file.ends_with(" restarting into 0.1.6\n")) << file;
    // The early message is not carried into the file later, so the file holds exactly the one line
    // logged after the folder was set.
    EXPECT_EQ(file.find("early"), std::string::npos);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1);
}
