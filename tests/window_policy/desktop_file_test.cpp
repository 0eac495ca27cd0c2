/*
 * Checks the desktop entry that registers the app's URL scheme, and the step that writes it and
 * tells xdg-mime about it. The fixture points register_url_scheme at a nested folder under a temp
 * dir and at a fake xdg-mime whose calls are counted. Together the tests show that the entry is
 * rewritten and registered only when the file on disk differs from the expected text. ScopedEnv
 * covers the start-up form, which takes its paths from the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"
#include "window_policy/desktop_file.hpp"

namespace {

// Builds the exact expected entry around an already escaped Exec value; the %u after it is the URL
// placeholder.
std::string entry_with_exec(const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=Tovra\nExec=" + exec +
           " %u\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/tovra;\n";
}

TEST(DesktopEntry, ExecQuotesTheAppImagePathWithDesktopEntryEscapes) {
    struct Case {
        std::string appimage;
        std::string exec;
    } cases[] = {
        {"/home/u/Apps/Tovra-0.1.5.AppImage", R"("/home/u/Apps/Tovra-0.1.5.AppImage")"},
        {"", R"("")"},
        {"/home/u/My Apps/Tovra.AppImage", R"("/home/u/My Apps/Tovra.AppImage")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$HOME`id`", R"("/a\\$HOME\\`id\\`")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%u", R"("/100%%u")"},
        {"/a\nExec=evil", R"("/a\nExec=evil")"},
        {"/a\tb\r", R"("/a\tb\r")"},
        {"/caf\xE9", "\"/caf\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_policy::url_desktop_entry(c.appimage), entry_with_exec(c.exec)) << c.appimage;
}

class UrlScheme : public testing::Test {
protected:
    // Only xdg-mime is faked. registrations() counts how often it was run.
    void SetUp() override { fakes.install("xdg-mime"); }

    window_policy::UrlSchemeSetup setup(std::optional<std::string> appimage) const {
        window_policy::UrlSchemeSetup setup;
        setup.appimage = std::move(appimage);
        // The applications folder lies two levels below a folder that does not exist yet, so every
        // write also checks that missing parents are created.
        setup.applications = data_home / "deep/applications";
        setup.search_path = fakes.search_path();
        return setup;
    }
    std::filesystem::path file() const { return data_home / "deep/applications/tovra-url.desktop"; }
    std::size_t registrations() const { return fakes.calls("xdg-mime").size(); }

    test_support::TempDir data_home;
    test_support::FakePrograms fakes;
};

TEST_F(UrlScheme, IsWrittenAndRegisteredOnceAndThenLeftAlone) {
    window_policy::register_url_scheme(setup("/opt/Tovra.AppImage"));
    EXPECT_EQ(test_support::read_file(file()), window_policy::url_desktop_entry("/opt/Tovra.AppImage"));
    EXPECT_EQ(
        fakes.calls("xdg-mime"),
        (std::vector<test_support::FakePrograms::Args>{{"default", "tovra-url.desktop", "x-scheme-handler/tovra"}}));

    // The second call with the same path must neither touch the file, as the unchanged write time
    // shows, nor register again.
    const auto written = std::filesystem::last_write_time(file());
    window_policy::register_url_scheme(setup("/opt/Tovra.AppImage"));
    EXPECT_EQ(registrations(), 1u);
    EXPECT_EQ(std::filesystem::last_write_time(file()), written);
}

// The file is compared with the expected text, not only with the last path. A moved program file
// and an edited file both cause a rewrite and another registration.
TEST_F(UrlScheme, IsRewrittenAndRegisteredAgainWhenTheAppImageMovesOrTheFileChanges) {
    window_policy::register_url_scheme(setup("/opt/Tovra.AppImage"));
    window_policy::register_url_scheme(setup("/home/u/Tovra.AppImage"));
    EXPECT_EQ(test_support::read_file(file()), window_policy::url_desktop_entry("/home/u/Tovra.AppImage"));
    EXPECT_EQ(registrations(), 2u);

    test_support::write_file(file(), "[Desktop Entry]\nType=Application\n");
    window_policy::register_url_scheme(setup("/home/u/Tovra.AppImage"));
    EXPECT_EQ(test_support::read_file(file()), window_policy::url_desktop_entry("/home/u/Tovra.AppImage"));
    EXPECT_EQ(registrations(), 3u);
}

TEST_F(UrlScheme, ReplacesALinkPlantedAtItsNameAndLeavesTheLinksTargetAlone) {
    const auto target = data_home / "someone-elses-file";
    test_support::write_file(target, "not ours\n");
    std::filesystem::create_directories(file().parent_path());
    // The entry's name is a symlink to an unrelated file here.
    std::filesystem::create_symlink(target, file());
    window_policy::register_url_scheme(setup("/opt/Tovra.AppImage"));
    EXPECT_EQ(test_support::read_file(target), "not ours\n");
    // The link itself is replaced by a regular file, and the file it pointed to keeps its text.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())));
    EXPECT_EQ(test_support::read_file(file()), window_policy::url_desktop_entry("/opt/Tovra.AppImage"));
    // One entry in the folder means the new file replaced the link by name and no temporary file
    // was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
    EXPECT_EQ(registrations(), 1u);
}

TEST_F(UrlScheme, AnEmptyAppImageValueIsStillWritten) {
    // An empty path is still a value. The Exec line gets the quoted empty string "".
    window_policy::register_url_scheme(setup(""));
    EXPECT_EQ(test_support::read_file(file()), entry_with_exec(R"("")"));
    EXPECT_EQ(registrations(), 1u);
}

TEST_F(UrlScheme, WithoutAppImageNothingIsTouched) {
    window_policy::register_url_scheme(setup(std::nullopt));
    // A missing value means no folder is created and nothing is registered.
    EXPECT_FALSE(std::filesystem::exists(data_home / "deep"));
    EXPECT_EQ(registrations(), 0u);
}

TEST_F(UrlScheme, AMissingXdgMimeIsIgnoredAndNotRetriedOnceTheFileMatches) {
    auto quiet = setup("/opt/Tovra.AppImage");
    test_support::TempDir empty;
    // Searching an empty folder means xdg-mime cannot be found, yet the file is still written.
    quiet.search_path = empty.path().string();
    window_policy::register_url_scheme(quiet);
    EXPECT_EQ(test_support::read_file(file()), window_policy::url_desktop_entry("/opt/Tovra.AppImage"));
    // Now xdg-mime is available, but the file already matches, so nothing is registered.
    // Registration happens only together with a write.
    window_policy::register_url_scheme(setup("/opt/Tovra.AppImage"));
    EXPECT_EQ(registrations(), 0u);
}

TEST_F(UrlScheme, AnUnwritableFolderStopsQuietly) {
    // A plain file stands where the folder should be created, so creating the folder fails. The
    // call must return without registering.
    test_support::write_file(data_home / "deep", "a file where the folder should be");
    window_policy::register_url_scheme(setup("/opt/Tovra.AppImage"));
    EXPECT_EQ(registrations(), 0u);
}

TEST_F(UrlScheme, AFolderAtItsNameFailsTheRenameLeavingNoTempFileAndNoRegistration) {
    // A folder at the entry's own name makes the final rename fail. The folder survives, no
    // temporary file is left, and nothing is registered.
    std::filesystem::create_directories(file());
    window_policy::register_url_scheme(setup("/opt/Tovra.AppImage"));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(file())));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
    EXPECT_EQ(registrations(), 0u);
}

// The start-up form reads the environment; this process's own is changed
// only for the moment of the call.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv, so it survives the change. An empty
    // `value` unsets the variable for the object's lifetime.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it was unset before the constructor ran.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// XDG_DATA_HOME counts only when it is absolute. Unset, empty or relative values fall back to
// HOME/.local/share. TOVRA_HOME is set here only to show that it is ignored.
TEST(ApplicationsFolder, FollowsXdgDataHomeOnlyWhenAbsoluteAndIgnoresTovraHome) {
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv tovra_home("TOVRA_HOME", "/elsewhere");
    struct Case {
        std::optional<std::string> xdg_data_home;
        std::filesystem::path expected;
    } cases[] = {
        {"/data", "/data/applications"},
        {std::nullopt, "/home/u/.local/share/applications"},
        {"", "/home/u/.local/share/applications"},
        {"relative/data", "/home/u/.local/share/applications"},
    };
    for (const auto& c : cases) {
        // Each case sets its own value, and the old value is restored when the loop body ends.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
        EXPECT_EQ(window_policy::applications_folder(), c.expected);
    }
}

TEST(ApplicationsFolder, TheStartUpStepDoesNothingWithoutAppImage) {
    test_support::TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv appimage("APPIMAGE", std::nullopt);
    // The no-argument form reads APPIMAGE. With it unset, not even the .local folder is created.
    window_policy::register_url_scheme();
    EXPECT_FALSE(std::filesystem::exists(home / ".local"));
}

TEST(ApplicationsFolder, TheStartUpStepWritesIntoTheXdgDataFolderForAnAppImage) {
    test_support::TempDir home;
    test_support::FakePrograms fakes;
    fakes.install("xdg-mime");
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv appimage("APPIMAGE", "/opt/Tovra.AppImage");
    // xdg-mime is found through PATH, so the fake's folder is put there for the call.
    ScopedEnv path("PATH", fakes.search_path());
    window_policy::register_url_scheme();
    EXPECT_EQ(test_support::read_file(home / ".local/share/applications/tovra-url.desktop"),
              window_policy::url_desktop_entry("/opt/Tovra.AppImage"));
    EXPECT_EQ(fakes.calls("xdg-mime").size(), 1u);
}

}  // namespace
