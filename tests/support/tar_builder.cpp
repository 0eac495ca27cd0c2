/*
 * Builds raw tar bytes at test time. Each entry is one 512-byte header block, filled field by
 * field at fixed offsets, followed by the data padded with zeros to whole blocks. The checksum is
 * computed last, once every other header byte is set. Long-name and pax entries are ordinary
 * entries whose data carries the name or the length-prefixed records.
 */
#include "support/tar_builder.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

constexpr std::size_t BLOCK = 512;

void put(std::string& block, std::size_t offset, std::size_t width, std::string_view text) {
    // Text longer than the field throws rather than spill into the next field; shorter text leaves
    // the rest of the field as the block's NULs.
    if (text.size() > width) throw std::invalid_argument("tar field too long: " + std::string(text));
    block.replace(offset, text.size(), text);
}

// Octal digits filling the field but for its final NUL.
void put_octal(std::string& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    char digits[32];
    // Zero-padded to width-1 digits, so mode 0644 in an 8-byte field becomes "0000644" with the
    // last byte left NUL; a value needing more digits makes put throw.
    std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    put(block, offset, width - 1, digits);
}

// Sizes that do not fit eleven octal digits take GNU's base-256 form.
void put_size(std::string& block, std::uint64_t size) {
    // 2^33 (8 GiB) is the first size needing twelve octal digits, so anything below it fits the
    // eleven-digit octal form of the 12-byte field at offset 124.
    if (size < (std::uint64_t{1} << 33)) return put_octal(block, 124, 12, size);
    block[124] = static_cast<char>(0x80);
    // Writes the size big-endian into bytes 135 down to 125, eleven bytes after the 0x80 marker
    // byte.
    for (std::size_t i = 135; i > 124; --i, size >>= 8) block[i] = static_cast<char>(size & 0xff);
}

std::string pad(std::string_view data) {
    std::string padded(data);
    // Rounds up to a multiple of 512: empty data stays empty, 1 to 512 bytes become 512, and 513
    // become 1024.
    padded.resize((data.size() + BLOCK - 1) / BLOCK * BLOCK, '\0');
    return padded;
}

}  // namespace

std::string tar_header_block(const TarHeader& header) {
    std::string block(BLOCK, '\0');
    put(block, 0, 100, header.name);
    put_octal(block, 100, 8, header.mode);
    put_octal(block, 108, 8, 0);
    put_octal(block, 116, 8, 0);
    put_size(block, header.size);
    put_octal(block, 136, 12, 0);
    block[156] = header.type;
    put(block, 157, 100, header.linkname);
    // Both magics are eight bytes including an embedded NUL, which is why the string_views carry
    // explicit lengths.
    put(block, 257, 8,
        header.gnu_magic ? std::string_view("ustar  \0", 8)
                         : std::string_view("ustar\0"
                                            "00",
                                            8));
    put(block, 345, 155, header.prefix);
    // The sum is taken with the checksum's own eight bytes counted as spaces, as tar readers
    // expect.
    block.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (const char c : block) sum += static_cast<unsigned char>(c);
    char checksum[8];
    // The sum of 512 bytes is at most 512*255 = 130560, octal 377000, so six digits always
    // suffice.
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    block.replace(148, 7, checksum, 7);  // six digits, a NUL, and the space stays
    return block;
}

std::string tar_entry(char type, std::string_view name, std::string_view data) {
    // Every other field keeps TarHeader's defaults: mode 0644, empty prefix and link name, and the
    // POSIX magic.
    return tar_header_block({.type = type, .name = std::string(name), .size = data.size()}) + pad(data);
}

std::string tar_file(std::string_view name, std::string_view data) { return tar_entry('0', name, data); }

std::string tar_folder(std::string_view name) { return tar_entry('5', name); }

std::string tar_long_name(std::string_view name) {
    // The name is stored with a trailing NUL that counts in the size, so the header's size is the
    // name length plus one.
    const std::string data = std::string(name) + '\0';
    return tar_header_block({.type = 'L', .name = "././@LongLink", .size = data.size(), .gnu_magic = true}) + pad(data);
}

std::string tar_pax(const std::map<std::string, std::string>& records, char type) {
    std::string data;
    // Records come out in the map's key order, whatever order the test listed them in.
    for (const auto& [key, value] : records) {
        const std::string body = " " + key + "=" + value + "\n";
        // The length counts its own digits.
        std::size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length) ++length;
        data += std::to_string(length) + body;
    }
    return tar_entry(type, "PaxHeader", data);
}

std::string tar_end() { return std::string(2 * BLOCK, '\0'); }

}  // namespace test_support
