#include "http/response.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"

namespace http {
namespace {

constexpr std::string_view LINE_END = "\r\n";
constexpr std::string_view HEAD_END = "\r\n\r\n";

// Digits of the given base with an optional leading "+"; nothing when the text
// is empty, holds anything else or does not fit in T. from_chars itself takes
// neither sign for unsigned types.
template <class T>
std::optional<T> parse_unsigned(std::string_view text, int base) {
    if (text.starts_with('+')) text.remove_prefix(1);
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0;;) {
        const std::size_t end = text.find(LINE_END, pos);
        lines.push_back(text.substr(pos, end - pos));
        if (end == std::string_view::npos) return lines;
        pos = end + LINE_END.size();
    }
}

std::optional<std::uint64_t> parse_chunk_size(std::string_view line) {
    if (!runtime::is_utf8(line)) return std::nullopt;
    const std::size_t extension = line.find(';');
    return parse_unsigned<std::uint64_t>(runtime::trim_white_space(line.substr(0, extension)), 16);
}

}  // namespace

bool response_is_chunked(std::span<const std::string_view> header_lines) {
    constexpr std::string_view NAME = "transfer-encoding:";
    return std::ranges::any_of(header_lines, [&](std::string_view line) {
        std::string lower(line);
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower.starts_with(NAME) && lower.find("chunked") != std::string::npos;
    });
}

std::optional<std::string> decode_chunked(std::string_view data) {
    std::string body;
    std::size_t pos = 0;
    for (;;) {
        if (data.size() - pos < 2) return std::nullopt;
        const std::size_t line_end = data.find(LINE_END, pos);
        if (line_end == std::string_view::npos) return std::nullopt;
        const auto size = parse_chunk_size(data.substr(pos, line_end - pos));
        if (!size) return std::nullopt;
        if (*size == 0) return body;
        pos = line_end + LINE_END.size();
        // Compared against what is left, so a huge size cannot overflow.
        const std::size_t left = data.size() - pos;
        if (*size > left || left - *size < 2) return std::nullopt;
        body.append(data.substr(pos, *size));
        // The two bytes after the data are taken as its line end unchecked.
        pos += *size + 2;
    }
}

std::optional<HttpResponse> parse_response(std::string answer) {
    const std::size_t head_end = answer.find(HEAD_END);
    if (head_end == std::string_view::npos) return std::nullopt;
    const std::string_view head = std::string_view(answer).substr(0, head_end);
    if (!runtime::is_utf8(head)) return std::nullopt;

    std::vector<std::string_view> lines = split_lines(head);
    const std::vector<std::string_view> fields = runtime::split_white_space(lines.front());
    if (fields.size() < 2) return std::nullopt;
    const auto status = parse_unsigned<std::uint16_t>(fields[1], 10);
    if (!status) return std::nullopt;

    lines.erase(lines.begin());
    const bool chunked = response_is_chunked(lines);
    // The body stays where it was received: a long answer is not copied.
    answer.erase(0, head_end + HEAD_END.size());
    HttpResponse response{*status, std::move(answer)};
    if (chunked) {
        auto body = decode_chunked(response.body);
        if (!body) return std::nullopt;
        response.body = *std::move(body);
    }
    return response;
}

}  // namespace http
