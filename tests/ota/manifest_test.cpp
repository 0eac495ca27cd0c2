/*
 * Checks how ota::verify_envelope reads a manifest out of a signed envelope: which members it
 * accepts, what it fills in when they are absent, and the exact text of each refusal. Every case
 * goes through read_signed, which signs the text with PRIMARY and verifies it against the pinned
 * primary and backup keys, so each manifest takes the same path a real release does. Accepting
 * cases pair a text with a check lambda, refusing cases pair it with the expected message. Errors
 * name the member by a JSON Pointer path such as /app/patches/0/size, or say "at the top level".
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ota/envelope.hpp"
#include "support/manifest_signing.hpp"

using manifest_signing::key_from_seed;
using manifest_signing::signed_envelope;
using manifest_signing::TestKey;

namespace {

// The seeds 0x44 and 0x55 give two different key pairs; in this file only PRIMARY signs, so the
// backup is pinned but no envelope is made with it.
const TestKey PRIMARY = key_from_seed(0x44);
// Built once during static initialisation, from a key text listing the primary key before the
// backup, as pinned() parses it.
const std::vector<ota::PinnedKey> KEYS = manifest_signing::pinned(PRIMARY, key_from_seed(0x55));

// Every manifest goes through a real signed envelope.
runtime::Result<ota::Manifest> read_signed(const std::string& manifest) {
    // The signature is made over exactly this text with a pinned key, so a refusal in these tests
    // comes from reading the manifest and not from the signature check.
    return ota::verify_envelope(signed_envelope(manifest, PRIMARY), KEYS);
}

// A minimal manifest with more members after its two required ones.
std::string with(const std::string& members) { return R"({"asset":"linux-deb","version":"1.0",)" + members + "}"; }

// Layer and patch bodies with only their required members; the all-layers case relies on their
// lacking size and patches to show both defaults.
const std::string APP = R"({"version":"2","url":"https://x/app","sha256":"aa"})";
const std::string ENGINE = R"({"version":"2","minShell":"0.1","url":"https://x/e","sha256":"bb"})";
const std::string WEB = R"({"version":"3","minEngine":"2","url":"https://x/w","sha256":"cc"})";
const std::string PATCH = R"({"from":"1","url":"https://x/p","sha256":"dd"})";

// Adds members to an app layer that already has its three required ones, so a case varies a single
// member; app_with(R"("size":0)") gives
// {"asset":"linux-deb","version":"1.0","app":{"version":"2","url":"u","sha256":"h","size":0}}.
std::string app_with(const std::string& members) {
    return with(R"("app":{"version":"2","url":"u","sha256":"h",)" + members + "}");
}

// The reader's message for a size that is not an unsigned 64-bit integer; kind is the JSON type it
// found, as in not_a_size("null", "/app/size").
std::string not_a_size(const std::string& kind, const std::string& where) {
    return "invalid type: " + kind + ", expected an unsigned 64-bit integer at " + where;
}

// 18446744073709551615 reads back as this value, while 18446744073709551616 is refused as a
// floating-point number.
constexpr std::uint64_t MAX_SIZE = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Sets every member once so each field can be traced to its source; the second app patch leaves
// out size, which reads as 0.
TEST(Manifest, ReadsEveryMemberOfAFullManifest) {
    const std::string text = R"({
        "asset": "linux-appimage", "version": "0.2.0", "date": "2026-05-01", "critical": true,
        "notes": {"en": "Faster", "vi": "Nhanh h\u01a1n"},
        "app": {"version": "0.2.0", "url": "https://u/app", "size": 10, "sha256": "a1",
                "patches": [{"from": "0.1.5", "url": "https://u/p1", "size": 3, "sha256": "b1"},
                            {"from": "0.1.4", "url": "https://u/p2", "sha256": "b2"}]},
        "engine": {"version": "0.3", "minShell": "0.1.5", "url": "https://u/e", "size": 20, "sha256": "c1",
                   "patches": [{"from": "0.2", "url": "https://u/ep", "size": 4, "sha256": "c2"}]},
        "web": {"version": "0.4", "minEngine": "0.3", "url": "https://u/w", "size": 30, "sha256": "d1"}
    })";
    const auto manifest = read_signed(text);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->asset, "linux-appimage");
    EXPECT_EQ(manifest->version, "0.2.0");
    EXPECT_EQ(manifest->date, "2026-05-01");
    EXPECT_TRUE(manifest->critical);
    EXPECT_EQ(manifest->notes, (std::map<std::string, std::string>{{"en", "Faster"}, {"vi", "Nhanh h\xc6\xa1n"}}));

    ASSERT_TRUE(manifest->app.has_value());
    const ota::AppLayer& app = *manifest->app;
    // std::tie against a tuple compares the four fields in one assertion and prints all of them on
    // a mismatch.
    EXPECT_EQ(std::tie(app.version, app.url, app.size, app.sha256), std::tuple("0.2.0", "https://u/app", 10u, "a1"));
    ASSERT_EQ(app.patches.size(), 2u);
    EXPECT_EQ(std::tie(app.patches[0].from, app.patches[0].url, app.patches[0].size, app.patches[0].sha256),
              std::tuple("0.1.5", "https://u/p1", 3u, "b1"));
    EXPECT_EQ(std::tie(app.patches[1].from, app.patches[1].url, app.patches[1].size, app.patches[1].sha256),
              std::tuple("0.1.4", "https://u/p2", 0u, "b2"));

    ASSERT_TRUE(manifest->engine.has_value());
    const ota::EngineLayer& engine = *manifest->engine;
    EXPECT_EQ(std::tie(engine.version, engine.min_shell, engine.url, engine.size, engine.sha256),
              std::tuple("0.3", "0.1.5", "https://u/e", 20u, "c1"));
    ASSERT_EQ(engine.patches.size(), 1u);
    EXPECT_EQ(engine.patches[0].from, "0.2");
    EXPECT_EQ(engine.patches[0].size, 4u);

    ASSERT_TRUE(manifest->web.has_value());
    const ota::WebLayer& web = *manifest->web;
    EXPECT_EQ(std::tie(web.version, web.min_engine, web.url, web.size, web.sha256),
              std::tuple("0.4", "0.3", "https://u/w", 30u, "d1"));
}

// Covers leniency: absent and null optional members, surrounding whitespace, unknown or wrongly
// cased names skipped whatever their value, and repeated keys inside notes.
TEST(Manifest, AcceptsOptionalMembersAbsentOrNullAndSkipsOtherNames) {
    using Check = std::function<void(const ota::Manifest&)>;
    struct Case {
        std::string text;
        Check check;
    } cases[] = {
        {R"({"asset":"linux-deb","version":"1.0"})",
         [](const ota::Manifest& m) {
             EXPECT_EQ(m.asset, "linux-deb");
             EXPECT_EQ(m.version, "1.0");
             // An absent date is nullopt, which the "date":"" case shows is kept apart from an
             // empty string.
             EXPECT_FALSE(m.date.has_value());
             // critical is false when absent; an explicit null is refused below, so absent and
             // null are not treated alike for every member.
             EXPECT_FALSE(m.critical);
             EXPECT_TRUE(m.notes.empty());
             EXPECT_FALSE(m.app || m.engine || m.web);
         }},
        {" \r\n\t" + with(R"("critical":false)") + "\n ", [](const ota::Manifest& m) { EXPECT_FALSE(m.critical); }},
        {with(R"("date":null)"), [](const ota::Manifest& m) { EXPECT_FALSE(m.date.has_value()); }},
        {with(R"("date":"")"), [](const ota::Manifest& m) { EXPECT_EQ(m.date, ""); }},
        {with(R"("app":null,"engine":null,"web":null)"),
         [](const ota::Manifest& m) { EXPECT_FALSE(m.app || m.engine || m.web); }},
        {with(R"("notes":{"en":"a","vi":"b","en":"c"})"),
         [](const ota::Manifest& m) {
             // Within notes a repeated key keeps its last value ("en" becomes "c"), while a
             // repeated struct member is refused in the next test.
             EXPECT_EQ(m.notes, (std::map<std::string, std::string>{{"en", "c"}, {"vi", "b"}}));
         }},
        {with(R"("notes":{})"), [](const ota::Manifest& m) { EXPECT_TRUE(m.notes.empty()); }},
        {with(R"("Critical":null,"extra":null,"extra":{"asset":1,"asset":2},"minShell":5,"app ":7)"),
         [](const ota::Manifest& m) { EXPECT_FALSE(m.critical || m.app); }},
        {with(R"("web":{"version":"3","minEngine":"2","url":"u","sha256":"h","patches":null})"),
         [](const ota::Manifest& m) { EXPECT_EQ(m.web->min_engine, "2"); }},
        {with(R"("web":{"version":"3","minEngine":"2","url":"u","sha256":"h","patches":[)" + PATCH + "]}"),
         [](const ota::Manifest& m) { EXPECT_EQ(m.web->version, "3"); }},
        {with(R"("engine":{"version":"2","minShellAccepted":"9","minShell":"0.1","url":"u","sha256":"h"})"),
         [](const ota::Manifest& m) { EXPECT_EQ(m.engine->min_shell, "0.1"); }},
        {with(R"("app":)" + APP + R"(,"engine":)" + ENGINE + R"(,"web":)" + WEB),
         [](const ota::Manifest& m) {
             // Absent sizes read as 0 and absent patch lists as empty; the web layer has no
             // patches member, so only its size is checked.
             EXPECT_EQ(m.app->size, 0u);
             EXPECT_TRUE(m.app->patches.empty());
             EXPECT_EQ(m.engine->size, 0u);
             EXPECT_TRUE(m.engine->patches.empty());
             EXPECT_EQ(m.web->size, 0u);
         }},
        {app_with(R"("size":18446744073709551615)"), [](const ota::Manifest& m) { EXPECT_EQ(m.app->size, MAX_SIZE); }},
        {app_with(R"("size":0)"), [](const ota::Manifest& m) { EXPECT_EQ(m.app->size, 0u); }},
        {app_with(R"("size":-0)"), [](const ota::Manifest& m) { EXPECT_EQ(m.app->size, 0u); }},
        {app_with(R"("patches":[])"), [](const ota::Manifest& m) { EXPECT_TRUE(m.app->patches.empty()); }},
        {app_with(R"("patches":[)" + PATCH + "]"),
         [](const ota::Manifest& m) {
             // The patch from PATCH has no size, so it must default to 0 like a layer's.
             ASSERT_EQ(m.app->patches.size(), 1u);
             EXPECT_EQ(m.app->patches[0].size, 0u);
         }},
    };
    for (const Case& c : cases) {
        const auto manifest = read_signed(c.text);
        // ASSERT inside the loop ends the test at the first failing case and prints that case's
        // text along with the error.
        ASSERT_TRUE(manifest.has_value()) << c.text << "\n" << manifest.error();
        c.check(*manifest);
    }
}

// Names are matched case-sensitively ("Asset" and "minshell" count as absent), duplicates of
// struct members are refused even when both are null, and a present member of the wrong type is
// reported before a missing one: {"critical":null} names /critical rather than the missing asset.
// In the path "a/b~" becomes a~1b~0 under JSON Pointer escaping. Numbers with a fraction or an
// exponent, even 2.0 and 1E0, and integers above the 64-bit range all count as floating-point.
TEST(Manifest, RefusesMissingRepeatedAndMistypedMembersNamingThem) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"version":"1.0"})", "missing field `asset` at the top level"},
        {R"({})", "missing field `asset` at the top level"},
        {R"({"Asset":"a","version":"1.0"})", "missing field `asset` at the top level"},
        {R"({"asset":"a"})", "missing field `version` at the top level"},
        {R"({"asset":"a","version":"1","version":"2"})", "duplicate field `version` at the top level"},
        {with(R"("app":null,"app":null)"), "duplicate field `app` at the top level"},
        {with(R"("notes":{},"notes":{})"), "duplicate field `notes` at the top level"},
        {R"({"asset":5,"version":"1.0"})", "invalid type: an integer, expected a string at /asset"},
        {with(R"("critical":null)"), "invalid type: null, expected a boolean at /critical"},
        {with(R"("critical":"true")"), "invalid type: a string, expected a boolean at /critical"},
        {with(R"("critical":1)"), "invalid type: an integer, expected a boolean at /critical"},
        {R"({"critical":null})", "invalid type: null, expected a boolean at /critical"},
        {with(R"("date":5)"), "invalid type: an integer, expected a string or null at /date"},
        {with(R"("notes":null)"), "invalid type: null, expected an object at /notes"},
        {with(R"("notes":[])"), "invalid type: an array, expected an object at /notes"},
        {with(R"("notes":{"en":1})"), "invalid type: an integer, expected a string at /notes/en"},
        {with(R"("notes":{"a/b~":null})"), "invalid type: null, expected a string at /notes/a~1b~0"},
        {with(R"("app":"x")"), "invalid type: a string, expected struct AppLayer at /app"},
        {with(R"("engine":[])"), "invalid type: an array, expected struct EngineLayer at /engine"},
        {with(R"("web":true)"), "invalid type: a boolean, expected struct WebLayer at /web"},
        {R"([])", "invalid type: an array, expected struct Manifest at the top level"},
        {R"("x")", "invalid type: a string, expected struct Manifest at the top level"},
        {with(R"("app":{})"), "missing field `version` at /app"},
        {with(R"("app":{"version":"2","sha256":"h"})"), "missing field `url` at /app"},
        {with(R"("app":{"version":"2","url":"u"})"), "missing field `sha256` at /app"},
        {with(R"("app":{"version":"2","url":"u","url":"v","sha256":"h"})"), "duplicate field `url` at /app"},
        {with(R"("app":{"version":"2","url":5,"sha256":"h"})"),
         "invalid type: an integer, expected a string at /app/url"},
        {with(R"("engine":{"version":"2","url":"u","sha256":"h"})"), "missing field `minShell` at /engine"},
        {with(R"("engine":{"version":"2","minShellAccepted":"0.1","url":"u","sha256":"h"})"),
         "missing field `minShell` at /engine"},
        {with(R"("engine":{"version":"2","minshell":"0.1","url":"u","sha256":"h"})"),
         "missing field `minShell` at /engine"},
        {with(R"("engine":{"url":"u","sha256":"h"})"), "missing field `version` at /engine"},
        {with(R"("engine":{"version":"2","minShell":"0.1","url":"u"})"), "missing field `sha256` at /engine"},
        {with(R"("engine":{"version":"2","minShell":"0.1","sha256":"h"})"), "missing field `url` at /engine"},
        {with(R"("web":{"version":"3","url":"u","sha256":"h"})"), "missing field `minEngine` at /web"},
        {with(R"("web":{"version":"3","minEngine":"2","url":"u"})"), "missing field `sha256` at /web"},
        {with(R"("web":{"version":"3","minEngine":"2","sha256":"h"})"), "missing field `url` at /web"},
        {with(R"("web":{"version":"3","minEngine":null,"url":"u","sha256":"h"})"),
         "invalid type: null, expected a string at /web/minEngine"},
        {app_with(R"("patches":null)"), "invalid type: null, expected an array at /app/patches"},
        {app_with(R"("patches":{})"), "invalid type: an object, expected an array at /app/patches"},
        {app_with(R"("patches":[1])"), "invalid type: an integer, expected struct Patch at /app/patches/0"},
        {app_with(R"("patches":[)" + PATCH + R"(,{"url":"p","sha256":"h"}])"),
         "missing field `from` at /app/patches/1"},
        {app_with(R"("patches":[{"from":"1","sha256":"h"}])"), "missing field `url` at /app/patches/0"},
        {app_with(R"("patches":[{"from":"1","url":"p"}])"), "missing field `sha256` at /app/patches/0"},
        {app_with(R"("patches":[{"from":"1","url":"p","url":"q","sha256":"h"}])"),
         "duplicate field `url` at /app/patches/0"},
        {with(R"("engine":{"version":"2","minShell":"0.1","url":"u","sha256":"h","patches":[{"from":"1"}]})"),
         "missing field `url` at /engine/patches/0"},
        {app_with(R"("size":-1)"), not_a_size("a negative integer", "/app/size")},
        {app_with(R"("size":1.5)"), not_a_size("a floating-point number", "/app/size")},
        {app_with(R"("size":1e3)"), not_a_size("a floating-point number", "/app/size")},
        {app_with(R"("size":1E0)"), not_a_size("a floating-point number", "/app/size")},
        {app_with(R"("size":2.0)"), not_a_size("a floating-point number", "/app/size")},
        {app_with(R"("size":18446744073709551616)"), not_a_size("a floating-point number", "/app/size")},
        {app_with(R"("size":"10")"), not_a_size("a string", "/app/size")},
        {app_with(R"("size":null)"), not_a_size("null", "/app/size")},
        {app_with(R"("patches":[{"from":"1","url":"p","sha256":"h","size":-1}])"),
         not_a_size("a negative integer", "/app/patches/0/size")},
        {with(R"("web":{"version":"3","minEngine":"2","url":"u","sha256":"h","size":0.5})"),
         not_a_size("a floating-point number", "/web/size")},
    };
    for (const Case& c : cases) {
        const auto manifest = read_signed(c.text);
        ASSERT_FALSE(manifest.has_value()) << c.text;
        // Every refusal from the reader carries the "manifest: " prefix ahead of the member error.
        EXPECT_EQ(manifest.error(), "manifest: " + c.error) << c.text;
    }
}

TEST(Manifest, ReportsTheJsonReadersTextForSignedTextThatIsNotOneJsonValue) {
    for (const std::string& text : {std::string(""), std::string("{"), with(R"("critical":true)") + " x",
                                    std::string(R"({"asset":"a","version":"1"}{})"), with("")}) {
        const auto manifest = read_signed(text);
        ASSERT_FALSE(manifest.has_value()) << text;
        EXPECT_TRUE(manifest.error().starts_with("manifest: parse error at line 1, column")) << manifest.error();
    }
}
