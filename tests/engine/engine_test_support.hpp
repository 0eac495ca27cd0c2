#pragma once
// Helpers for the engine tests: the dev engine's resources folder, quick
// stop timings, its knobs file and the traces it leaves in its data folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/supervisor.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for_file.hpp"

namespace engine_test {

inline const std::filesystem::path DEV_RESOURCES = TOVRA_DEV_ENGINE_DIR;
inline constexpr std::chrono::milliseconds QUICK_GRACE{400};
inline constexpr std::chrono::seconds WAIT_LIMIT{10};

// Real ready waits, a short stop grace.
inline engine::SpawnTiming quick_timing() {
    engine::SpawnTiming timing;
    timing.stop = {QUICK_GRACE, std::chrono::milliseconds(5)};
    return timing;
}

inline void write_knobs(const std::filesystem::path& data_dir, const std::string& json) {
    test_support::write_file(data_dir / "dev-engine.json", json);
}

// The environment (plus "cwd" and "pid") the dev engine started with, once
// its file holds text (within WAIT_LIMIT).
inline nlohmann::json engine_env(const std::filesystem::path& data_dir) {
    return nlohmann::json::parse(test_support::wait_for_file_content(
        data_dir / "dev-engine-env.json", [](std::string_view content) { return !content.empty(); }, WAIT_LIMIT));
}

}  // namespace engine_test
