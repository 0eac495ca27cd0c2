/*
 * Tests the text table. tr returns a key's text in the current language with named placeholders
 * filled in, and set_language and load_lang switch that language. load_lang reads a top-level lang
 * key from settings.json in a given folder. The language is shared by the whole process, which is
 * why the fixture resets it before and after each test. The load_lang cases set Vietnamese first,
 * so a fall back to English is visible.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/utf8.hpp"
#include "support/temp_dir.hpp"
#include "text_table/text_table.hpp"

using text_table::Language;
using text_table::TextKey;
using text_table::tr;

namespace {

// The language is process-wide, so every test starts from English.
class TextTable : public testing::Test {
protected:
    void SetUp() override { text_table::set_language(Language::English); }
    void TearDown() override { text_table::set_language(Language::English); }
};

}  // namespace

// Placeholders are filled by name; an empty tail leaves only the text around it, so the timed-out
// message ends with its two newlines.
TEST_F(TextTable, GivesEachTextInTheCurrentLanguageWithPlaceholdersFilled) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {tr(TextKey::Settings), "Settings\u2026"},
        {tr(TextKey::AboutApp), "About Tovra"},
        {tr(TextKey::CloseWindow), "Close Window"},
        {tr(TextKey::AboutText,
            {{"version", "0.1.5"}, {"path", "/home/u/.local/share/tovra"}, {"menu", "Connect an AI app"}}),
         "Tovra 0.1.5\n\nYour designs are kept in:\n/home/u/.local/share/tovra\n\n"
         "AI apps connect through Tovra > Connect an AI app."},
        {tr(TextKey::AiAppConnected, {{"name", "Claude"}}),
         "Claude is connected to Tovra.\n\nRestart Claude to see Tovra's tools. "
         "Tovra runs in the background when Claude needs it."},
        {tr(TextKey::EngineTimedOut, {{"seconds", "30"}, {"tail", ""}}),
         "The Tovra engine did not start within 30 s.\n\n"},
        {tr(TextKey::CreateFailed, {{"path", "/x"}, {"error", "Permission denied"}}),
         "Cannot create /x: Permission denied"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The expectations are written as UTF-8 byte escapes, so the comparison is exact bytes whatever
// the encoding of the source file.
TEST_F(TextTable, GivesTheVietnameseTextsByteForByte) {
    text_table::set_language(Language::Vietnamese);
    EXPECT_EQ(tr(TextKey::Settings), "C\xc3\xa0i \xc4\x91\xe1\xba\xb7t\xe2\x80\xa6");
    EXPECT_EQ(tr(TextKey::QuitApp), "Tho\xc3\xa1t Tovra");
    // clang-format off
    EXPECT_EQ(tr(TextKey::CloseWindow), "\xc4\x90\xc3\xb3ng c\xe1\xbb\xad" "a s\xe1\xbb\x95");
    EXPECT_EQ(tr(TextKey::AiAppConnected, {{"name", "Cursor"}}),
              "Cursor \xc4\x91\xc3\xa3 \xc4\x91\xc6\xb0\xe1\xbb\xa3" "c k\xe1\xba\xbft n\xe1\xbb\x91i v\xe1\xbb\x9bi "
              "Tovra.\n\nH\xc3\xa3y kh\xe1\xbb\x9fi \xc4\x91\xe1\xbb\x99ng l\xe1\xba\xa1i Cursor \xc4\x91\xe1\xbb\x83 "
              "th\xe1\xba\xa5y c\xc3\xa1" "c c\xc3\xb4ng c\xe1\xbb\xa5 c\xe1\xbb\xa7" "a Tovra. Tovra ch\xe1\xba\xa1y "
              "n\xe1\xbb\x81n khi Cursor c\xe1\xba\xa7n.");
    EXPECT_EQ(tr(TextKey::EngineTimedOut, {{"seconds", "30"}, {"tail", ""}}),
              "B\xe1\xbb\x99 m\xc3\xa1y c\xe1\xbb\xa7" "a Tovra kh\xc3\xb4ng kh\xe1\xbb\x9fi \xc4\x91\xe1\xbb\x99ng "
              "\xc4\x91\xc6\xb0\xe1\xbb\xa3" "c trong 30 gi\xc3\xa2y.\n\n");
    // clang-format on
}

// TextKey values are taken to be dense from 0 to TEXT_COUNT - 1. Every one must be non-empty,
// valid UTF-8 and free of an unfilled {app} marker.
TEST_F(TextTable, EveryTextExistsInBothLanguagesAsUtf8) {
    for (const Language language : {Language::English, Language::Vietnamese}) {
        text_table::set_language(language);
        for (std::size_t key = 0; key < text_table::TEXT_COUNT; ++key) {
            const std::string text = tr(static_cast<TextKey>(key));
            EXPECT_FALSE(text.empty()) << key;
            EXPECT_TRUE(runtime::is_utf8(text)) << key;
            EXPECT_EQ(text.find("{app}"), std::string::npos) << key;
        }
    }
    // One past the last key gives an empty string rather than failing.
    EXPECT_EQ(tr(static_cast<TextKey>(text_table::TEXT_COUNT)), "");
}

// A text pasted over another's entry would leave two keys with one text.
TEST_F(TextTable, NoTwoKeysShareATextWithinALanguage) {
    for (const Language language : {Language::English, Language::Vietnamese}) {
        text_table::set_language(language);
        std::map<std::string, std::size_t> first_key;
        for (std::size_t key = 0; key < text_table::TEXT_COUNT; ++key) {
            // emplace keeps the first key for a text. A repeat leaves added false and entry
            // pointing at the earlier key, which the message prints.
            const auto [entry, added] = first_key.emplace(tr(static_cast<TextKey>(key)), key);
            EXPECT_TRUE(added) << "keys " << entry->second << " and " << key << ": " << entry->first;
        }
    }
}

// Substitution is one pass over the table text: each placeholder is replaced from the arguments,
// and inserted values are never scanned again.
TEST_F(TextTable, InsertsValuesOnceWithoutSearchingThemForPlaceholders) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        // A path holding "{error}" is not replaced by the error text.
        {tr(TextKey::CreateFailed, {{"path", "/tmp/{error}"}, {"error", "No space left on device"}}),
         "Cannot create /tmp/{error}: No space left on device"},
        {tr(TextKey::DataFolderFailed, {{"path", "/d/{app}"}, {"error", "{path}"}}),
         "Tovra cannot create its data folder /d/{app}: {path}"},
        // Placeholders no argument names stay; the first argument for a name wins.
        {tr(TextKey::CreateFailed, {{"path", "/x"}}), "Cannot create /x: {error}"},
        {tr(TextKey::CreateFailed, {{"path", "/a"}, {"path", "/b"}, {"error", "e"}}), "Cannot create /a: e"},
        {tr(TextKey::CreateFailed, {{"unused", "u"}, {"error", "e"}, {"path", "p"}}), "Cannot create p: e"},
        {tr(TextKey::AboutApp, {{"app", "Other"}}), "About Tovra"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Only the exact string "vi" under the top-level lang key selects Vietnamese. Other cases, a
// region suffix, spaces, other JSON types, a nested or differently cased key, malformed JSON or
// invalid UTF-8 and a missing file all give English.
TEST_F(TextTable, LoadLangPicksVietnameseOnlyForLangExactlyVi) {
    struct Case {
        std::optional<std::string> settings;  // nothing: no settings.json
        Language language;
    } cases[] = {
        {R"({"lang":"vi"})", Language::Vietnamese},
        {R"({"port":4000,"lang":"vi","other":{"lang":"en"}})", Language::Vietnamese},
        {R"({"lang":"VI"})", Language::English},
        {R"({"lang":"vi-VN"})", Language::English},
        {R"({"lang":"vi "})", Language::English},
        {R"({"lang":"en"})", Language::English},
        {R"({"lang":["vi"]})", Language::English},
        {R"({"lang":null})", Language::English},
        {R"({"Lang":"vi"})", Language::English},
        {R"({})", Language::English},
        {R"(["lang","vi"])", Language::English},
        {R"("vi")", Language::English},
        {R"({"lang":"vi")", Language::English},
        {"", Language::English},
        {"{\"lang\":\"vi\",\"x\":\"\xff\"}", Language::English},
        {std::nullopt, Language::English},
        // Read as read_engine_settings reads the file: what the grammar
        // allows (a byte-order mark, an unpaired surrogate escape) is JSON,
        // and the engine's other keys are skipped whatever they hold.
        {"\xEF\xBB\xBF{\"lang\":\"vi\"}", Language::Vietnamese},
        {R"({"file":"\udc00.tovra","lang":"vi"})", Language::Vietnamese},
        {R"({"lang":"\udc00vi"})", Language::English},
        {R"({"lang":"vi","n":1e400,"deep":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         Language::Vietnamese},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        if (c.settings) test_support::write_file(dir / "settings.json", *c.settings);
        // Each case starts from Vietnamese, so an English result proves that load_lang set the
        // language and did not merely leave it.
        text_table::set_language(Language::Vietnamese);
        text_table::load_lang(dir.path());
        EXPECT_EQ(text_table::current_language(), c.language) << c.settings.value_or("(no file)");
        const bool vietnamese = c.language == Language::Vietnamese;
        // tr must follow the loaded language as well, not only current_language.
        EXPECT_EQ(tr(TextKey::Settings),
                  vietnamese ? "C\xc3\xa0i \xc4\x91\xe1\xba\xb7t\xe2\x80\xa6" : "Settings\u2026");
    }
}

// load_lang returns true only when the language it sets differs from the current one. The steps
// share one file and run in order, so each expectation depends on the previous step: the fourth
// finds Vietnamese already set and reports no change.
TEST_F(TextTable, LoadLangReportsWhetherTheLanguageChanged) {
    test_support::TempDir dir;
    const auto settings = dir / "settings.json";
    struct Step {
        std::optional<std::string> settings;
        bool changed;
        Language language;
    } steps[] = {
        {std::nullopt, false, Language::English},
        {R"({"lang":"en"})", false, Language::English},
        {R"({"lang":"vi"})", true, Language::Vietnamese},
        {R"({"lang":"vi","theme":"dark"})", false, Language::Vietnamese},
        {R"({"lang":"en"})", true, Language::English},
        {R"({"lang":"vi"})", true, Language::Vietnamese},
        {std::nullopt, true, Language::English},
        {"not json", false, Language::English},
    };
    for (const auto& step : steps) {
        // Removing first makes a step without settings really have no file; removing a missing
        // file only returns false.
        std::filesystem::remove(settings);
        if (step.settings) test_support::write_file(settings, *step.settings);
        EXPECT_EQ(text_table::load_lang(dir.path()), step.changed) << step.settings.value_or("(no file)");
        EXPECT_EQ(text_table::current_language(), step.language);
    }
}

// A folder at the settings path cannot be read as a file and counts as no settings, that is
// English. From English that is no change; from Vietnamese it is one.
TEST_F(TextTable, LoadLangTreatsAnUnreadableSettingsFileAsEnglish) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir / "settings.json");
    EXPECT_FALSE(text_table::load_lang(dir.path()));
    text_table::set_language(Language::Vietnamese);
    EXPECT_TRUE(text_table::load_lang(dir.path()));
    EXPECT_EQ(text_table::current_language(), Language::English);
}
