#include "ota/manifest.hpp"

#include <initializer_list>

#include "runtime/json.hpp"

namespace ota {
namespace {

using Json = nlohmann::ordered_json;
using Pointer = Json::json_pointer;
using runtime::fail;
using runtime::Result;

// A value of the parsed text and where it stands, for error texts and for
// looking up repeated members.
struct Node {
    const runtime::ParsedJson& document;
    const Json& value;
    Pointer pointer;
};

std::string place(const Pointer& pointer) {
    return pointer.empty() ? "at the top level" : "at " + pointer.to_string();
}

std::string kind_of(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer: return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unknown value";
    }
}

std::unexpected<std::string> wrong_type(const Node& node, std::string_view expected) {
    return fail("invalid type: " + kind_of(node.value) + ", expected " + std::string(expected) + " " +
                place(node.pointer));
}

// One JSON object read as a record: its own members by exact name, each at
// most once; members of other names are skipped, repeated or not.
class Record {
public:
    static Result<Record> open(const Node& node, std::string_view name,
                               std::initializer_list<std::string_view> own_members) {
        if (!node.value.is_object()) return wrong_type(node, name);
        for (const std::string& repeated : node.document.duplicate_keys) {
            for (std::string_view member : own_members) {
                if (repeated == (node.pointer / std::string(member)).to_string()) {
                    return fail("duplicate field `" + std::string(member) + "` " + place(node.pointer));
                }
            }
        }
        return Record(node);
    }

    [[nodiscard]] std::optional<Node> member(std::string_view name) const {
        const auto it = node_.value.find(name);
        if (it == node_.value.end()) return std::nullopt;
        return Node{node_.document, *it, node_.pointer / std::string(name)};
    }

    // Absent reads as empty; require() reports it.
    [[nodiscard]] Result<std::string> text(std::string_view name) const {
        const std::optional<Node> found = member(name);
        if (!found) return std::string();
        if (!found->value.is_string()) return wrong_type(*found, "a string");
        return found->value.get<std::string>();
    }

    [[nodiscard]] Result<std::optional<std::string>> text_or_null(std::string_view name) const {
        const std::optional<Node> found = member(name);
        if (!found || found->value.is_null()) return std::optional<std::string>();
        if (!found->value.is_string()) return wrong_type(*found, "a string or null");
        return found->value.get<std::string>();
    }

    // Only plain non-negative integers: nlohmann keeps a fraction, an
    // exponent form or a value past 64 bits as a floating-point number.
    [[nodiscard]] Result<std::uint64_t> size() const {
        const std::optional<Node> found = member("size");
        if (!found) return 0;
        if (found->value.is_number_unsigned()) return found->value.get<std::uint64_t>();
        // "-0" is the only integer nlohmann keeps signed that is not negative.
        if (found->value.is_number_integer() && found->value.get<std::int64_t>() == 0) return 0;
        return wrong_type(*found, "an unsigned 64-bit integer");
    }

    [[nodiscard]] Result<bool> flag(std::string_view name) const {
        const std::optional<Node> found = member(name);
        if (!found) return false;
        if (!found->value.is_boolean()) return wrong_type(*found, "a boolean");
        return found->value.get<bool>();
    }

    // Names the first missing member, in the order given.
    [[nodiscard]] Result<void> require(std::initializer_list<std::string_view> names) const {
        for (std::string_view name : names) {
            if (!member(name)) return fail("missing field `" + std::string(name) + "` " + place(node_.pointer));
        }
        return {};
    }

private:
    explicit Record(const Node& node) : node_(node) {}

    Node node_;
};

Result<Patch> read_patch(const Node& node) {
    const Record record = TRY(Record::open(node, "struct Patch", {"from", "url", "size", "sha256"}));
    Patch patch;
    patch.from = TRY(record.text("from"));
    patch.url = TRY(record.text("url"));
    patch.size = TRY(record.size());
    patch.sha256 = TRY(record.text("sha256"));
    TRY(record.require({"from", "url", "sha256"}));
    return patch;
}

Result<std::vector<Patch>> read_patches(const Record& record) {
    const std::optional<Node> found = record.member("patches");
    if (!found) return std::vector<Patch>();
    if (!found->value.is_array()) return wrong_type(*found, "an array");
    std::vector<Patch> patches;
    for (std::size_t i = 0; i < found->value.size(); ++i) {
        patches.push_back(TRY(read_patch(Node{found->document, found->value[i], found->pointer / i})));
    }
    return patches;
}

// The members that every layer has.
template <class Layer>
Result<void> read_download(const Record& record, Layer& layer) {
    layer.version = TRY(record.text("version"));
    layer.url = TRY(record.text("url"));
    layer.size = TRY(record.size());
    layer.sha256 = TRY(record.text("sha256"));
    return {};
}

Result<AppLayer> read_app_layer(const Node& node) {
    const Record record =
        TRY(Record::open(node, "struct AppLayer", {"version", "url", "size", "sha256", "patches"}));
    AppLayer layer;
    TRY(read_download(record, layer));
    layer.patches = TRY(read_patches(record));
    TRY(record.require({"version", "url", "sha256"}));
    return layer;
}

Result<EngineLayer> read_engine_layer(const Node& node) {
    const Record record = TRY(
        Record::open(node, "struct EngineLayer", {"version", "minShell", "url", "size", "sha256", "patches"}));
    EngineLayer layer;
    TRY(read_download(record, layer));
    layer.min_shell = TRY(record.text("minShell"));
    layer.patches = TRY(read_patches(record));
    TRY(record.require({"version", "minShell", "url", "sha256"}));
    return layer;
}

Result<WebLayer> read_web_layer(const Node& node) {
    const Record record =
        TRY(Record::open(node, "struct WebLayer", {"version", "minEngine", "url", "size", "sha256"}));
    WebLayer layer;
    TRY(read_download(record, layer));
    layer.min_engine = TRY(record.text("minEngine"));
    TRY(record.require({"version", "minEngine", "url", "sha256"}));
    return layer;
}

// A layer member: null reads like an absent member.
template <class Layer>
Result<std::optional<Layer>> read_optional(const Record& record, std::string_view name,
                                           Result<Layer> (*read)(const Node&)) {
    const std::optional<Node> found = record.member(name);
    if (!found || found->value.is_null()) return std::optional<Layer>();
    return TRY(read(*found));
}

Result<std::map<std::string, std::string>> read_notes(const Record& record) {
    const std::optional<Node> found = record.member("notes");
    if (!found) return std::map<std::string, std::string>();
    if (!found->value.is_object()) return wrong_type(*found, "an object");
    std::map<std::string, std::string> notes;
    for (const auto& [name, value] : found->value.items()) {
        if (!value.is_string()) return wrong_type(Node{found->document, value, found->pointer / name}, "a string");
        notes[name] = value.get<std::string>();
    }
    return notes;
}

Result<Manifest> read_manifest_node(const Node& node) {
    const Record record = TRY(Record::open(
        node, "struct Manifest", {"asset", "version", "date", "critical", "notes", "app", "engine", "web"}));
    Manifest manifest;
    manifest.asset = TRY(record.text("asset"));
    manifest.version = TRY(record.text("version"));
    manifest.date = TRY(record.text_or_null("date"));
    manifest.critical = TRY(record.flag("critical"));
    manifest.notes = TRY(read_notes(record));
    manifest.app = TRY(read_optional(record, "app", read_app_layer));
    manifest.engine = TRY(read_optional(record, "engine", read_engine_layer));
    manifest.web = TRY(read_optional(record, "web", read_web_layer));
    TRY(record.require({"asset", "version"}));
    return manifest;
}

Result<Envelope> read_envelope_node(const Node& node) {
    const Record record = TRY(Record::open(node, "struct Envelope", {"manifest", "signature"}));
    Envelope envelope;
    envelope.manifest = TRY(record.text("manifest"));
    envelope.signature = TRY(record.text("signature"));
    TRY(record.require({"manifest", "signature"}));
    return envelope;
}

template <class T>
Result<T> read_document(std::string_view text, Result<T> (*read)(const Node&)) {
    const runtime::ParsedJson document = TRY(runtime::parse_json(text));
    return read(Node{document, document.value, Pointer()});
}

}  // namespace

Result<Envelope> read_envelope(std::string_view text) { return read_document(text, read_envelope_node); }

Result<Manifest> read_manifest(std::string_view text) { return read_document(text, read_manifest_node); }

}  // namespace ota
