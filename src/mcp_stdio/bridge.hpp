#pragma once
// The MCP stdio bridge: each JSON-RPC line on the input is posted unchanged
// to the engine's /mcp, and the engine's JSON answer is written back as one
// compact line. The engine is started when it is not running, and an engine
// started here is stopped when the input ends.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/handle.hpp"
#include "engine/supervisor.hpp"
#include "runtime/fd.hpp"
#include "runtime/result.hpp"

namespace mcp_stdio {

struct BridgeIo {
    int input = 0;
    int output = 1;  // the protocol stream
};

// Gives the protocol a private duplicate of standard output and points
// descriptor 1 at standard error, so that nothing else the process (or a
// child) prints can corrupt the JSON-RPC stream. First thing in the mode,
// on the main thread.
[[nodiscard]] runtime::Result<runtime::Fd> divert_stdout();

// The bridge's state: folders taken once, and the engine it started.
class Bridge {
public:
    Bridge(std::filesystem::path data_dir, std::filesystem::path resources_dir, engine::SpawnTiming timing = {})
        : data_dir_(std::move(data_dir)), resources_dir_(std::move(resources_dir)), timing_(std::move(timing)) {}

    // Reads lines to the end of input and answers each; stops an engine it
    // started before returning. One thread.
    void run(const BridgeIo& io);

    // The answer text for one line (nothing when nothing is written), or the
    // failure text for an error reply.
    [[nodiscard]] runtime::Result<std::optional<std::string>> forward(std::string_view line);

    // Ensures an engine runs; the one started here is kept. On failure the
    // slot is left as it was.
    [[nodiscard]] runtime::Result<void> ensure_engine_for_mcp();

private:
    std::filesystem::path data_dir_;
    std::filesystem::path resources_dir_;
    engine::SpawnTiming timing_;
    std::optional<engine::EngineProcess> engine_;
};

// The bridge over the data and resources folders of this process. Returns
// the exit code, always 0. One thread.
[[nodiscard]] int run_mcp_stdio(const BridgeIo& io);

// The line's top-level "id" in compact form, when the line is one JSON
// object that has one (the last, when it repeats). Read in one pass without
// a document, so any depth and size will do. Any thread.
[[nodiscard]] std::optional<std::string> request_id(std::string_view line);

// The error reply line for a request id (compact JSON text) and a failure
// text, compact JSON.
[[nodiscard]] std::string error_reply(std::string_view id, std::string_view message);

}  // namespace mcp_stdio
