#pragma once
// A zstd stream decoded piece by piece from bytes held in memory, so that
// large outputs need not be held whole.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "runtime/result.hpp"

struct ZSTD_DCtx_s;

namespace ota {

// Windows up to 2 GiB decode (zstd's own default stops at 128 MiB).
inline constexpr int ZSTD_WINDOW_LOG_MAX = 31;

// Decodes one or more frames, the first of them against a raw-content
// prefix when one is given. Move-only; one thread at a time. The input and
// the prefix are referenced, not copied: they must outlive the reader.
class ZstdReader {
public:
    // Errors are zstd's error name.
    [[nodiscard]] static runtime::Result<ZstdReader> create(std::string_view input, std::string_view prefix = {});

    // Decodes into the buffer: the number of bytes written, 0 once the last
    // frame is complete. Errors are zstd's error name, or "incomplete frame"
    // when the input ends inside a frame.
    [[nodiscard]] runtime::Result<std::size_t> read(std::span<char> buffer);

private:
    struct Free {
        void operator()(ZSTD_DCtx_s* context) const;
    };

    ZstdReader(std::unique_ptr<ZSTD_DCtx_s, Free> context, std::string_view input)
        : context_(std::move(context)), input_(input) {}

    std::unique_ptr<ZSTD_DCtx_s, Free> context_;
    std::string_view input_;
    std::size_t consumed_ = 0;
    bool frame_open_ = false;  // the last call ended inside a frame
};

}  // namespace ota
