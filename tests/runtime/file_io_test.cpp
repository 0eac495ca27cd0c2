#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "runtime/file_io.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::write_file;

TEST(ReadFile, ReadsARegularFileUpToTheCap) {
    TempDir dir;
    write_file(dir / "f", "12345");
    EXPECT_EQ(runtime::read_file(dir / "f", 5), "12345");
    // The system's files say they are empty but are not; the cap still holds for them.
    EXPECT_NE(runtime::read_file("/proc/self/cmdline", runtime::SMALL_FILE_CAP).value_or(""), "");
    EXPECT_EQ(runtime::read_file("/proc/self/cmdline", 4),
              runtime::Result<std::string>(runtime::fail("the file is larger than 4 bytes")));
}

// Each of these would hang, exhaust memory or read for ever without the
// reader's checks; all must fail at once with a clear text.
TEST(ReadFile, RefusesWhatIsNotASmallEnoughRegularFile) {
    TempDir dir;
    test_support::plant_unreadable(dir / "fifo", test_support::Unreadable::Fifo);
    test_support::plant_unreadable(dir / "zero", test_support::Unreadable::EndlessDevice);
    test_support::plant_unreadable(dir / "huge", test_support::Unreadable::Huge);
    std::filesystem::create_directory(dir / "folder");
    write_file(dir / "six", "123456");
    const struct {
        const char* name;
        std::size_t cap;
        std::string error;
    } cases[] = {
        {"fifo", 5, "not a regular file"},
        {"zero", 5, "not a regular file"},
        {"folder", 5, "Is a directory"},
        {"six", 5, "the file is larger than 5 bytes"},
        {"huge", runtime::SMALL_FILE_CAP, "the file is larger than 4194304 bytes"},
        {"missing", 5, "No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runtime::read_file(dir / c.name, c.cap), runtime::Result<std::string>(runtime::fail(c.error)))
            << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
    }
}

}  // namespace
