#pragma once
// A folder of fake programs (zenity, kdialog, xdg-mime, ...) that record
// every call's arguments. Put its path first in the PATH the code under test
// uses; the real programs are then never reached.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

class FakePrograms {
public:
    using Args = std::vector<std::string>;

    // An executable shell script that records its arguments, then runs
    // `body` (shell commands; "$FAKE_DIR" is this folder).
    void install(const std::string& name, const std::string& body = "exit 0");

    // The arguments of each call, in the order the calls began.
    [[nodiscard]] std::vector<Args> calls(const std::string& name) const;

    // Just this folder, so that no real program can be found.
    [[nodiscard]] std::string search_path() const { return dir_.path().string(); }
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace test_support
