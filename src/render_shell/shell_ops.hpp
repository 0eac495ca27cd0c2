#pragma once
// The operations the service offers, shared by the listener thread and every
// connection thread, never changed after start.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "render_shell/browse_op.hpp"
#include "render_shell/render_op.hpp"

namespace render_shell {

// Told the name of a setting the engine changed. Called on connection
// threads, possibly several at once.
using SettingsCallback = std::function<void(const std::string& key)>;

struct ShellOps {
    // An empty operation is not served.
    std::function<RenderOutput(const Request&)> render;
    std::function<BrowseResult(const BrowseRequest&)> browse;
    SettingsCallback settings;
    // Held around one render operation, so that renders run one at a time.
    std::mutex render_lock;
    // Browse operations in progress; at most MAX_BROWSE_JOBS.
    std::atomic<unsigned> browse_jobs{0};
};

inline constexpr unsigned MAX_BROWSE_JOBS = 4;

struct OpTimings {
    std::chrono::milliseconds render_wait = RENDER_WAIT;
    BrowseTimings browse;
};

// Render and browse through the workers, settings when a callback is given.
// Any thread.
[[nodiscard]] std::shared_ptr<ShellOps> make_shell_ops(std::shared_ptr<Workers> workers, SettingsCallback settings,
                                                       const OpTimings& timings = {});

// "render,browse" plus ",settings" when that operation is present.
[[nodiscard]] std::string shell_ops_names(const ShellOps& ops);

}  // namespace render_shell
