/*
 * Reads a PDF of one revision into its objects by lexing it front to back: each "N 0 obj ...
 * endobj" in turn up to the "xref" keyword, then the trailer, which must name a catalog that was
 * read. Each Object keeps a view of its own source text, so write_document copies unchanged
 * objects byte for byte, writes only replaced streams anew and follows them with a freshly
 * computed cross-reference table. Stream data is located by its direct /Length and checked by the
 * endstream keyword at that position. decoded_stream and deflate convert between stored and plain
 * data for the one filter supported, FlateDecode.
 */
#include "pdf/document.hpp"

#include <zlib.h>

#include <climits>

#include <fmt/format.h>

namespace pdf {
namespace {

bool is_keyword(const Token& token, std::string_view keyword) {
    return token.kind == TokenKind::Keyword && token.text == keyword;
}

std::size_t offset_of(std::string_view bytes, const Token& token) {
    return static_cast<std::size_t>(token.text.data() - bytes.data());
}

// The stream's bytes start after "stream" and one end of line.
runtime::Result<std::string_view> stream_bytes(std::string_view bytes, Lexer& lexer, const Value& dict) {
    // The length must be written in the dictionary itself: anything integer() does not read as a
    // number, or a negative one, refuses the stream.
    const Value* length_value = dict.get("Length");
    const auto length = length_value ? length_value->integer() : std::nullopt;
    if (!length || *length < 0) return runtime::fail("stream without a direct length");
    std::size_t start = lexer.position();
    // Exactly one end of line, CR LF or LF, follows "stream"; a lone CR is refused. E.g.
    // "stream\r\nABC" with /Length 3 starts just past the LF and yields "ABC".
    if (bytes.substr(start, 2) == "\r\n") {
        start += 2;
    } else if (bytes.substr(start, 1) == "\n") {
        start += 1;
    } else {
        return runtime::fail("stream keyword without its end of line");
    }
    // Compared in 64 bits against the bytes left after start, so a huge length cannot wrap start +
    // length.
    if (static_cast<std::uint64_t>(*length) > bytes.size() - start) return runtime::fail("stream past the end");
    // The lexer jumps over the data, which may hold anything, and the very next token must be
    // endstream, so a wrong /Length fails the read.
    lexer.seek(start + static_cast<std::size_t>(*length));
    if (!is_keyword(lexer.next(), "endstream")) return runtime::fail("stream without endstream at its length");
    return bytes.substr(start, static_cast<std::size_t>(*length));
}

// One "N 0 obj ... endobj", its number token already read.
runtime::Result<Object> read_object(std::string_view bytes, Lexer& lexer, const Token& number_token) {
    const auto number = parse_integer(number_token.text);
    // The upper bound keeps small the offsets table that write_document sizes by the highest
    // object number.
    if (!number || *number < 1 || *number >= MAX_OBJECT_NUMBER) return runtime::fail("bad object number");
    const Token generation = lexer.next();
    // Only generation 0 is read, matched as the exact text "0", so "00" is refused too.
    if (generation.text != "0" || !is_keyword(lexer.next(), "obj")) return runtime::fail("bad object header");
    Object object;
    object.number = static_cast<std::uint32_t>(*number);
    object.value = TRY(read_value(lexer));
    Token token = lexer.next();
    if (is_keyword(token, "stream")) {
        if (!object.value.dict()) return runtime::fail("stream without a dictionary");
        object.stream = TRY(stream_bytes(bytes, lexer, object.value));
        token = lexer.next();
    }
    if (!is_keyword(token, "endobj")) return runtime::fail("object without endobj");
    // source runs from the object number's first byte to the end of endobj, the span
    // write_document copies unchanged.
    const std::size_t start = offset_of(bytes, number_token);
    object.source = bytes.substr(start, offset_of(bytes, token) + token.text.size() - start);
    // Cross-reference and object streams belong to files of another shape.
    const Value* type = object.value.get("Type");
    if (type && (type->is_name("XRef") || type->is_name("ObjStm"))) return runtime::fail("compressed objects");
    return object;
}

// From "xref" to the end of the file: the table (skipped, it is rewritten),
// the trailer and startxref, then nothing but comments.
runtime::Result<Value> read_trailer(Lexer& lexer) {
    // Table rows are numbers and the n/f keywords; they are skipped whatever they say, because
    // write_document recomputes every offset.
    Token token = lexer.next();
    while (token.kind == TokenKind::Number || is_keyword(token, "n") || is_keyword(token, "f")) token = lexer.next();
    if (!is_keyword(token, "trailer")) return runtime::fail("no trailer");
    Value trailer = TRY(read_value(lexer));
    if (!trailer.dict()) return runtime::fail("trailer is no dictionary");
    // After the trailer only startxref, its offset and the end may follow; an appended update is
    // refused here.
    if (!is_keyword(lexer.next(), "startxref") || lexer.next().kind != TokenKind::Number ||
        lexer.next().kind != TokenKind::End) {
        return runtime::fail("more than one revision");
    }
    // /Prev and /XRefStm point to other cross-reference sections, and /Encrypt means encrypted
    // strings and streams; this reader handles neither.
    for (const char* key : {"Prev", "XRefStm", "Encrypt"}) {
        if (trailer.get(key)) return runtime::fail(fmt::format("trailer has /{}", key));
    }
    return trailer;
}

// The output grows by at least 64 KiB, then doubles, but never past limit + 1 bytes, so exceeding
// limit is seen. E.g. limit 100000: room for 65536, then for 34465 more; filling that makes 100001
// bytes and fails.
runtime::Result<std::string> inflate(std::string_view data, std::size_t limit) {
    if (data.size() > UINT_MAX) return runtime::fail("stream too large");
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return runtime::fail("zlib cannot start");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    int status = Z_OK;
    // Z_OK means more to come; Z_STREAM_END or any error ends the loop, and only Z_STREAM_END
    // succeeds, so input that stops early (Z_BUF_ERROR) fails.
    while (status == Z_OK) {
        const std::size_t used = out.size();
        const std::size_t room = std::min<std::size_t>(std::max<std::size_t>(used, 1 << 16), limit + 1 - used);
        out.resize(used + room);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = static_cast<uInt>(room);
        status = ::inflate(&zs, Z_NO_FLUSH);
        out.resize(used + room - zs.avail_out);
        if (out.size() > limit) status = Z_MEM_ERROR;
    }
    inflateEnd(&zs);
    if (status != Z_STREAM_END) return runtime::fail("stream does not inflate");
    return out;
}

}  // namespace

const Object* Document::find(std::uint32_t number) const {
    const auto found = index.find(number);
    return found == index.end() ? nullptr : &objects[found->second];
}

// A reference with a nonzero generation names nothing, since read_object accepts generation 0
// only.
const Object* Document::find(const Value* ref) const {
    const auto target = ref ? ref->ref() : std::nullopt;
    return target && target->generation == 0 ? find(target->number) : nullptr;
}

runtime::Result<Document> read_document(std::string_view bytes) {
    if (!bytes.starts_with("%PDF-")) return runtime::fail("not a PDF file");
    Document document;
    Lexer lexer(bytes);
    Token token = lexer.next();
    if (token.kind == TokenKind::End) return runtime::fail("no objects");
    document.header = bytes.substr(0, offset_of(bytes, token));
    for (; !is_keyword(token, "xref"); token = lexer.next()) {
        if (token.kind != TokenKind::Number) return runtime::fail("object or xref expected");
        Object object = TRY(read_object(bytes, lexer, token));
        // A number read twice would leave it unclear which object counts, so it fails the read.
        if (!document.index.emplace(object.number, document.objects.size()).second) {
            return runtime::fail("object number used twice");
        }
        document.objects.push_back(std::move(object));
    }
    document.trailer = TRY(read_trailer(lexer));
    if (!document.find(document.trailer.get("Root"))) return runtime::fail("no document catalog");
    return document;
}

std::string write_document(const Document& document, const std::map<std::uint32_t, StreamReplacement>& replacements) {
    // The table spans 0 to the highest object number: objects 1, 2 and 5 give size 6, with 3 and 4
    // written as free entries.
    const std::uint32_t size = document.index.empty() ? 1 : document.index.rbegin()->first + 1;
    std::vector<std::size_t> offsets(size, 0);
    std::string out(document.header);
    for (const Object& object : document.objects) {
        offsets[object.number] = out.size();
        const auto replaced = replacements.find(object.number);
        if (replaced == replacements.end()) {
            out += object.source;
            out += '\n';
            continue;
        }
        out += fmt::format("{} 0 obj\n", object.number);
        write_value(replaced->second.dict, out);
        out += "\nstream\n";
        out += replaced->second.data;
        out += "\nendstream\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Entry 0 heads the free list with generation 65535; each entry is exactly 20 bytes, as the
    // table format requires.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
    for (std::uint32_t number = 1; number < size; ++number) {
        out += offsets[number] ? fmt::format("{:010} 00000 n \n", offsets[number]) : "0000000000 65535 f \n";
    }
    Value trailer = document.trailer;
    set_entry(trailer, "Size", Value{Number{std::to_string(size)}});
    out += "trailer\n";
    write_value(trailer, out);
    out += fmt::format("\nstartxref\n{}\n%%EOF\n", xref);
    return out;
}

runtime::Result<std::string> decoded_stream(const Object& object, std::size_t limit) {
    if (!object.stream) return runtime::fail("no stream");
    const Value* filter = object.value.get("Filter");
    const Value* parameters = object.value.get("DecodeParms");
    if (!filter) {
        if (object.stream->size() > limit) return runtime::fail("stream too large");
        return std::string(*object.stream);
    }
    const Array* filters = filter->array();
    // Only /FlateDecode alone, as a name or a one-item array, is understood; /DecodeParms other
    // than null, a predictor for instance, is refused rather than decoded wrongly.
    const bool flate =
        filter->is_name("FlateDecode") || (filters && filters->size() == 1 && filters->front().is_name("FlateDecode"));
    if (!flate || (parameters && !std::holds_alternative<Null>(parameters->data))) {
        return runtime::fail("unsupported stream filter");
    }
    return inflate(*object.stream, limit);
}

runtime::Result<std::string> deflate(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) {
        return runtime::fail("zlib cannot compress");
    }
    out.resize(size);
    return out;
}

}  // namespace pdf
