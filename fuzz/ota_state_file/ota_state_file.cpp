// ota-state.json as a crash or another copy may leave it: reading never
// fails, and the state written back reads back equal.

#include "ota/state.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& folder = fuzz_support::scratch_dir();
    fuzz_support::write_file(folder / "ota-state.json", fuzz_support::as_text(data, size));
    const ota::State state = ota::read_ota_state(folder);
    expect(ota::write_ota_state(folder, state).has_value(), "the state is written back");
    expect(ota::read_ota_state(folder) == state, "the state written back reads back equal");
    return 0;
}
