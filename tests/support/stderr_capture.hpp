/*
 * Redirects descriptor 2 into a file inside its own temporary folder for the object's lifetime;
 * the destructor puts the saved descriptor back before the folder is removed, and text() reads
 * whatever was written so far.
 */
#pragma once
// Sends this process's stderr to a file for the capture's lifetime.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.hpp"

class StderrCapture {
public:
    StderrCapture() : saved_(::dup(STDERR_FILENO)) {
        int file = ::open((folder_ / "stderr").c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StderrCapture() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    [[nodiscard]] std::string text() const { return test_support::read_file(folder_ / "stderr"); }

private:
    // Declared before saved_, so the folder already exists when the constructor opens the file in
    // it.
    test_support::TempDir folder_;
    int saved_;
};
