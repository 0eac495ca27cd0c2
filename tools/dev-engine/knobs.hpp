#pragma once
// Test knobs read once at start from dev-engine.json in the working folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dev_engine {

struct ExitEarly {
    int code = 1;
    std::string output;
};

struct Knobs {
    int ready_delay_ms = 0;
    bool skip_ready = false;
    std::optional<ExitEarly> exit_early;
    int health_status = 200;
    bool ignore_stdin = false;
    bool invalid_utf8 = false;
    // Bytes of one line without end printed on stderr after the ready line.
    int stderr_flood = 0;
    // A version to report, for copies that stand in for an engine update.
    std::string version;
};

// A missing file gives the defaults. A file that cannot be read or holds a
// bad value is ignored as a whole, with one line on stderr, so a test that
// got its knobs wrong sees a plain engine rather than half of its knobs.
[[nodiscard]] Knobs read_knobs(const std::filesystem::path& file);

// Copies of the engine that tests serve as updates carry their own knobs:
// the executable's last line is EMBEDDED_KNOBS_MARKER followed by the same
// JSON object. Its keys override `base`; a bad one is ignored as a whole,
// with one line on stderr.
inline constexpr std::string_view EMBEDDED_KNOBS_MARKER = "TOVRA-DEV-ENGINE-KNOBS ";
[[nodiscard]] Knobs add_embedded_knobs(const std::filesystem::path& executable, Knobs base);

}  // namespace dev_engine
