#pragma once
// A private world for starting the real window in a test: temp HOME, data,
// XDG and download folders, an update URL that nobody answers, and a PATH
// whose zenity, kdialog, xdg-open and xdg-mime only record their calls.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

// One call of a recording fake: its name and arguments.
struct FakeCall {
    std::string program;
    std::vector<std::string> arguments;
};

class GuiEnv {
public:
    // Folders, fakes and an environment that uses the dev engine. Throws on failure.
    GuiEnv();

    [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }
    [[nodiscard]] std::filesystem::path home() const { return root() / "home"; }
    // TOVRA_HOME; the engine runs here and leaves its logs here.
    [[nodiscard]] std::filesystem::path data_dir() const { return root() / "data"; }
    // The XDG download folder that user-dirs.dirs names.
    [[nodiscard]] std::filesystem::path downloads() const { return home() / "Downloads"; }

    // The whole environment for the program under test.
    [[nodiscard]] const std::map<std::string, std::string>& environment() const { return environment_; }
    void set(const std::string& name, const std::string& value) { environment_[name] = value; }

    // A run of `program` (the shell) in this environment, from the root
    // folder, where relative folders in the environment are taken from.
    [[nodiscard]] ProgramRun program_run(const std::filesystem::path& program,
                                         std::vector<std::string> arguments = {}) const;

    // A resources folder holding the dev engine and `index_html` as its web
    // page; TOVRA_RESOURCES points at it from now on.
    void use_page(const std::string& index_html);

    // The fakes' calls so far, oldest first; only those of `program` when given.
    [[nodiscard]] std::vector<FakeCall> fake_calls(std::optional<std::string_view> program = std::nullopt) const;
    // Waits until `program` was called at least `count` times.
    bool wait_for_fake_calls(std::string_view program, std::size_t count, std::chrono::milliseconds timeout) const;

    // Waits until a line of the file (relative paths: inside the data
    // folder) equals `line`.
    bool wait_for_line(const std::filesystem::path& file, std::string_view line,
                       std::chrono::milliseconds timeout) const;
    // The lines of such a file; none when it does not exist.
    [[nodiscard]] std::vector<std::string> lines(const std::filesystem::path& file) const;

private:
    void write_fakes();

    TempDir root_;
    ClosedPort update_port_;
    std::map<std::string, std::string> environment_;
};

}  // namespace test_support
