/*
 * Parses a request body into one JSON object and serves typed reads of its fields with error texts
 * that name the field. parse rejects anything but an object and any known key given twice, using
 * the duplicate record kept by runtime::parse_json. The accessors share find and required, so a
 * missing field gives the same message everywhere.
 */
#include "render_shell/json_fields.hpp"

#include <fmt/format.h>

#include "runtime/json.hpp"

namespace render_shell {

using runtime::fail;
using runtime::Result;
using Json = nlohmann::ordered_json;

Result<JsonFields> JsonFields::parse(std::string_view body, std::initializer_list<std::string_view> known) {
    runtime::ParsedJson parsed = TRY(runtime::parse_json(body));
    if (!parsed.value.is_object()) return fail(fmt::format("expected a JSON object, found {}", parsed.value.type_name()));
    for (std::string_view key : known) {
        // The key becomes a JSON pointer such as "/url", the form has_duplicate looks up.
        if (parsed.has_duplicate((Json::json_pointer() / std::string(key)).to_string())) {
            return fail(fmt::format("duplicate field `{}`", key));
        }
    }
    return JsonFields(std::move(parsed.value));
}

const Json* JsonFields::find(std::string_view key) const {
    // A null pointer, not an error, stands for an absent key, so the optional readers can accept
    // it.
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

Result<const Json*> JsonFields::required(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return fail(fmt::format("missing field `{}`", key));
    return value;
}

Result<std::string> JsonFields::string(std::string_view key) const {
    const Json* value = TRY(required(key));
    // The message reports the type actually found, for example "found number".
    if (!value->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string, found {}", key, value->type_name()));
    return value->get<std::string>();
}

Result<std::optional<std::string>> JsonFields::optional_string(std::string_view key) const {
    const Json* value = find(key);
    // Null is treated just like an absent key.
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string or null, found {}", key, value->type_name()));
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint64_t> JsonFields::unsigned_integer(std::string_view key, std::uint64_t max) const {
    const Json* value = TRY(required(key));
    // nlohmann keeps negative integers apart from unsigned ones, and reads any
    // number with a fraction or an exponent as a float.
    if (!value->is_number()) {
        return fail(fmt::format("invalid type for `{}`: expected an integer, found {}", key, value->type_name()));
    }
    // A number that is negative or has a fraction fails here with its text, so 1.5 gives "found
    // 1.5"; a value above max fails the same way.
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max) {
        return fail(fmt::format("invalid value for `{}`: expected an integer from 0 to {}, found {}", key, max, value->dump()));
    }
    return value->get<std::uint64_t>();
}

Result<std::optional<double>> JsonFields::optional_number(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::optional<double>();
    if (!value->is_number()) return fail(fmt::format("invalid type for `{}`: expected a number, found {}", key, value->type_name()));
    // Integers are converted to double, so 2 reads as 2.0.
    return std::optional<double>(value->get<double>());
}

}  // namespace render_shell
