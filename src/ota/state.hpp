#pragma once
// ota-state.json in the data folder: the trial record of an app update being
// tried, and the bad list of update versions that failed on this computer.
// Nothing is kept in memory; every change reads the whole file and writes it
// back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace ota {

struct Trial {
    std::string from;                  // the app version that installed the update
    std::string to;                    // the app version being tried
    std::filesystem::path live;        // the replaced app file, now holding `to`
    std::filesystem::path prev;        // where `from` was moved
    std::vector<std::string> entries;  // swapped entries of an install folder; empty for a file swap
    std::uint32_t boots = 0;           // starts of `to` so far

    bool operator==(const Trial&) const = default;
};

struct State {
    std::optional<Trial> trial;
    std::vector<std::string> bad;  // bad-list entries, oldest first

    bool operator==(const State&) const = default;
};

// "{layer}:{version}", the layer being "app", "engine" or "web". Entries are
// compared as exact text.
[[nodiscard]] std::string bad_list_entry(std::string_view layer, std::string_view version);

// Appends the entry unless the bad list holds it already; true when appended.
bool add_to_bad_list(State& state, std::string_view entry);

// The state in data_dir/ota-state.json. A missing, unreadable or malformed
// file reads as the empty state; nothing is reported. Any thread.
[[nodiscard]] State read_ota_state(const std::filesystem::path& data_dir);

// Replaces ota-state.json through ota-state.json.tmp. On a failure the old
// file stays (a temp file may be left behind), and a path that is not UTF-8
// stops the write before anything is touched. The error is "write
// ota-state.json: {}" with the system's text or with "a path is not UTF-8".
// Serialised with update_ota_state. Any thread.
[[nodiscard]] runtime::Result<void> write_ota_state(const std::filesystem::path& data_dir, const State& state);

// Reads the state, lets change edit it, and writes it back when change
// returns true; the error is the write's. Changes made in this process never
// overlap, so none is lost to another thread's change. change must neither
// write the state itself nor panic: the lock is held while it runs. Any
// thread.
[[nodiscard]] runtime::Result<void> update_ota_state(const std::filesystem::path& data_dir,
                                                     const std::function<bool(State&)>& change);

// Replaces the trial record, or removes it when given none; the error is
// the write's. Any thread.
[[nodiscard]] runtime::Result<void> set_trial(const std::filesystem::path& data_dir, std::optional<Trial> trial);

// Removes the trial record of the version `to`. A record that stays is
// dropped again by a later start, so a failure is only logged, as "cannot
// drop the trial of {to}: {}". Any thread.
void drop_trial(const std::filesystem::path& data_dir, std::string_view to);

}  // namespace ota
