/*
 * Drives window_policy::on_page_message through a PageBridge whose hooks are replaced by
 * recorders. Update choices land in `choices`, and scripts posted back to the page arrive on a
 * channel that next_answer reads with a timeout. Folder requests run the picker asynchronously, so
 * those tests wait for the answer or for PICKER_BUSY to clear instead of checking at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "window_policy/folder_picker.hpp"
#include "window_policy/page_bridge.hpp"

namespace {

using namespace std::chrono_literals;
using ota::UiIn;

// The engine port the fixture reports unless a test changes `port`. The page addresses in the
// cases below use it.
constexpr std::uint16_t PORT = 8123;

class Bridge : public testing::Test {
protected:
    void SetUp() override {
        // The port is read through a lambda, so a change to `port` takes effect at the next
        // message.
        bridge.engine_port = [this] { return port; };
        // The lambda captures a copy of the channel's sender, so posted scripts end up on
        // `answers`.
        bridge.post = [sender = answers.sender](std::string script) { return sender.send(std::move(script)); };
        bridge.send_ui = [this](UiIn choice) { choices.push_back(choice); };
        bridge.search_path = fakes.search_path();
    }
    // Every test must end with the picker flag cleared, so no picker outlives the test that
    // started it.
    void TearDown() override { EXPECT_FALSE(window_policy::PICKER_BUSY.load()); }

    // Blocks until a posted script arrives or the deadline passes, returning nullopt on timeout.
    // The 10 s default leaves room for the fake picker program to run.
    std::optional<std::string> next_answer(std::chrono::milliseconds timeout = 10s) {
        auto answer = answers.receiver.recv_until(std::chrono::steady_clock::now() + timeout);
        if (!answer) return std::nullopt;
        return *answer;
    }

    std::uint16_t port = PORT;
    std::vector<UiIn> choices;
    test_support::FakePrograms fakes;
    runtime::Channel<std::string> answers = runtime::Channel<std::string>::create();
    window_policy::PageBridge bridge;
};

TEST_F(Bridge, OnlyInAppPagesAreHeard) {
    struct Case {
        std::string page;
        bool heard;
    } cases[] = {
        {"http://127.0.0.1:8123/org/local/library", true},
        {"http://localhost:8123/", true},
        {"http://127.0.0.1:8123/#section", true},
        {"http://127.0.0.1:8123?x=1", true},
        {"about:blank", true},
        {"about:blank#x", true},
        {"data:text/html,<p>hi</p>", true},
        {"blob:http://127.0.0.1:8123/3f1c", true},
        {"http://127.0.0.1:8124/org/local/library", false},
        {"https://127.0.0.1:8123/", false},
        {"http://example.com/", false},
        {"http://user@127.0.0.1:8123/", false},
        {"about:srcdoc", false},
        {"file:///etc/hosts", false},
        {"", false},
    };
    for (const auto& c : cases) {
        choices.clear();
        window_policy::on_page_message(bridge, c.page, R"({"t":"hello"})");
        EXPECT_EQ(choices.size(), c.heard ? 1u : 0u) << c.page;
    }
}

TEST_F(Bridge, TheEnginePortIsReadAtEachMessage) {
    // The page here is on port 9000 while the engine still reports 8123, so this first message is
    // dropped. Only the one after the port change counts.
    window_policy::on_page_message(bridge, "http://127.0.0.1:9000/", R"({"t":"check"})");
    port = 9000;
    window_policy::on_page_message(bridge, "http://127.0.0.1:9000/", R"({"t":"check"})");
    EXPECT_EQ(choices, (std::vector<UiIn>{UiIn::Check}));
}

TEST_F(Bridge, UpdateChoicesGoToTheDriverAndEverythingElseIsDropped) {
    const std::string page = "http://127.0.0.1:8123/";
    // "Hello" fails because the type match is case-sensitive. Extra fields are allowed, as in
    // busy. Text that is not JSON, or JSON followed by trailing text, is dropped. A choose-folder
    // request without an id yields neither a choice nor an answer.
    for (const char* message : {R"({"t":"hello"})", R"({"t":"Hello"})", R"({"t":"busy","extra":1})", "not json",
                                R"({"t":"later"} trailing)", R"({"t":"restart"})", R"({"t":"choose-folder"})"})
        window_policy::on_page_message(bridge, page, message);
    EXPECT_EQ(choices, (std::vector<UiIn>{UiIn::Hello, UiIn::Busy, UiIn::Restart}));
    EXPECT_EQ(next_answer(50ms), std::nullopt);

    // With send_ui cleared, an update message must simply do nothing rather than call an empty
    // function.
    bridge.send_ui = nullptr;
    window_policy::on_page_message(bridge, page, R"({"t":"update"})");  // no driver: nothing happens
}

TEST_F(Bridge, AFolderRequestOpensThePickerAndTheAnswerComesThroughTheEventLoop) {
    test_support::TempDir start;
    // The fake picker prints a path ending in a newline; the answer below expects that newline
    // stripped.
    fakes.install("zenity", "printf '/home/u/Designs\\n'");
    window_policy::on_page_message(
        bridge, "http://127.0.0.1:8123/org/local/library",
        R"({"t":"choose-folder","id":11,"prompt":"Choose a folder","start":")" + start.path().string() + R"("})");
    // The picked folder comes back as the script built by folder_event_js with the request's id
    // 11, and it reaches the page through the poster.
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(11, "/home/u/Designs"));
    // The prompt becomes the title, and the absolute start folder is passed with a trailing slash,
    // so the picker opens inside that folder.
    EXPECT_EQ(
        fakes.calls("zenity"),
        (std::vector<test_support::FakePrograms::Args>{{"--file-selection", "--directory", "--title", "Choose a folder",
                                                        "--filename", start.path().string() + "/"}}));
    EXPECT_TRUE(choices.empty());
}

TEST_F(Bridge, AFolderRequestWithABadStartOrNoPromptOpensAPlainPicker) {
    fakes.install("zenity", "exit 1");
    window_policy::on_page_message(bridge, "about:blank",
                                   R"({"id":3,"prompt":"\n\n","start":"relative/dir","t":"choose-folder"})");
    // The picker exits with status 1, so the answer carries no folder, still tagged with id 3.
    EXPECT_EQ(next_answer(), window_policy::folder_event_js(3, std::nullopt));
    EXPECT_EQ(fakes.calls("zenity"),
              (std::vector<test_support::FakePrograms::Args>{{"--file-selection", "--directory", "--title", "Tovra"}}));
}

TEST_F(Bridge, WithoutAPosterThePickerRunsButNothingIsPosted) {
    bridge.post.reset();
    fakes.install("zenity", "printf '/x\\n'");
    window_policy::on_page_message(bridge, "http://127.0.0.1:8123/", R"({"t":"choose-folder","id":1})");
    // The picker runs after on_page_message returns. The test first waits for the fake to be
    // called and for the busy flag to clear, so the empty check below cannot pass early.
    ASSERT_TRUE(test_support::wait_until([&] { return !fakes.calls("zenity").empty(); }, 10s));
    ASSERT_TRUE(test_support::wait_until([] { return !window_policy::PICKER_BUSY.load(); }, 10s));
    EXPECT_EQ(next_answer(50ms), std::nullopt);
}

}  // namespace
