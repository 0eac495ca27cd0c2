#pragma once
// The web interface arrives as a zstd-compressed tar archive. Its reader
// knows ustar entries, GNU long names and pax extended headers, and nothing
// else: only regular files and folders are unpacked, every path stays
// inside the destination folder, and nothing it creates is a link, a device
// or a file with special mode bits.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "runtime/result.hpp"

namespace ota {

// Most decoded archive bytes read from one web download.
inline constexpr std::uint64_t WEB_ARCHIVE_CAP = 400'000'000;

// Unpacks tar bytes into dest_dir, an existing folder, in archive order.
// Files get mode 0644 and folders 0755 (before the umask); missing parent
// folders are created; a later entry of the same name replaces a file.
// Errors:
// - "the archive holds a link or a special file" for any entry type other
//   than a regular file ("0", NUL), a folder ("5"), a GNU long name ("L")
//   or a pax header ("x", "g");
// - "the archive reaches outside its folder" for a regular file whose path
//   is absolute, holds a ".." component or names no file (a folder entry
//   with such a path is skipped);
// - "tar: {}" for a malformed or truncated archive, more than cap bytes of
//   it, or a failure to write.
// What was unpacked before an error stays. Any thread.
[[nodiscard]] runtime::Result<void> unpack_tar(std::string_view archive, const std::filesystem::path& dest_dir,
                                               std::uint64_t cap = WEB_ARCHIVE_CAP);

// The same for a zstd stream of a tar archive, decoded as it is read: at
// most cap decoded bytes, more is a "tar: {}" error. A stream that is not
// zstd fails with "tar: {}" too; "not zstd: {}" when no decoder can be set up.
[[nodiscard]] runtime::Result<void> unpack_web_archive(std::string_view compressed,
                                                       const std::filesystem::path& dest_dir,
                                                       std::uint64_t cap = WEB_ARCHIVE_CAP);

}  // namespace ota
