/*
 * Turns version texts into lists of numbers and compares them number by number. parse_version
 * trims the text, strips leading 'v's, drops any suffix from the first '-' or '+', then splits on
 * dots and runs each part through parse_number. version_less and version_at_least parse both texts
 * again on every call, and text that does not parse is never less and never at least.
 */
#include "update_store/version.hpp"

#include <algorithm>
#include <charconv>

#include "runtime/unicode.hpp"

namespace update_store {
namespace {

// Digits are checked first, so from_chars never sees a sign. An empty part, as in "1..2" or "1.",
// gives nothing, and so does a value too large for 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view part) {
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
    text = runtime::trim_white_space(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    // "1.2.0-beta+7" becomes "1.2.0"; when neither sign occurs, npos keeps the whole text.
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<std::uint64_t> numbers;
    for (;;) {
        // On the last part dot is npos and substr takes the rest, so "v1.10" yields [1, 10].
        const std::size_t dot = text.find('.');
        const auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        if (dot == std::string_view::npos) return numbers;
        text.remove_prefix(dot + 1);
    }
}

bool version_less(std::string_view a, std::string_view b) {
    const auto left = parse_version(a);
    const auto right = parse_version(b);
    if (!left || !right) return false;
    const std::size_t length = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t x = i < left->size() ? (*left)[i] : 0;
        const std::uint64_t y = i < right->size() ? (*right)[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

bool version_at_least(std::string_view version, std::string_view minimum) {
    // Both parses are checked here because version_less returns false on a parse failure, which
    // would otherwise pass as "at least".
    return parse_version(version) && parse_version(minimum) && !version_less(version, minimum);
}

}  // namespace update_store
