/*
 * Cuts the TrueType programs a PDF embeds down to the glyphs its text can draw, and rewrites the
 * document only when that makes it smaller. subset_document chains the steps: read the document,
 * pick programs whose every user addresses glyphs by identity two-byte codes, collect the codes
 * all content shows, subset each picked program with HarfBuzz at unchanged glyph ids, then write
 * the document with those streams replaced. One decode budget, passed by reference, covers all
 * content and program decoding. A failure before any replacement returns the input as it was; a
 * single program that fails or does not shrink keeps its original stream.
 */
#include "pdf/font_subset.hpp"

#include <hb-subset.h>

#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "pdf/document.hpp"
#include "pdf/glyph_use.hpp"

namespace pdf {
namespace {

// Bytes all streams may decode to: far beyond any one-page render, small
// enough that no stream can exhaust memory.
constexpr std::size_t DECODE_BUDGET = std::size_t{256} << 20;

template <class T, void (*Destroy)(T*)>
struct HbDeleter {
    void operator()(T* object) const { Destroy(object); }
};
using HbBlob = std::unique_ptr<hb_blob_t, HbDeleter<hb_blob_t, hb_blob_destroy>>;
using HbFace = std::unique_ptr<hb_face_t, HbDeleter<hb_face_t, hb_face_destroy>>;
using HbInput = std::unique_ptr<hb_subset_input_t, HbDeleter<hb_subset_input_t, hb_subset_input_destroy>>;

using Numbers = std::set<std::uint32_t>;

std::optional<std::uint32_t> ref_number(const Value* value) {
    const auto target = value ? value->ref() : std::nullopt;
    return target ? std::optional(target->number) : std::nullopt;
}

void add_ref(const Value* value, Numbers& into) {
    if (const auto number = ref_number(value)) into.insert(*number);
}

// Font programs whose glyphs are addressed by two-byte codes equal to their
// glyph ids, and by nothing else: only there does keeping the glyph ids the
// text shows keep every glyph the document draws. Each step goes by what
// refers to what, and one unsuitable user of a font, descriptor or program
// rules it out.
Numbers subsettable_programs(const Document& document) {
    // Pass one: each Type0 font's descendants count as good with /Identity-H and bad otherwise;
    // only a direct DescendantFonts array is looked into.
    Numbers good_cid_fonts, bad_cid_fonts;
    for_each_value(document, [&](const Value& value, std::uint32_t) {
        const Value* subtype = value.get("Subtype");
        if (!subtype || !subtype->is_name("Type0")) return;
        const Value* encoding = value.get("Encoding");
        const bool identity = encoding && encoding->is_name("Identity-H");
        const Value* descendants = value.get("DescendantFonts");
        const Array* items = descendants ? descendants->array() : nullptr;
        for (const Value& item : items ? *items : Array{}) add_ref(&item, identity ? good_cid_fonts : bad_cid_fonts);
    });
    Numbers good_descriptors, bad_descriptors;
    for_each_value(document, [&](const Value& value, std::uint32_t owner) {
        const Value* descriptor = value.get("FontDescriptor");
        if (!descriptor) return;
        const Value* subtype = value.get("Subtype");
        const Value* map = value.get("CIDToGIDMap");
        // Pass two: a descriptor is good only when the dict holding it is an object's own value
        // (owner nonzero), named by some good Type0 and by no bad one, of subtype CIDFontType2,
        // with no CIDToGIDMap or /Identity. Any other dict with a /FontDescriptor, a simple
        // TrueType font say, marks it bad.
        const bool suitable = owner != 0 && good_cid_fonts.contains(owner) && !bad_cid_fonts.contains(owner) &&
                              subtype && subtype->is_name("CIDFontType2") && (!map || map->is_name("Identity"));
        add_ref(descriptor, suitable ? good_descriptors : bad_descriptors);
    });
    Numbers good_programs, bad_programs;
    for_each_value(document, [&](const Value& value, std::uint32_t owner) {
        // Pass three: only /FontFile2 in a good, not bad descriptor object is a candidate; every
        // FontFile and FontFile3 reference, and any FontFile2 elsewhere, marks its program bad.
        for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
            const bool suitable = std::string_view(key) == "FontFile2" && good_descriptors.contains(owner) &&
                                  !bad_descriptors.contains(owner);
            add_ref(value.get(key), suitable ? good_programs : bad_programs);
        }
    });
    // A program both good and bad is dropped, such as one FontFile2 shared by a CID font and a
    // simple TrueType font whose codes are not glyph ids.
    std::erase_if(good_programs, [&](std::uint32_t number) { return bad_programs.contains(number); });
    return good_programs;
}

// The font with only the given glyphs (plus those they are built from), at
// their old glyph ids. Layout tables go: a PDF viewer draws glyphs by id.
runtime::Result<std::string> subset_program(std::string_view font, const CodeSet& glyphs) {
    // hb_blob_create_or_fail takes an unsigned length; in read-only mode the blob references
    // font's bytes, which must outlive it.
    if (font.size() > UINT_MAX) return runtime::fail("font too large");
    HbBlob blob(hb_blob_create_or_fail(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY,
                                       nullptr, nullptr));
    if (!blob) return runtime::fail("font not readable");
    HbFace face(hb_face_create(blob.get(), 0));
    const unsigned count = hb_face_get_glyph_count(face.get());
    HbInput input(hb_subset_input_create_or_fail());
    if (count == 0 || !input) return runtime::fail("font not readable");
    hb_set_t* kept = hb_subset_input_glyph_set(input.get());
    // Codes at or past the font's glyph count, or past the set's size, are left out.
    for (unsigned glyph = 0; glyph < count && glyph < glyphs.size(); ++glyph) {
        if (glyphs.test(glyph)) hb_set_add(kept, glyph);
    }
    // RETAIN_GIDS keeps every kept glyph at its old id, leaving empty slots, so the content's
    // two-byte codes still select the same glyphs.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F')}) {
        hb_set_add(dropped, tag);
    }
    HbFace subset(hb_subset_or_fail(face.get(), input.get()));
    if (!subset) return runtime::fail("font not subsettable");
    HbBlob result(hb_face_reference_blob(subset.get()));
    unsigned length = 0;
    const char* data = hb_blob_get_data(result.get(), &length);
    if (length == 0) return runtime::fail("empty subset");
    return std::string(data, length);
}

// The program's stream replaced by its subset, when that is smaller.
runtime::Result<StreamReplacement> smaller_program(const Object& program, const CodeSet& glyphs, std::size_t& budget) {
    // Decodes within what budget is left, then charges it; the charge stays even when subsetting
    // below fails.
    const std::string whole = TRY(decoded_stream(program, budget));
    budget -= whole.size();
    const std::string subset = TRY(subset_program(whole, glyphs));
    if (subset.size() >= whole.size()) return runtime::fail("no smaller");
    std::string data = TRY(deflate(subset));
    StreamReplacement replacement{program.value, std::move(data)};
    // The program's own dict is changed to describe the new data: deflated without parameters,
    // /Length1 the subset's decoded size, /Length the bytes actually stored.
    set_entry(replacement.dict, "Filter", Value{Name{"FlateDecode"}});
    set_entry(replacement.dict, "DecodeParms", std::nullopt);
    set_entry(replacement.dict, "Length1", Value{Number{std::to_string(subset.size())}});
    set_entry(replacement.dict, "Length", Value{Number{std::to_string(replacement.data.size())}});
    return replacement;
}

std::optional<std::string> subset_document(std::string_view bytes) {
    const auto document = read_document(bytes);
    if (!document) return std::nullopt;
    const Numbers programs = subsettable_programs(*document);
    if (programs.empty()) return std::nullopt;
    std::size_t budget = DECODE_BUDGET;
    // Codes from every font's text go into one set, so each program keeps every glyph id that any
    // text shows.
    const auto glyphs = shown_codes(*document, budget);
    if (!glyphs) return std::nullopt;
    std::map<std::uint32_t, StreamReplacement> replacements;
    for (const std::uint32_t number : programs) {
        const Object* program = document->find(number);
        if (!program || !program->stream) continue;
        // A program that fails to decode, subset or shrink is simply not replaced; the others
        // still are.
        if (auto smaller = smaller_program(*program, *glyphs, budget)) {
            replacements.emplace(number, std::move(*smaller));
        }
    }
    if (replacements.empty()) return std::nullopt;
    std::string written = write_document(*document, replacements);
    // The rewritten file, with its new cross-reference table, must still be smaller than the
    // input, else the input is kept.
    if (written.size() >= bytes.size()) return std::nullopt;
    return written;
}

}  // namespace

// The Document holds views into pdf only while subset_document runs; the result is a separate
// string, or pdf itself moved out.
std::string subset_fonts(std::string pdf) {
    if (std::optional<std::string> smaller = subset_document(pdf)) return std::move(*smaller);
    return pdf;
}

}  // namespace pdf
