// The real program under the test's X display with the dev engine: start,
// hand-over, start failure, links that leave the app, and downloads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "support/gui_env.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_http.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "support/x_display.hpp"
#include "text_table/text_table.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProgram;
using test_support::GuiEnv;

constexpr auto START_LIMIT = 60s;  // WebKit's first start under a loaded test machine is slow
constexpr auto STEP_LIMIT = 30s;
constexpr const char* REQUESTS = "dev-engine-requests.log";
constexpr const char* EVENTS = "dev-engine-events.log";
const std::string JOIN_LINK = "tovra://join/team-review-twenty";

test_support::ProgramRun tovra(const GuiEnv& env, std::vector<std::string> arguments = {}) {
    return env.program_run(TOVRA_BINARY, std::move(arguments));
}

// A running window: its process, and its X window once the page was requested.
class Window {
public:
    explicit Window(const GuiEnv& env, std::vector<std::string> arguments = {}, const std::string& first_page = "/")
        : program_(tovra(env, std::move(arguments))) {
        if (!env.wait_for_line(REQUESTS, "GET " + first_page, START_LIMIT)) throw std::runtime_error("no page request");
        const auto found = x_.wait_for_window("Tovra", program_.pid(), STEP_LIMIT);
        if (!found) throw std::runtime_error("no window");
        window_ = *found;
    }

    test_support::XDisplay& x() { return x_; }
    [[nodiscard]] unsigned long id() const { return window_; }

    // Closes it as a window manager would; the exit status.
    std::optional<runtime::ExitStatus> close() {
        x_.request_close(window_);
        return program_.wait_exit(STEP_LIMIT);
    }

    [[nodiscard]] std::string stderr_text() const { return program_.output(BackgroundProgram::Stream::Err); }

private:
    BackgroundProgram program_;
    test_support::XDisplay x_;
    unsigned long window_ = 0;
};

bool called_with(const GuiEnv& env, const std::string& program, const std::vector<std::string>& arguments) {
    const auto calls = env.fake_calls(program);
    return std::any_of(calls.begin(), calls.end(), [&](const auto& call) { return call.arguments == arguments; });
}

TEST(WindowEndToEnd, ShowsTheEnginesRootPageAndStopsTheEngineWhenClosed) {
    GuiEnv env;
    Window window(env);
    // The menu bar alone already shows several colours: wait for the page below it.
    ASSERT_TRUE(test_support::wait_until([&] { return window.x().looks_drawn(window.id(), 100); }, STEP_LIMIT));
    window.x().save_png(window.id(), "window-screenshot.png");
    const auto status = window.close();
    ASSERT_TRUE(status.has_value()) << window.stderr_text();
    EXPECT_EQ(status->code(), 0);
    // Only the update system speaks: it finds no update service in a test.
    const std::string err = window.stderr_text();
    for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_TRUE(err.compare(start, 5, "ota: ") == 0) << err;
    }
    // The engine was stopped before the process ended.
    EXPECT_EQ(env.lines(EVENTS), std::vector<std::string>{"stdin closed"});
    // It was started after the render service, with its address and operations.
    const auto engine_env = nlohmann::json::parse(test_support::read_file(env.data_dir() / "dev-engine-env.json"));
    EXPECT_EQ(engine_env.value("TOVRA_SHELL_OPS", ""), "render,browse,settings");
    EXPECT_TRUE(engine_env.value("TOVRA_RENDER_SHELL", "").starts_with("http://127.0.0.1:"));
}

// The update system's first line is logged before the window shows: it cuts
// a log of any size, and never writes through a link planted at its name.
TEST(WindowEndToEnd, AStartCutsABigUpdateLogAndLeavesALinkedOneAlone) {
    std::string big;  // over 5 MiB of whole lines: more than any file read whole
    while (big.size() <= (std::size_t{5} << 20)) big += "1700000000 check: an older line of the update log\n";
    const std::string first_line = " updates: 0.1.5 on linux-deb, following ";
    {
        GuiEnv env;
        test_support::write_file(env.data_dir() / "ota.log", big);
        Window window(env);
        EXPECT_LT(std::filesystem::file_size(env.data_dir() / "ota.log"), std::uintmax_t{4} << 20);
        EXPECT_NE(test_support::read_file(env.data_dir() / "ota.log").find(first_line), std::string::npos);
        EXPECT_TRUE(window.close().has_value());
    }
    GuiEnv env;
    const std::filesystem::path target = env.root() / "elsewhere.log";
    test_support::write_file(target, big);
    std::filesystem::create_symlink(target, env.data_dir() / "ota.log");
    Window window(env);
    EXPECT_TRUE(test_support::read_file(target) == big);  // megabytes: not printed
    EXPECT_TRUE(std::filesystem::is_symlink(env.data_dir() / "ota.log"));
    EXPECT_NE(window.stderr_text().find("ota:" + first_line), std::string::npos);
    EXPECT_TRUE(window.close().has_value());
}

TEST(WindowEndToEnd, ASecondStartHandsItsJoinLinkToTheRunningWindow) {
    GuiEnv env;
    Window window(env);
    const auto second = test_support::run_program(tovra(env, {"--unknown-flag", JOIN_LINK}));
    EXPECT_EQ(second.exit_code(), 0);
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(env.wait_for_line(REQUESTS, "GET /org/local/live/join?link=tovra%3A%2F%2Fjoin%2Fteam-review-twenty",
                                  STEP_LIMIT));
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
}

// The link's load is asked for right after the window's first load; on a
// busy machine WebKit used to lose both when they came that close.
TEST(WindowEndToEnd, ALinkHandedOverDuringTheEngineWaitOpensOnceTheWindowIsUp) {
    GuiEnv env;
    test_support::write_file(env.data_dir() / "dev-engine.json", R"({"readyDelayMs": 3000})");
    BackgroundProgram first(tovra(env));
    // The hand-over listener runs before the engine is started.
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(env.data_dir() / "instance.ipc"); },
                                         START_LIMIT));
    const auto second = test_support::run_program(tovra(env, {JOIN_LINK}));
    EXPECT_EQ(second.exit_code(), 0);
    EXPECT_EQ(second.err, "");
    test_support::XDisplay x;
    EXPECT_FALSE(x.find_window("Tovra", first.pid()).has_value()) << "the engine was ready too soon";
    EXPECT_TRUE(env.wait_for_line(REQUESTS, "GET /org/local/live/join?link=tovra%3A%2F%2Fjoin%2Fteam-review-twenty",
                                  START_LIMIT))
        << "requests:\n"
        << fmt::format("{}", fmt::join(env.lines(REQUESTS), "\n")) << "\nstderr:\n"
        << first.output(BackgroundProgram::Stream::Err);
    const auto window = x.wait_for_window("Tovra", first.pid(), STEP_LIMIT);
    ASSERT_TRUE(window.has_value());
    x.request_close(*window);
    const auto status = first.wait_exit(STEP_LIMIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
}

// WebKit starts the window's processes with a blank page in another view
// during the engine wait; that page must not end up in the window's history.
TEST(WindowEndToEnd, ThePagesHistoryStartsWithTheEnginesPage) {
    GuiEnv env;
    env.use_page(
        "<!doctype html><script>addEventListener('load', function () {"
        " fetch('/health?history=' + history.length); });</script>");
    test_support::write_file(env.data_dir() / "dev-engine.json", R"({"readyDelayMs": 1000})");
    Window window(env);
    std::vector<std::string> reports;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            reports.clear();
            std::ranges::copy_if(env.lines(REQUESTS), std::back_inserter(reports),
                                 [](const std::string& line) { return line.starts_with("GET /health?history="); });
            return !reports.empty();
        },
        STEP_LIMIT));
    EXPECT_EQ(reports, std::vector<std::string>{"GET /health?history=1"});
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
}

TEST(WindowEndToEnd, AnInstanceLockThatCannotBeOpenedCountsAsHeld) {
    GuiEnv env;
    std::filesystem::create_directory(env.data_dir() / "instance.lock");
    const auto result = test_support::run_program(tovra(env, {JOIN_LINK}));
    EXPECT_EQ(result.exit_code(), 0);
    EXPECT_EQ(result.err, "Tovra is already running (read instance.ipc: No such file or directory)\n");
    // Nothing of the window's start ran: no dialog, no engine.
    EXPECT_TRUE(env.fake_calls().empty());
    EXPECT_FALSE(std::filesystem::exists(env.data_dir() / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(env.data_dir() / REQUESTS));
}

TEST(WindowEndToEnd, AFirstStartWithASettingsLinkOpensItsPage) {
    GuiEnv env;
    Window window(env, {"-x", "tovra://join/short", "tovra://settings/account?focus=email"},
                  "/org/local/settings/account?focus=email");
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
    // The watchdog's health probes may come first on a slow start; the first page is the link's.
    const std::vector<std::string> requests = env.lines(REQUESTS);
    const auto page = std::ranges::find_if(requests, [](const std::string& line) { return line != "GET /health"; });
    ASSERT_NE(page, requests.end());
    EXPECT_EQ(*page, "GET /org/local/settings/account?focus=email");
}

TEST(WindowEndToEnd, ADataFolderThatCannotBeCreatedIsReportedAndNothingStarts) {
    GuiEnv env;
    // A folder below a file: not even root can create it.
    test_support::write_file(env.root() / "file", "");
    const std::filesystem::path data_dir = env.root() / "file/data";
    env.set("TOVRA_HOME", data_dir.string());
    const auto result = test_support::run_program(tovra(env));
    const std::string text = text_table::tr(text_table::TextKey::DataFolderFailed,
                                            {{"path", data_dir.string()}, {"error", "Not a directory"}});
    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.err, text + "\n");
    const auto dialogs = env.fake_calls("zenity");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].arguments.back(), text);
}

TEST(WindowEndToEnd, AMissingEngineIsReportedOnStderrAndInAnErrorDialog) {
    GuiEnv env;
    const std::filesystem::path resources = env.root() / "no-resources";
    env.set("TOVRA_RESOURCES", resources.string());
    const auto result = test_support::run_program(tovra(env));
    const std::string text =
        text_table::tr(text_table::TextKey::EngineMissing, {{"path", (resources / "tovra-engine").string()}});
    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.err, text + "\n");
    const auto dialogs = env.fake_calls("zenity");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].arguments,
              (std::vector<std::string>{"--error", "--title", "Tovra", "--no-markup", "--text", text}));
}

// The window cannot run unwatched: the start ends with the thread's reason,
// and the engine it started is stopped.
TEST(WindowEndToEnd, AWatchdogThreadThatCannotStartEndsTheStartWithItsReason) {
    GuiEnv env;
    test_support::ProgramRun run = env.program_run(TOVRA_WATCHDOGLESS_BINARY);
    run.timeout = START_LIMIT;  // a start that went on would keep its window open
    const auto result = test_support::run_program(run);
    const std::string text = "Cannot start the engine watchdog: Resource temporarily unavailable";
    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_NE(result.err.find(text + "\n"), std::string::npos) << result.err;
    const auto dialogs = env.fake_calls("zenity");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].arguments.back(), text);
    EXPECT_EQ(env.lines(EVENTS), std::vector<std::string>{"stdin closed"});
}

TEST(WindowEndToEnd, AnEngineWithAHugeLastOutputIsReportedInFullOnStderrAndShortInTheDialog) {
    GuiEnv env;
    // Twenty lines of 7000 bytes: 140 KB, more than one argument may hold.
    std::string output;
    for (int line = 1; line <= 20; ++line) output += fmt::format("{:02} {}\n", line, std::string(7000, 'e'));
    test_support::write_file(env.data_dir() / "dev-engine.json",
                             nlohmann::json{{"exitEarly", {{"code", 3}, {"output", output}}}}.dump());
    const auto result = test_support::run_program(tovra(env));
    EXPECT_EQ(result.exit_code(), 1);
    const std::string last_line = "20 " + std::string(7000, 'e');
    EXPECT_TRUE(result.err.starts_with("The Tovra engine stopped while starting (exit status: 3).\n\n"))
        << result.err.substr(0, 100);
    EXPECT_TRUE(result.err.ends_with(last_line + "\n"));
    EXPECT_GT(result.err.size(), 140000u);
    const auto dialogs = env.fake_calls("zenity");
    ASSERT_EQ(dialogs.size(), 1u);
    const std::string& shown = dialogs[0].arguments.back();
    EXPECT_TRUE(shown.starts_with("The Tovra engine stopped while starting (exit status: 3).\n\n\u2026\n"))
        << shown.substr(0, 100);
    EXPECT_TRUE(shown.ends_with(last_line.substr(last_line.size() - 4000)));
    EXPECT_LT(shown.size(), 6000u);
}

// The page follows a web link at once, asks the engine for a sign of life
// later, and is covered by a link that opens a new window.
constexpr const char* LINKS_PAGE = R"(<!doctype html>
<html><body>
<a id="external" href="https://example.com/external">external</a>
<a id="popup" href="https://example.com/popup" target="_blank"
   style="position:fixed;left:0;top:0;width:100%;height:100%;display:block"></a>
<script>
addEventListener("load", function () {
  document.getElementById("external").click();
  setTimeout(function () { fetch("/health?still-here"); }, 1500);
});
</script>
</body></html>
)";

TEST(WindowEndToEnd, WebLinksGoToTheBrowserWhileThePageStays) {
    GuiEnv env;
    env.use_page(LINKS_PAGE);
    Window window(env);
    EXPECT_TRUE(test_support::wait_until([&] { return called_with(env, "xdg-open", {"https://example.com/external"}); },
                                         STEP_LIMIT));
    // The page is still there after refusing the navigation.
    EXPECT_TRUE(env.wait_for_line(REQUESTS, "GET /health?still-here", STEP_LIMIT));
    // A click on the new-window link; retried in case another test's window
    // was raised over this one in the meantime.
    const bool popup_opened = test_support::wait_until(
        [&] {
            window.x().click(window.id(), 300, 300);
            return env.wait_for_fake_calls("xdg-open", 2, 3s);
        },
        STEP_LIMIT);
    EXPECT_TRUE(popup_opened);
    EXPECT_TRUE(called_with(env, "xdg-open", {"https://example.com/popup"}));
    const std::vector<std::string> requests = env.lines(REQUESTS);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /"), 1);
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
}

// The whole page is one element whose click opens a window from script.
constexpr const char* WINDOW_OPEN_PAGE = R"html(<!doctype html>
<html><body>
<div style="position:fixed;left:0;top:0;width:100%;height:100%"
     onclick="window.open('https://example.com/opened')"></div>
</body></html>
)html";

TEST(WindowEndToEnd, AWindowThePageOpensFromScriptGoesToTheBrowser) {
    GuiEnv env;
    env.use_page(WINDOW_OPEN_PAGE);
    Window window(env);
    // Retried in case another test's window was raised over this one.
    const bool opened = test_support::wait_until(
        [&] {
            window.x().click(window.id(), 300, 300);
            return env.wait_for_fake_calls("xdg-open", 1, 3s);
        },
        STEP_LIMIT);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(called_with(env, "xdg-open", {"https://example.com/opened"}));
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
}

constexpr const char* DOWNLOAD_PAGE = R"(<!doctype html>
<html><body><script>
addEventListener("load", function () { location.href = "/download/sample.txt"; });
</script></body></html>
)";

// Waits until the dev engine's sample file was saved whole at `saved`.
bool sample_download_lands_at(const std::filesystem::path& saved) {
    return test_support::wait_until(
        [&] {
            std::error_code error;
            return std::filesystem::exists(saved, error) &&
                   test_support::read_file(saved) == "A sample download from the Tovra dev engine.\n";
        },
        STEP_LIMIT);
}

TEST(WindowEndToEnd, DownloadsLandInTheDownloadFolderUnderAFreeName) {
    GuiEnv env;
    test_support::write_file(env.downloads() / "sample.txt", "first");
    test_support::write_file(env.downloads() / "sample (2).txt", "second");
    env.use_page(DOWNLOAD_PAGE);
    Window window(env);
    const std::filesystem::path saved = env.downloads() / "sample (3).txt";
    EXPECT_TRUE(sample_download_lands_at(saved));
    EXPECT_EQ(test_support::read_file(env.downloads() / "sample.txt"), "first");
    EXPECT_EQ(test_support::read_file(env.downloads() / "sample (2).txt"), "second");
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
}

TEST(WindowEndToEnd, AMissingDownloadFolderIsCreatedElseTheDataFolderTakesTheDownload) {
    struct Case {
        std::string user_dir;  // the XDG_DOWNLOAD_DIR value, inside $HOME
        std::string saved;     // where the file lands, inside the test's root
        std::string note;      // what stderr says about it
    } cases[] = {
        {"new/Downloads", "home/new/Downloads/sample.txt", ""},
        {"file/Downloads", "data/sample.txt", "download: cannot save in "},
    };
    for (const auto& c : cases) {
        GuiEnv env;
        test_support::write_file(env.home() / "file", "");
        test_support::write_file(env.root() / "config/user-dirs.dirs",
                                 "XDG_DOWNLOAD_DIR=\"$HOME/" + c.user_dir + "\"\n");
        env.use_page(DOWNLOAD_PAGE);
        Window window(env);
        EXPECT_TRUE(sample_download_lands_at(env.root() / c.saved)) << c.saved;
        const auto status = window.close();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code(), 0);
        if (c.note.empty()) {
            EXPECT_EQ(window.stderr_text().find("download:"), std::string::npos) << window.stderr_text();
        } else {
            EXPECT_NE(window.stderr_text().find(c.note), std::string::npos) << window.stderr_text();
        }
    }
}

TEST(WindowEndToEnd, DownloadsLandInARelativeDataFolder) {
    GuiEnv env;
    // Without user-dirs.dirs the data folder takes the downloads; here it is
    // given relative to the working folder.
    std::filesystem::remove(env.root() / "config/user-dirs.dirs");
    env.set("TOVRA_HOME", "data");
    env.use_page(DOWNLOAD_PAGE);
    Window window(env);
    const std::filesystem::path saved = env.data_dir() / "sample.txt";
    EXPECT_TRUE(sample_download_lands_at(saved));
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
}

}  // namespace

namespace {

TEST(WindowEndToEnd, TheConnectMenuItemConnectsTheAppAndSaysSoInADialog) {
    GuiEnv env;
    std::filesystem::create_directories(env.home() / ".cursor");
    Window window(env);
    // Tovra menu > Connect an AI app > Cursor, by keyboard; retried in case
    // another test's window took the focus meanwhile.
    const bool connected = test_support::wait_until(
        [&] {
            window.x().press_keys(window.id(),
                                  {"Escape", "Escape", "F10", "Down", "Down", "Right", "Down", "Down", "Return"});
            return env.wait_for_fake_calls("zenity", 1, 3s);
        },
        STEP_LIMIT);
    ASSERT_TRUE(connected);
    const std::string text =
        "Cursor is connected to Tovra.\n\nRestart Cursor to see Tovra's tools. Tovra runs in the background when "
        "Cursor needs it.";
    EXPECT_TRUE(called_with(env, "zenity", {"--info", "--title", "Tovra", "--no-markup", "--text", text}));
    const std::string config = test_support::read_file(env.home() / ".cursor/mcp.json");
    EXPECT_NE(config.find(TOVRA_BINARY), std::string::npos) << config;
    EXPECT_NE(config.find("mcp-stdio"), std::string::npos) << config;
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
}

}  // namespace

namespace {

// Every file below `folder`, as paths relative to it.
std::vector<std::string> files_below(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) found.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A page that stores something in every way a page can.
test_support::Reply storing_page(const test_support::Request&) {
    return test_support::Reply::http(
        200,
        "<html><body><script>localStorage.setItem('k', 'v'); sessionStorage.setItem('k', 'v');"
        "indexedDB.open('db'); caches.open('c').catch(() => {}); document.cookie = 'k=v; max-age=3600';"
        "</script></body></html>",
        {{"Content-Type", "text/html"}});
}

TEST(WindowEndToEnd, WebKitKeepsItsDataInTheDataFolderAndRendersAndBrowsingWriteNothing) {
    GuiEnv env;
    // Mesa's shader cache is the graphics driver's, not WebKit's data.
    env.set("MESA_SHADER_CACHE_DISABLE", "true");
    env.use_page("<html><body><script>localStorage.setItem('k', 'v');</script></body></html>");
    test_support::LoopbackServer pages(storing_page);
    Window window(env);
    const auto engine_env = nlohmann::json::parse(test_support::read_file(env.data_dir() / "dev-engine-env.json"));
    const std::string shell = engine_env.at("TOVRA_RENDER_SHELL");
    const auto service_port = static_cast<std::uint16_t>(std::stoi(shell.substr(shell.rfind(':') + 1)));
    const std::string token = engine_env.at("TOVRA_RENDER_SHELL_TOKEN");
    const nlohmann::json render = {{"url", "http://127.0.0.1:" + std::to_string(pages.port()) + "/"},
                                   {"width", 20},
                                   {"height", 20},
                                   {"format", "png"},
                                   {"ready", "new Promise((r) => setTimeout(r, 300))"}};
    EXPECT_EQ(
        test_support::raw_exchange(service_port, test_support::post_request("/render", token, render.dump())).status,
        200);
    const nlohmann::json browse = {{"url", "https://www.pexels.com/"}, {"script", "return 1"}, {"timeoutMs", 1000}};
    EXPECT_EQ(
        test_support::raw_exchange(service_port, test_support::post_request("/browse", token, browse.dump())).status,
        200);
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
    for (const char* folder : {"home", "share", "cache"})
        EXPECT_EQ(files_below(env.root() / folder), std::vector<std::string>{}) << folder;
    EXPECT_FALSE(files_below(env.data_dir() / "webview").empty());
}

}  // namespace
