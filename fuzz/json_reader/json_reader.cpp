// The JSON reader on any bytes: a document or an error, never a crash. The
// repeats it reports name members that are there (or were, under a member
// that repeats too); the compact writer takes every text the reader takes,
// its form reads back as the same document and is its own compact form; and
// reading chosen members agrees with the whole document on them.

#include "runtime/json.hpp"
#include "runtime/json_compact.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;
using Json = nlohmann::ordered_json;

namespace {

// Members a reader of only some members may ask for; seeds use them.
constexpr std::string_view CHOSEN[] = {"id", "a"};

void check_chosen_members(std::string_view text, const runtime::ParsedJson& whole) {
    const runtime::Result<runtime::ParsedJson> chosen = runtime::parse_json_members(text, {CHOSEN[0], CHOSEN[1]});
    expect(chosen.has_value(), "a text read whole is read for chosen members");
    if (!whole.value.is_object()) return;
    for (const std::string_view name : CHOSEN) {
        const auto found = whole.value.find(name);
        const auto also = chosen->value.find(name);
        expect((found == whole.value.end()) == (also == chosen->value.end()), "a chosen member is found alike");
        if (found != whole.value.end()) expect(*found == *also, "a chosen member reads alike");
        const std::string pointer = "/" + runtime::json_pointer_step(name);
        expect(whole.has_duplicate(pointer) == chosen->has_duplicate(pointer), "a chosen member repeats alike");
    }
}

// Whether a member above the pointer's place repeats: its later value may
// not hold the place at all.
bool under_a_repeat(const runtime::ParsedJson& parsed, std::string_view pointer) {
    for (std::size_t slash = pointer.rfind('/'); slash != 0 && slash != std::string_view::npos;
         slash = pointer.rfind('/', slash - 1)) {
        if (parsed.has_duplicate(pointer.substr(0, slash))) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz_support::as_text(data, size);
    const runtime::Result<runtime::ParsedJson> parsed = runtime::parse_json(text);
    const runtime::Result<std::string> compact = runtime::compact_json(std::string(text));
    if (compact) {
        expect(runtime::compact_json(*compact) == *compact, "the compact form is its own compact form");
    }
    if (!parsed) return 0;
    for (const std::string& pointer : parsed->duplicate_keys) {
        expect(parsed->value.contains(Json::json_pointer(pointer)) || under_a_repeat(*parsed, pointer),
               "a repeat names a member, unless a later repeat replaced what held it");
    }
    expect(compact.has_value(), "the compact writer takes every text the reader takes");
    const runtime::Result<runtime::ParsedJson> again = runtime::parse_json(*compact);
    expect(again && again->value == parsed->value && again->duplicate_keys == parsed->duplicate_keys,
           "the compact form reads back as the same document");
    check_chosen_members(text, *parsed);
    return 0;
}
