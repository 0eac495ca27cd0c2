/*
 * Tests the PDF reader and writer on files built by pdf_builder. read_document splits a file into
 * numbered objects, which it finds through the cross-reference table. find looks an object up by
 * number, and decoded_stream unpacks a stream's bytes under a size limit. write_document emits the
 * document with some streams replaced, and the test reads that output back, so reading and writing
 * are checked against each other. Other tests feed files of the wrong shape, or copies with one
 * byte altered, and require a failed result rather than a fault.
 */
#include "pdf/document.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "pdf_builder.hpp"

namespace {

using namespace std::string_literals;
using pdf_test::build_pdf;
using pdf_test::flate;
using pdf_test::stream_object;

// The stream's bytes hold the words that end it, so only its length can tell.
const std::string TRICKY = "binary \0\xff endstream endobj xref"s;

// Four objects numbered from 1: a catalog, an empty page tree, object 3 as a FlateDecode stream of
// TRICKY, and object 4 as an unfiltered stream.
std::string sample() {
    return build_pdf({"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [] /Count 0>>",
                      stream_object("/Filter /FlateDecode", flate(TRICKY)), stream_object("", "plain")});
}

// Every table entry in use points at its object, and startxref at the table.
void expect_consistent_table(const std::string& file) {
    // The +1 skips the newline, so xref is the offset of the word itself, and rfind picks the last
    // table in the file.
    const std::size_t xref = file.rfind("\nxref\n") + 1;
    // The +10 skips the ten characters of "startxref\n", landing on the offset digits.
    const std::size_t startxref = file.rfind("startxref\n") + 10;
    EXPECT_EQ(std::stoul(file.substr(startxref)), xref);
    // Only in-use entries match, so the free entry for object 0, ending "65535 f", is skipped and
    // the first match belongs to object 1.
    std::regex entry(R"((\d{10}) 00000 n )");
    std::uint32_t number = 1;
    for (auto it = std::sregex_iterator(file.begin() + static_cast<std::ptrdiff_t>(xref), file.end(), entry);
         it != std::sregex_iterator(); ++it, ++number) {
        // Each offset must land on that object's header, with numbers counted in table order;
        // twenty bytes are enough to hold it.
        EXPECT_TRUE(file.substr(std::stoul((*it)[1]), 20).starts_with(std::to_string(number) + " 0 obj")) << number;
    }
}

TEST(PdfDocument, ReadsObjectsAndStreamsByTheirLength) {
    const std::string file = sample();
    const auto document = pdf::read_document(file);
    ASSERT_TRUE(document) << document.error();
    ASSERT_EQ(document->objects.size(), 4u);
    const pdf::Object* compressed = document->find(3);
    ASSERT_TRUE(compressed && compressed->stream);
    // Decoding returns the embedded endstream, endobj and xref words intact, which shows the
    // reader ended the stream by its /Length.
    EXPECT_EQ(pdf::decoded_stream(*compressed, 1000), TRICKY);
    EXPECT_EQ(pdf::decoded_stream(*document->find(4), 1000), "plain");
    // TRICKY decodes to 31 bytes, so a limit of 30 must refuse it.
    EXPECT_FALSE(pdf::decoded_stream(*compressed, TRICKY.size() - 1)) << "past its limit";
    // source is the object's raw text, from its header through endobj.
    EXPECT_TRUE(document->find(4)->source.starts_with("4 0 obj"));
    EXPECT_TRUE(document->find(4)->source.ends_with("endobj"));
}

TEST(PdfDocument, WritesReplacedStreamsWithANewTable) {
    const std::string file = sample();
    const auto document = pdf::read_document(file);
    ASSERT_TRUE(document);
    // The replacement starts from object 3's dictionary. Filter is dropped because the new bytes
    // are stored plain, and Length becomes 25, the byte count of the new text.
    pdf::StreamReplacement replacement{document->find(3)->value, "a much longer replacement"};
    pdf::set_entry(replacement.dict, "Filter", std::nullopt);
    pdf::set_entry(replacement.dict, "Length", pdf::Value{pdf::Number{"25"}});
    // Replacements are keyed by object number.
    const std::string written = pdf::write_document(*document, {{3, replacement}});
    expect_consistent_table(written);
    const auto reread = pdf::read_document(written);
    ASSERT_TRUE(reread) << reread.error() << "\n" << written;
    EXPECT_EQ(pdf::decoded_stream(*reread->find(3), 1000), "a much longer replacement");
    // Untouched objects keep their exact source even though object 4 now sits at a later offset.
    for (const std::uint32_t same : {1u, 2u, 4u}) EXPECT_EQ(reread->find(same)->source, document->find(same)->source);
    // Size is still 5: four objects plus the free entry 0.
    EXPECT_EQ(reread->trailer.get("Size")->integer(), 5);
}

// Replaces the first occurrence only; from must occur, or replace throws std::out_of_range.
std::string replaced(std::string file, std::string_view from, std::string_view to) {
    return file.replace(file.find(from), from.size(), to);
}

TEST(PdfDocument, RefusesFilesOfAnotherShape) {
    const std::string good = sample();
    const std::string catalog = "<</Type /Catalog /Pages 2 0 R>>";
    const std::string pages = "<</Type /Pages /Kids [] /Count 0>>";
    // An incremental update appended after the file's %%EOF: it redefines object 3 and has its own
    // table and a trailer with /Prev.
    const std::string update =
        "3 0 obj\n(new)\nendobj\nxref\n3 1\n0000000000 00000 n \ntrailer\n<</Size 5 /Root 1 0 R /Prev 9>>\n"
        "startxref\n0\n%%EOF\n";
    // Each case differs in one respect from a file the reader accepts, and the label is printed
    // when a case is wrongly read.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"not a PDF", "GIF89a"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"no table", good.substr(0, good.find("xref"))},
        {"encrypted", replaced(good, "<</Size", "<</Encrypt 2 0 R /Size")},
        {"a later revision", good + update},
        {"no catalog", replaced(good, "/Root 1 0 R", "/Root 7 0 R")},
        {"a number used twice", replaced(good, "4 0 obj", "3 0 obj")},
        {"an indirect length", build_pdf({catalog, pages, "<</Length 4 0 R>>\nstream\nabc\nendstream", "3"})},
        {"a stream past the end", build_pdf({catalog, pages, "<</Length 99>>\nstream\nabc\nendstream"})},
        {"a stream longer than its length", build_pdf({catalog, pages, "<</Length 1>>\nstream\nabc\nendstream"})},
        {"compressed objects", build_pdf({catalog, pages, stream_object("/Type /ObjStm /N 0 /First 0", "")})},
    };
    for (const auto& [what, file] : cases) EXPECT_FALSE(pdf::read_document(file)) << what;
}

// Damaged copies either read or fail; none may crash, hang or read outside
// the bytes (the sanitizer build checks the last).
TEST(PdfDocument, ReadsDamagedCopiesWithoutFault) {
    // Each position gets eleven substituted delimiter or syntax bytes plus a prefix cut at that
    // length, which makes twelve reads per byte of the sample.
    const std::string good = sample();
    std::size_t read = 0;
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (const char byte : {'\0', '(', ')', '<', '>', '[', '/', '%', '9', 'R', '\\'}) {
            std::string damaged = good;
            damaged[at] = byte;
            read += pdf::read_document(damaged).has_value();
        }
        read += pdf::read_document(std::string_view(good).substr(0, at)).has_value();
    }
    // A reader that refused every copy would fail here, so the loop checks more than the absence
    // of crashes.
    EXPECT_GT(read, 0u);
}

// Only unfiltered and plain FlateDecode streams decode. LZW, Flate with a predictor in
// DecodeParms, and Flate over bytes that are not zlib all fail instead of returning data.
TEST(PdfDocument, DecodesOnlyPlainAndFlateStreams) {
    const std::string file =
        build_pdf({"<</Type /Catalog>>", stream_object("/Filter /LZWDecode", "x"),
                   stream_object("/Filter /FlateDecode /DecodeParms <</Predictor 12>>", flate("x")),
                   stream_object("/Filter /FlateDecode", "not zlib")});
    const auto document = pdf::read_document(file);
    ASSERT_TRUE(document) << document.error();
    for (const std::uint32_t number : {2u, 3u, 4u}) {
        EXPECT_FALSE(pdf::decoded_stream(*document->find(number), 100)) << number;
    }
}

}  // namespace
