/*
 * Tests resolve_resources_dir, which returns a non-empty override path unchanged and otherwise
 * derives the resources folder from where the executable sits.
 */
#include "engine/resources.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ResourcesDir, UsesTovraResourcesAsGiven) {
    EXPECT_EQ(engine::resolve_resources_dir("rel/res", fs::path("/opt/tovra/bin/tovra")), fs::path("rel/res"));
}

TEST(ResourcesDir, FollowsTheLayoutAroundTheExecutable) {
    test_support::TempDir dir;
    fs::create_directories(dir / "app/resources");
    fs::create_directories(dir / "bin/resources");
    fs::create_directories(dir / "usr/bin");
    struct Case {
        std::optional<fs::path> executable;
        fs::path expected;
    };
    // With no executable or a bare name the result is ./resources; an app bundle maps to its
    // Contents/Resources; dir/bin/tovra uses the existing dir/bin/resources, while
    // dir/usr/bin/tovra, which has none beside it, goes to dir/usr/lib/tovra/resources.
    const std::vector<Case> cases = {
        {std::nullopt, "./resources"},
        {fs::path("tovra"), "./resources"},
        {fs::path("/Applications/Tovra.app/Contents/MacOS/tovra"), "/Applications/Tovra.app/Contents/Resources"},
        {dir / "app/tovra", dir / "app/resources"},
        {dir / "bin/tovra", dir / "bin/resources"},
        {dir / "usr/bin/tovra", dir / "usr/lib/tovra/resources"},
        {fs::path("/bin/tovra"), "/lib/tovra/resources"},
        {fs::path("bin/tovra"), "bin/resources"},
        {dir / "usr/tovra", dir / "usr/resources"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.value_or("(unknown)"));
        EXPECT_EQ(engine::resolve_resources_dir("", c.executable), c.expected);
    }
}

}  // namespace
