// zstd payloads and patches. Any bytes, with or without an installed file as
// prefix, decode or give zstd's error, never a crash; a 6-byte frame may ask
// for the 2 GiB window the update system allows, so the target runs with a
// malloc limit above that and, since under ASan that allocation alone takes
// about a second and many times more while the other targets of a check run
// beside it, a longer timeout (the options file beside it). A frame made here
// against the prefix decodes to its content, an output cap cuts it exactly,
// and every cut of the frame short of its end is an error, never a shorter
// payload.

#include <fuzzer/FuzzedDataProvider.h>

#include "ota/payload.hpp"
#include "support/fuzz_support.hpp"
#include "support/zstd_frames.hpp"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string prefix = provider.ConsumeRandomLengthString();
    const int window_log = provider.ConsumeIntegralInRange(10, 24);
    const std::string input = provider.ConsumeRemainingBytesAsString();

    (void)ota::zstd_decode(input, prefix, ota::PAYLOAD_OUTPUT_CAP);

    const std::string frame = test_support::zstd_compress(input, prefix, window_log);
    const runtime::Result<std::string> decoded = ota::zstd_decode(frame, prefix, ota::PAYLOAD_OUTPUT_CAP);
    expect(decoded && *decoded == input, "a frame decodes to its content");
    const std::size_t cap = input.size() / 2;
    const runtime::Result<std::string> capped = ota::zstd_decode(frame, prefix, cap);
    expect(capped && *capped == input.substr(0, cap), "the output cap cuts the content exactly");
    for (const std::size_t cut : {std::size_t{1}, frame.size() / 2, frame.size() - 1}) {
        if (cut == 0 || cut >= frame.size()) continue;
        expect(!ota::zstd_decode(std::string_view(frame).substr(0, cut), prefix, ota::PAYLOAD_OUTPUT_CAP),
               "a frame cut short is an error");
    }
    return 0;
}
