/*
 * Tests the window's navigation policy and its download handling. Addresses are classified against
 * the engine's port, app links are mapped to engine pages, and navigation is decided for main
 * frames, subframes and new windows. Download names are chosen and reserved on disk, the download
 * folder is read from XDG user-dirs, and URLs are handed to the system opener. Pure functions get
 * table-driven cases. Those that touch the file system run in fresh temporary folders, and the
 * browser is replaced by a recording callback or by a fake xdg-open on a given search path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/repeated_text.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_scope.hpp"
#include "support/wait_until.hpp"
#include "window_policy/navigation.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::repeated;
using window_policy::NavClass;
using window_policy::NavDecision;

TEST(ClassifyNavigation, KeepsOnlyTheEnginesOwnOriginsInTheWindow) {
    struct Case {
        std::string address;
        NavClass expected;
    } cases[] = {
        {"http://127.0.0.1:81", NavClass::Stay},
        {"http://127.0.0.1:81/", NavClass::Stay},
        {"http://localhost:81/org/local/welcome", NavClass::Stay},
        {"http://127.0.0.1:81?x=1", NavClass::Stay},
        {"http://127.0.0.1:81#top", NavClass::Stay},
        {"blob:http://127.0.0.1:81/5f1c", NavClass::Stay},
        {"blob:http://localhost:81", NavClass::Stay},
        {"data:text/html,hi", NavClass::Stay},
        {"data:", NavClass::Stay},
        {"about:blank", NavClass::Stay},
        {"http://127.0.0.1:810/", NavClass::External},
        {"http://127.0.0.1:8/", NavClass::External},
        {"http://127.0.0.1:81.evil.example/", NavClass::External},
        {"http://127.0.0.1:81@example.com/", NavClass::External},
        {"https://127.0.0.1:81/", NavClass::External},
        {"http://[::1]:81/", NavClass::External},
        {"http://127.0.0.2:81/", NavClass::External},
        {"http://LOCALHOST:81/", NavClass::External},
        {"http://", NavClass::External},
        {"https://example.com/docs", NavClass::External},
        {"HTTP://127.0.0.1:81/", NavClass::Refuse},
        {"file:///etc/hosts", NavClass::Refuse},
        {"about:srcdoc", NavClass::Refuse},
        {"about:blank#x", NavClass::Refuse},
        {"mailto:team@example.com", NavClass::Refuse},
        {"blob:https://example.com/5f1c", NavClass::Refuse},
        {"blob:http://127.0.0.1:810/x", NavClass::Refuse},
        {"javascript:alert(1)", NavClass::Refuse},
        {"http:", NavClass::Refuse},
        {"", NavClass::Refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(window_policy::classify_navigation(c.address, 81), c.expected) << c.address;
    // The highest port works too.
    EXPECT_EQ(window_policy::classify_navigation("http://127.0.0.1:65535/", 65535), NavClass::Stay);
    // The port is compared as written, so a leading zero makes it a different origin.
    EXPECT_EQ(window_policy::classify_navigation("http://127.0.0.1:081/", 81), NavClass::External);
}

// A join link is percent-encoded whole into the link parameter: letters, digits and "-_.~" stay,
// while ":", "/", "#", "=", "&" and "%" are encoded (a literal "%41" becomes "%2541"). Settings
// links keep their path and query under /org/local/settings, with one trailing slash dropped. An
// empty path segment is rejected, as is a join link as short as "abc".
TEST(EngineUrlForLink, TurnsJoinAndSettingsLinksIntoEnginePages) {
    struct Case {
        std::string link;
        std::optional<std::string> expected;
    } cases[] = {
        {"tovra://join/team-review-twenty",
         "http://127.0.0.1:81/org/local/live/join?link=tovra%3A%2F%2Fjoin%2Fteam-review-twenty"},
        {"tovra://join/Room_name-0123456789#k=v&x=%41/b:c.d~e",
         "http://127.0.0.1:81/org/local/live/join?link="
         "tovra%3A%2F%2Fjoin%2FRoom_name-0123456789%23k%3Dv%26x%3D%2541%2Fb%3Ac.d~e"},
        {"tovra://settings/account?focus=email", "http://127.0.0.1:81/org/local/settings/account?focus=email"},
        {"tovra://settings", "http://127.0.0.1:81/org/local/settings"},
        {"tovra://settings/", "http://127.0.0.1:81/org/local/settings"},
        {"tovra://join/abc", std::nullopt},
        {"tovra://settings//x", std::nullopt},
        {"https://example.com/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(window_policy::engine_url_for_link(81, c.link), c.expected) << c.link;
}

// Collects what the handlers hand to the browser.
struct Opened {
    std::vector<std::string> urls;
    // The callback captures this, so each Opened must outlive the decisions that use its opener;
    // every case makes fresh ones.
    window_policy::UrlOpener opener() {
        return [this](const std::string& url) { urls.push_back(url); };
    }
};

// In the main frame, Stay becomes Allow, External becomes Refuse plus a hand-off to the browser,
// and Refuse stays Refuse. A subframe never opens anything, and it refuses data: addresses.
// about:srcdoc is allowed in both frames even though classification refuses it.
TEST(NavigationDecision, AllowsInAppPagesAndSendsWebLinksToTheBrowserFromTheMainFrameOnly) {
    using window_policy::NavFrame;
    struct Case {
        std::string address;
        NavDecision main;  // in the main frame
        bool opened;       // ... where web links go to the browser
        NavDecision sub;   // in a subframe, which never opens anything
    } cases[] = {
        {"http://127.0.0.1:81/org/local/welcome", NavDecision::Allow, false, NavDecision::Allow},
        {"blob:http://localhost:81/3f2a", NavDecision::Allow, false, NavDecision::Allow},
        {"about:blank", NavDecision::Allow, false, NavDecision::Allow},
        {"about:srcdoc", NavDecision::Allow, false, NavDecision::Allow},
        {"data:text/html,hi", NavDecision::Allow, false, NavDecision::Refuse},
        {"https://example.com/", NavDecision::Refuse, true, NavDecision::Refuse},
        {"http://127.0.0.1:82/", NavDecision::Refuse, true, NavDecision::Refuse},
        {"http://", NavDecision::Refuse, true, NavDecision::Refuse},
        {"mailto:team@example.com", NavDecision::Refuse, false, NavDecision::Refuse},
        {"file:///etc/hosts", NavDecision::Refuse, false, NavDecision::Refuse},
    };
    for (const auto& c : cases) {
        Opened opened;
        EXPECT_EQ(window_policy::navigation_decision(c.address, 81, NavFrame::Main, opened.opener()), c.main)
            << c.address;
        EXPECT_EQ(opened.urls, c.opened ? std::vector{c.address} : std::vector<std::string>{}) << c.address;
        Opened from_frame;
        EXPECT_EQ(window_policy::navigation_decision(c.address, 81, NavFrame::Sub, from_frame.opener()), c.sub)
            << c.address;
        EXPECT_TRUE(from_frame.urls.empty()) << c.address;
        // frame_decides must be true exactly when the frame changes the outcome: the two decisions
        // differ, as for data:, or the main frame opens a browser, as for https.
        const bool differs = c.main != c.sub || c.opened;
        EXPECT_EQ(window_policy::frame_decides(c.address, 81), differs) << c.address;
    }
}

// Every new-window request is refused. Any http or https address, the engine's own pages included,
// is passed to the browser, and other schemes are silently dropped.
TEST(NewWindowDecision, NeverOpensASecondWindowButHandsWebLinksToTheBrowser) {
    struct Case {
        std::string address;
        bool opened;
    } cases[] = {
        {"https://example.com/", true},
        {"http://127.0.0.1:81/org/local/welcome", true},
        {"http://", true},
        {"about:blank", false},
        {"mailto:team@example.com", false},
        {"file:///etc/hosts", false},
        {"data:text/html,hi", false},
    };
    for (const auto& c : cases) {
        Opened opened;
        EXPECT_EQ(window_policy::new_window_decision(c.address, opened.opener()), NavDecision::Refuse) << c.address;
        EXPECT_EQ(opened.urls, c.opened ? std::vector{c.address} : std::vector<std::string>{}) << c.address;
    }
}

// Only the last component of the proposed name is used, after trailing slashes and "." are
// dropped. Empty names, the root, ".." and "." fall back to "download". A byte that is not UTF-8
// becomes the replacement character, and a NUL ends the name, so "/a/\0b.txt" leaves "/a/" and so
// "a".
TEST(ReserveDownload, UsesTheProposedNameWhileItIsFree) {
    struct Case {
        std::string proposed;
        std::string name;
    } cases[] = {
        {"/tmp/elsewhere/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"/a/b/notes/", "notes"},
        {"/a/b/notes/.", "notes"},
        {"", "download"},
        {"/", "download"},
        {"/a/..", "download"},
        {".", "download"},
        {"/a/na\xffme.txt", "na\xef\xbf\xbdme.txt"},
        {std::string("/a/\0b.txt", 9), "a"},
        {std::string("re\0port.pdf", 11), "re"},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps earlier reservations from forcing a numbered name.
        test_support::TempDir dir;
        EXPECT_EQ(window_policy::reserve_download(dir.path(), c.proposed), dir / c.name) << c.proposed;
        // Reserving creates the file, empty.
        EXPECT_EQ(test_support::read_file(dir / c.name), "") << c.proposed;
    }
}

TEST(ReserveDownload, NumbersTheNameBeforeItsExtensionWhileTaken) {
    test_support::TempDir dir;
    for (const char* name :
         {"report.pdf", "report (2).pdf", "download", "download (2)", ".profile", "archive.tar.gz", "memo.", "notes"})
        test_support::write_file(dir / name, "taken");
    struct Case {
        std::string proposed;
        std::string name;
    } cases[] = {
        // clang-format off
        {"/proposed/report.pdf", "report (3).pdf"},
        {"", "download (3)"},
        {".profile", ".profile (2)"},
        {"archive.tar.gz", "archive.tar (2).gz"},
        {"memo.", "memo (2)."},
        {"notes", "notes (2)"},
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_policy::reserve_download(dir.path(), c.proposed), dir / c.name) << c.proposed;
    // Finding a taken name never touches the existing file's contents.
    EXPECT_EQ(test_support::read_file(dir / "report.pdf"), "taken");
}

// A folder entry holds 255 bytes; "\u00e9" takes two of them and the
// replacement character for a byte that is not UTF-8 three.
TEST(ReserveDownload, CutsANameTooLongForTheFolderBetweenItsCharacters) {
    test_support::TempDir dir;
    // 300 two-byte characters make a 600-byte stem. Keeping ".pdf" leaves 251 bytes, so 125 whole
    // characters (250 bytes) fit; with " (2)" added, 247 bytes leave 123 characters. "x." plus 300
    // bytes is cut to 255 bytes from the end, and 300 bad bytes become 85 three-byte replacements,
    // 255 bytes.
    const std::string long_name = "/p/" + repeated("\u00e9", 300) + ".pdf";
    struct Case {
        std::string proposed;
        std::string name;
    } cases[] = {
        {long_name, repeated("\u00e9", 125) + ".pdf"},
        {long_name, repeated("\u00e9", 123) + " (2).pdf"},
        {"x." + std::string(300, 'y'), "x." + std::string(253, 'y')},
        {std::string(300, '\xff'), repeated("\ufffd", 85)},
    };
    // The two long cases share one folder, so the second finds the first reserved and gets " (2)".
    for (const auto& c : cases) EXPECT_EQ(window_policy::reserve_download(dir.path(), c.proposed), dir / c.name);
}

// A folder and a symlink to nothing both occupy their names, so the reservation moves on to (3).
TEST(ReserveDownload, CountsFoldersAndDanglingLinksAsTaken) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir / "photos.zip");
    std::filesystem::create_symlink(dir / "nowhere", dir / "photos (2).zip");
    EXPECT_EQ(window_policy::reserve_download(dir.path(), "photos.zip"), dir / "photos (3).zip");
    // Checking the dangling link must not follow it and create its target.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// Each call creates its file before returning, so an immediate second call already sees the name
// taken.
TEST(ReserveDownload, DownloadsStartedTogetherGetNamesOfTheirOwn) {
    test_support::TempDir dir;
    for (const char* name : {"report.pdf", "report (2).pdf", "report (3).pdf"})
        EXPECT_EQ(window_policy::reserve_download(dir.path(), "/proposed/report.pdf"), dir / name);
}

// Under umask 022 a default mode would give 0755, so 0700 on both new levels shows the mode is set
// to owner-only for every folder created.
TEST(ReserveDownload, CreatesAMissingFolderAndItsParentsPrivately) {
    test_support::UmaskScope umask(022);
    test_support::TempDir dir;
    const std::filesystem::path folder = dir / "home/Downloads";
    EXPECT_EQ(window_policy::reserve_download(folder, "report.pdf"), folder / "report.pdf");
    for (const auto& created : {dir / "home", folder}) {
        struct stat info {};
        ASSERT_EQ(::stat(created.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << created;
    }
}

// The preferred folder is unusable because its path passes through a regular file, so the file
// goes to the data folder, and one stderr line names the folder, the reason and the new path.
TEST(DownloadTarget, FallsBackToTheDataFolderAndSaysSo) {
    test_support::TempDir dir;
    test_support::write_file(dir / "file", "");
    const std::filesystem::path unusable = dir / "file/Downloads";
    {
        StderrCapture stderr_text;
        EXPECT_EQ(window_policy::download_target(unusable, dir / "data", "report.pdf"), dir / "data/report.pdf");
        EXPECT_EQ(stderr_text.text(), "download: cannot save in " + unusable.string() +
                                          " (Not a directory); saved as " + (dir / "data/report.pdf").string() + "\n");
    }
    // When both folders are the same, the report.pdf created above is found taken, so the name is
    // numbered.
    EXPECT_EQ(window_policy::download_target(dir / "data", dir / "data", "report.pdf"), dir / "data/report (2).pdf");
    // When both folders fail, the error joins each path and its reason with "; ".
    EXPECT_EQ(window_policy::download_target(unusable, dir / "file/data", "report.pdf").error(),
              unusable.string() + ": Not a directory; " + (dir / "file/data").string() + ": Not a directory");
}

// The last valid XDG_DOWNLOAD_DIR line wins, but an invalid later line leaves an earlier valid one
// in place. The value must be double-quoted and either absolute or "$HOME/" plus more, so a bare
// $HOME is rejected. Escaped quotes are unescaped, spaces around the name and "=" are allowed, and
// a missing final newline is fine. Comments, unterminated quotes and near-miss names give nothing.
TEST(UserDownloadDir, ReadsTheDownloadEntryOfUserDirs) {
    const std::filesystem::path home = "/home/ana";
    struct Case {
        std::string text;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ana/Downloads"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/T\\\"quoted\\\" dir\"  \n", "/home/ana/T\"quoted\" dir"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Tải xuống\"", "/home/ana/Tải xuống"},
        {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
        {"XDG_DOWNLOAD_DIR=\"/kept\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/kept"},
        {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", std::nullopt},
        {"# XDG_DOWNLOAD_DIR=\"/commented\"\n", std::nullopt},
        {"XDG_DOWNLOADS_DIR=\"/other\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(window_policy::user_download_dir(c.text, home), c.expected) << c.text;
}

// user-dirs.dirs is read from XDG_CONFIG_HOME when that is absolute and non-empty, else from
// home/.config. A missing file or entry falls back to the data folder. Without a home nothing is
// read at all, even when the config folder names an absolute path.
TEST(DownloadFolder, FindsUserDirsInTheXdgConfigFolderElseUsesTheDataFolder) {
    test_support::TempDir dir;
    const auto home = dir / "home";
    const auto data = dir / "data";
    const auto custom = dir / "custom-config";
    test_support::write_file(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    test_support::write_file(custom / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n");
    test_support::write_file(dir / "no-entry/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    struct Case {
        std::optional<std::filesystem::path> home;
        std::optional<std::string> config_home;
        std::filesystem::path expected;
    } cases[] = {
        {home, std::nullopt, home / "Downloads"},
        {home, custom.string(), "/srv/downloads"},
        {home, "custom-config", home / "Downloads"},  // relative: ignored
        {home, "", home / "Downloads"},
        {home, (dir / "no-entry").string(), data},
        {home, (dir / "missing").string(), data},
        {dir / "elsewhere", std::nullopt, data},
        {std::nullopt, custom.string(), data},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_policy::download_folder_for(c.home, c.config_home, data), c.expected)
            << c.config_home.value_or("-");
}

// Waits for a file that a child process writes.
std::optional<std::string> wait_for_file(const std::filesystem::path& path) {
    // Gives nullopt if the file has not appeared within ten seconds.
    if (!test_support::wait_until([&] { return std::filesystem::exists(path); }, 10s)) return std::nullopt;
    return test_support::read_file(path);
}

TEST(OpenInBrowser, HandsTheUrlToTheSystemOpenerAsItsOnlyArgument) {
    test_support::TempDir dir;
    const auto bin = dir / "bin";
    const auto record = dir / "opened";
    // Written under another name first, so the test never reads half of it.
    test_support::write_file(bin / "xdg-open",
                             // clang-format off
                             "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() + ".part'\n"
                             "/bin/mv '" + record.string() + ".part' '" + record.string() + "'\n");
    // clang-format on
    ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
    // Spaces, quotes, ";" and "$(...)" must reach the opener literally, as a single argument.
    const std::string url = "https://example.com/a b?q=\"x\";$(id)";
    // Success is returned without waiting for the opener, so the record is polled for.
    EXPECT_EQ(window_policy::open_in_browser(url, bin.string()), runtime::Result<void>());
    EXPECT_EQ(wait_for_file(record), std::optional("1|" + url + "|"));
}

TEST(OpenInBrowser, FailsWhenNoOpenerCanBeStarted) {
    test_support::TempDir dir;
    // An empty search path leaves nothing to start, and the failure carries the system's error
    // text.
    EXPECT_EQ(window_policy::open_in_browser("https://example.com/", dir.path().string()),
              runtime::Result<void>(runtime::fail("No such file or directory")));
}

}  // namespace
