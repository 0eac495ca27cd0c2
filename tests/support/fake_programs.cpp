/*
 * Installs recording shell scripts into a temp folder and reads their records back. Each script
 * first claims the record name.call.N with the lowest free N, writes its arguments there with each
 * one ended by a NUL byte, then runs the given body. calls() walks N upward from 0 until a record
 * is missing and splits each record at its NUL bytes.
 */
#include "support/fake_programs.hpp"

#include <sys/stat.h>

#include <stdexcept>

namespace test_support {

void FakePrograms::install(const std::string& name, const std::string& body) {
    const auto program = dir_.path() / name;
    // Each call claims the next free record number with a no-clobber create,
    // so concurrent calls never share a record.
    write_file(program, "#!/bin/sh\nFAKE_DIR='" + dir_.path().string() +
                            "'\n"
                            "i=0\n"
                            "while ! (set -C; : > \"$FAKE_DIR/" +
                            name +
                            ".call.$i\") 2>/dev/null; do i=$((i+1)); done\n"
                            "printf '%s\\0' \"$@\" > \"$FAKE_DIR/" +
                            name + ".call.$i\"\n" + body + "\n");
    if (::chmod(program.c_str(), 0755) != 0) throw std::runtime_error("chmod " + program.string());
}

std::vector<FakePrograms::Args> FakePrograms::calls(const std::string& name) const {
    std::vector<Args> calls;
    for (int i = 0;; ++i) {
        const auto record = dir_.path() / (name + ".call." + std::to_string(i));
        // Stops at the first missing number; records are claimed from 0 upward, so a missing
        // number means there is no later call.
        if (!std::filesystem::exists(record)) return calls;
        Args args;
        const std::string text = read_file(record);
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        calls.push_back(std::move(args));
    }
}

}  // namespace test_support
