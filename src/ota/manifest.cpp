/*
 * Turns JSON text into an Envelope or a Manifest through JsonRecord. Each reader parses or takes
 * one record with a fixed list of allowed members and reads them one by one under TRY, so the
 * first failing member ends the read with its error. Missing members read as defaults (an empty
 * text, size 0, no layer), and a closing require() then reports the ones that must be present.
 * read_manifest takes the text of a manifest on its own, so a caller reads the envelope first and
 * passes its manifest member on.
 */
#include "ota/manifest.hpp"

#include <limits>

#include "runtime/json_record.hpp"

namespace ota {
namespace {

using runtime::JsonRecord;
using runtime::JsonWording;
using runtime::Result;

constexpr JsonWording WORDING = JsonWording::Located;

// An absent text reads as empty; require() reports it.
Result<std::string> text(const JsonRecord& record, std::string_view name) {
    return TRY(record.string(name)).value_or("");
}

Result<std::uint64_t> size(const JsonRecord& record) {
    // The bound is the largest uint64, so any unsigned size is accepted. Size is never required,
    // so a missing size reads as 0.
    return TRY(record.unsigned_integer("size", std::numeric_limits<std::uint64_t>::max())).value_or(0);
}

Result<Patch> read_patch(const JsonRecord& record) {
    Patch patch;
    patch.from = TRY(text(record, "from"));
    patch.url = TRY(text(record, "url"));
    patch.size = TRY(size(record));
    patch.sha256 = TRY(text(record, "sha256"));
    // require() runs after the reads, so a member of the wrong type is reported before a missing
    // one. For example, {"url": 5} fails on url, not on the missing "from".
    TRY(record.require({"from", "url", "sha256"}));
    return patch;
}

Result<std::vector<Patch>> read_patches(const JsonRecord& layer) {
    // A missing "patches" gives an empty list. The first bad entry fails the whole layer.
    const auto records = TRY(layer.records("patches", "struct Patch", {"from", "url", "size", "sha256"}));
    std::vector<Patch> patches;
    for (const JsonRecord& record : records.value_or(std::vector<JsonRecord>()))
        patches.push_back(TRY(read_patch(record)));
    return patches;
}

// The members that every layer has.
template <class Layer>
Result<void> read_download(const JsonRecord& record, Layer& layer) {
    layer.version = TRY(text(record, "version"));
    layer.url = TRY(text(record, "url"));
    layer.size = TRY(size(record));
    layer.sha256 = TRY(text(record, "sha256"));
    return {};
}

Result<std::optional<AppLayer>> read_app_layer(const JsonRecord& manifest) {
    // With NullIs::Absent, "app": null gives no layer, just as a missing member does.
    const auto record = TRY(manifest.record("app", "struct AppLayer", {"version", "url", "size", "sha256", "patches"},
                                            runtime::NullIs::Absent));
    if (!record) return std::nullopt;
    AppLayer layer;
    TRY(read_download(*record, layer));
    layer.patches = TRY(read_patches(*record));
    TRY(record->require({"version", "url", "sha256"}));
    return layer;
}

Result<std::optional<EngineLayer>> read_engine_layer(const JsonRecord& manifest) {
    const auto record =
        TRY(manifest.record("engine", "struct EngineLayer", {"version", "minShell", "url", "size", "sha256", "patches"},
                            runtime::NullIs::Absent));
    if (!record) return std::nullopt;
    EngineLayer layer;
    TRY(read_download(*record, layer));
    layer.min_shell = TRY(text(*record, "minShell"));
    layer.patches = TRY(read_patches(*record));
    TRY(record->require({"version", "minShell", "url", "sha256"}));
    return layer;
}

Result<std::optional<WebLayer>> read_web_layer(const JsonRecord& manifest) {
    const auto record = TRY(manifest.record("web", "struct WebLayer", {"version", "minEngine", "url", "size", "sha256"},
                                            runtime::NullIs::Absent));
    if (!record) return std::nullopt;
    WebLayer layer;
    TRY(read_download(*record, layer));
    layer.min_engine = TRY(text(*record, "minEngine"));
    TRY(record->require({"version", "minEngine", "url", "sha256"}));
    return layer;
}

}  // namespace

Result<Envelope> read_envelope(std::string_view text_of_envelope) {
    // Only the two members are built: anything else, however large or deep,
    // is skipped before the signature is looked at.
    const JsonRecord record =
        TRY(JsonRecord::parse(text_of_envelope, "struct Envelope", {"manifest", "signature"}, WORDING));
    Envelope envelope;
    envelope.manifest = TRY(text(record, "manifest"));
    envelope.signature = TRY(text(record, "signature"));
    TRY(record.require({"manifest", "signature"}));
    return envelope;
}

Result<Manifest> read_manifest(std::string_view text_of_manifest) {
    const std::initializer_list<std::string_view> members = {"asset", "version", "date",   "critical",
                                                             "notes", "app",     "engine", "web"};
    const JsonRecord record = TRY(JsonRecord::parse(text_of_manifest, "struct Manifest", members, WORDING));
    Manifest manifest;
    manifest.asset = TRY(text(record, "asset"));
    manifest.version = TRY(text(record, "version"));
    manifest.date = TRY(record.string_or_null("date"));
    // A missing "critical" means not critical, and missing notes give an empty map.
    manifest.critical = TRY(record.boolean("critical")).value_or(false);
    manifest.notes = TRY(record.string_map("notes")).value_or(std::map<std::string, std::string>());
    manifest.app = TRY(read_app_layer(record));
    manifest.engine = TRY(read_engine_layer(record));
    manifest.web = TRY(read_web_layer(record));
    // Only asset and version must be present. A manifest with all three layers absent is still
    // read without error.
    TRY(record.require({"asset", "version"}));
    return manifest;
}

}  // namespace ota
