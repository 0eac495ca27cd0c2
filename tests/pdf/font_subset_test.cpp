/*
 * Tests subset_fonts, which takes a PDF's bytes and returns them with embedded font programs cut
 * down to the glyphs the content shows, or returns the input unchanged when it cannot handle the
 * document. text_page builds the page around a system TrueType font found with fc-match. HarfBuzz
 * reads the font's glyph ids, so the content streams show real glyph codes. Each subset is judged
 * against the whole file through poppler's command-line tools: the rendered pixels and the
 * extracted text must match, and pdffonts must report the font as embedded, subset and mapped to
 * Unicode.
 */
#include "pdf/font_subset.hpp"

#include <gtest/gtest.h>
#include <hb.h>

#include <map>
#include <string>

#include "pdf_builder.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using pdf_test::build_pdf;
using pdf_test::flate;
using pdf_test::stream_object;
using test_support::TempDir;

// The child gets PATH as its only environment variable, so the tools see no settings from the
// test's environment.
test_support::ProgramOutput run(const std::string& program, std::vector<std::string> arguments) {
    test_support::ProgramRun run;
    run.program = program;
    run.arguments = std::move(arguments);
    run.environment = {{"PATH", "/usr/bin:/bin"}};
    return run_program(run);
}

// A TrueType font of the system, as a PDF would embed it.
struct SystemFont {
    std::string program;
    std::map<char, std::uint16_t> glyphs;  // of the letters the tests show

    static SystemFont load() {
        // fc-match prints the file path of the best match for the family, and the file's bytes
        // become the font program.
        const auto found = run("fc-match", {"-f", "%{file}", "DejaVu Sans"});
        SystemFont font;
        font.program = test_support::read_file(found.out);
        // In readonly mode with no destroy callback the blob points into font.program, so all
        // HarfBuzz objects are destroyed before font is returned.
        hb_blob_t* blob = hb_blob_create(font.program.data(), static_cast<unsigned>(font.program.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* face = hb_face_create(blob, 0);
        hb_font_t* hb_font = hb_font_create(face);
        // The letters of Hello, world, Tovra and ink. A letter the font lacks is left out of
        // glyphs, and codes() would then throw from at().
        for (const char c : std::string("HelowrdTvaink")) {
            hb_codepoint_t glyph = 0;
            // Glyph ids in a font's tables are 16-bit.
            if (hb_font_get_nominal_glyph(hb_font, static_cast<hb_codepoint_t>(c), &glyph))
                font.glyphs[c] = static_cast<std::uint16_t>(glyph);
        }
        hb_font_destroy(hb_font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
        return font;
    }

    // Each letter becomes its glyph id as four hex digits, the two-byte codes that Identity-H with
    // an Identity CIDToGIDMap reads as glyph ids; glyph 43, for example, gives 002B.
    [[nodiscard]] std::string codes(const std::string& text) const {
        std::string hex = "<";
        for (const char c : text) hex += fmt::format("{:04X}", glyphs.at(c));
        return hex + ">";
    }

    // Builds a ToUnicode CMap whose 0000 to FFFF codespace matches the two-byte codes and which
    // has one bfchar pair per mapped letter, so text extraction can turn the shown glyphs back
    // into letters.
    [[nodiscard]] std::string to_unicode() const {
        std::string map =
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
            "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
        map += fmt::format("{} beginbfchar\n", glyphs.size());
        // The char is formatted as its code point, so 'H' becomes 0048.
        for (const auto& [c, glyph] : glyphs) map += fmt::format("<{:04X}> <{:04X}>\n", glyph, c);
        return map + "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    }
};

// Loaded once, on first use, and shared by every test in the file.
const SystemFont& system_font() {
    static const SystemFont font = SystemFont::load();
    return font;
}

// A page showing "Hello", "world" and, below them, "Tovra" and "ink" from
// three content streams in one embedded font, each stream with other
// operators that show text. `change` edits the objects before the file is
// built.
std::string text_page(const std::function<void(std::vector<std::string>&)>& change = {}) {
    const SystemFont& font = system_font();
    // Position i holds object i+1, so change callbacks index one below the object number: o[3] is
    // font 4, o[7] the program 8, o[9] content 10. Length1 gives the program's size before
    // compression.
    std::vector<std::string> objects = {
        "<</Type /Catalog /Pages 2 0 R>>",
        "<</Type /Pages /Kids [3 0 R] /Count 1>>",
        "<</Type /Page /Parent 2 0 R /MediaBox [0 -60 200 130] /Resources <</Font <</F1 4 0 R>>>> "
        "/Contents [5 0 R 10 0 R 11 0 R]>>",
        "<</Type /Font /Subtype /Type0 /BaseFont /AAAAAA+Sans /Encoding /Identity-H /DescendantFonts [6 0 R] "
        "/ToUnicode 9 0 R>>",
        stream_object("/Filter /FlateDecode", flate("BT /F1 24 Tf 10 40 Td " + font.codes("Hello") + " Tj ET")),
        "<</Type /Font /Subtype /CIDFontType2 /BaseFont /AAAAAA+Sans /CIDSystemInfo <</Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0>> /FontDescriptor 7 0 R /CIDToGIDMap /Identity /DW 650>>",
        "<</Type /FontDescriptor /FontName /AAAAAA+Sans /Flags 4 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
        "/Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 /FontFile2 8 0 R>>",
        stream_object(fmt::format("/Filter /FlateDecode /Length1 {}", font.program.size()), flate(font.program)),
        stream_object("", font.to_unicode()),
        stream_object("/Filter /FlateDecode", flate("BT /F1 24 Tf 10 10 Td [" + font.codes("world") + "] TJ ET")),
        // Each of " and ' moves to the next line, 30 units down, and shows its string there.
        stream_object("/Filter /FlateDecode", flate("BT /F1 24 Tf 30 TL 10 10 Td 2 1 " + font.codes("Tovra") + " \" " +
                                                    font.codes("ink") + " ' ET")),
    };
    if (change) change(objects);
    return build_pdf(objects);
}

// If from is missing, the assertion fails the test and returns without editing.
void replace_in(std::string& text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

class PdfFontSubset : public ::testing::Test {
protected:
    // Runs a poppler tool on the file's bytes and returns its output.
    std::string poppler(const std::string& tool, const std::string& pdf, std::vector<std::string> options = {}) {
        // Each call writes a new numbered file, so the whole and subset runs never share a path.
        const auto file = folder_ / fmt::format("in{}.pdf", files_++);
        test_support::write_file(file, pdf);
        options.push_back(file.string());
        // With "-" as its last argument, pdftotext writes to standard output.
        if (tool == "pdftotext") options.push_back("-");
        const auto output = run(tool, options);
        EXPECT_EQ(output.exit_code(), 0) << tool << ": " << output.err;
        return output.out;
    }

    TempDir folder_;
    int files_ = 0;
};

TEST_F(PdfFontSubset, KeepsOnlyTheShownGlyphsAndDrawsTheSamePage) {
    const std::string whole = text_page();
    const std::string subset = pdf::subset_fonts(whole);
    // The whole file embeds the complete font program, so a subset with only thirteen glyphs must
    // be under a twentieth of its size.
    EXPECT_LT(subset.size(), whole.size() / 20) << "whole " << whole.size() << ", subset " << subset.size();
    // The grey renderings at 96 dpi must be byte-identical.
    EXPECT_EQ(poppler("pdftoppm", subset, {"-r", "96", "-gray"}), poppler("pdftoppm", whole, {"-r", "96", "-gray"}));
    const std::string text = poppler("pdftotext", subset);
    EXPECT_EQ(text, poppler("pdftotext", whole));
    EXPECT_TRUE(text.starts_with("Hello\nworld\nTovra\nink\n")) << text;
    const std::string fonts = poppler("pdffonts", subset);
    // The last three columns of pdffonts are emb, sub and uni.
    EXPECT_NE(fonts.find("CID TrueType      Identity-H       yes yes yes"), std::string::npos) << fonts;
}

TEST_F(PdfFontSubset, LeavesDocumentsItCannotReadExactlyAsTheyAre) {
    const SystemFont& font = system_font();
    const struct {
        const char* what;
        std::function<void(std::vector<std::string>&)> change;
    } cases[] = {
        {"codes that are not glyph ids", [](auto& o) { replace_in(o[3], "/Identity-H", "/Identity-V"); }},
        {"a glyph map of its own", [](auto& o) { replace_in(o[5], "/CIDToGIDMap /Identity", "/CIDToGIDMap 9 0 R"); }},
        {"a second font on the same program",
         [](auto& o) { o.push_back("<</Type /Font /Subtype /TrueType /BaseFont /Sans /FontDescriptor 7 0 R>>"); }},
        {"an inline image in the content",
         [&](auto& o) {
             // An inline image, with its data between ID and EI, placed ahead of the text in
             // content object 5.
             const std::string image = "BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI ";
             o[4] = stream_object("", image + "BT /F1 24 Tf " + font.codes("Hello") + " Tj ET");
         }},
        {"content it cannot decode",
         [](auto& o) { o[9] = stream_object("/Filter /LZWDecode", "\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01"); }},
        {"a program that is no font", [](auto& o) { o[7] = stream_object("/Filter /FlateDecode", flate("no font")); }},
    };
    for (const auto& [what, change] : cases) {
        const std::string pdf = text_page(change);
        // Each case must come back byte for byte equal to its input.
        EXPECT_EQ(pdf::subset_fonts(pdf), pdf) << what;
    }
    // Bytes that are not a readable PDF also come back unchanged.
    EXPECT_EQ(pdf::subset_fonts("%PDF-1.4 not really"), "%PDF-1.4 not really");
}

}  // namespace
