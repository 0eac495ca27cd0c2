#include "runtime/json.hpp"

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "runtime/json_tokens.hpp"

namespace runtime {

namespace {

using Json = nlohmann::ordered_json;

// Reported paths may take this much room beyond the text's own size. Each
// repeat is reported with its whole path, so without a bound a long key
// above many short repeats makes the report vastly larger than the text.
constexpr std::size_t DUPLICATE_PATH_SLACK = 64 * 1024;

// Objects with at least this many members find repeated keys through a
// hash index; smaller ones are searched, which is faster for them.
constexpr std::size_t INDEX_FROM_MEMBERS = 8;

constexpr std::size_t NO_SLOT = static_cast<std::size_t>(-1);

// Out of the double range: strtod knows which way (infinity or zero). It is
// asked in the "C" locale, whatever locale GTK set for the process.
double out_of_range_double(std::string_view text) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);
    return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

Json number_value(std::string_view text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        if (text.front() == '-') {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) {
                return value == 0 ? Json(std::uint64_t{0}) : Json(value);
            }
        } else if (std::uint64_t value = 0; std::from_chars(first, last, value).ec == std::errc{}) {
            return Json(value);
        }
    }
    double value = 0;
    if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) value = out_of_range_double(text);
    return Json(value);
}

Json scalar_value(const JsonToken& token) {
    switch (token.kind) {
    case JsonTokenKind::String: return Json(decode_json_string(token));
    case JsonTokenKind::Number: return number_value(token.text);
    case JsonTokenKind::True: return Json(true);
    case JsonTokenKind::False: return Json(false);
    default: return Json(nullptr);
    }
}

// Builds one document from the reader's tokens with an explicit stack, so
// depth costs heap, not the thread's stack. Objects collect their members
// in a vector of their own and become nlohmann objects whole when they
// close: nlohmann's own insert searches the object linearly.
class DocumentBuilder {
public:
    DocumentBuilder(ParsedJson& parsed, std::size_t path_budget) : parsed_(parsed), path_budget_(path_budget) {}

    Result<void> take(const JsonToken& token) {
        switch (token.kind) {
        case JsonTokenKind::BeginObject: return open(false);
        case JsonTokenKind::BeginArray: return open(true);
        case JsonTokenKind::EndObject:
        case JsonTokenKind::EndArray: return close();
        case JsonTokenKind::Key: return key(decode_json_string(token));
        default: place(scalar_value(token)); return {};
        }
    }

    Json root() { return std::move(root_); }

private:
    struct Frame {
        bool is_array = false;
        Json array;
        std::vector<std::pair<std::string, Json>> members;
        // Open addressing over `members` for larger objects: a member's
        // index plus one, 0 for a free slot; never more than half full.
        std::vector<std::uint32_t> index;
        std::string key;             // the member being read
        std::size_t slot = NO_SLOT;  // where a repeated key's value goes
    };

    Result<void> open(bool is_array) {
        if (depth_ >= MAX_JSON_DEPTH) return fail("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        if (depth_ == frames_.size()) frames_.emplace_back();
        // Frames are reused, so a text of many small objects allocates little.
        Frame& frame = frames_[depth_++];
        frame.is_array = is_array;
        if (is_array) {
            frame.array = Json::array();
        } else {
            frame.members.clear();
            frame.index.clear();
        }
        return {};
    }

    Result<void> close() {
        Frame& frame = frames_[--depth_];
        if (frame.is_array) {
            place(std::move(frame.array));
            return {};
        }
        Json object = Json::object();
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(frame.members.size());
        for (auto& [name, value] : frame.members) members.emplace_back(std::move(name), std::move(value));
        place(std::move(object));
        return {};
    }

    Result<void> key(std::string name) {
        Frame& frame = frames_[depth_ - 1];
        frame.key = std::move(name);
        frame.slot = find_member(frame);
        if (frame.slot == NO_SLOT) return {};
        std::string pointer = current_pointer();
        if (pointer.size() > path_budget_) return fail("too many repeated keys");
        path_budget_ -= pointer.size();
        parsed_.duplicate_set.insert(pointer);
        parsed_.duplicate_keys.push_back(std::move(pointer));
        return {};
    }

    static std::size_t find_member(Frame& frame) {
        if (frame.index.empty() && frame.members.size() < INDEX_FROM_MEMBERS) {
            for (std::size_t i = 0; i < frame.members.size(); ++i) {
                if (frame.members[i].first == frame.key) return i;
            }
            return NO_SLOT;
        }
        if (frame.index.empty()) rebuild_index(frame, frame.members.size());
        const std::size_t mask = frame.index.size() - 1;
        for (std::size_t at = std::hash<std::string_view>()(frame.key) & mask;; at = (at + 1) & mask) {
            const std::uint32_t entry = frame.index[at];
            if (entry == 0) return NO_SLOT;
            if (frame.members[entry - 1].first == frame.key) return entry - 1;
        }
    }

    // Room for `count` members at most half full, every member entered.
    static void rebuild_index(Frame& frame, std::size_t count) {
        std::size_t size = 16;
        while (size < 2 * (count + 1)) size *= 2;
        frame.index.assign(size, 0);
        for (std::size_t i = 0; i < frame.members.size(); ++i) enter(frame, i);
    }

    static void enter(Frame& frame, std::size_t member) {
        const std::size_t mask = frame.index.size() - 1;
        std::size_t at = std::hash<std::string_view>()(frame.members[member].first) & mask;
        while (frame.index[at] != 0) at = (at + 1) & mask;
        frame.index[at] = static_cast<std::uint32_t>(member + 1);
    }

    void place(Json value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return;
        }
        Frame& frame = frames_[depth_ - 1];
        if (frame.is_array) {
            frame.array.get_ref<Json::array_t&>().push_back(std::move(value));
        } else if (frame.slot != NO_SLOT) {
            frame.members[frame.slot].second = std::move(value);
        } else {
            frame.members.emplace_back(std::move(frame.key), std::move(value));
            if (frame.index.empty()) return;
            if (2 * (frame.members.size() + 1) > frame.index.size()) {
                rebuild_index(frame, 2 * frame.members.size());
            } else {
                enter(frame, frame.members.size() - 1);
            }
        }
    }

    [[nodiscard]] std::string current_pointer() const {
        std::string pointer;
        for (std::size_t i = 0; i < depth_; ++i) {
            const Frame& frame = frames_[i];
            pointer += '/';
            pointer += frame.is_array ? std::to_string(frame.array.size()) : json_pointer_step(frame.key);
        }
        return pointer;
    }

    ParsedJson& parsed_;
    std::size_t path_budget_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    Json root_;
};

bool is_wanted(const JsonToken& key, std::initializer_list<std::string_view> wanted) {
    for (std::string_view name : wanted) {
        if (json_string_equals(key, name)) return true;
    }
    return false;
}

// The whole text into a document; with `wanted`, of a top-level object only
// those members.
Result<ParsedJson> build(std::string_view text, const std::initializer_list<std::string_view>* wanted,
                         JsonSyntax syntax) {
    ParsedJson parsed;
    DocumentBuilder builder(parsed, text.size() + DUPLICATE_PATH_SLACK);
    JsonTokens tokens(text, syntax);
    for (JsonToken token = TRY(tokens.next()); token.kind != JsonTokenKind::End; token = TRY(tokens.next())) {
        if (wanted && token.kind == JsonTokenKind::BeginArray && tokens.depth() == 1) {
            TRY(tokens.skip_value(token));
            TRY(builder.take(JsonToken{JsonTokenKind::BeginArray, "[", false}));
            TRY(builder.take(JsonToken{JsonTokenKind::EndArray, "]", false}));
            continue;
        }
        if (wanted && token.kind == JsonTokenKind::Key && tokens.depth() == 1 && !is_wanted(token, *wanted)) {
            TRY(tokens.skip_value(TRY(tokens.next())));
            continue;
        }
        TRY(builder.take(token));
    }
    parsed.value = builder.root();
    return parsed;
}

}  // namespace

bool ParsedJson::has_duplicate(std::string_view pointer) const { return duplicate_set.contains(std::string(pointer)); }

Result<ParsedJson> parse_json(std::string_view text) { return build(text, nullptr, JsonSyntax::Strict); }

Result<ParsedJson> parse_json_members(std::string_view text, std::initializer_list<std::string_view> wanted,
                                      JsonSyntax syntax) {
    return build(text, &wanted, syntax);
}

std::string json_pointer_step(std::string_view key) {
    std::string step;
    step.reserve(key.size());
    for (char c : key) {
        if (c == '~') {
            step += "~0";
        } else if (c == '/') {
            step += "~1";
        } else {
            step += c;
        }
    }
    return step;
}

}  // namespace runtime
