#pragma once
// The body of POST /render: which loopback page to render, at what size and
// scale, in which format, and when the page counts as ready.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace render_shell {

enum class Format : std::uint8_t { Png = 0, Jpeg = 1, Pdf = 2 };

// Larger X surfaces crash the process, so no side of a picture may exceed this.
inline constexpr std::int32_t MAX_PIXEL_SIDE = 32767;
// An 8192 x 8192 picture already takes gigabytes across this process, the X
// server and the web process, so no picture may cover more pixels.
inline constexpr std::int64_t MAX_PIXEL_AREA = std::int64_t{8192} * 8192;

struct PixelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Request {
    std::string url;
    std::uint32_t width = 0;   // CSS pixels
    std::uint32_t height = 0;  // CSS pixels
    double scale = 1.0;        // device pixels per CSS pixel
    Format format = Format::Png;
    std::optional<std::string> ready;  // none: the page is ready once loaded

    // Nothing, or the text of the first check that fails. Any thread.
    [[nodiscard]] runtime::Result<void> validate() const;
};

// The body as a Request, or the JSON reader's error text. Any thread.
[[nodiscard]] runtime::Result<Request> parse_render_request(std::string_view body);

// Whether a render view may go to `url`: a loopback http page, as a
// request's url must be, or a document made on this machine ("about:blank",
// "about:srcdoc", "data:" and "blob:" addresses). Any thread.
[[nodiscard]] bool render_may_navigate(std::string_view url);

// ceil(side × scale) for both sides, saturated to 32-bit; NaN gives 0.
[[nodiscard]] PixelSize pixel_size(std::uint32_t width, std::uint32_t height, double scale);

}  // namespace render_shell
