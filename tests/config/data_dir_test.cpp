#include <sys/stat.h>

#include <cstdlib>
#include <optional>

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

TEST(DataDir, FallsBackToTheUserEntryWithoutHome) {
    const EnvScope tovra("TOVRA_HOME", std::nullopt);
    const EnvScope xdg("XDG_DATA_HOME", std::nullopt);
    const EnvScope home("HOME", std::nullopt);
    const std::filesystem::path dir = config::data_dir();
    EXPECT_EQ(dir.filename(), "tovra");
    EXPECT_TRUE(dir.is_absolute()) << dir;
}

TEST(CreateDataDir, CreatesParentsAndAcceptsAnExistingFolder) {
    TempDir temp;
    for (const std::filesystem::path& path : {temp / "a/b/c", temp / "a/b/c", temp / "d/e/"}) {
        ASSERT_TRUE(config::create_data_dir(path)) << path;
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
    }
}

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
