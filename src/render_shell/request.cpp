/*
 * Reads and validates the body of a render request and decides where a render page may navigate.
 * parse_render_request checks only field presence and types; validate then applies the loopback
 * url rule and the size and scale limits. pixel_size, which validate also uses, gives the
 * device-pixel size by scaling and rounding up each CSS side.
 */
#include "render_shell/request.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "runtime/json_record.hpp"

namespace render_shell {
namespace {

using runtime::fail;
using runtime::Result;

constexpr std::uint32_t MAX_CSS_SIDE = 16384;

// Matches are exact and case-sensitive, so "PNG" fails.
Result<Format> parse_format(const std::string& text) {
    if (text == "png") return Format::Png;
    if (text == "jpeg") return Format::Jpeg;
    if (text == "pdf") return Format::Pdf;
    return fail(fmt::format("unknown variant `{}` for `format`, expected one of `png`, `jpeg`, `pdf`", text));
}

bool is_decimal(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The authority must be exactly the loopback host with an optional port, so
// that "http://127.0.0.1:80@example.com/" cannot reach another host.
bool is_loopback_http_url(std::string_view url) {
    static constexpr std::array<std::string_view, 4> PREFIXES = {
        "http://127.0.0.1:", "http://localhost:", "http://127.0.0.1/", "http://localhost/"};
    if (url.size() < 17) return false;
    if (std::ranges::none_of(PREFIXES, [url](std::string_view prefix) { return url.starts_with(prefix); }))
        return false;
    const std::string_view rest = url.substr(7);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const std::string_view host = authority.substr(0, authority.find(':'));
    if (host != "127.0.0.1" && host != "localhost") return false;
    return host.size() == authority.size() || is_decimal(authority.substr(host.size() + 1));
}

std::int32_t pixels(std::uint32_t side, double scale) {
    // Rounds up, so 101 * 0.1 = 10.1 gives 11 pixels; results outside the int32 range are clamped.
    const double value = std::ceil(static_cast<double>(side) * scale);
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

Result<void> Request::validate() const {
    if (!is_loopback_http_url(url)) return fail("url must be a loopback http page");
    // Only space, newline and carriage return are rejected here.
    if (url.find_first_of(" \n\r") != std::string::npos) return fail("url has whitespace");
    if (width < 1 || width > MAX_CSS_SIDE || height < 1 || height > MAX_CSS_SIDE) {
        return fail("width and height must be 1..16384");
    }
    // Written in the negated form so that a NaN scale fails too.
    if (!(scale >= 0.1 && scale <= 8.0)) return fail("scale must be 0.1..8");
    const PixelSize size = pixel_size(width, height, scale);
    if (size.width > MAX_PIXEL_SIDE || size.height > MAX_PIXEL_SIDE) {
        return fail("width and height times scale must be at most 32767 pixels");
    }
    // The product is computed in 64 bits because two int32 sides can multiply past the int32
    // range.
    if (std::int64_t{size.width} * size.height > MAX_PIXEL_AREA) {
        return fail("width times height times scale squared must be at most 8192 x 8192 pixels");
    }
    return {};
}

Result<Request> parse_render_request(std::string_view body) {
    const runtime::JsonRecord fields = TRY(runtime::JsonRecord::parse(
        body, "", {"url", "width", "height", "scale", "format", "ready"}, runtime::JsonWording::Field));
    // Capping at the uint32 maximum keeps the casts below exact.
    constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
    Request request;
    request.url = TRY(fields.required_string("url"));
    request.width = static_cast<std::uint32_t>(TRY(fields.required_unsigned("width", U32_MAX)));
    request.height = static_cast<std::uint32_t>(TRY(fields.required_unsigned("height", U32_MAX)));
    // An absent scale becomes 1.0.
    request.scale = TRY(fields.number("scale")).value_or(1.0);
    request.format = TRY(parse_format(TRY(fields.required_string("format"))));
    // Null and absent both leave ready empty.
    request.ready = TRY(fields.string_or_null("ready"));
    return request;
}

bool render_may_navigate(std::string_view url) {
    // Besides loopback pages, only the inner page forms a render may need are allowed:
    // about:blank, about:srcdoc, data: and blob: urls.
    return is_loopback_http_url(url) || url == "about:blank" || url == "about:srcdoc" || url.starts_with("data:") ||
           url.starts_with("blob:");
}

PixelSize pixel_size(std::uint32_t width, std::uint32_t height, double scale) {
    return PixelSize{pixels(width, scale), pixels(height, scale)};
}

}  // namespace render_shell
