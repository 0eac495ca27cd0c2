#pragma once
// One typed reader for the JSON objects the program takes from outside
// (request bodies, manifests, settings, state files, page messages): each
// read checks the member's type and range, the record's own members may not
// repeat, and members of other names are skipped. Nothing here assumes a
// type. Errors are finished texts in one of two wordings (JsonWording).

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.hpp"
#include "runtime/result.hpp"

namespace runtime {

enum class JsonWording : std::uint8_t {
    // Names the member and the JSON type found: "missing field `url`",
    // "invalid type for `url`: expected a string, found number".
    Field,
    // Names the kind of value found and where it stands: "missing field
    // `asset` at the top level", "invalid type: an integer, expected a
    // string at /asset".
    Located,
};

enum class NullIs : std::uint8_t { Absent, Refused };

// A JSON object of a parsed document, read as a record; records share the
// document they come from. Any thread.
class JsonRecord {
public:
    // The text as the record `name` ("struct Manifest") whose own members
    // are `own`: only those are built (parse_json_members), so members of
    // other names are skipped whatever they hold. Fails when the text is
    // not JSON of that syntax, not an object, or gives one of `own` twice.
    [[nodiscard]] static Result<JsonRecord> parse(std::string_view text, std::string_view name,
                                                  std::initializer_list<std::string_view> own, JsonWording wording,
                                                  JsonSyntax syntax = JsonSyntax::Strict);

    // For the program's own small files: the whole text is built and may
    // repeat no key at any depth; its top level is an object, or an array of
    // exactly as many values as `own` names, read as those members in that
    // order.
    [[nodiscard]] static Result<JsonRecord> parse_strict(std::string_view text,
                                                         std::initializer_list<std::string_view> own);

    // The same for a value of a parsed document standing at `pointer`.
    [[nodiscard]] static Result<JsonRecord> open(std::shared_ptr<const ParsedJson> document,
                                                 const nlohmann::ordered_json& value, std::string pointer,
                                                 std::string_view name, std::initializer_list<std::string_view> own,
                                                 JsonWording wording);

    [[nodiscard]] const nlohmann::ordered_json* find(std::string_view key) const;

    // Fails naming the first of `keys` that is absent.
    [[nodiscard]] Result<void> require(std::initializer_list<std::string_view> keys) const;

    // Each optional read gives nothing for an absent member (and, where it
    // says so, for null) and fails for any other type than its own.
    [[nodiscard]] Result<std::optional<std::string>> string(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::string>> string_or_null(std::string_view key) const;
    // A JSON integer from 0 to max: no sign, fraction or exponent.
    [[nodiscard]] Result<std::optional<std::uint64_t>> unsigned_integer(std::string_view key, std::uint64_t max) const;
    // Any JSON number, integers taken as their value.
    [[nodiscard]] Result<std::optional<double>> number(std::string_view key) const;
    [[nodiscard]] Result<std::optional<bool>> boolean(std::string_view key) const;
    // An array of strings.
    [[nodiscard]] Result<std::optional<std::vector<std::string>>> string_list(std::string_view key) const;
    // An object whose member values are strings; a repeated name keeps its
    // last value.
    [[nodiscard]] Result<std::optional<std::map<std::string, std::string>>> string_map(std::string_view key) const;
    // A member that is itself a record.
    [[nodiscard]] Result<std::optional<JsonRecord>> record(std::string_view key, std::string_view name,
                                                           std::initializer_list<std::string_view> own,
                                                           NullIs null) const;
    // An array of records.
    [[nodiscard]] Result<std::optional<std::vector<JsonRecord>>> records(
        std::string_view key, std::string_view name, std::initializer_list<std::string_view> own) const;

    // Required reads: a missing member fails first.
    [[nodiscard]] Result<std::string> required_string(std::string_view key) const;
    [[nodiscard]] Result<std::uint64_t> required_unsigned(std::string_view key, std::uint64_t max) const;

private:
    JsonRecord(std::shared_ptr<const ParsedJson> document, const nlohmann::ordered_json& value, std::string pointer,
               JsonWording wording)
        : document_(std::move(document)), value_(&value), pointer_(std::move(pointer)), wording_(wording) {}

    [[nodiscard]] std::string member_pointer(std::string_view key) const;
    [[nodiscard]] std::unexpected<std::string> wrong_type(std::string_view key, const nlohmann::ordered_json& found,
                                                          std::string_view expected) const;

    std::shared_ptr<const ParsedJson> document_;
    const nlohmann::ordered_json* value_;
    std::string pointer_;
    JsonWording wording_;
};

}  // namespace runtime
