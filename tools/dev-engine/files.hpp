#pragma once
// The files the engine leaves in its working folder for tests to read.

#include <filesystem>
#include <mutex>
#include <string_view>

namespace dev_engine {

// Writes all of text to fd, retrying short and interrupted writes.
// Returns false when the descriptor refuses (for example a closed pipe).
bool write_all(int fd, std::string_view text);

// A file that grows by whole lines; each line reaches the file with one
// write, so a test polling the file never sees half a line. Any thread.
class LineLog {
public:
    explicit LineLog(const std::filesystem::path& path);
    ~LineLog();
    LineLog(const LineLog&) = delete;
    LineLog& operator=(const LineLog&) = delete;

    // The newline is added here. A log that could not be opened drops lines.
    void append(std::string_view line);

private:
    std::mutex mutex_;
    int fd_ = -1;
};

// Writes the whole environment, plus "cwd" and "pid", as one JSON object.
// The file is replaced by a rename, so readers see all of it or nothing; it
// holds the tokens the engine was given, so only its owner may read it.
void write_env_json(const std::filesystem::path& path);

}  // namespace dev_engine
