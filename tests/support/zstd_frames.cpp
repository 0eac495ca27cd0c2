/*
 * Builds zstd frames with the advanced compression API and makes reproducible incompressible bytes
 * for update tests. zstd_compress holds its context in a unique_ptr with CCtxFree, so each throw
 * from check still frees it.
 */
#include "support/zstd_frames.hpp"

#include <zstd.h>

#include <memory>
#include <stdexcept>

namespace test_support {
namespace {

struct CCtxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

void check(std::size_t code) {
    if (ZSTD_isError(code)) throw std::runtime_error(ZSTD_getErrorName(code));
}

}  // namespace

std::string zstd_compress(std::string_view data, std::string_view prefix, int window_log) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3));
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log));
    if (window_log > 27) check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1));
    if (!prefix.empty()) check(ZSTD_CCtx_refPrefix(context.get(), prefix.data(), prefix.size()));
    // ZSTD_compressBound is the worst-case size, so one call always fits, and the string is then
    // shrunk to the size actually written.
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    const std::size_t size = ZSTD_compress2(context.get(), frame.data(), frame.size(), data.data(), data.size());
    check(size);
    frame.resize(size);
    return frame;
}

std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // Each byte is the top 8 bits of the 32-bit state after one step, which wraps modulo 2^32.
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

}  // namespace test_support
