// The font subsetter, on a PDF as the render path hands it over. Any bytes
// give the file back as it was or a smaller one, never a crash. A smaller
// one reads again, with the same header, trailer and objects in the same
// order: those not replaced byte for byte, the replaced ones font programs
// whose dictionary differs only in filter and lengths and whose data decodes
// to a smaller font of /Length1 bytes that HarfBuzz reads. Its text shows
// the same codes, and a second pass gives it back or a smaller file that
// reads too. The seeds embed a few glyphs of DejaVu Sans, one file with
// every stream deflated and one with none; inputs may grow to 16 KiB. A
// stream may decode to the subsetter's 256 MiB cap, which a string can
// double once, so the options file stops any larger allocation.

#include <hb.h>

#include <cstddef>
#include <string>

#include "pdf/document.hpp"
#include "pdf/font_subset.hpp"
#include "pdf/glyph_use.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;

namespace {

// As much as the subsetter itself may decode.
constexpr std::size_t DECODE_LIMIT = std::size_t{256} << 20;

// The value's text without the entries a rewrite may change: a stream's
// filter and lengths, the trailer's size.
std::string without_rewritten_entries(pdf::Value dict) {
    for (const char* key : {"Filter", "DecodeParms", "Length", "Length1", "Size"}) {
        pdf::set_entry(dict, key, std::nullopt);
    }
    std::string text;
    pdf::write_value(dict, text);
    return text;
}

bool font_reads(const std::string& program) {
    hb_blob_t* blob = hb_blob_create_or_fail(program.data(), static_cast<unsigned>(program.size()),
                                             HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    const bool glyphs = hb_face_get_glyph_count(face) > 0;
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return glyphs;
}

void check_replaced(const pdf::Object& before, const pdf::Object& after) {
    expect(before.stream && after.stream, "only streams are replaced");
    expect(without_rewritten_entries(before.value) == without_rewritten_entries(after.value),
           "a replaced stream keeps its dictionary but for filter and lengths");
    const auto whole = pdf::decoded_stream(before, DECODE_LIMIT);
    const auto subset = pdf::decoded_stream(after, DECODE_LIMIT);
    expect(whole && subset && subset->size() < whole->size(), "a replaced program decodes to fewer bytes");
    const pdf::Value* length1 = after.value.get("Length1");
    expect(length1 && length1->integer() == static_cast<std::int64_t>(subset->size()),
           "/Length1 is the program's size");
    expect(font_reads(*subset), "a replaced program is a font");
}

void check_rewritten(std::string_view input, const std::string& output) {
    expect(output.size() < input.size(), "a rewritten file is smaller");
    const auto before = pdf::read_document(input);
    const auto after = pdf::read_document(output);
    expect(before.has_value(), "only a readable file is rewritten");
    expect(after.has_value(), "a rewritten file reads again");
    expect(before->header == after->header, "the header stays");
    expect(without_rewritten_entries(before->trailer) == without_rewritten_entries(after->trailer),
           "the trailer stays but for its size");
    expect(before->objects.size() == after->objects.size(), "no object comes or goes");
    for (std::size_t i = 0; i < before->objects.size(); ++i) {
        const pdf::Object& old_object = before->objects[i];
        const pdf::Object& new_object = after->objects[i];
        expect(old_object.number == new_object.number, "objects keep their numbers and order");
        if (old_object.source != new_object.source) check_replaced(old_object, new_object);
    }
    std::size_t budget_before = DECODE_LIMIT;
    std::size_t budget_after = DECODE_LIMIT;
    const auto codes_before = pdf::shown_codes(*before, budget_before);
    const auto codes_after = pdf::shown_codes(*after, budget_after);
    expect(codes_before && codes_after && *codes_before == *codes_after, "the text shows the same codes");

    const std::string again = pdf::subset_fonts(output);
    expect(again == output || (again.size() < output.size() && pdf::read_document(again)),
           "a second pass gives the file back or a smaller one that reads");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz_support::as_text(data, size);
    const std::string output = pdf::subset_fonts(std::string(input));
    if (output != input) check_rewritten(input, output);
    return 0;
}
