#pragma once
// What the service needs from the GTK side: each call queues work for the
// GTK main thread and returns at once; the answer comes back on the promise.
// The GTK implementation lives in render_gtk and browse_gtk; tests can fake it.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "render_shell/request.hpp"
#include "runtime/channel.hpp"
#include "runtime/result.hpp"

namespace render_shell {

struct RenderImage {
    std::string bytes;
    std::string content_type;  // "image/png", "image/jpeg" or "application/pdf"
};

// The picture, or the failure text answered with status 500.
using RenderOutput = runtime::Result<RenderImage>;

// Encodes a captured picture; it owns the picture and may run on any thread.
// Encoding a large picture takes long enough to stop the window drawing, so
// the GTK side leaves it to the thread that waits for the render.
using EncodeImage = std::move_only_function<RenderOutput()>;

// A job's answer: its failure text, finished bytes, or a picture to encode.
using RenderReply = runtime::Result<std::variant<RenderImage, EncodeImage>>;

struct RenderJob {
    Request request;  // already validated
    runtime::Promise<RenderReply> reply;
};

// A script's completion value as text, or the error's message.
using EvalAnswer = runtime::Result<std::string>;

class Workers {
public:
    virtual ~Workers() = default;

    // All of these: any thread. A job or closure that is dropped without
    // running drops its promise, which the waiter sees at once.
    virtual void post_render(RenderJob job) = 0;
    // Opens an offscreen page under the id and acknowledges with true.
    virtual void post_browse_open(std::uint64_t page, std::string url, runtime::Promise<bool> opened) = 0;
    // Starts one evaluation in the page; "the page is gone" for an unknown id.
    virtual void post_browse_eval(std::uint64_t page, std::string script, runtime::Promise<EvalAnswer> answer) = 0;
    // Closes the page; an unknown id is ignored.
    virtual void post_browse_close(std::uint64_t page) = 0;
};

}  // namespace render_shell
