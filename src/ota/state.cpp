/*
 * Reads and writes ota-state.json, which holds an optional trial record and the bad list. Reading
 * never reports an error: a file that cannot be read, parsed or validated yields an empty State.
 * Writing renders indented JSON and replaces the file through one fixed temp name, under a
 * process-wide mutex that also covers the whole read-modify-write of update_ota_state. set_trial
 * and drop_trial are built on that read-modify-write.
 */
#include "ota/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ota/log.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/file_io.hpp"
#include "runtime/json_record.hpp"

namespace ota {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* STATE_NAME = "ota-state.json";
constexpr const char* STATE_TEMP_NAME = "ota-state.json.tmp";

// Every write shares one temp name, so two writers at once could rename each
// other's half-written file into place; and a read-modify-write must not
// interleave with another.
std::mutex state_file_mutex;

std::optional<Trial> trial_from(const runtime::JsonRecord& record) {
    auto from = record.required_string("from");
    auto to = record.required_string("to");
    auto live = record.required_string("live");
    auto prev = record.required_string("prev");
    auto entries = record.string_list("entries");
    // The bound is uint32 max, so the cast to std::uint32_t below never truncates.
    const auto boots = record.required_unsigned("boots", std::numeric_limits<std::uint32_t>::max());
    // A single missing or mistyped member rejects the trial, and through state_from the whole
    // state.
    if (!from || !to || !live || !prev || !entries || !boots) return std::nullopt;
    // When string_list reports no list, entries is empty.
    return Trial{.from = std::move(*from),
                 .to = std::move(*to),
                 .live = std::move(*live),
                 .prev = std::move(*prev),
                 .entries = std::move(*entries).value_or(std::vector<std::string>()),
                 .boots = static_cast<std::uint32_t>(*boots)};
}

std::optional<State> state_from(const runtime::JsonRecord& record) {
    // The list names the trial's allowed members; a null trial counts as absent, the same as
    // having no trial.
    const auto trial =
        record.record("trial", "", {"from", "to", "live", "prev", "entries", "boots"}, runtime::NullIs::Absent);
    auto bad = record.string_list("bad");
    if (!trial || !bad) return std::nullopt;
    State state;
    if (*trial) {
        state.trial = trial_from(**trial);
        // A trial that is present but malformed fails the whole state rather than being dropped
        // alone.
        if (!state.trial) return std::nullopt;
    }
    state.bad = std::move(*bad).value_or(std::vector<std::string>());
    return state;
}

Json to_json(const State& state) {
    Json json = Json::object();
    // The key is always written, as null when there is no trial, and reads back as no trial.
    json["trial"] = nullptr;
    if (state.trial) {
        const Trial& trial = *state.trial;
        Json& out = json["trial"];
        out = Json::object();
        out["from"] = trial.from;
        out["to"] = trial.to;
        // native() carries the path's raw bytes; bytes that are not UTF-8 make dump throw
        // type_error, which pretty_text catches.
        out["live"] = trial.live.native();
        out["prev"] = trial.prev.native();
        out["entries"] = trial.entries;
        out["boots"] = trial.boots;
    }
    json["bad"] = state.bad;
    return json;
}

// JSON holds text only: a path (or any text) that is not UTF-8 cannot be written.
std::optional<std::string> pretty_text(const State& state) {
    try {
        return to_json(state).dump(2);
    } catch (const Json::type_error&) {
        return std::nullopt;
    }
}

runtime::Result<void> write_locked(const fs::path& data_dir, const State& state) {
    const std::optional<std::string> text = pretty_text(state);
    if (!text) return runtime::fail("write ota-state.json: a path is not UTF-8");
    const runtime::AtomicWriteOptions options{.temp_path = data_dir / STATE_TEMP_NAME};
    if (auto written = runtime::replace_file_atomically(data_dir / STATE_NAME, *text, options); !written) {
        return runtime::fail(fmt::format("write ota-state.json: {}", written.error()));
    }
    return {};
}

}  // namespace

std::string bad_list_entry(std::string_view layer, std::string_view version) {
    // "engine" and "1.4.0" give "engine:1.4.0".
    return fmt::format("{}:{}", layer, version);
}

bool add_to_bad_list(State& state, std::string_view entry) {
    // A linear scan of exact text; a duplicate leaves the list unchanged and returns false.
    if (std::find(state.bad.begin(), state.bad.end(), entry) != state.bad.end()) return false;
    state.bad.emplace_back(entry);
    return true;
}

State read_ota_state(const fs::path& data_dir) {
    const runtime::Result<std::string> text = runtime::read_file(data_dir / STATE_NAME, runtime::SMALL_FILE_CAP);
    if (!text) return {};
    const auto record = runtime::JsonRecord::parse_strict(*text, {"trial", "bad"});
    if (!record) return {};
    // A malformed trial or bad list discards the whole file, valid parts included.
    return state_from(*record).value_or(State{});
}

runtime::Result<void> write_ota_state(const fs::path& data_dir, const State& state) {
    const std::lock_guard lock(state_file_mutex);
    return write_locked(data_dir, state);
}

runtime::Result<void> update_ota_state(const fs::path& data_dir, const std::function<bool(State&)>& change) {
    const std::lock_guard lock(state_file_mutex);
    // The read happens under the lock, so no write in this process lands between it and the write
    // below; a file that reads as empty is replaced by the changed empty state.
    State state = read_ota_state(data_dir);
    // When change returns false the file is left untouched.
    if (!change(state)) return {};
    return write_locked(data_dir, state);
}

runtime::Result<void> set_trial(const fs::path& data_dir, std::optional<Trial> trial) {
    // The lambda always returns true, so set_trial writes even when the trial is unchanged.
    return update_ota_state(data_dir, [&trial](State& state) {
        state.trial = std::move(trial);
        return true;
    });
}

void drop_trial(const fs::path& data_dir, std::string_view to) {
    // Removes whichever trial is recorded; to only labels the log line and is never compared with
    // the record.
    ota_log_failure(fmt::format("drop the trial of {}", to), set_trial(data_dir, std::nullopt));
}

}  // namespace ota
