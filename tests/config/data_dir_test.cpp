/*
 * Tests for how the program finds and prepares its data folder. A pure resolver ranks TOVRA_HOME,
 * XDG_DATA_HOME, the home folder and the temporary folder, given as plain values. data_dir feeds
 * it the real environment. checked_data_dir also creates and vets the folder, but only when the
 * temporary fallback is chosen. create_data_dir makes a path together with its parents.
 * Environment and umask changes go through scope objects that live for one case or block.
 */
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "config/data_dir.hpp"
#include "support/env_scope.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_scope.hpp"

namespace {

using config::DataDirSources;
using test_support::EnvScope;
using test_support::TempDir;

struct ResolveCase {
    const char* name;
    DataDirSources sources;
    std::filesystem::path expected;
};

TEST(ResolveDataDir, PicksTheFirstUsableSource) {
    // Sources are listed in the order TOVRA_HOME, XDG_DATA_HOME, home, temporary folder.
    // TOVRA_HOME is used as given even when relative, while XDG_DATA_HOME counts only when
    // absolute. Every source but TOVRA_HOME gets tovra appended, and home gets .local/share in
    // front of it. An absolute XDG_DATA_HOME wins even without a home folder.
    const ResolveCase cases[] = {
        {"TOVRA_HOME used as given", {"/srv/t", "/x", "/home/u", "/tmp"}, "/srv/t"},
        {"relative TOVRA_HOME kept relative", {"rel/dir", "/x", "/home/u", "/tmp"}, "rel/dir"},
        {"empty TOVRA_HOME ignored", {"", "/x", "/home/u", "/tmp"}, "/x/tovra"},
        {"relative XDG_DATA_HOME ignored", {"", "x/data", "/home/u", "/tmp"}, "/home/u/.local/share/tovra"},
        {"no XDG_DATA_HOME", {"", "", "/home/u", "/tmp"}, "/home/u/.local/share/tovra"},
        {"no home folder", {"", "", "", "/var/tmp"}, "/var/tmp/tovra"},
        {"absolute XDG_DATA_HOME without home", {"", "/x", "", "/tmp"}, "/x/tovra"},
    };
    for (const ResolveCase& c : cases) {
        EXPECT_EQ(config::resolve_data_dir(c.sources), c.expected) << c.name;
    }
}

struct EnvCase {
    const char* name;
    std::optional<std::string> tovra_home, xdg_data_home, home;
    std::filesystem::path expected;
};

// nullopt unsets a variable and an empty string sets it empty; an empty TOVRA_HOME or
// XDG_DATA_HOME is skipped like a missing one.
TEST(DataDir, ReadsTheEnvironment) {
    const EnvCase cases[] = {
        {"TOVRA_HOME", "/a/b", "/x", "/home/u", "/a/b"},
        {"empty TOVRA_HOME", "", "/x", "/home/u", "/x/tovra"},
        {"relative XDG_DATA_HOME", std::nullopt, "rel", "/home/u", "/home/u/.local/share/tovra"},
        {"empty XDG_DATA_HOME", std::nullopt, "", "/home/u", "/home/u/.local/share/tovra"},
    };
    for (const EnvCase& c : cases) {
        const EnvScope tovra("TOVRA_HOME", c.tovra_home);
        const EnvScope xdg("XDG_DATA_HOME", c.xdg_data_home);
        const EnvScope home("HOME", c.home);
        EXPECT_EQ(config::data_dir(), c.expected) << c.name;
    }
}

// With all three variables unset, only the shape of the result is checked, because the fallback
// path depends on the account running the test.
TEST(DataDir, FallsBackToTheUserEntryWithoutHome) {
    const EnvScope tovra("TOVRA_HOME", std::nullopt);
    const EnvScope xdg("XDG_DATA_HOME", std::nullopt);
    const EnvScope home("HOME", std::nullopt);
    const auto resolved = config::data_dir();
    ASSERT_TRUE(resolved);
    const std::filesystem::path dir = *resolved;
    EXPECT_EQ(dir.filename(), "tovra");
    EXPECT_TRUE(dir.is_absolute()) << dir;
}

// lstat reports a link itself rather than its target, and the mask keeps the permission and
// special bits.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Only the temporary source is filled, which forces the fallback that checked_data_dir guards.
DataDirSources without_home(const TempDir& temp) { return {"", "", "", temp.path()}; }

// The first run creates temp/tovra with mode 0700, and the second must accept the folder the first
// one made.
TEST(CheckedDataDir, MakesThePrivateTempFolderAndUsesItAgain) {
    TempDir temp;
    const std::filesystem::path expected = temp / "tovra";
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(config::checked_data_dir(without_home(temp)), expected) << run;
        EXPECT_EQ(mode_of(expected), 0700u) << run;
    }
}

// Each case plants something at temp/tovra first: a folder open to the group or to all, a link, a
// plain file, or a folder owned by someone else. The explicit chmod after mkdir is needed because
// the umask can take bits out of mkdir's mode.
TEST(CheckedDataDir, RefusesATempFolderThatOthersCouldHavePlanted) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        const char* error;
    };
    const Case cases[] = {
        {"writable by all",
         [](const auto& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
             ::chmod(path.c_str(), 0777);
         },
         "other users can write to it"},
        {"writable by the group",
         [](const auto& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0770), 0);
             ::chmod(path.c_str(), 0770);
         },
         "other users can write to it"},
        {"a link to a private folder",
         [](const auto& path) {
             std::filesystem::create_directory(path.parent_path() / "elsewhere");
             std::filesystem::create_directory_symlink(path.parent_path() / "elsewhere", path);
         },
         "it is not a folder"},
        {"a file", [](const auto& path) { test_support::write_file(path, "x"); }, "it is not a folder"},
        {"another user's",
         [](const auto& path) {
             // Only root reaches this case, and any uid other than root's own serves as the other
             // owner.
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             (void)::chown(path.c_str(), 65534, 65534);
         },
         "it belongs to another user"},
    };
    for (const Case& c : cases) {
        // Only the superuser can give a folder away.
        if (std::string_view(c.name) == "another user's" && ::geteuid() != 0) continue;
        TempDir temp;
        c.plant(temp / "tovra");
        // The error holds both the rejected path and the reason text.
        const auto checked = config::checked_data_dir(without_home(temp));
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().path, temp / "tovra") << c.name;
        EXPECT_EQ(checked.error().text, c.error) << c.name;
    }
}

// With a home folder available, nothing is created: the home path is returned while neither it nor
// temp/tovra appears on disk.
TEST(CheckedDataDir, CreatesNothingForTheOtherSources) {
    TempDir temp;
    EXPECT_EQ(config::checked_data_dir({"", "", (temp / "home").string(), temp.path()}),
              temp / "home/.local/share/tovra");
    EXPECT_FALSE(std::filesystem::exists(temp / "home"));
    EXPECT_FALSE(std::filesystem::exists(temp / "tovra"));
}

// The second path repeats the first to show that an existing folder is accepted, and the third
// ends in a slash.
TEST(CreateDataDir, CreatesParentsAndAcceptsAnExistingFolder) {
    TempDir temp;
    for (const std::filesystem::path& path : {temp / "a/b/c", temp / "a/b/c", temp / "d/e/"}) {
        ASSERT_TRUE(config::create_data_dir(path)) << path;
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
    }
}

// The error is the system's own text alone: a file at the path gives File exists, and a file
// partway along it gives Not a directory.
TEST(CreateDataDir, GivesTheSystemTextWhenAFileIsInTheWay) {
    TempDir temp;
    test_support::write_file(temp / "file", "x");
    const struct {
        std::filesystem::path path;
        const char* error;
    } cases[] = {
        {temp / "file", "File exists"},
        {temp / "file/sub/deeper", "Not a directory"},
    };
    for (const auto& c : cases) {
        const auto created = config::create_data_dir(c.path);
        ASSERT_FALSE(created) << c.path;
        EXPECT_EQ(created.error(), c.error);
    }
}

// A 022 umask turns the requested 0777 into 0755 on the in-between folder p. The block ends the
// UmaskScope before the check.
TEST(CreateDataDir, CreatesFoldersWithMode0777BeforeTheUmask) {
    TempDir temp;
    {
        const test_support::UmaskScope umask(022);
        ASSERT_TRUE(config::create_data_dir(temp / "p/q"));
    }
    struct stat info {};
    ASSERT_EQ(::stat((temp / "p").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
