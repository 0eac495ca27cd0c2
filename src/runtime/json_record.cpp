/*
 * Reads typed fields out of a parsed JSON object and words their errors in one of two styles.
 * parse and parse_strict put the parsed text into a ParsedJson held by a shared pointer. open then
 * checks that the value is an object and that none of its own members is repeated. Nested records
 * from record and records share that document and extend the JSON Pointer, so they stay usable
 * after their parent is gone. Each accessor returns nothing for an absent key and an error for a
 * wrong type. JsonWording::Field names only the key; JsonWording::Located adds the kind found and
 * the member's full pointer.
 */
#include "runtime/json_record.hpp"

#include <fmt/format.h>

#include <limits>

namespace runtime {

namespace {

using Json = nlohmann::ordered_json;

// The root pointer is empty, so an error in the top-level object reads "at the top level" rather
// than a bare "at".
std::string place(std::string_view pointer) {
    return pointer.empty() ? "at the top level" : fmt::format("at {}", pointer);
}

// A signed number is called negative only below zero, because the parser keeps non-negative
// integers, "-0" among them, unsigned.
std::string_view kind_of(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer: return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unknown value";
    }
}

// Steps arrive already escaped: "" and "from" give "/from", and "/env" and "0" give "/env/0".
std::string pointer_to(std::string_view pointer, std::string_view step) { return fmt::format("{}/{}", pointer, step); }

}  // namespace

Result<JsonRecord> JsonRecord::parse(std::string_view text, std::string_view name,
                                     std::initializer_list<std::string_view> own, JsonWording wording,
                                     JsonSyntax syntax) {
    // Only the own members of a top-level object are built, and the others are only skipped;
    // repeats are likewise recorded for those members only.
    auto document = std::make_shared<const ParsedJson>(TRY(parse_json_members(text, own, syntax)));
    // The reference is taken before the shared pointer is moved; moving the pointer leaves the
    // document where it is, so the reference stays valid.
    const Json& value = document->value;
    return open(std::move(document), value, std::string(), name, own, wording);
}

Result<JsonRecord> JsonRecord::parse_strict(std::string_view text, std::initializer_list<std::string_view> own) {
    ParsedJson parsed = TRY(parse_json(text));
    // Any repeat anywhere in the text fails here, named by the first one met, e.g. "repeated key
    // /trial/from".
    if (!parsed.duplicate_keys.empty()) return fail(fmt::format("repeated key {}", parsed.duplicate_keys.front()));
    // An array with exactly as many items as own is read as an object by position: with own
    // {"from", "to"}, [1, 2] becomes {"from": 1, "to": 2}. An array of another length stays an
    // array, and open rejects it.
    if (parsed.value.is_array() && parsed.value.size() == own.size()) {
        Json object = Json::object();
        auto& members = object.get_ref<Json::object_t&>();
        auto value = parsed.value.begin();
        for (std::string_view name : own) members.emplace_back(std::string(name), std::move(*value++));
        parsed.value = std::move(object);
    }
    auto document = std::make_shared<const ParsedJson>(std::move(parsed));
    const Json& value = document->value;
    return open(std::move(document), value, std::string(), "", own, JsonWording::Field);
}

Result<JsonRecord> JsonRecord::open(std::shared_ptr<const ParsedJson> document, const Json& value, std::string pointer,
                                    std::string_view name, std::initializer_list<std::string_view> own,
                                    JsonWording wording) {
    if (!value.is_object()) {
        // Field wording uses nlohmann's type name, e.g. "expected a JSON object, found array".
        if (wording == JsonWording::Field)
            return fail(fmt::format("expected a JSON object, found {}", value.type_name()));
        return fail(fmt::format("invalid type: {}, expected {} {}", kind_of(value), name, place(pointer)));
    }
    for (std::string_view member : own) {
        // Repeats were recorded by full pointer, so the member name is escaped and put under this
        // record's pointer before the lookup.
        if (!document->has_duplicate(pointer_to(pointer, json_pointer_step(member)))) continue;
        if (wording == JsonWording::Field) return fail(fmt::format("duplicate field `{}`", member));
        return fail(fmt::format("duplicate field `{}` {}", member, place(pointer)));
    }
    return JsonRecord(std::move(document), value, std::move(pointer), wording);
}

const Json* JsonRecord::find(std::string_view key) const {
    // A key given twice is one member here: it sits in its first position and holds its last
    // value.
    const auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
}

Result<void> JsonRecord::require(std::initializer_list<std::string_view> keys) const {
    for (std::string_view key : keys) {
        if (find(key)) continue;
        if (wording_ == JsonWording::Field) return fail(fmt::format("missing field `{}`", key));
        return fail(fmt::format("missing field `{}` {}", key, place(pointer_)));
    }
    return {};
}

Result<std::optional<std::string>> JsonRecord::string(std::string_view key) const {
    const Json* found = find(key);
    if (!found) return std::nullopt;
    if (!found->is_string()) return wrong_type(key, *found, "a string");
    return found->get<std::string>();
}

Result<std::optional<std::string>> JsonRecord::string_or_null(std::string_view key) const {
    const Json* found = find(key);
    if (!found || found->is_null()) return std::nullopt;
    if (!found->is_string()) return wrong_type(key, *found, "a string or null");
    return found->get<std::string>();
}

Result<std::optional<std::uint64_t>> JsonRecord::unsigned_integer(std::string_view key, std::uint64_t max) const {
    const Json* found = find(key);
    if (!found) return std::nullopt;
    // Numbers with a fraction, an exponent or past 64 bits are doubles, and
    // only non-negative integers are unsigned (json.hpp).
    const bool fits = found->is_number_unsigned() && found->get<std::uint64_t>() <= max;
    // Located wording reports every value that does not fit as a wrong type, whether negative,
    // fractional or above max; e.g. -1 with max 10 gives "invalid type: a negative integer,
    // expected an integer from 0 to 10 at /n".
    if (wording_ == JsonWording::Located && !fits) {
        const std::string expected = max == std::numeric_limits<std::uint64_t>::max()
                                         ? "an unsigned 64-bit integer"
                                         : fmt::format("an integer from 0 to {}", max);
        return wrong_type(key, *found, expected);
    }
    // Field wording tells a non-number apart from a number out of range: -1 with max 10 passes
    // this check and then fails below as an invalid value.
    if (!found->is_number()) return wrong_type(key, *found, "an integer");
    if (!fits) {
        return fail(
            fmt::format("invalid value for `{}`: expected an integer from 0 to {}, found {}", key, max, found->dump()));
    }
    return found->get<std::uint64_t>();
}

Result<std::optional<double>> JsonRecord::number(std::string_view key) const {
    const Json* found = find(key);
    if (!found) return std::nullopt;
    if (!found->is_number()) return wrong_type(key, *found, "a number");
    return found->get<double>();
}

Result<std::optional<bool>> JsonRecord::boolean(std::string_view key) const {
    const Json* found = find(key);
    if (!found) return std::nullopt;
    if (!found->is_boolean()) return wrong_type(key, *found, "a boolean");
    return found->get<bool>();
}

Result<std::optional<std::vector<std::string>>> JsonRecord::string_list(std::string_view key) const {
    const Json* found = find(key);
    if (!found) return std::nullopt;
    if (!found->is_array()) return wrong_type(key, *found, "an array");
    std::vector<std::string> list;
    list.reserve(found->size());
    for (const Json& item : *found) {
        if (!item.is_string()) return wrong_type(key, item, "a string");
        list.push_back(item.get<std::string>());
    }
    return list;
}

Result<std::optional<std::map<std::string, std::string>>> JsonRecord::string_map(std::string_view key) const {
    const Json* found = find(key);
    if (!found) return std::nullopt;
    if (!found->is_object()) return wrong_type(key, *found, "an object");
    std::map<std::string, std::string> map;
    for (const auto& [name, value] : found->items()) {
        if (!value.is_string()) {
            // A record over the map itself, so a bad entry is named by its own key and by a
            // pointer such as /env/HOME.
            const JsonRecord inner(document_, *found, member_pointer(key), wording_);
            return inner.wrong_type(name, value, "a string");
        }
        map[name] = value.get<std::string>();
    }
    return map;
}

Result<std::optional<JsonRecord>> JsonRecord::record(std::string_view key, std::string_view name,
                                                     std::initializer_list<std::string_view> own, NullIs null) const {
    const Json* found = find(key);
    // With NullIs::Absent a null reads as missing; otherwise it reaches open and fails there as
    // not an object.
    if (!found || (null == NullIs::Absent && found->is_null())) return std::nullopt;
    return TRY(open(document_, *found, member_pointer(key), name, own, wording_));
}

Result<std::optional<std::vector<JsonRecord>>> JsonRecord::records(std::string_view key, std::string_view name,
                                                                   std::initializer_list<std::string_view> own) const {
    const Json* found = find(key);
    if (!found) return std::nullopt;
    if (!found->is_array()) return wrong_type(key, *found, "an array");
    std::vector<JsonRecord> list;
    list.reserve(found->size());
    const std::string pointer = member_pointer(key);
    for (std::size_t i = 0; i < found->size(); ++i) {
        // Each item's pointer ends in its index, e.g. /items/2, so its errors and duplicate checks
        // name that element.
        list.push_back(TRY(open(document_, (*found)[i], pointer_to(pointer, std::to_string(i)), name, own, wording_)));
    }
    return list;
}

Result<std::string> JsonRecord::required_string(std::string_view key) const {
    TRY(require({key}));
    // require has already failed on a missing key, so string returns either a value or a type
    // error here.
    return *TRY(string(key));
}

Result<std::uint64_t> JsonRecord::required_unsigned(std::string_view key, std::uint64_t max) const {
    TRY(require({key}));
    return *TRY(unsigned_integer(key, max));
}

std::string JsonRecord::member_pointer(std::string_view key) const {
    return pointer_to(pointer_, json_pointer_step(key));
}

std::unexpected<std::string> JsonRecord::wrong_type(std::string_view key, const Json& found,
                                                    std::string_view expected) const {
    // Field wording names the key and nlohmann's type name; Located names the kind found and the
    // member's full pointer.
    if (wording_ == JsonWording::Field) {
        return fail(fmt::format("invalid type for `{}`: expected {}, found {}", key, expected, found.type_name()));
    }
    return fail(fmt::format("invalid type: {}, expected {} {}", kind_of(found), expected, place(member_pointer(key))));
}

}  // namespace runtime
