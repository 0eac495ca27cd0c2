#include "engine/supervisor.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "http/client.hpp"
#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"
#include "runtime/threads.hpp"

namespace engine {
namespace {

// Each call opens its own file description, so flock also keeps two
// threads of this process apart. Released when the descriptor closes. The
// open does not block, so a FIFO at the name fails rather than hangs.
runtime::Result<runtime::Fd> take_engine_lock(const std::filesystem::path& data_dir) {
    runtime::assert_off_main_loop();
    runtime::Fd lock(::open((data_dir / "engine.lock").c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!lock) return runtime::fail("Cannot open the engine lock: " + runtime::os_error_text(errno));
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return runtime::fail("Cannot take the engine lock: " + runtime::os_error_text(errno));
    }
    return lock;
}

}  // namespace

runtime::Result<EngineHandle> ensure_engine(const std::filesystem::path& data_dir,
                                            const std::filesystem::path& resources_dir, const SpawnTiming& timing) {
    if (auto created = config::create_data_dir(data_dir); !created)
        return runtime::fail(fmt::format("Cannot create {}: {}", data_dir.string(), created.error()));
    // Held through the readiness wait and the settings merge.
    const runtime::Fd lock = TRY(take_engine_lock(data_dir));
    std::optional<config::Settings> saved = config::read_engine_settings(data_dir);
    if (saved && http::engine_healthy(saved->port))
        return EngineHandle{EngineHandle::Reused{saved->port, std::move(saved->token)}};
    return spawn_engine(data_dir, resources_dir, update_store::active_engine_paths(data_dir, resources_dir), saved,
                        ENSURE_READY_SECONDS, timing);
}

runtime::Result<EngineHandle> with_engine_lock(const std::filesystem::path& data_dir,
                                               const std::filesystem::path& resources_dir,
                                               const update_store::EnginePaths& paths, const SpawnTiming& timing) {
    const runtime::Fd lock = TRY(take_engine_lock(data_dir));
    return spawn_engine(data_dir, resources_dir, paths, config::read_engine_settings(data_dir), UPDATE_READY_SECONDS,
                        timing);
}

}  // namespace engine
