/*
 * Output helpers for the dev engine. write_all loops on write until every byte is out, and LineLog
 * appends whole lines under a mutex to a file opened for appending. write_env_json writes the
 * environment as JSON to a temporary file, then renames it into place.
 */
#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

extern char** environ;

namespace dev_engine {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure too, so the loop cannot spin without progress.
        if (written <= 0) return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

LineLog::LineLog(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (fd_ < 0) std::fprintf(stderr, "dev-engine: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
}

LineLog::~LineLog() {
    if (fd_ >= 0) ::close(fd_);
}

void LineLog::append(std::string_view line) {
    // The newline is added before the lock, so each line goes out in one write_all call and lines
    // from different threads cannot interleave.
    std::string text(line);
    text += '\n';
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) write_all(fd_, text);
}

void write_env_json(const std::filesystem::path& path) {
    nlohmann::ordered_json env = nlohmann::ordered_json::object();
    for (char** entry = environ; *entry; ++entry) {
        std::string_view pair(*entry);
        size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        // A name seen twice keeps its later value, and the "cwd" and "pid" keys below overwrite
        // any variables with those names.
        env[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
    }
    std::error_code error;
    // If the current folder cannot be read, current_path gives an empty path and "cwd" is written
    // as an empty string.
    env["cwd"] = std::filesystem::current_path(error).string();
    env["pid"] = ::getpid();
    // Environment values need not be UTF-8; the dump must not fail on them.
    std::string text = env.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

    std::filesystem::path temp = path;
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0 && write_all(fd, text);
    if (fd >= 0) ::close(fd);
    // The rename runs only after a complete write; on failure the .tmp file may stay behind and
    // the target keeps its old content.
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "dev-engine: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    }
}

}  // namespace dev_engine
