#include "runtime/json.hpp"

#include <algorithm>
#include <set>

namespace runtime {

namespace {

using Json = nlohmann::ordered_json;

// Reported paths may take this much room beyond the text's own size. Each
// repeat is reported with its whole path, so without a bound a long key
// above many short repeats makes the report vastly larger than the text.
constexpr std::size_t DUPLICATE_PATH_SLACK = 64 * 1024;

struct TooManyDuplicates {};

// Deeper values would make the library recurse past the end of a thread's
// stack: it copies a deep member whenever a later member is added to its
// object, and its copies and writers recurse.
constexpr int MAX_DEPTH = 128;

struct TooDeep {};

// Follows the parser's events to know where each key stands, so that
// repeated keys can be reported by their path, and stops texts nested
// deeper than MAX_DEPTH.
class DuplicateFinder {
public:
    DuplicateFinder(std::vector<std::string>& found, std::size_t text_size)
        : found_(found), path_budget_(text_size + DUPLICATE_PATH_SLACK) {}

    bool on_event(int depth, Json::parse_event_t event, const Json& parsed) {
        using Event = Json::parse_event_t;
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
        return true;
    }

private:
    struct Frame {
        bool is_array = false;
        std::size_t index = 0;
        std::string key;
        std::set<std::string> keys;
    };

    void open(int depth, bool is_array) {
        if (depth >= MAX_DEPTH) throw TooDeep{};
        frames_.emplace_back();
        frames_.back().is_array = is_array;
    }

    void on_key(const std::string& key) {
        Frame& frame = frames_.back();
        frame.key = key;
        if (frame.keys.insert(key).second) return;
        std::string pointer = current_pointer();
        if (pointer.size() > path_budget_) throw TooManyDuplicates{};
        path_budget_ -= pointer.size();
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
    std::size_t path_budget_;
    std::vector<Frame> frames_;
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
    DuplicateFinder finder(parsed.duplicate_keys, text.size());
    try {
        parsed.value = Json::parse(
            text.begin(), text.end(),
            [&finder](int depth, Json::parse_event_t event, Json& value) {
                return finder.on_event(depth, event, value);
            });
    } catch (const Json::exception& error) {
        // Not only parse_error: a number too large for a double is thrown as
        // out_of_range, and foreign text must never end the program.
        return fail(error.what());
    } catch (const TooManyDuplicates&) {
        return fail("too many repeated keys");
    } catch (const TooDeep&) {
        return fail("nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
    }
    return parsed;
}

std::optional<nlohmann::ordered_json> parse_json_strict(std::string_view text) {
    Result<ParsedJson> parsed = parse_json(text);
    if (!parsed || !parsed->duplicate_keys.empty()) return std::nullopt;
    return std::move(parsed->value);
}

}  // namespace runtime
