/*
 * Checks how messages, the folder picker and the about box reach the user through zenity, with
 * kdialog as the fallback. It also checks the action that connects an outside app and reports the
 * result in such a box. FakeDialogs writes shell scripts into a temp folder used as the search
 * path, and each script records its arguments for args_of to read back. ConnectAction builds on it
 * with a temp home, and its last tests run connections on several threads to show that dialogs do
 * not block connecting and that connections do not overlap.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "runtime/utf8.hpp"
#include "support/main_loop_probe.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "text_table/text_table.hpp"
#include "window_policy/connect_action.hpp"
#include "window_policy/dialogs.hpp"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using window_policy::MessageKind;

// A folder of fake dialog programs that record their arguments, one
// NUL-ended item each, in <name>.args beside them.
class FakeDialogs : public testing::Test {
protected:
    // The language is set to English before and after each test, so a test that switches language
    // cannot change the text that later tests expect.
    void SetUp() override { text_table::set_language(text_table::Language::English); }
    void TearDown() override { text_table::set_language(text_table::Language::English); }

    // The script overwrites <name>.args on every run, so args_of sees only the latest call. It
    // then runs `then`, which sets the exit status or adds behaviour.
    void install(const std::string& name, const std::string& then = "exit 0") {
        const auto program = dir / name;
        test_support::write_file(program,
                                 "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + program.string() + ".args'\n" + then + "\n");
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }

    // Returns nullopt if the program never ran. Every item ends in a NUL, so "a\0b\0" splits into
    // {"a", "b"} with no empty item at the end.
    std::optional<Args> args_of(const std::string& name) const {
        const auto record = dir / (name + ".args");
        if (!std::filesystem::exists(record)) return std::nullopt;
        Args args;
        const std::string text = test_support::read_file(record);
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        return args;
    }

    std::string search_path() const { return dir.path().string(); }

    test_support::TempDir dir;
};

TEST_F(FakeDialogs, ShowsMessagesWithZenityAndItsExactArguments) {
    install("zenity");
    install("kdialog");
    const std::string text = "<b>Engine</b> stopped\nsee the log";
    window_policy::show_message(text, MessageKind::Error, search_path());
    // --no-markup makes zenity show the <b> tags as text. kdialog is installed too but never runs
    // while zenity starts.
    EXPECT_EQ(args_of("zenity"), (Args{"--error", "--title", "Tovra", "--no-markup", "--text", text}));
    window_policy::show_message("All set", MessageKind::Info, search_path());
    EXPECT_EQ(args_of("zenity"), (Args{"--info", "--title", "Tovra", "--no-markup", "--text", "All set"}));
    EXPECT_EQ(args_of("kdialog"), std::nullopt);
}

TEST_F(FakeDialogs, AZenityThatFailedAfterStartingIsFinal) {
    // A zenity that starts and then fails still counts as shown, so kdialog is not tried.
    install("zenity", "exit 5");
    install("kdialog");
    window_policy::show_message("text", MessageKind::Info, search_path());
    EXPECT_TRUE(args_of("zenity").has_value());
    EXPECT_EQ(args_of("kdialog"), std::nullopt);
}

TEST_F(FakeDialogs, UsesKdialogOnlyWhenZenityCannotBeStarted) {
    install("kdialog");
    window_policy::show_message("Engine stopped", MessageKind::Error, search_path());
    // kdialog takes the title first, then --error or --msgbox, then the text.
    EXPECT_EQ(args_of("kdialog"), (Args{"--title", "Tovra", "--error", "Engine stopped"}));
    window_policy::show_message("All set", MessageKind::Info, search_path());
    EXPECT_EQ(args_of("kdialog"), (Args{"--title", "Tovra", "--msgbox", "All set"}));

    // A zenity file that cannot be run counts as missing, so kdialog is used again.
    test_support::write_file(dir / "zenity", "not a program");  // present, but not executable
    window_policy::show_message("Again", MessageKind::Info, search_path());
    EXPECT_EQ(args_of("kdialog"), (Args{"--title", "Tovra", "--msgbox", "Again"}));
}

TEST_F(FakeDialogs, ALongEngineTailIsShortenedToItsEndSoTheDialogCanStart) {
    install("zenity");
    // 140 KB: over the system's 128 KiB limit for one argument.
    std::string tail;
    // A thousand lines of about 140 bytes each; the accented letters make the cut points matter
    // for UTF-8.
    for (int line = 1; line <= 1000; ++line)
        tail += fmt::format("line {:04} \u00e9t\u00e9 {}\n", line, std::string(120, 'x'));
    tail += "last line";
    const std::string head = "The Tovra engine stopped while starting (exit status: 1).";
    window_policy::show_message(head + "\n\n" + tail, MessageKind::Error, search_path());
    const auto args = args_of("zenity");
    ASSERT_TRUE(args.has_value());
    const std::string& shown = args->back();
    // The first paragraph is kept, then "\n\n…\n", then the end of the text, starting at the
    // beginning of a line.
    EXPECT_TRUE(shown.starts_with(head + "\n\n\u2026\nline ")) << shown.substr(0, 200);
    EXPECT_TRUE(shown.ends_with("\nline 1000 \u00e9t\u00e9 " + std::string(120, 'x') + "\nlast line"));
    EXPECT_LE(shown.size(), 1024u + 4096u + 16u);
    EXPECT_TRUE(runtime::is_utf8(shown));

    // No paragraph to keep and no line to start at: cut between characters.
    const std::string word(3000, 'a');
    // An odd byte at the end puts the cut inside a two-byte character.
    std::string accents;
    for (int i = 0; i < 3000; ++i) accents += "\u00e9";
    // 3000 two-byte characters plus one byte make 6001 bytes. A 4096-byte end would start in the
    // middle of a character, so the cut moves to the next character boundary.
    accents += "b";
    const std::string cut = window_policy::message_command(word + accents, MessageKind::Info).zenity.back();
    EXPECT_TRUE(runtime::is_utf8(cut));
    EXPECT_TRUE(cut.starts_with(std::string(1024, 'a') + "\n\n\u2026\n\u00e9")) << cut.substr(0, 1100);
    EXPECT_TRUE(cut.ends_with("\u00e9b"));
    EXPECT_LE(cut.size(), 1024u + 4096u + 8u);
    // 5120 bytes, the 1024 kept at the start plus the 4096 kept at the end, are passed through
    // whole.
    EXPECT_EQ(window_policy::message_command(std::string(5120, 'a'), MessageKind::Info).kdialog.back(),
              std::string(5120, 'a'));
}

TEST_F(FakeDialogs, WaitsForTheDialogToBeClosed) {
    install("zenity", "/bin/sleep 0.3; : > '" + (dir / "closed").string() + "'");
    window_policy::show_message("text", MessageKind::Info, search_path());
    // show_message returns only after the dialog exits, so the marker file written after the 0.3 s
    // sleep already exists.
    EXPECT_TRUE(std::filesystem::exists(dir / "closed"));
}

// A dialog waits for the user; the window would stop meanwhile.
TEST_F(FakeDialogs, RefusesToWaitOnTheThreadThatRunsTheMainLoop) {
    install("zenity");
    // The call runs on the main-loop thread and must panic with this report before any dialog
    // program starts.
    const std::string report = test_support::panic_on_main_loop(
        [this] { window_policy::show_message("text", MessageKind::Info, search_path()); });
    EXPECT_TRUE(report.ends_with("the thread that runs the main loop must not wait here\n")) << report;
    EXPECT_EQ(args_of("zenity"), std::nullopt);
}

TEST_F(FakeDialogs, ReturnsAtOnceWhenNoDialogProgramExists) {
    const auto start = std::chrono::steady_clock::now();
    // With no dialog program on the search path there is nothing to wait for, so the call returns
    // within a second.
    window_policy::show_message("text", MessageKind::Error, search_path());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(FakeDialogs, StartsADialogWithTheCallersStreams) {
    install("zenity", "echo /srv/projects");
    runtime::SpawnOptions launch;
    launch.env_set = {{"PATH", search_path()}};
    launch.stdin_mode = runtime::Stdio::Null;
    launch.stdout_mode = runtime::Stdio::Pipe;
    // The caller's options decide the environment and streams. Here stdout is a pipe, and the
    // echoed folder is read from it.
    auto child =
        window_policy::start_dialog({.zenity = {"--file-selection"}, .kdialog = {"--getexistingdirectory"}}, launch);
    ASSERT_TRUE(child.has_value()) << child.error();
    char buffer[64];
    const ssize_t got = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "/srv/projects\n");
    EXPECT_TRUE(child->wait().has_value());
    EXPECT_EQ(args_of("zenity"), Args{"--file-selection"});

    std::filesystem::remove(dir / "zenity");
    // With neither program present, the error is the system's text for a missing file.
    EXPECT_EQ(window_policy::start_dialog({.zenity = {}, .kdialog = {}}, launch).error(), "No such file or directory");
}

TEST_F(FakeDialogs, TheAboutBoxShowsVersionDataFolderAndConnectMenuInTheCurrentLanguage) {
    install("zenity");
    // The text gives the version, the data folder and the menu path to the connect item.
    window_policy::show_about_thread("/home/ana/.local/share/tovra", search_path());
    EXPECT_EQ(args_of("zenity"), (Args{"--info", "--title", "Tovra", "--no-markup", "--text",
                                       "Tovra 0.1.5\n\nYour designs are kept in:\n/home/ana/.local/share/tovra\n\n"
                                       "AI apps connect through Tovra > Connect an AI app."}));

    text_table::set_language(text_table::Language::Vietnamese);
    // A brace in the folder path stays as it is and is not treated as a placeholder.
    const std::string text = window_policy::about_text("/data/{menu}");
    EXPECT_TRUE(text.starts_with("Tovra 0.1.5\n\nCác thiết kế của bạn được lưu tại:\n/data/{menu}\n\n")) << text;
    // The menu item name comes from the text table in the current language, not from fixed
    // English.
    EXPECT_TRUE(text.ends_with(" > " + text_table::tr(text_table::TextKey::ConnectAiApp) + ".")) << text;
    EXPECT_NE(text_table::tr(text_table::TextKey::ConnectAiApp), "Connect an AI app");
}

// The connect action against a temp home, with the dialogs recorded.
class ConnectAction : public FakeDialogs {
protected:
    void SetUp() override {
        FakeDialogs::SetUp();
        install("zenity");
        // The home folder is the temp dir, so the installer looks for apps and writes config files
        // only there.
        env.home = home.path();
    }

    // The program path is fixed, so tests can find it in the written config.
    void connect(const std::string& key) { window_policy::connect_ai_app(key, env, "/opt/tovra/tovra", search_path()); }

    test_support::TempDir home;
    mcp_install::ClientEnv env;
};

TEST_F(ConnectAction, AnAppThatIsNotInstalledGetsTheNotFoundBoxAndNoFile) {
    // No app folder under the home means the app counts as not installed. An info box says so, and
    // no folder is created.
    connect("cursor");
    EXPECT_EQ(args_of("zenity"),
              (Args{"--info", "--title", "Tovra", "--no-markup", "--text", "Cursor was not found on this computer."}));
    EXPECT_FALSE(std::filesystem::exists(home / ".cursor"));
}

TEST_F(ConnectAction, ConnectsAnAppAndSaysSoAlsoWhenNothingChanges) {
    std::filesystem::create_directories(home / ".cursor");
    const std::string connected =
        "Cursor is connected to Tovra.\n\nRestart Cursor to see Tovra's tools. Tovra runs in the background when "
        "Cursor needs it.";
    // The second run changes nothing but must still show the same connected message.
    for (int run = 0; run < 2; ++run) {
        connect("cursor");
        EXPECT_EQ(args_of("zenity"), (Args{"--info", "--title", "Tovra", "--no-markup", "--text", connected}));
    }
    EXPECT_NE(test_support::read_file(home / ".cursor/mcp.json").find("/opt/tovra/tovra"), std::string::npos);
    // No backup file is left beside the config after either run.
    EXPECT_FALSE(std::filesystem::exists(home / ".cursor/mcp.json.tovra-bak"));
}

TEST_F(ConnectAction, AnOpenResultBoxDoesNotHoldUpTheNextConnection) {
    const auto closed = dir / "closed";
    // The not-found box stays open until the test closes it.
    install("zenity",
            "case \"$*\" in *'not found'*) while [ ! -e '" + closed.string() + "' ]; do /bin/sleep 0.01; done;; esac");
    std::thread first([&] { connect("cursor"); });
    const bool box_open = test_support::wait_until(
        [&] {
            const auto args = args_of("zenity");
            return args && args->back() == "Cursor was not found on this computer.";
        },
        10s);
    std::filesystem::create_directories(home / ".cursor");
    std::thread second([&] { connect("cursor"); });
    // The second connection writes its config while the first one's box is still open, so a shown
    // box holds nothing the next connection needs.
    const bool connected_meanwhile =
        test_support::wait_until([&] { return std::filesystem::exists(home / ".cursor/mcp.json"); }, 10s);
    test_support::write_file(closed, "");
    first.join();
    second.join();
    EXPECT_TRUE(box_open);
    EXPECT_TRUE(connected_meanwhile);
}

TEST_F(ConnectAction, AnInstallerErrorGoesToStderrAndAnErrorBox) {
    // A config that is not JSON makes the installer fail. An error box follows, and the file keeps
    // its old text.
    test_support::write_file(home / ".cursor/mcp.json", "not json");
    connect("cursor");
    const auto args = args_of("zenity");
    ASSERT_TRUE(args);
    EXPECT_EQ((*args)[0], "--error");
    EXPECT_TRUE(args->back().starts_with("Could not connect Cursor.\n\n")) << args->back();
    EXPECT_EQ(test_support::read_file(home / ".cursor/mcp.json"), "not json");
}

// Two quick clicks on one item must not interleave their edits of one file;
// a slow `claude` command line shows whether the second waits.
TEST_F(ConnectAction, ConnectionsRunOneAtATime) {
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    const auto log = dir / "claude.log";
    // The fake command logs start and end around a short sleep, so overlapping runs would mix the
    // lines in the log.
    test_support::write_file(bin / "claude", "#!/bin/sh\necho start >> '" + log.string() +
                                                 "'\nsleep 0.1\necho end >> '" + log.string() + "'\n");
    ASSERT_EQ(::chmod((bin / "claude").c_str(), 0755), 0);
    env.path_dirs = {bin};
    std::thread first([&] { connect("claude_code"); });
    std::thread second([&] { connect("claude_code"); });
    first.join();
    second.join();
    // Four unbroken start/end pairs from two connections show that the command's runs never
    // overlapped.
    EXPECT_EQ(test_support::read_file(log), "start\nend\nstart\nend\nstart\nend\nstart\nend\n");
}

// The set-up of the run and test commands brings the programs the shell runs
// by name; without them About, connect results, the folder picker and links
// in the browser silently do nothing.
TEST(SystemPrograms, TheSetUpInstallsTheDialogAndDesktopPrograms) {
    // These are real files under /usr/bin, not fakes, and each must be executable.
    for (const char* program : {"zenity", "xdg-open", "xdg-mime"}) {
        const std::string path = std::string("/usr/bin/") + program;
        EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
    }
}

}  // namespace
