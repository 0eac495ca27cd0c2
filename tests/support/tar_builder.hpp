#pragma once
// Tar archives written byte by byte at test time, hostile ones included:
// any type byte, any path, GNU long names and pax headers.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace test_support {

struct TarHeader {
    char type = '0';
    std::string name;  // at most 100 bytes; longer names need a long-name or pax entry
    std::uint64_t size = 0;
    std::uint32_t mode = 0644;
    std::string prefix{};    // the ustar prefix, at most 155 bytes
    std::string linkname{};  // at most 100 bytes
    bool gnu_magic = false;  // "ustar  " instead of POSIX "ustar" and "00"
};

// One 512-byte header block with a correct checksum.
[[nodiscard]] std::string tar_header_block(const TarHeader& header);

// A header followed by the data, padded to whole blocks.
[[nodiscard]] std::string tar_entry(char type, std::string_view name, std::string_view data = {});
[[nodiscard]] std::string tar_file(std::string_view name, std::string_view data);
[[nodiscard]] std::string tar_folder(std::string_view name);
// A GNU long-name entry ("L") naming the entry that follows.
[[nodiscard]] std::string tar_long_name(std::string_view name);
// A pax extended header ("x", or "g" for a global one) with these records.
[[nodiscard]] std::string tar_pax(const std::map<std::string, std::string>& records, char type = 'x');
// The two zero blocks that end an archive.
[[nodiscard]] std::string tar_end();

}  // namespace test_support
