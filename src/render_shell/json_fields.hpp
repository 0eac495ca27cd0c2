#pragma once
// Typed reads of the JSON object bodies the service accepts. Foreign input:
// every accessor checks the type and the range, and a known key given twice
// is an error. The error texts are the ones "bad request: {}" carries.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace render_shell {

class JsonFields {
public:
    // Parses a body that must be one JSON object, with white space around it
    // allowed. Keys other than `known` are ignored; a known key given twice
    // fails. Any thread.
    [[nodiscard]] static runtime::Result<JsonFields> parse(std::string_view body,
                                                           std::initializer_list<std::string_view> known);

    [[nodiscard]] runtime::Result<std::string> string(std::string_view key) const;
    // Absent and null both give nothing.
    [[nodiscard]] runtime::Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // A JSON integer from 0 to max; fractions, exponents and signs fail.
    [[nodiscard]] runtime::Result<std::uint64_t> unsigned_integer(std::string_view key, std::uint64_t max) const;
    // Any JSON number, integers taken as their value.
    [[nodiscard]] runtime::Result<std::optional<double>> optional_number(std::string_view key) const;

private:
    explicit JsonFields(nlohmann::ordered_json object) : object_(std::move(object)) {}
    [[nodiscard]] runtime::Result<const nlohmann::ordered_json*> required(std::string_view key) const;
    [[nodiscard]] const nlohmann::ordered_json* find(std::string_view key) const;

    nlohmann::ordered_json object_;
};

}  // namespace render_shell
