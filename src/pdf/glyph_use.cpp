/*
 * Collects every two-byte code that the document's content streams show with a text operator, so
 * the font subsetter keeps those glyph ids. Streams holding data rather than content are skipped,
 * found either through a font-file, ToUnicode, Metadata or ICC profile reference or by their own
 * dictionary; every other stream is decoded under the caller's shared budget and lexed. An inline
 * image or any decode failure fails the whole collection.
 */
#include "pdf/glyph_use.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace pdf {
namespace {

// Entries whose stream holds data rather than content.
constexpr std::string_view DATA_KEYS[] = {"FontFile", "FontFile2", "FontFile3", "ToUnicode", "Metadata"};

// Images, functions, shadings, metadata and embedded files hold binary data, whose lexing could
// yield stray strings.
bool holds_data(const Value& dict) {
    const Value* type = dict.get("Type");
    const Value* subtype = dict.get("Subtype");
    return (subtype && subtype->is_name("Image")) || dict.get("FunctionType") || dict.get("ShadingType") ||
           (type && (type->is_name("Metadata") || type->is_name("EmbeddedFile")));
}

// Streams reached through a data entry or as the profile of [/ICCBased ref].
std::set<std::uint32_t> data_streams(const Document& document) {
    std::set<std::uint32_t> found;
    auto add = [&](const Value& ref) {
        if (const auto target = ref.ref()) found.insert(target->number);
    };
    // Returning after a dict skips only the array test for that value; for_each_value still visits
    // everything nested in it.
    for_each_value(document, [&](const Value& value, std::uint32_t) {
        if (const Dict* entries = value.dict()) {
            for (const DictEntry& entry : *entries) {
                if (std::ranges::find(DATA_KEYS, entry.key) != std::end(DATA_KEYS)) add(entry.value);
            }
            return;
        }
        const Array* items = value.array();
        if (items && items->size() == 2 && items->front().is_name("ICCBased")) add(items->back());
    });
    return found;
}

bool shows_text(std::string_view op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

void add_codes(std::string_view bytes, CodeSet& codes) {
    // Bytes are read in big-endian pairs and an odd last byte is ignored: "\x01\x2C" gives code
    // 300.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        codes.set(std::size_t{static_cast<unsigned char>(bytes[i])} << 8 | static_cast<unsigned char>(bytes[i + 1]));
    }
}

// Strings count when the next operator shows text; any other operator drops
// them. Inline image data is binary and has no length, so it cannot be
// stepped over exactly.
runtime::Result<void> add_shown_codes(std::string_view content, CodeSet& codes) {
    std::vector<std::string> operands;
    Lexer lexer(content);
    for (Token token = lexer.next(); token.kind != TokenKind::End; token = lexer.next()) {
        if (token.kind == TokenKind::String) {
            operands.push_back(std::move(token.value));
        } else if (token.kind == TokenKind::Keyword) {
            if (token.text == "BI") return runtime::fail("inline image");
            if (shows_text(token.text)) {
                for (const std::string& operand : operands) add_codes(operand, codes);
            }
            // Any keyword ends the operand list, so strings given to other operators are not
            // counted.
            operands.clear();
        }
    }
    return {};
}

}  // namespace

runtime::Result<CodeSet> shown_codes(const Document& document, std::size_t& budget) {
    const std::set<std::uint32_t> skipped = data_streams(document);
    CodeSet codes;
    for (const Object& object : document.objects) {
        if (!object.stream || skipped.contains(object.number) || holds_data(object.value)) continue;
        const std::string content = TRY(decoded_stream(object, budget));
        // decoded_stream stays within budget, so the subtraction cannot go below zero; one failing
        // stream fails the whole result.
        budget -= content.size();
        TRY(add_shown_codes(content, codes));
    }
    return codes;
}

}  // namespace pdf
