// A signed envelope as the update service (or anyone between) may send it:
// verification under the pinned keys refuses it with one of its texts and
// never crashes; a forgery cannot be found by mutation, so nothing verifies.

#include "ota/envelope.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<ota::PinnedKey> keys = ota::pinned_keys();
    const std::string_view text = fuzz_support::as_text(data, size);
    const runtime::Result<ota::Manifest> manifest = ota::verify_envelope(text, keys);
    expect(!manifest, "no envelope verifies without the release key");
    const std::string& error = manifest.error();
    expect(error.starts_with("envelope: ") || error == "signature is not base64" ||
               error == "signature is not 64 bytes" || error == "signature does not verify",
           "the error is one of the verifier's texts");
    return 0;
}
