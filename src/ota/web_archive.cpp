/*
 * Unpacks a tar archive, given as bytes or zstd-compressed, into an existing folder. Each public
 * entry point wraps its source in a read function; unpack opens the destination, and CappedInput
 * stops reading once the cap on archive bytes is passed. Unpacker reads 512-byte headers one at a
 * time: GNU long names and pax records are held in a Pending until the next file or folder entry
 * uses them. Files and folders are created only through descriptors opened below the destination
 * with O_NOFOLLOW, and any link or special-file entry fails the whole unpack.
 */
#include "ota/web_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ota/zstd_reader.hpp"
#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"

namespace ota {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t BLOCK = 512;
// Long names and pax headers are held in memory; no real path comes close.
constexpr std::uint64_t MAX_HEADER_DATA = 65536;
// Both the skip scratch buffer and the file copy buffer use this size.
constexpr std::size_t COPY_CHUNK = 65536;
// Far above any cap, and low enough that rounding up to whole blocks cannot overflow.
constexpr std::uint64_t MAX_ENTRY_SIZE = std::uint64_t{1} << 62;

// Returned without the "tar: " prefix that tar_error adds.
constexpr std::string_view LINK_OR_SPECIAL = "the archive holds a link or a special file";
constexpr std::string_view OUTSIDE = "the archive reaches outside its folder";

using Block = std::array<char, BLOCK>;
using ReadFn = std::move_only_function<runtime::Result<std::size_t>(std::span<char>)>;

// Every error from the archive's contents or its reads goes through here, so callers see one "tar:
// " prefix.
std::unexpected<std::string> tar_error(std::string_view text) { return runtime::fail(fmt::format("tar: {}", text)); }

std::unexpected<std::string> os_error(std::string_view path, int error) {
    return tar_error(fmt::format("{}: {}", path, runtime::os_error_text(error)));
}

// Rounds up to whole 512-byte blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
std::uint64_t padded(std::uint64_t size) { return (size + BLOCK - 1) / BLOCK * BLOCK; }

// The archive's bytes, of which no more than the cap are ever taken.
class CappedInput {
public:
    CappedInput(ReadFn read, std::uint64_t cap) : read_(std::move(read)), cap_(cap) {}

    // Fills the buffer; false when the input had already ended.
    runtime::Result<bool> read_exact(std::span<char> buffer) {
        // Bytes already placed in the buffer. A short read simply loops again.
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const std::size_t got = TRY(read_some(buffer.subspan(filled)));
            // An end before any byte means a clean end between reads, but an end after some bytes
            // means a cut-off entry.
            if (got == 0) {
                if (filled == 0) return false;
                return tar_error("the archive ends inside an entry");
            }
            filled += got;
        }
        return true;
    }

    // Discards padding and unwanted entry data through the same capped path, so skipped bytes also
    // count against the cap.
    runtime::Result<void> skip(std::uint64_t count) {
        std::array<char, COPY_CHUNK> scratch{};
        while (count > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
            if (!TRY(read_exact(std::span(scratch).first(step)))) return tar_error("the archive ends inside an entry");
            count -= step;
        }
        return {};
    }

private:
    runtime::Result<std::size_t> read_some(std::span<char> buffer) {
        // With cap 1024 and an archive of exactly 1024 bytes, the next read lands here, the probe
        // gets 0, and the end is clean.
        if (taken_ == cap_) {
            // The archive may end exactly at the cap; one more byte means it does not.
            char probe = 0;
            if (TRY(read_raw(std::span(&probe, 1))) == 0) return 0;
            return tar_error(fmt::format("the archive unpacks to more than {} bytes", cap_));
        }
        // Never asks for more than the bytes left under the cap, so taken_ cannot pass cap_.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), cap_ - taken_));
        const std::size_t got = TRY(read_raw(buffer.first(want)));
        taken_ += got;
        return got;
    }

    runtime::Result<std::size_t> read_raw(std::span<char> buffer) {
        runtime::Result<std::size_t> got = read_(buffer);
        // Adds the "tar: " prefix to errors from the underlying reader.
        if (!got) return tar_error(got.error());
        return got;
    }

    ReadFn read_;
    std::uint64_t cap_;
    std::uint64_t taken_ = 0;
};

// An octal field (leading spaces, digits, then spaces or NULs) or a
// base-256 one (high bit of the first byte set).
runtime::Result<std::uint64_t> parse_number(std::string_view field) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    // Callers pass fixed 8- or 12-byte header slices, so front() always has a byte to read.
    const auto first = static_cast<unsigned char>(field.front());
    if (first & 0x80) {
        // In base-256, bit 0x40 of the first byte is the sign. Only non-negative numbers are
        // accepted, and the low 6 bits become the top digits.
        if (first & 0x40) return tar_error("a header holds a negative number");
        value = first & 0x3f;
        for (const char c : field.substr(1)) {
            // Checked before the shift: a value above MAX >> 8 would lose its top bits.
            if (value > (MAX >> 8)) return tar_error("a header holds a number that is too large");
            value = value << 8 | static_cast<unsigned char>(c);
        }
        return value;
    }
    // An all-space field leaves at as npos, the loop never runs, and the result is 0.
    std::size_t at = field.find_first_not_of(' ');
    // For example, "00000001750\0" gives 1*512 + 7*64 + 5*8 = 1000.
    for (; at < field.size() && field[at] >= '0' && field[at] <= '7'; ++at) {
        if (value > (MAX >> 3)) return tar_error("a header holds a number that is too large");
        value = value << 3 | static_cast<std::uint64_t>(field[at] - '0');
    }
    // After the digits, only spaces and NULs may follow.
    if (at < field.size() && field.find_first_not_of(std::string_view(" \0", 2), at) != std::string_view::npos) {
        return tar_error("a header holds a malformed number");
    }
    return value;
}

std::string_view c_string(std::string_view field) { return field.substr(0, field.find('\0')); }

struct Header {
    char type = '0';
    std::string path;  // the name, after the ustar prefix
    std::uint64_t size = 0;
};

// The checksum field itself counts as eight spaces. A sum taken over signed or unsigned bytes is
// accepted.
runtime::Result<void> check_checksum(const Block& block) {
    const std::uint64_t stored = TRY(parse_number(std::string_view(block.data() + 148, 8)));
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;  // some old writers summed signed chars
    for (std::size_t i = 0; i < BLOCK; ++i) {
        const char c = i >= 148 && i < 156 ? ' ' : block[i];
        unsigned_sum += static_cast<unsigned char>(c);
        signed_sum += static_cast<signed char>(c);
    }
    if (stored != unsigned_sum && static_cast<std::int64_t>(stored) != signed_sum) {
        return tar_error("a header's checksum does not match");
    }
    return {};
}

// Nothing for the zero block that ends an archive.
runtime::Result<std::optional<Header>> parse_header(const Block& block) {
    // A single zero block ends the archive. Any second zero block and later bytes are never read.
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) return std::nullopt;
    TRY(check_checksum(block));
    const std::string_view raw(block.data(), block.size());
    Header header;
    header.type = raw[156];
    header.size = TRY(parse_number(raw.substr(124, 12)));
    // Keeps padded() free of overflow on this size.
    if (header.size > MAX_ENTRY_SIZE) return tar_error("a header holds a number that is too large");
    header.path = std::string(c_string(raw.substr(0, 100)));
    // Only POSIX ustar has a prefix; GNU headers keep other fields there.
    if (raw.substr(257, 6) == std::string_view("ustar\0", 6)) {
        const std::string_view prefix = c_string(raw.substr(345, 155));
        if (!prefix.empty()) header.path = fmt::format("{}/{}", prefix, header.path);
    }
    return header;
}

runtime::Result<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return tar_error("a malformed extended header");
    for (const char c : text) {
        // Rejects a value before the multiply whenever value * 10 + 9 could overflow.
        if (c < '0' || c > '9' || value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
            return tar_error("a malformed extended header");
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// What long names and pax headers say about the next entry.
struct Pending {
    // Set by a 'L' entry; pax_path wins over it when both are present.
    std::optional<std::string> long_name;
    std::optional<std::string> pax_path;
    std::optional<std::uint64_t> pax_size;
};

// Records "{length} {key}={value}\n"; only path and size matter here.
runtime::Result<void> apply_pax(std::string_view data, Pending& pending) {
    while (!data.empty()) {
        const std::size_t space = data.find(' ');
        // For "19 path=web/app.js\n", space is 2, and length 19 covers the whole record through
        // its newline.
        if (space == std::string_view::npos) return tar_error("a malformed extended header");
        const std::uint64_t length = TRY(parse_decimal(data.substr(0, space)));
        // The length must reach past the space, stay inside the data and end on '\n'. This also
        // makes the substr below non-negative.
        if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') {
            return tar_error("a malformed extended header");
        }
        // The record without its length, its space and its trailing newline, e.g.
        // "path=web/app.js".
        const std::string_view record = data.substr(space + 1, length - space - 2);
        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos) return tar_error("a malformed extended header");
        const std::string_view key = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        // Keys other than path and size are read and then ignored.
        if (key == "path") pending.pax_path = std::string(value);
        if (key == "size") {
            pending.pax_size = TRY(parse_decimal(value));
            if (*pending.pax_size > MAX_ENTRY_SIZE) return tar_error("a malformed extended header");
        }
        data.remove_prefix(length);
    }
    return {};
}

// The path's components below the destination; nothing for an absolute
// path, a ".." component, a NUL byte or a path that names nothing.
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
    // Examples: "./web//app.js" gives web and app.js; "/x", "a/../b" and "./" give nothing.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> components;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part == "..") return std::nullopt;
        // Empty parts from doubled or trailing slashes and "." parts are dropped.
        if (!part.empty() && part != ".") components.emplace_back(part);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    if (components.empty()) return std::nullopt;
    return components;
}

class Unpacker {
public:
    // The CappedInput is borrowed and must outlive the Unpacker. The root descriptor is owned.
    Unpacker(CappedInput& input, runtime::Fd root) : input_(input), root_(std::move(root)) {}

    runtime::Result<void> run() {
        for (;;) {
            Block block{};
            // An input that ends between entries ends the archive too.
            if (!TRY(input_.read_exact(block))) return {};
            const std::optional<Header> header = TRY(parse_header(block));
            if (!header) return {};
            // Any failing entry stops the unpack. Files already written stay in place.
            TRY(handle(*header));
        }
    }

private:
    runtime::Result<void> handle(const Header& header) {
        switch (header.type) {
        case 'L': {
            const std::string name = TRY(read_header_data(header.size));
            // The name is cut at its first NUL, because long-name data usually ends in one.
            pending_.long_name = std::string(c_string(name));
            return {};
        }
        case 'x': return apply_pax(TRY(read_header_data(header.size)), pending_);
        // A global header leaves pending_ untouched, so a preceding long name or pax record still
        // reaches the next entry.
        case 'g': return input_.skip(padded(header.size));  // nothing in a global header applies here
        case '0':
        // A NUL type comes from writers before ustar and is treated as a regular file.
        case '\0': return entry(header, &Unpacker::place_file);
        case '5': return entry(header, &Unpacker::place_folder);
        // Hard links, symbolic links, devices, FIFOs and every other type land here.
        default: return runtime::fail(std::string(LINK_OR_SPECIAL));
        }
    }

    using Place = runtime::Result<void> (Unpacker::*)(const std::string& path, std::uint64_t size);

    runtime::Result<void> entry(const Header& header, Place place) {
        // Pending data is taken and cleared, so it applies to exactly one entry.
        const Pending pending = std::exchange(pending_, {});
        // The pax path comes first, then the GNU long name, then the header's own name.
        const std::string& path = pending.pax_path    ? *pending.pax_path
                                  : pending.long_name ? *pending.long_name
                                                      : header.path;
        return (this->*place)(path, pending.pax_size.value_or(header.size));
    }

    runtime::Result<std::string> read_header_data(std::uint64_t size) {
        if (size > MAX_HEADER_DATA) return tar_error("a long name or extended header is too large");
        // Reads the data with its padding, so the input stays on a block boundary, then trims it
        // to the real size.
        std::string data(static_cast<std::size_t>(padded(size)), '\0');
        if (!TRY(input_.read_exact(data))) return tar_error("the archive ends inside an entry");
        data.resize(static_cast<std::size_t>(size));
        return data;
    }

    runtime::Result<void> place_file(const std::string& path, std::uint64_t size) {
        const std::optional<std::vector<std::string>> components = safe_components(path);
        if (!components) return runtime::fail(std::string(OUTSIDE));
        // Every component but the last is a folder to open or create. safe_components never
        // returns an empty list, so back() has an element.
        const runtime::Fd parent = TRY(open_folders(std::span(*components).first(components->size() - 1), path));
        const char* name = components->back().c_str();
        // A file of the same name from an earlier entry is replaced; a folder is not.
        if (::unlinkat(at(parent), name, 0) != 0 && errno != ENOENT) return os_error(path, errno);
        // O_EXCL together with O_NOFOLLOW means the name is always a fresh regular file, never the
        // target of a link.
        runtime::Fd file(::openat(at(parent), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file) return os_error(path, errno);
        TRY(copy_data(file, path, size));
        // release() hands over ownership, so the Fd does not close the descriptor a second time.
        if (::close(file.release()) != 0 && errno != EINTR) return os_error(path, errno);
        return input_.skip(padded(size) - size);
    }

    runtime::Result<void> place_folder(const std::string& path, std::uint64_t size) {
        // A folder path that safe_components rejects creates nothing, and its data is still
        // skipped.
        if (const std::optional<std::vector<std::string>> components = safe_components(path)) {
            TRY(open_folders(*components, path));
        }
        return input_.skip(padded(size));
    }

    // Each chunk is read fully before it is written. A short archive fails with the same text as a
    // short header.
    runtime::Result<void> copy_data(const runtime::Fd& file, const std::string& path, std::uint64_t size) {
        std::vector<char> chunk(COPY_CHUNK);
        while (size > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk.size()));
            const std::span<char> part = std::span(chunk).first(step);
            if (!TRY(input_.read_exact(part))) return tar_error("the archive ends inside an entry");
            if (auto written = runtime::write_all(file.get(), std::string_view(part.data(), part.size())); !written) {
                return tar_error(fmt::format("{}: {}", path, written.error()));
            }
            size -= step;
        }
        return {};
    }

    // Opens (creating as needed) each folder in turn below the root, never
    // through a link. An invalid result stands for the root itself.
    runtime::Result<runtime::Fd> open_folders(std::span<const std::string> names, const std::string& path) {
        // When names is empty, the loop never runs and the invalid Fd is returned, which stands
        // for the root.
        runtime::Fd current;
        for (const std::string& name : names) {
            const int dir = at(current);
            runtime::Fd next(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next && errno == ENOENT) {
                // EEXIST is accepted, so a folder made between the open and the mkdir is opened on
                // the retry.
                if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return os_error(path, errno);
                next = runtime::Fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            // A link in place of a folder fails here, because O_NOFOLLOW refuses it.
            if (!next) return os_error(path, errno);
            current = std::move(next);
        }
        return current;
    }

    // Turns the invalid Fd that open_folders returns for the root into root_'s descriptor.
    int at(const runtime::Fd& folder) const { return folder ? folder.get() : root_.get(); }

    CappedInput& input_;
    runtime::Fd root_;
    Pending pending_;
};

runtime::Result<void> unpack(ReadFn read, const fs::path& dest_dir, std::uint64_t cap) {
    // O_NOFOLLOW makes a destination that is itself a symbolic link fail to open.
    runtime::Fd root(::open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return os_error(dest_dir.string(), errno);
    CappedInput input(std::move(read), cap);
    return Unpacker(input, std::move(root)).run();
}

}  // namespace

runtime::Result<void> unpack_tar(std::string_view archive, const fs::path& dest_dir, std::uint64_t cap) {
    // Copies the string_view and consumes its own copy. It returns 0 once the bytes run out, which
    // read_exact takes as the end.
    auto read = [archive](std::span<char> buffer) mutable -> runtime::Result<std::size_t> {
        const std::size_t count = std::min(buffer.size(), archive.size());
        std::memcpy(buffer.data(), archive.data(), count);
        archive.remove_prefix(count);
        return count;
    };
    return unpack(std::move(read), dest_dir, cap);
}

// The cap counts decompressed tar bytes, not compressed ones, so it bounds the unpacked size.
runtime::Result<void> unpack_web_archive(std::string_view compressed, const fs::path& dest_dir, std::uint64_t cap) {
    runtime::Result<ZstdReader> reader = ZstdReader::create(compressed);
    // Only a reader that cannot be created gets the "not zstd: " prefix. Later decompression
    // errors come through read_raw with "tar: ".
    if (!reader) return runtime::fail(fmt::format("not zstd: {}", reader.error()));
    auto read = [reader = std::move(*reader)](std::span<char> buffer) mutable { return reader.read(buffer); };
    return unpack(std::move(read), dest_dir, cap);
}

}  // namespace ota
