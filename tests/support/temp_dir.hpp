#pragma once
// A fresh folder under the system temp folder, removed with its contents.

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Things planted where a file is read that a careless reader would hang on
// or run out of memory with: a FIFO (an open for reading waits for a writer),
// a link to /dev/zero (it never ends) and a sparse file of 1 TiB.
enum class Unreadable { Fifo, EndlessDevice, Huge };
inline constexpr Unreadable UNREADABLE_KINDS[] = {Unreadable::Fifo, Unreadable::EndlessDevice, Unreadable::Huge};

// Puts one at the path, which must not exist yet.
void plant_unreadable(const std::filesystem::path& path, Unreadable kind);

}  // namespace test_support
