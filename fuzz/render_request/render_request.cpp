// The body of a render request: a request or the reader's error, never a
// crash; a request that passes the checks names a loopback page and a
// picture within the side and area limits.

#include "render_shell/request.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;
using namespace render_shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const runtime::Result<Request> request = parse_render_request(fuzz_support::as_text(data, size));
    if (!request) return 0;
    const PixelSize pixels = pixel_size(request->width, request->height, request->scale);
    if (!request->validate()) return 0;
    expect(request->url.starts_with("http://127.0.0.1") || request->url.starts_with("http://localhost"),
           "a valid request names a loopback page");
    expect(request->url.find_first_of(" \r\n") == std::string::npos, "a valid url has no white space");
    expect(pixels.width >= 1 && pixels.height >= 1 && pixels.width <= MAX_PIXEL_SIDE && pixels.height <= MAX_PIXEL_SIDE,
           "a valid picture's sides are 1 to 32767 pixels");
    expect(std::int64_t{pixels.width} * pixels.height <= MAX_PIXEL_AREA,
           "a valid picture has at most 8192 x 8192 pixels");
    return 0;
}
