#pragma once
// Small PDF files written by hand for the tests, with a correct
// cross-reference table, so that poppler reads them as it reads real ones.

#include <zlib.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace pdf_test {

// zlib data for a FlateDecode stream.
inline std::string flate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

// "<< ... /Length n>> stream ... endstream" for the given dictionary entries.
inline std::string stream_object(const std::string& entries, const std::string& data) {
    return fmt::format("<<{} /Length {}>>\nstream\n{}\nendstream", entries, data.size(), data);
}

// Objects numbered from 1 in the order given; object 1 is the catalog.
inline std::string build_pdf(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n%\xd3\xeb\xe9\xe1\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (const std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<</Size {} /Root 1 0 R>>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return out;
}

}  // namespace pdf_test
