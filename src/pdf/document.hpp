#pragma once
// A PDF file of one revision with a classic cross-reference table, as the
// print path writes it: read into its objects, and written back with some
// streams replaced. Files of any other shape are refused, never guessed at.
// Plain data; any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/syntax.hpp"
#include "runtime/result.hpp"

namespace pdf {

struct Object {
    std::uint32_t number = 0;
    Value value;                             // a dictionary when there is a stream
    std::optional<std::string_view> stream;  // the stream's bytes as stored
    std::string_view source;                 // "N 0 obj" to "endobj" as written
};

// Views into the bytes it was read from, which must outlive it.
struct Document {
    std::string_view header;  // "%PDF-..." up to the first object
    std::vector<Object> objects;
    std::map<std::uint32_t, std::size_t> index;  // object number -> position in objects
    Value trailer;

    // The object a number or a reference value names; null when there is none.
    [[nodiscard]] const Object* find(std::uint32_t number) const;
    [[nodiscard]] const Object* find(const Value* ref) const;
};

// Refuses object numbers from this one on (the table would be larger than any
// page's objects need).
inline constexpr std::uint32_t MAX_OBJECT_NUMBER = 1u << 22;

[[nodiscard]] runtime::Result<Document> read_document(std::string_view bytes);

struct StreamReplacement {
    Value dict;  // written as it is: its /Length must match the data
    std::string data;
};

// The document with the given objects' streams replaced, the other objects
// byte for byte as they were, and a new cross-reference table.
[[nodiscard]] std::string write_document(const Document& document,
                                         const std::map<std::uint32_t, StreamReplacement>& replacements);

// The stream's data without its filter: none or FlateDecode without
// parameters. Fails beyond `limit` bytes.
[[nodiscard]] runtime::Result<std::string> decoded_stream(const Object& object, std::size_t limit);

// zlib data, as FlateDecode reads it.
[[nodiscard]] runtime::Result<std::string> deflate(std::string_view data);

namespace detail {
template <class F>
void walk_values(const Value& value, std::uint32_t owner, F& visit) {
    visit(value, owner);
    if (const Dict* entries = value.dict()) {
        for (const DictEntry& entry : *entries) walk_values(entry.value, 0, visit);
    } else if (const Array* items = value.array()) {
        for (const Value& item : *items) walk_values(item, 0, visit);
    }
}
}  // namespace detail

// Calls `visit(value, owner)` for every value in the document, nested ones
// too; `owner` is the object's number when the value is the object's own,
// else 0. Values nest at most MAX_DEPTH deep, which bounds the recursion.
template <class F>
void for_each_value(const Document& document, F visit) {
    for (const Object& object : document.objects) detail::walk_values(object.value, object.number, visit);
}

}  // namespace pdf
