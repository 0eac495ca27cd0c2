// A pinned key text: the keys in line order or the first problem, never a
// crash; the keys written out again read back the same.

#include "ota/envelope.hpp"
#include "support/fuzz_support.hpp"
#include "support/manifest_signing.hpp"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const runtime::Result<std::vector<ota::PinnedKey>> keys = ota::parse_pinned_keys(fuzz_support::as_text(data, size));
    if (!keys) return 0;
    expect(!keys->empty(), "a key text that reads holds a key");
    std::string written = "# keys read back\n";
    for (const ota::PinnedKey& key : *keys) {
        written += "key " + manifest_signing::to_hex(key.bytes) + "\n";
    }
    const runtime::Result<std::vector<ota::PinnedKey>> again = ota::parse_pinned_keys(written);
    expect(again && again->size() == keys->size(), "the keys written out read back");
    for (std::size_t i = 0; i < keys->size(); ++i) {
        expect((*again)[i].bytes == (*keys)[i].bytes, "each key reads back the same");
    }
    return 0;
}
