/*
 * Tests how each UpdateStatus becomes compact JSON and the script that hands that JSON to the
 * page, and how publish_status posts the script. The JSON puts the tag t first, then the
 * alternative's fields in order. The script wraps the JSON in a function call that stores it on
 * window and dispatches a custom event. The escaping tests check that arbitrary text can neither
 * end that single expression early nor spill onto a second line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ota/status.hpp"

using ota::UpdateStatus;
using S = ota::UpdateStatus;

namespace {

// Every status script must start with this prefix, and the JSON sits between it and the closing
// ");".
constexpr std::string_view SCRIPT_HEAD =
    "(function(m){window.__tovraShellLast=m;window.dispatchEvent(new CustomEvent('tovra-shell',{detail:m}));})(";

std::string script_around(std::string_view json) { return std::string(SCRIPT_HEAD) + std::string(json) + ");"; }

}  // namespace

TEST(UpdateStatusJson, WritesEveryStatusCompactWithItsTagFirstAndFieldsInOrder) {
    const struct Case {
        UpdateStatus status;
        std::string json;
    } cases[] = {
        {{S::Available{"0.2.0"}}, R"({"t":"available","version":"0.2.0"})"},
        {{S::Ready{"0.1.5"}}, R"({"t":"ready","version":"0.1.5"})"},
        {{S::Critical{"0.1.5", 60}}, R"({"t":"critical","version":"0.1.5","seconds":60})"},
        {{S::Updating{}}, R"({"t":"updating"})"},
        {{S::Updated{"0.3.1"}}, R"({"t":"updated","version":"0.3.1"})"},
        {{S::Move{"0.4.0"}}, R"({"t":"move","version":"0.4.0"})"},
        {{S::Manual{"0.4.0", "https://example.test/get"}},
         R"({"t":"manual","version":"0.4.0","url":"https://example.test/get"})"},
        {{S::WebReady{"0.2.2"}}, R"({"t":"web-ready","version":"0.2.2"})"},
        {{S::Downloading{"0.2.2"}}, R"({"t":"downloading","version":"0.2.2"})"},
        {{S::UpToDate{}}, R"({"t":"up-to-date"})"},
        {{S::Failed{"check: no answer"}}, R"({"t":"failed","error":"check: no answer"})"},
        {{S::Clear{}}, R"({"t":"clear"})"},
    };
    // Compilation fails when an alternative is added to the variant without a case here, so every
    // status stays covered.
    static_assert(std::variant_size_v<decltype(UpdateStatus::value)> == std::size(cases));
    for (const Case& c : cases) {
        EXPECT_EQ(ota::status_json(c.status), c.json);
        EXPECT_EQ(ota::status_script(c.status), script_around(c.json));
    }
}

// Seconds is written as an unquoted JSON number, anywhere from 0 to the largest 32-bit unsigned
// value.
TEST(UpdateStatusJson, WritesTheSecondsAsABareNumberUpToTheLargest) {
    EXPECT_EQ(ota::status_json({S::Critical{"1", 4294967295u}}),
              R"({"t":"critical","version":"1","seconds":4294967295})");
    EXPECT_EQ(ota::status_json({S::Critical{"", 0}}), R"({"t":"critical","version":"","seconds":0})");
}

TEST(UpdateStatusJson, EscapesHostileTextSoTheScriptStaysOneExpressionOnOneLine) {
    // Quotes, backslashes and control characters must be escaped, while script-like text and valid
    // non-ASCII UTF-8 pass through unchanged. A byte that is not UTF-8 comes out replaced, not
    // copied. The case with embedded zero bytes is built with an explicit length of 13, because a
    // plain literal would end at the first zero.
    const struct Case {
        std::string text;
        std::string escaped;  // as it appears between the quotes
    } cases[] = {
        {"1\"2", R"(1\"2)"},
        {"a\\b", R"(a\\b)"},
        {"line\nnext\rback\ttab", R"(line\nnext\rback\ttab)"},
        {std::string("nul\0one\x01unit\x1f", 13), R"(nul\u0000one\u0001unit\u001f)"},
        {"'));alert(1)//</script>", "'));alert(1)//</script>"},
        {"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x9a\x80", "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x9a\x80"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string json = ota::status_json({S::Failed{c.text}});
        EXPECT_EQ(json, R"({"t":"failed","error":")" + c.escaped + R"("})");
        const std::string script = ota::status_script({S::Manual{c.text, c.text}});
        EXPECT_EQ(script.find('\n'), std::string::npos);
        EXPECT_EQ(script.find('\r'), std::string::npos);
        ASSERT_TRUE(script.starts_with(SCRIPT_HEAD));
        ASSERT_TRUE(script.ends_with(");"));
        // Strips the prefix and the two closing characters ) and ; to leave the JSON argument,
        // which must parse on its own.
        const std::string inner = script.substr(SCRIPT_HEAD.size(), script.size() - SCRIPT_HEAD.size() - 2);
        const auto parsed = nlohmann::ordered_json::parse(inner);
        // Manual gives the tag plus version and url, three members in all. A broken escape would
        // end a string early and either change this count or fail the parse.
        EXPECT_EQ(parsed.size(), 3u);
        EXPECT_EQ(parsed["url"], parsed["version"]);
        // The case with a byte that is not UTF-8 is skipped here, because its text comes back
        // replaced and cannot equal the input.
        if (c.text.find('\xff') == std::string::npos) {
            EXPECT_EQ(parsed["version"], c.text);
        }
    }
}

// The poster is called once per publish_status call, in call order, with each status's script.
TEST(PublishStatus, PostsTheStatusScriptOncePerStatusInOrder) {
    std::vector<std::string> posted;
    const window_events::ScriptPoster post = [&](std::string script) {
        posted.push_back(std::move(script));
        return true;
    };
    ota::publish_status(post, {S::Downloading{"0.2.0"}});
    ota::publish_status(post, {S::Clear{}});
    EXPECT_EQ(posted, (std::vector<std::string>{script_around(R"({"t":"downloading","version":"0.2.0"})"),
                                                script_around(R"({"t":"clear"})")}));
}

// A poster that returns false stands for a window that is gone. publish_status tries once and does
// not retry or report an error.
TEST(PublishStatus, DropsTheStatusQuietlyWhenTheWindowIsGone) {
    int attempts = 0;
    const window_events::ScriptPoster refuse = [&](std::string) {
        ++attempts;
        return false;
    };
    ota::publish_status(refuse, {S::UpToDate{}});
    EXPECT_EQ(attempts, 1);
}
