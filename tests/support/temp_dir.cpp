/*
 * Creates and removes per-test temporary folders, reads and writes whole files as raw bytes, and
 * plants paths that a reader could block on or exhaust memory with.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovra-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, which is why the pattern string is then
    // stored as the path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are restored first so remove_all can enter folders a test made unreadable;
    // errors are swallowed so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    // Missing parent folders are created, so tests can write to nested paths directly.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Checked after the write, so a failed open or a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void plant_unreadable(const std::filesystem::path& path, Unreadable kind) {
    switch (kind) {
    case Unreadable::Fifo:
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + path.string());
        return;
    case Unreadable::EndlessDevice: std::filesystem::create_symlink("/dev/zero", path); return;
    case Unreadable::Huge:
        write_file(path, "");
        // Extends the empty file to 2^40 bytes without writing any of them.
        std::filesystem::resize_file(path, std::uintmax_t{1} << 40);
        return;
    }
}

}  // namespace test_support
