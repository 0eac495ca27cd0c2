/*
 * Builds variants of the built dev engine for update tests by appending a knobs line to its bytes
 * read from TOVRA_DEV_ENGINE_DIR, and can write such a variant as an executable file.
 */
#include "support/dev_engine_copy.hpp"

#include "support/temp_dir.hpp"

namespace test_support {

std::string dev_engine_bytes() { return read_file(std::filesystem::path(TOVRA_DEV_ENGINE_DIR) / "tovra-engine"); }

std::string dev_engine_copy(std::string_view knobs_json) {
    // The leading newline puts the knobs on their own last line even when the binary does not end
    // with a newline.
    return dev_engine_bytes() + "\nTOVRA-DEV-ENGINE-KNOBS " + std::string(knobs_json) + "\n";
}

void write_dev_engine_copy(const std::filesystem::path& path, std::string_view knobs_json) {
    write_file(path, dev_engine_copy(knobs_json));
    // Mode 0755 lets the written copy be executed.
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

}  // namespace test_support
