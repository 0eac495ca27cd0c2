#include "engine/watchdog.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "config/settings.hpp"
#include "engine_test_support.hpp"
#include "http/client.hpp"
#include "runtime/fd.hpp"
#include "runtime/threads.hpp"
#include "support/loopback_server.hpp"
#include "support/process_signals.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "update_store/shared_state.hpp"

namespace {

namespace fs = std::filesystem;
using engine::EngineHandle;
using test_support::LoopbackServer;
using test_support::Reply;

constexpr std::chrono::milliseconds INTERVAL{20};

struct Posted {
    bool spawned = false;
    std::uint16_t port = 0;
    bool healthy = false;
};

// The window's side: the shared port cell, the engine it holds, and the
// restarts posted to it. Shared with the watchdog thread, so a test that
// fails while the thread still runs leaves nothing dangling.
struct Window {
    std::atomic<std::uint16_t> port{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Posted> posts;
    std::size_t accept = 0;  // posts taken before the window "closes"
    std::optional<EngineHandle> engine;
    // Ports the cell gives, one per read, before it gives `port` again.
    std::deque<std::uint16_t> first_reads;

    std::uint16_t read_port() {
        std::lock_guard lock(mutex);
        if (first_reads.empty()) return port;
        const std::uint16_t next = first_reads.front();
        first_reads.pop_front();
        return next;
    }

    // The event loop's side of a post: adopt the engine, or refuse once closed.
    bool post(EngineHandle handle) {
        std::lock_guard lock(mutex);
        posts.push_back({handle.is_spawned(), handle.port(), http::engine_healthy(handle.port())});
        changed.notify_all();
        if (posts.size() > accept) return false;
        port = handle.port();
        engine = std::move(handle);
        return true;
    }

    bool wait_for_posts(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, engine_test::WAIT_LIMIT, [&] { return posts.size() >= count; });
    }

    std::vector<Posted> posted() {
        std::lock_guard lock(mutex);
        return posts;
    }

    pid_t engine_pid() {
        std::lock_guard lock(mutex);
        return std::get<EngineHandle::Spawned>(engine->value).process.pid();
    }
};

class Watchdog : public ::testing::Test {
protected:
    void start(const fs::path& resources = engine_test::DEV_RESOURCES) {
        engine::WatchdogState state;
        state.post_restarted = [window = window_](EngineHandle handle) { return window->post(std::move(handle)); };
        state.current_port = [window = window_] { return window->read_port(); };
        state.data_dir = data_.path();
        state.resources_dir = resources;
        state.timing.interval = INTERVAL;
        state.timing.spawn = engine_test::quick_timing();
        thread_.emplace(runtime::spawn_thread(
            "watchdog", [state = std::move(state)]() mutable { engine::engine_watchdog(std::move(state)); }));
    }

    // Points the window at a dead port so the watchdog restarts, and waits
    // until it ended on the refused post.
    void close_window() {
        window_->port = closed_.port();
        ASSERT_TRUE(window_->wait_for_posts(window_->posted().size() + 1));
        join();
    }

    void join() {
        ASSERT_TRUE(window_->wait_for_posts(window_->accept + 1));
        EXPECT_TRUE(thread_->join());
        thread_.reset();
    }

    const test_support::ClosedPort closed_;
    test_support::TempDir data_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    std::optional<runtime::JoinHandle<void>> thread_;
};

// Answers /health with the statuses in order, then with 200.
LoopbackServer::Handler health_answers(std::vector<std::uint16_t> statuses) {
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [statuses, next](const auto&) {
        const std::size_t index = (*next)++;
        return Reply::http(index < statuses.size() ? statuses[index] : 200, "");
    };
}

// What the window's engine does at one probe.
enum class Probe { Healthy, Unhealthy, Stalled, Refused };

// Answers /health as the probes that reach the engine say, then with 200.
// A stalled engine takes the connection and never answers.
LoopbackServer::Handler probe_answers(std::vector<Probe> probes) {
    std::erase(probes, Probe::Refused);
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [probes, next](const auto&) {
        const std::size_t index = (*next)++;
        switch (index < probes.size() ? probes[index] : Probe::Healthy) {
        case Probe::Unhealthy: return Reply::http(503, "");
        case Probe::Stalled: return Reply::hold();
        default: return Reply::http(200, "");
        }
    };
}

// Tells when a file is opened, by any thread or process, after the watch began.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_CLOEXEC)) {
        if (!fd_ || ::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("cannot watch " + file.string());
    }

    bool wait_for_open() {
        pollfd ready{fd_.get(), POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(engine_test::WAIT_LIMIT).count())) == 1;
    }

private:
    runtime::Fd fd_;
};

// engine.lock held as another shell holds it while it starts an engine.
runtime::Fd hold_engine_lock(const fs::path& data_dir) {
    runtime::Fd lock(::open((data_dir / "engine.lock").c_str(), O_WRONLY | O_CLOEXEC));
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0) throw std::runtime_error("cannot take engine.lock");
    return lock;
}

TEST_F(Watchdog, RestartsAKilledEngineAndWatchesTheNewOne) {
    auto first = engine::ensure_engine(data_.path(), engine_test::DEV_RESOURCES, engine_test::quick_timing());
    ASSERT_TRUE(first) << first.error();
    window_->port = first->port();
    window_->engine = std::move(*first);
    window_->accept = 1;
    start();

    ASSERT_TRUE(test_support::signal_own_process(window_->engine_pid(), SIGKILL));
    ASSERT_TRUE(window_->wait_for_posts(1));
    ASSERT_TRUE(test_support::signal_own_process(window_->engine_pid(), SIGKILL));
    join();
    for (const Posted& posted : window_->posted()) {
        EXPECT_TRUE(posted.spawned);
        EXPECT_TRUE(posted.healthy);
    }
}

TEST_F(Watchdog, LeavesAnEngineAloneAfterOneFailedProbe) {
    LoopbackServer engine(health_answers({503, 200, 503, 200}));
    window_->port = engine.port();
    start();
    ASSERT_TRUE(engine.wait_for_requests(6, engine_test::WAIT_LIMIT));
    EXPECT_TRUE(window_->posted().empty());
    close_window();
    EXPECT_EQ(window_->posted().size(), 1u);
}

TEST_F(Watchdog, LeavesASlowButAnsweringEngineAlone) {
    // Each answer comes well after the probe's interval, but within its
    // two-second receive limit.
    LoopbackServer engine([](const auto&) {
        return Reply::stream([](test_support::Connection& connection) {
            if (!connection.wait_for_stop(std::chrono::milliseconds(1200)))
                (void)connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        });
    });
    window_->port = engine.port();
    start();
    ASSERT_TRUE(engine.wait_for_requests(3, engine_test::WAIT_LIMIT));
    EXPECT_TRUE(window_->posted().empty());
    close_window();
    EXPECT_EQ(window_->posted().size(), 1u);
}

TEST_F(Watchdog, MakesNoProbeWhileAnUpdateIsBusy) {
    LoopbackServer engine(health_answers({}));
    window_->port = engine.port();
    // Cleared again even when an assertion leaves the test early.
    struct Busy {
        Busy() { update_store::OTA_BUSY = true; }
        ~Busy() { update_store::OTA_BUSY = false; }
    };
    std::optional<Busy> busy(std::in_place);
    start();
    std::this_thread::sleep_for(INTERVAL * 10);
    EXPECT_TRUE(engine.requests().empty());
    busy.reset();
    EXPECT_TRUE(engine.wait_for_requests(1, engine_test::WAIT_LIMIT));
    close_window();
}

TEST_F(Watchdog, PostsNothingWhenTheWindowAlreadyUsesTheEngineItFinds) {
    // Each row ends in two failed probes, then the supervisor's health check
    // and later probes pass. Neither an engine that stalls (it is still there)
    // nor a refusal a good probe came after means another engine took over.
    using enum Probe;
    const struct {
        const char* name;
        std::vector<Probe> probes;
    } rows[] = {
        {"unhealthy twice", {Unhealthy, Unhealthy}},
        {"stalled twice", {Stalled, Stalled}},
        {"a refusal a good probe came after", {Healthy, Refused, Healthy, Unhealthy, Unhealthy}},
    };
    for (const auto& [name, probes] : rows) {
        SCOPED_TRACE(name);
        window_ = std::make_shared<Window>();
        LoopbackServer engine(probe_answers(probes));
        ASSERT_TRUE(config::write_engine_settings(data_.path(), engine.port(), std::string(64, 'b')));
        window_->port = engine.port();
        // A refused probe reads the closed port, as if the engine's own had refused.
        for (const Probe probe : probes)
            window_->first_reads.push_back(probe == Refused ? closed_.port() : engine.port());
        start();
        // The probes the engine answered, the supervisor's check and three probes after it.
        const std::size_t requests =
            static_cast<std::size_t>(std::ranges::count_if(probes, [](Probe p) { return p != Refused; })) + 4;
        test_support::wait_until([&] { return engine.requests().size() >= requests || !window_->posted().empty(); },
                                 engine_test::WAIT_LIMIT);
        ASSERT_TRUE(window_->posted().empty());
        ASSERT_GE(engine.requests().size(), requests);

        // From a window on another port, the same engine is one another shell restarted.
        close_window();
        const std::vector<Posted> posts = window_->posted();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_FALSE(posts[0].spawned);
        EXPECT_EQ(posts[0].port, engine.port());
    }
}

TEST_F(Watchdog, HandsOverTheEngineAnotherShellStartedOnTheWindowsPortAfterItsEngineDied) {
    auto first = engine::ensure_engine(data_.path(), engine_test::DEV_RESOURCES, engine_test::quick_timing());
    ASSERT_TRUE(first) << first.error();
    const std::uint16_t port = first->port();
    window_->port = port;
    window_->engine = std::move(*first);
    runtime::Fd lock = hold_engine_lock(data_.path());
    OpenWatch lock_opened(data_ / "engine.lock");
    engine::stop_child(std::get<EngineHandle::Spawned>(window_->engine->value).process);
    start();

    // The watchdog opens the lock only after two failed probes. It waits
    // while another shell starts an engine on the same port.
    ASSERT_TRUE(lock_opened.wait_for_open());
    auto other = engine::spawn_engine(data_.path(), engine_test::DEV_RESOURCES,
                                      {engine_test::DEV_RESOURCES / "tovra-engine", engine_test::DEV_RESOURCES / "web"},
                                      config::read_engine_settings(data_.path()), engine::ENSURE_READY_SECONDS,
                                      engine_test::quick_timing());
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(other->port(), port);
    lock.reset();

    join();
    const std::vector<Posted> posts = window_->posted();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(posts[0].spawned);
    EXPECT_EQ(posts[0].port, port);
    EXPECT_TRUE(posts[0].healthy);
}

TEST_F(Watchdog, ReportsAnEngineItCannotStartAndTriesAgainLater) {
    test_support::TempDir resources;
    const std::string message =
        "watchdog: cannot restart the engine: The Tovra engine is missing: " + (resources / "tovra-engine").string() +
        " was not found.\n";
    StderrCapture capture;
    window_->port = closed_.port();
    start(resources.path());
    test_support::wait_until([&] { return capture.text().size() >= 2 * message.size(); }, engine_test::WAIT_LIMIT);
    fs::create_symlink(engine_test::DEV_RESOURCES / "tovra-engine", resources / "tovra-engine");
    join();
    const std::string text = capture.text();
    ASSERT_GE(text.size(), 2 * message.size());
    EXPECT_EQ(text.size() % message.size(), 0u);
    for (std::size_t at = 0; at < text.size(); at += message.size())
        EXPECT_EQ(text.substr(at, message.size()), message);
    const std::vector<Posted> posts = window_->posted();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(posts[0].spawned);
}

}  // namespace
