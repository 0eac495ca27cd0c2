// For ZSTD_DCtx_refPrefix_advanced: an installed file that happens to begin
// with the dictionary magic must still be read as raw content.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "ota/zstd_reader.hpp"

namespace ota {
namespace {

runtime::Result<void> zstd_check(std::size_t code) {
    if (ZSTD_isError(code)) return runtime::fail(ZSTD_getErrorName(code));
    return {};
}

}  // namespace

void ZstdReader::Free::operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }

runtime::Result<ZstdReader> ZstdReader::create(std::string_view input, std::string_view prefix) {
    std::unique_ptr<ZSTD_DCtx, Free> context(ZSTD_createDCtx());
    if (!context) return runtime::fail(ZSTD_getErrorString(ZSTD_error_memory_allocation));
    TRY(zstd_check(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_MAX)));
    if (!prefix.empty()) {
        TRY(zstd_check(ZSTD_DCtx_refPrefix_advanced(context.get(), prefix.data(), prefix.size(), ZSTD_dct_rawContent)));
    }
    return ZstdReader(std::move(context), input);
}

runtime::Result<std::size_t> ZstdReader::read(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    for (;;) {
        if (consumed_ == input_.size() && !frame_open_) return 0;
        ZSTD_inBuffer in{input_.data(), input_.size(), consumed_};
        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        const std::size_t left_in_frame = ZSTD_decompressStream(context_.get(), &out, &in);
        TRY(zstd_check(left_in_frame));
        const bool took_input = in.pos > consumed_;
        consumed_ = in.pos;
        frame_open_ = left_in_frame != 0;
        if (out.pos > 0) return out.pos;
        // With room in the buffer and nothing taken or given, the decoder
        // waits for input that will never come.
        if (!took_input) return runtime::fail("incomplete frame");
    }
}

}  // namespace ota
