#include "runtime/json.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace runtime {

namespace {

using Json = nlohmann::ordered_json;

// Deeper values would make the library recurse past the end of a thread's
// stack: it copies a deep member whenever a later member is added to its
// object, and its copies and writers recurse.
constexpr int MAX_DEPTH = 128;
// Each repeat is recorded with its whole path, so a text that repeats keys
// deep down could otherwise make the paths take far more memory than itself.
constexpr std::size_t MAX_DUPLICATE_PATH_BYTES = std::size_t{1} << 20;

// Follows the parser's events to know where each key stands, so that
// repeated keys can be reported by their path, and stops texts that the
// limits above refuse.
class DuplicateFinder {
public:
    explicit DuplicateFinder(std::vector<std::string>& found) : found_(found) {}

    // False drops the value; once refused, everything is dropped.
    bool on_event(int depth, Json::parse_event_t event, const Json& parsed) {
        using Event = Json::parse_event_t;
        if (failure_) return false;
        switch (event) {
        case Event::object_start: open(depth, false); break;
        case Event::array_start: open(depth, true); break;
        case Event::key: on_key(parsed.get_ref<const std::string&>()); break;
        case Event::object_end:
        case Event::array_end:
            frames_.pop_back();
            element_done();
            break;
        case Event::value: element_done(); break;
        }
        return !failure_;
    }

    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

private:
    struct Frame {
        bool is_array = false;
        std::size_t index = 0;
        std::string key;
        std::set<std::string> keys;
    };

    void open(int depth, bool is_array) {
        if (depth >= MAX_DEPTH) {
            failure_ = "nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
            return;
        }
        frames_.emplace_back();
        frames_.back().is_array = is_array;
    }

    void on_key(const std::string& key) {
        Frame& frame = frames_.back();
        frame.key = key;
        if (frame.keys.insert(key).second) return;
        std::string pointer = current_pointer();
        duplicate_path_bytes_ += pointer.size();
        if (duplicate_path_bytes_ > MAX_DUPLICATE_PATH_BYTES) {
            failure_ = "too many repeated keys";
            return;
        }
        found_.push_back(std::move(pointer));
    }

    void element_done() {
        if (!frames_.empty() && frames_.back().is_array) ++frames_.back().index;
    }

    [[nodiscard]] std::string current_pointer() const {
        Json::json_pointer pointer;
        for (const Frame& frame : frames_) {
            if (frame.is_array) {
                pointer.push_back(std::to_string(frame.index));
            } else {
                pointer.push_back(frame.key);
            }
        }
        return pointer.to_string();
    }

    std::vector<std::string>& found_;
    std::vector<Frame> frames_;
    std::size_t duplicate_path_bytes_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace

bool ParsedJson::has_duplicate(std::string_view pointer) const {
    return std::find(duplicate_keys.begin(), duplicate_keys.end(), pointer) != duplicate_keys.end();
}

Result<ParsedJson> parse_json(std::string_view text) {
    // nlohmann skips a leading byte-order mark and stops reading at a NUL
    // byte; neither may stand in a JSON text.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("syntax error at byte 1: unexpected byte-order mark");
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return fail("syntax error at byte " + std::to_string(nul + 1) + ": unexpected NUL byte");
    }
    ParsedJson parsed;
    DuplicateFinder finder(parsed.duplicate_keys);
    try {
        parsed.value = Json::parse(
            text.begin(), text.end(),
            [&finder](int depth, Json::parse_event_t event, Json& value) {
                return finder.on_event(depth, event, value);
            });
    } catch (const Json::parse_error& error) {
        return fail(error.what());
    }
    if (finder.failure()) return fail(*finder.failure());
    return parsed;
}

std::optional<nlohmann::ordered_json> parse_json_strict(std::string_view text) {
    Result<ParsedJson> parsed = parse_json(text);
    if (!parsed || !parsed->duplicate_keys.empty()) return std::nullopt;
    return std::move(parsed->value);
}

}  // namespace runtime
