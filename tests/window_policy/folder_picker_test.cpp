/*
 * Tests the folder picker in two layers: helpers that build the dialog argument lists and clean a
 * dialog's printed output, and the picker thread run against fake dialog programs placed on a
 * private search path. Each run test either sets the shared PICKER_BUSY flag and calls
 * choose_folder_thread directly, or lets start_folder_picker launch it. The test then reads the
 * script the job posts through the fixture's channel. Answers are compared with folder_event_js
 * for the same id, so the tests pin what is reported rather than the script's exact text, and
 * TearDown requires the flag to end up clear.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "support/fake_programs.hpp"
#include "support/main_loop_probe.hpp"
#include "support/wait_until.hpp"
#include "window_policy/folder_picker.hpp"
#include "window_policy/page_message.hpp"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// With no start folder, zenity gets no --filename and kdialog gets "."; otherwise the folder is
// given with exactly one trailing slash, so "/" stays "/" and "/home/u/Designs//" collapses to a
// single slash.
TEST(FolderPicker, ZenityAndKdialogGetTheirExactArguments) {
    struct Case {
        std::optional<std::string> start;
        Args zenity;
        Args kdialog;
    } cases[] = {
        {std::nullopt,
         {"--file-selection", "--directory", "--title", "Pick"},
         {"--title", "Pick", "--getexistingdirectory", "."}},
        {"/",
         {"--file-selection", "--directory", "--title", "Pick", "--filename", "/"},
         {"--title", "Pick", "--getexistingdirectory", "/"}},
        {"/srv/projects",
         {"--file-selection", "--directory", "--title", "Pick", "--filename", "/srv/projects/"},
         {"--title", "Pick", "--getexistingdirectory", "/srv/projects/"}},
        {"/home/u/Designs//",
         {"--file-selection", "--directory", "--title", "Pick", "--filename", "/home/u/Designs/"},
         {"--title", "Pick", "--getexistingdirectory", "/home/u/Designs/"}},
    };
    for (const auto& c : cases) {
        auto command = window_policy::folder_picker_command("Pick", c.start);
        EXPECT_EQ(command.zenity, c.zenity);
        EXPECT_EQ(command.kdialog, c.kdialog);
    }
}

// Trailing carriage returns and line feeds go first, then trailing slashes and backslashes, so
// "/home/u/a\\b\\/\\" ends at "b". A bare root such as "/" or "C:\\" is kept, and "//\\" comes
// back unchanged. Output that is empty once line breaks are gone gives nullopt, a byte that is not
// UTF-8 becomes the replacement character, and a line feed inside the path survives.
TEST(FolderPicker, PrintedFoldersLoseLineBreaksAndTrailingSlashes) {
    struct Case {
        std::string output;
        std::optional<std::string> folder;
    } cases[] = {
        {"/home/u/Designs\n", "/home/u/Designs"},
        {"/home/u/Designs/\r\n\n", "/home/u/Designs"},
        {"/home/u/a\\b\\/\\", "/home/u/a\\b"},
        {"/\n", "/"},
        {"//\\", "//\\"},
        {"C:\\\n", "C:\\"},
        {"C:/x//", "C:/x"},
        {"", std::nullopt},
        {"\r\n\n", std::nullopt},
        {"/caf\xE9\n", "/caf\xEF\xBF\xBD"},
        {"/a\nb\n", "/a\nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(window_policy::picked_folder(c.output), c.folder) << c.output;
}

// Runs the picker thread body against fake dialogs and catches its answer.
class PickerRun : public testing::Test {
protected:
    // Whatever path the thread took, including refusal, failure or having no poster, it must leave
    // the flag false, or every later request would be answered as if a picker were open.
    void TearDown() override { EXPECT_FALSE(window_policy::PICKER_BUSY.load()); }

    // The job's search_path points only at the fake programs, so a test controls exactly which
    // dialogs exist; the defaults are an empty title and no start folder.
    window_policy::FolderPickerJob job(std::uint32_t id, std::string title = "",
                                       std::optional<std::string> start = {}) {
        window_policy::FolderPickerJob job;
        // The poster captures the channel's sender by value rather than the fixture, and returns
        // whatever send reports.
        job.post = [sender = answers.sender](std::string script) { return sender.send(std::move(script)); };
        job.title = std::move(title);
        job.start = std::move(start);
        job.id = id;
        job.search_path = fakes.search_path();
        return job;
    }

    // A timeout yields nullopt, so a missing answer fails the comparison instead of hanging the
    // test.
    std::optional<std::string> next_answer(std::chrono::milliseconds timeout = 10s) {
        auto answer = answers.receiver.recv_until(std::chrono::steady_clock::now() + timeout);
        if (!answer) return std::nullopt;
        return *answer;
    }

    test_support::FakePrograms fakes;
    runtime::Channel<std::string> answers = runtime::Channel<std::string>::create();
};

// zenity is tried first: its "/\n" tail is stripped, the empty title is replaced by the default
// title seen in the expected arguments, and the start folder gains its slash. kdialog is installed
// but never called.
TEST_F(PickerRun, ZenitysFolderComesBackWithoutItsLineFeed) {
    fakes.install("zenity", "printf '/home/u/Designs/\\n'");
    fakes.install("kdialog");
    window_policy::PICKER_BUSY = true;
    window_policy::choose_folder_thread(job(9, "", "/srv/projects"));
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(9, "/home/u/Designs"));
    EXPECT_EQ(
        fakes.calls("zenity"),
        (std::vector<Args>{{"--file-selection", "--directory", "--title", "Tovra", "--filename", "/srv/projects/"}}));
    EXPECT_TRUE(fakes.calls("kdialog").empty());
}

TEST_F(PickerRun, CancelledOrFailedPickersAnswerWithANullPath) {
    // The four cases are a nonzero exit, printed output with a nonzero exit (whose output is
    // discarded), a bare line feed, and death by signal. The flag is set again each round because
    // every run clears it.
    for (const char* zenity : {"exit 1", "printf '/x\\n'; exit 5", "printf '\\n'", "kill -9 $$"}) {
        fakes.install("zenity", zenity);
        window_policy::PICKER_BUSY = true;
        window_policy::choose_folder_thread(job(2, "Pick"));
        EXPECT_EQ(next_answer(), window_policy::folder_event_js(2, std::nullopt)) << zenity;
    }
}

// With only kdialog installed, it is used; with no start folder it is pointed at ".".
TEST_F(PickerRun, KdialogRunsOnlyWhenZenityCannotStart) {
    fakes.install("kdialog", "printf '/home/u/K\\n'");
    window_policy::PICKER_BUSY = true;
    window_policy::choose_folder_thread(job(3, "Pick"));
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(3, "/home/u/K"));
    EXPECT_EQ(fakes.calls("kdialog"), (std::vector<Args>{{"--title", "Pick", "--getexistingdirectory", "."}}));
}

// The picker refuses before its dialog, and still frees itself and answers.
TEST_F(PickerRun, RefusesToWaitOnTheThreadThatRunsTheMainLoop) {
    fakes.install("zenity", "printf '/home/u/Designs\\n'");
    window_policy::PICKER_BUSY = true;
    // panic_on_main_loop runs the body as if on the main-loop thread and returns what was
    // reported.
    const std::string report =
        test_support::panic_on_main_loop([this] { window_policy::choose_folder_thread(job(5)); });
    // Only the ending is checked, so any text placed before the message does not matter.
    EXPECT_TRUE(report.ends_with("the thread that runs the main loop must not wait here\n")) << report;
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(5, std::nullopt));
    EXPECT_TRUE(fakes.calls("zenity").empty());
}

// With neither program on the search path, the job still answers, with a null path.
TEST_F(PickerRun, NoDialogProgramAtAllGivesANullPath) {
    window_policy::PICKER_BUSY = true;
    window_policy::choose_folder_thread(job(4));
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(4, std::nullopt));
}

// With the poster reset nothing can be received, so the flag itself is checked; an empty poster
// must not stop the thread from clearing it.
TEST_F(PickerRun, WithoutAPosterThePickerStillFreesItself) {
    fakes.install("zenity", "printf '/a\\n'");
    auto quiet = job(5);
    quiet.post.reset();
    window_policy::PICKER_BUSY = true;
    window_policy::choose_folder_thread(std::move(quiet));
    EXPECT_FALSE(window_policy::PICKER_BUSY.load());
}

// A FIFO makes the fake zenity block until the test writes, which holds the first picker open
// while a second request arrives.
TEST_F(PickerRun, ASecondRequestWhileAPickerIsOpenIsAnsweredAtOnce) {
    const auto fifo = fakes.dir() / "answer.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fakes.install("zenity", "/bin/cat \"$FAKE_DIR/answer.fifo\"");

    // start_folder_picker returns while its thread waits on the fake dialog.
    window_policy::start_folder_picker(job(1, "First"));
    // Opening the pipe waits until the fake zenity has it open for reading.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(window_policy::PICKER_BUSY.load());

    // The second job is answered null at once, and the flag stays set because it belongs to the
    // still-open first picker.
    window_policy::start_folder_picker(job(2, "Second"));
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(2, std::nullopt));
    EXPECT_TRUE(window_policy::PICKER_BUSY.load());

    // 14 bytes is "/home/u/First" plus its line feed; closing the writer ends cat's input so the
    // fake exits.
    ASSERT_EQ(::write(writer, "/home/u/First\n", 14), 14);
    ::close(writer);
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(1, "/home/u/First"));
    // A single zenity call shows that the second request never launched a dialog.
    EXPECT_EQ(fakes.calls("zenity").size(), 1u);

    // The flag is already clear when the answer arrives, so a new request opens a new picker.
    fakes.install("zenity", "printf '/home/u/Third\\n'");
    window_policy::start_folder_picker(job(3));
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(3, "/home/u/Third"));
}

// Here the poster throws, so no answer can arrive; wait_until watches the flag instead. Job 7 then
// proves a new picker can still open.
TEST_F(PickerRun, APickerThreadThatFailsWhileAnsweringStillFreesThePicker) {
    fakes.install("zenity", "printf '/a\\n'");
    auto failing = job(6);
    failing.post = [](std::string) -> bool { throw std::runtime_error("the event loop broke"); };
    window_policy::start_folder_picker(std::move(failing));
    EXPECT_TRUE(test_support::wait_until([] { return !window_policy::PICKER_BUSY.load(); }, 10s));

    window_policy::start_folder_picker(job(7));
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(7, "/a"));
}

}  // namespace
