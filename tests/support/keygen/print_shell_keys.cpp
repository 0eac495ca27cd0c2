// Prints the key text that the test build of the shell pins: the public
// halves of the test keys, made from the tests' fixed seeds at build time.

#include <cstdio>
#include <string>

#include "support/test_keys.hpp"

int main() {
    using namespace manifest_signing;
    const std::string text = key_text(key_from_seed(SHELL_PRIMARY_SEED), key_from_seed(SHELL_BACKUP_SEED));
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
