#include "ota/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "runtime/atomic_file.hpp"
#include "runtime/file_io.hpp"
#include "runtime/json.hpp"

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

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_from(const Json* json) {
    if (!json || !json->is_string()) return std::nullopt;
    return json->get<std::string>();
}

// A missing list is empty; anything but an array of strings (null too) is an error.
std::optional<std::vector<std::string>> string_list_from(const Json* json) {
    if (!json) return std::vector<std::string>{};
    if (!json->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const Json& item : *json) {
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.get<std::string>());
    }
    return list;
}

// nlohmann reads every non-negative whole number as unsigned, so negative
// numbers and fractions are refused by their type.
std::optional<std::uint32_t> boots_from(const Json* json) {
    if (!json || !json->is_number_unsigned()) return std::nullopt;
    const auto value = json->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<Trial> trial_from(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    std::optional<std::string> from = string_from(member(json, "from"));
    std::optional<std::string> to = string_from(member(json, "to"));
    std::optional<std::string> live = string_from(member(json, "live"));
    std::optional<std::string> prev = string_from(member(json, "prev"));
    std::optional<std::vector<std::string>> entries = string_list_from(member(json, "entries"));
    const std::optional<std::uint32_t> boots = boots_from(member(json, "boots"));
    if (!from || !to || !live || !prev || !entries || !boots) return std::nullopt;
    return Trial{.from = std::move(*from), .to = std::move(*to), .live = std::move(*live),
                 .prev = std::move(*prev), .entries = std::move(*entries), .boots = *boots};
}

// The object, or the same two values as an array in the order trial, bad.
std::optional<State> state_from(const Json& json) {
    const Json* trial = nullptr;
    const Json* bad = nullptr;
    if (json.is_object()) {
        trial = member(json, "trial");
        bad = member(json, "bad");
    } else if (json.is_array() && json.size() == 2) {
        trial = &json[0];
        bad = &json[1];
    } else {
        return std::nullopt;
    }
    State state;
    if (trial && !trial->is_null()) {
        state.trial = trial_from(*trial);
        if (!state.trial) return std::nullopt;
    }
    std::optional<std::vector<std::string>> bad_list = string_list_from(bad);
    if (!bad_list) return std::nullopt;
    state.bad = std::move(*bad_list);
    return state;
}

Json to_json(const State& state) {
    Json json = Json::object();
    json["trial"] = nullptr;
    if (state.trial) {
        const Trial& trial = *state.trial;
        Json& out = json["trial"];
        out = Json::object();
        out["from"] = trial.from;
        out["to"] = trial.to;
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

void write_locked(const fs::path& data_dir, const State& state) {
    const std::optional<std::string> text = pretty_text(state);
    if (!text) return;
    const runtime::AtomicWriteOptions options{.temp_path = data_dir / STATE_TEMP_NAME};
    (void)runtime::replace_file_atomically(data_dir / STATE_NAME, *text, options);
}

}  // namespace

std::string bad_list_entry(std::string_view layer, std::string_view version) {
    return fmt::format("{}:{}", layer, version);
}

bool add_to_bad_list(State& state, std::string_view entry) {
    if (std::find(state.bad.begin(), state.bad.end(), entry) != state.bad.end()) return false;
    state.bad.emplace_back(entry);
    return true;
}

State read_ota_state(const fs::path& data_dir) {
    const runtime::Result<std::string> text = runtime::read_file(data_dir / STATE_NAME);
    if (!text) return {};
    const std::optional<Json> json = runtime::parse_json_strict(*text);
    if (!json) return {};
    return state_from(*json).value_or(State{});
}

void write_ota_state(const fs::path& data_dir, const State& state) {
    const std::lock_guard lock(state_file_mutex);
    write_locked(data_dir, state);
}

void update_ota_state(const fs::path& data_dir, const std::function<bool(State&)>& change) {
    const std::lock_guard lock(state_file_mutex);
    State state = read_ota_state(data_dir);
    if (change(state)) write_locked(data_dir, state);
}

}  // namespace ota
