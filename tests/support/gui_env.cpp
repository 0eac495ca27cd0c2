/*
 * Builds a throwaway environment for running the GUI program: a temp root holding home, data, XDG,
 * fake-program and call folders, and an environment map that points at them. Each fake is the same
 * script, which writes one record per call into calls/. A record is named by a nanosecond
 * timestamp and the shell's PID, written to a .part file and then renamed, so a reader never sees
 * half a record. fake_calls() lists the finished records in name order, parses each one and
 * filters by program. The wait helpers poll these readers through wait_until.
 */
#include "support/gui_env.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "support/loopback_server.hpp"
#include "support/wait_until.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// The programs that the code under test may launch; each one gets the same recording script.
constexpr const char* FAKES[] = {"zenity", "kdialog", "xdg-open", "xdg-mime"};

// One file per call, renamed into place when complete: the program's name
// and each argument, every one ended by a NUL byte.
std::string fake_script(const fs::path& calls) {
    // clang-format off
    return "#!/bin/sh\n"
           "file='" + calls.string() + "'/$(date +%s%N)-$$\n"
           "printf '%s\\0' \"${0##*/}\" \"$@\" > \"$file.part\" && mv \"$file.part\" \"$file\"\n"
           "exit 0\n";
    // clang-format on
}

// Splits a record at its NUL bytes. The first field is the program's name, which is the script's
// $0 without its folder; the rest are its arguments. An empty record gives an empty FakeCall.
FakeCall parse_call(const std::string& record) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1) {
        fields.push_back(record.substr(start, end - start));
    }
    FakeCall call;
    if (fields.empty()) return call;
    call.program = fields.front();
    call.arguments.assign(fields.begin() + 1, fields.end());
    return call;
}

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

GuiEnv::GuiEnv() {
    for (const char* folder : {"home/Downloads", "data", "config", "share", "cache", "fakes", "calls", "run"}) {
        fs::create_directories(root() / folder);
    }
    ::chmod((root() / "run").c_str(), 0700);
    write_file(root() / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    write_fakes();
    environment_ = {
        {"HOME", home().string()},
        {"TOVRA_HOME", data_dir().string()},
        {"XDG_CONFIG_HOME", (root() / "config").string()},
        {"XDG_DATA_HOME", (root() / "share").string()},
        {"XDG_CACHE_HOME", (root() / "cache").string()},
        {"XDG_RUNTIME_DIR", (root() / "run").string()},
        {"PATH", (root() / "fakes").string() + ":/usr/bin:/bin"},
        {"TOVRA_UPDATE_URL", "http://127.0.0.1:" + std::to_string(update_port_.port())},
        {"TOVRA_RESOURCES", TOVRA_DEV_ENGINE_DIR},
        {"DISPLAY", env_or_empty("DISPLAY")},
        // No accessibility bus in a test session: keep GTK from looking for one.
        {"NO_AT_BRIDGE", "1"},
    };
    if (const std::string xauthority = env_or_empty("XAUTHORITY"); !xauthority.empty()) {
        environment_["XAUTHORITY"] = xauthority;
    }
}

void GuiEnv::write_fakes() {
    const std::string script = fake_script(root() / "calls");
    for (const char* name : FAKES) {
        const fs::path path = root() / "fakes" / name;
        write_file(path, script);
        fs::permissions(path, fs::perms::owner_all);
    }
}

ProgramRun GuiEnv::program_run(const fs::path& program, std::vector<std::string> arguments) const {
    ProgramRun run;
    run.program = program;
    run.arguments = std::move(arguments);
    run.environment = environment_;
    run.working_dir = root();
    run.timeout = std::chrono::seconds(120);
    return run;
}

void GuiEnv::use_page(const std::string& index_html) {
    const fs::path resources = root() / "resources";
    fs::create_directories(resources / "web");
    const fs::path dev = TOVRA_DEV_ENGINE_DIR;
    fs::create_symlink(dev / "tovra-engine", resources / "tovra-engine");
    fs::copy_file(dev / "pathkit.wasm", resources / "pathkit.wasm");
    write_file(resources / "web/index.html", index_html);
    environment_["TOVRA_RESOURCES"] = resources.string();
}

std::vector<FakeCall> GuiEnv::fake_calls(std::optional<std::string_view> program) const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root() / "calls")) {
        if (entry.path().extension() != ".part") files.push_back(entry.path());
    }
    // Names begin with the date +%s%N timestamp, so sorting by name puts calls in the order they
    // started, as long as the timestamps have the same number of digits.
    std::sort(files.begin(), files.end());
    std::vector<FakeCall> calls;
    for (const fs::path& file : files) {
        FakeCall call = parse_call(read_file(file));
        if (!program || call.program == *program) calls.push_back(std::move(call));
    }
    return calls;
}

bool GuiEnv::wait_for_fake_calls(std::string_view program, std::size_t count, std::chrono::milliseconds timeout) const {
    // Counts only finished records of `program`, because fake_calls skips .part files.
    return wait_until([&] { return fake_calls(program).size() >= count; }, timeout);
}

std::vector<std::string> GuiEnv::lines(const fs::path& file) const {
    const fs::path path = file.is_absolute() ? file : data_dir() / file;
    std::error_code error;
    if (!fs::exists(path, error)) return {};
    std::vector<std::string> result;
    const std::string text = read_file(path);
    std::size_t start = 0;
    // A last line without a trailing newline is not returned, so a line that is still being
    // written is never matched in part.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    return result;
}

bool GuiEnv::wait_for_line(const fs::path& file, std::string_view line, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&] {
            const std::vector<std::string> found = lines(file);
            return std::find(found.begin(), found.end(), line) != found.end();
        },
        timeout);
}

}  // namespace test_support
