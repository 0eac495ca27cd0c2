/*
 * Tests for settings.json in the data folder: reading the engine's port and token, reading the
 * auto-update and language choices, merging a new port and token into the file, and making fresh
 * tokens. The readers accept only a strictly valid file and treat anything else as nothing saved.
 * The writer keeps every other key in its place, ends with a single file of mode 0600 and no
 * temporary beside it, and refuses to touch a file it cannot read whole.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// A valid token: 64 lowercase hex characters.
const std::string TOKEN(64, 'a');
// A second valid token, so write tests can tell the new value from an old one.
const std::string OTHER_TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Each call writes the text into a folder of its own, so cases never see each other's files.
std::optional<config::Settings> read_text(const std::string& text) {
    TempDir dir;
    write_file(dir / "settings.json", text);
    return config::read_engine_settings(dir.path());
}

struct ReadCase {
    const char* name;
    std::string text;
    std::optional<std::uint16_t> port;  // none: no saved engine
};

// The port must be a plain integer from 1 to 65535, with no sign, fraction, exponent or .0, and
// the token exactly 64 lowercase hex characters; each of these two keys may appear once. Other
// keys may repeat, nest 100000 levels deep, hold out-of-range numbers or lone surrogate escapes.
// The text must be one object, with at most one byte-order mark at the very start and white space
// around it.
TEST(ReadEngineSettings, AcceptsOnlyAValidPortAndToken) {
    const std::string t = "\"" + TOKEN + "\"";
    const ReadCase cases[] = {
        {"valid", R"({"port":8080,"token":)" + t + "}", 8080},
        {"keys in any order", R"({"token":)" + t + R"(,"port":1})", 1},
        {"largest port", R"({"port":65535,"token":)" + t + "}", 65535},
        {"extra keys", R"({"lang":"vi","port":9,"x":[1,{"y":null}],"token":)" + t + "}", 9},
        {"other key repeated", R"({"lang":"en","lang":"vi","port":9,"token":)" + t + "}", 9},
        {"white space around", " \n{\"port\":9,\"token\":" + t + "}\n\t", 9},
        {"byte-order mark", "\xEF\xBB\xBF{\"port\":9,\"token\":" + t + "}", 9},
        {"unpaired surrogate escapes", R"({"file":"\udc00.tovra","\ud83d":"\ud83d\u0041","port":9,"token":)" + t + "}",
         9},
        {"engine keys of any depth and number",
         R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"n":1e400,"port":9,"token":)" + t + "}",
         9},
        {"port 0", R"({"port":0,"token":)" + t + "}", std::nullopt},
        {"port 70000", R"({"port":70000,"token":)" + t + "}", std::nullopt},
        {"negative port", R"({"port":-80,"token":)" + t + "}", std::nullopt},
        {"string port", R"({"port":"8080","token":)" + t + "}", std::nullopt},
        {"fraction port", R"({"port":1.5,"token":)" + t + "}", std::nullopt},
        {"whole float port", R"({"port":80.0,"token":)" + t + "}", std::nullopt},
        {"exponent port", R"({"port":8e3,"token":)" + t + "}", std::nullopt},
        {"null port", R"({"port":null,"token":)" + t + "}", std::nullopt},
        {"missing port", R"({"token":)" + t + "}", std::nullopt},
        {"missing token", R"({"port":8080})", std::nullopt},
        {"63-char token", R"({"port":8080,"token":")" + TOKEN.substr(1) + "\"}", std::nullopt},
        {"65-char token", R"({"port":8080,"token":")" + TOKEN + "a\"}", std::nullopt},
        {"upper-case hex", R"({"port":8080,"token":")" + std::string(64, 'A') + "\"}", std::nullopt},
        {"non-hex letter", R"({"port":8080,"token":")" + std::string(63, 'a') + "g\"}", std::nullopt},
        {"number token", R"({"port":8080,"token":12})", std::nullopt},
        {"duplicate port", R"({"port":8080,"port":8081,"token":)" + t + "}", std::nullopt},
        {"duplicate token", R"({"port":8080,"token":)" + t + ",\"token\":" + t + "}", std::nullopt},
        {"trailing garbage", R"({"port":8080,"token":)" + t + "}x", std::nullopt},
        {"two objects", R"({"port":8080,"token":)" + t + "}{}", std::nullopt},
        {"array", R"([{"port":8080,"token":)" + t + "}]", std::nullopt},
        {"scalar", "8080", std::nullopt},
        {"empty file", "", std::nullopt},
        {"truncated", R"({"port":8080,"tok)", std::nullopt},
        {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF{\"port\":9,\"token\":" + t + "}", std::nullopt},
        {"byte-order mark after white space", " \xEF\xBB\xBF{\"port\":9,\"token\":" + t + "}", std::nullopt},
    };
    for (const ReadCase& c : cases) {
        const auto settings = read_text(c.text);
        // ASSERT ends the loop on a mismatch, so *c.port is never read from an empty optional.
        ASSERT_EQ(settings.has_value(), c.port.has_value()) << c.name;
        if (!settings) continue;
        EXPECT_EQ(settings->port, *c.port) << c.name;
        EXPECT_EQ(settings->token, TOKEN) << c.name;
    }
}

// No file, a folder named settings.json and a data folder that does not exist all read as no saved
// engine.
TEST(ReadEngineSettings, MissingOrUnreadableFileMeansNoSavedEngine) {
    TempDir dir;
    EXPECT_FALSE(config::read_engine_settings(dir.path()));
    std::filesystem::create_directory(dir / "settings.json");
    EXPECT_FALSE(config::read_engine_settings(dir.path()));
    EXPECT_FALSE(config::read_engine_settings(dir / "missing"));
}

// Only a literal JSON false for autoUpdate turns automatic updates off. A string, zero, null, a
// missing key, an array, a cut-off object or a missing file all keep them on, and deep nesting
// elsewhere does not hide the key.
TEST(ReadAutoUpdateSetting, OnlyTheJsonValueFalseSelectsAskMode) {
    const struct {
        std::optional<std::string> text;  // none: no file
        bool automatic;
    } cases[] = {
        {R"({"autoUpdate":false})", false},
        {R"({"lang":"vi","autoUpdate":false,"port":1})", false},
        {R"({"autoUpdate":false,"deep":)" + std::string(100000, '[') + std::string(100000, ']') + "}", false},
        {R"({"autoUpdate":true})", true},
        {R"({"autoUpdate":"false"})", true},
        {R"({"autoUpdate":0})", true},
        {R"({"autoUpdate":null})", true},
        {R"({})", true},
        {R"([false])", true},
        {R"({"autoUpdate":false)", true},
        {std::nullopt, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.text) write_file(dir / "settings.json", *c.text);
        EXPECT_EQ(config::read_auto_update_setting(dir.path()), c.automatic)
            << c.text.value_or("(no file)").substr(0, 40);
    }
}

// The engine's settings may be in there: the file is left as it was.
TEST(EngineSettings, AFileThatCannotBeReadWholeIsNoSavedEngineAndIsNotWritten) {
    // A FIFO, an endless device and a 2^40-byte file are all refused without being read. The cap
    // named in the error is 67108864 bytes, which is 64 MiB.
    const struct {
        test_support::Unreadable kind;
        const char* error;
    } cases[] = {
        {test_support::Unreadable::Fifo, "Cannot write settings.json: not a regular file"},
        {test_support::Unreadable::EndlessDevice, "Cannot write settings.json: not a regular file"},
        {test_support::Unreadable::Huge, "Cannot write settings.json: the file is larger than 67108864 bytes"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test_support::plant_unreadable(dir / "settings.json", c.kind);
        const auto before = std::filesystem::symlink_status(dir / "settings.json");
        EXPECT_FALSE(config::read_engine_settings(dir.path()));
        const auto written = config::write_engine_settings(dir.path(), 4100, TOKEN);
        ASSERT_FALSE(written) << c.error;
        EXPECT_EQ(written.error(), c.error);
        const auto after = std::filesystem::symlink_status(dir / "settings.json");
        EXPECT_EQ(after.type(), before.type()) << c.error;
        if (c.kind == test_support::Unreadable::Huge) {
            // 1 << 40 is the planted size, so an unchanged size shows the write did not cut the
            // file down.
            EXPECT_EQ(std::filesystem::file_size(dir / "settings.json"), std::uintmax_t{1} << 40);
        }
        // The folder still holds exactly one entry, so no temporary file was left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.error;
    }
}

// Far more than the shell's own files ever hold, far less than the cap.
TEST(EngineSettings, ALargeEngineFileIsReadAndMergedWhole) {
    TempDir dir;
    // One string of 6 << 20 = 6291456 bytes.
    const std::string recent = R"("recentFiles":[")" + std::string(6 << 20, 'r') + R"("])";
    write_file(dir / "settings.json", R"({"lang":"vi",)" + recent + R"(,"port":9,"token":")" + TOKEN + "\"}");
    EXPECT_EQ(config::read_engine_settings(dir.path())->port, 9);
    EXPECT_EQ(config::read_lang_setting(dir.path()), "vi");
    ASSERT_TRUE(config::write_engine_settings(dir.path(), 4242, OTHER_TOKEN));
    // The merge replaces port and token where they stand and keeps lang and the huge list byte for
    // byte.
    EXPECT_EQ(read_file(dir / "settings.json"),
              R"({"lang":"vi",)" + recent + R"(,"port":4242,"token":")" + OTHER_TOKEN + "\"}");
}

struct MergeCase {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string after;
};

// An existing port or token is replaced where it stands; a missing one is added at the end, port
// before token. A non-object or unparseable file is dropped for a fresh object, and the byte-order
// mark is not written back. Output is compact. Escapes of ordinary characters and valid surrogate
// pairs are written as the characters, while lone surrogates stay as lowercase escapes. Numbers
// keep their exact text. A repeated key keeps its first position and its last value, and keys
// spelled with upper- and lower-case hex escapes count as one.
TEST(WriteEngineSettings, MergesPortAndTokenKeepingOtherKeysInOrder) {
    const std::string t = "\"" + OTHER_TOKEN + "\"";
    const MergeCase cases[] = {
        {"no file", std::nullopt, R"({"port":4242,"token":)" + t + "}"},
        {"in place", R"({"lang":"vi","port":1,"token":"old"})", R"({"lang":"vi","port":4242,"token":)" + t + "}"},
        {"token before port", R"({"token":"x","a":1,"port":2})", R"({"token":)" + t + R"(,"a":1,"port":4242})"},
        {"missing keys appended", R"({"z":{"b":1,"a":[true,null]},"a":"\u00e9"})",
         R"({"z":{"b":1,"a":[true,null]},"a":"é","port":4242,"token":)" + t + "}"},
        {"only token present", R"({"token":1,"lang":"en"})", R"({"token":)" + t + R"(,"lang":"en","port":4242})"},
        {"array", R"([1,2,3])", R"({"port":4242,"token":)" + t + "}"},
        {"scalar", R"("text")", R"({"port":4242,"token":)" + t + "}"},
        {"malformed", R"({"lang":"vi",)", R"({"port":4242,"token":)" + t + "}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"lang\":\"vi\",\"port\":1}",
         R"({"lang":"vi","port":4242,"token":)" + t + "}"},
        {"unpaired surrogate escapes copied through",
         R"({"lang":"vi","file":"\udc00.tovra","\ud83d":["\ud83d\u0041","\uDFFF","\ud83d\ude00","\ud800\ud800\udc00"]})",
         R"({"lang":"vi","file":"\udc00.tovra","\ud83d":["\ud83dA","\udfff","😀","\ud800𐀀"],"port":4242,"token":)" + t +
             "}"},
        {"unpaired surrogate names kept apart", R"({"\ud800":1,"\udc00":2,"\uD800":3})",
         R"({"\ud800":3,"\udc00":2,"port":4242,"token":)" + t + "}"},
        {"repeated key", R"({"a":1,"lang":"en","a":2})", R"({"a":2,"lang":"en","port":4242,"token":)" + t + "}"},
        {"engine values as written", R"({"n": 123456789012345678901234567890, "f": 1.0E+400, "d": [[[[]]]]})",
         R"({"n":123456789012345678901234567890,"f":1.0E+400,"d":[[[[]]]],"port":4242,"token":)" + t + "}"},
        {"deep engine value", R"({"d":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         R"({"d":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"port":4242,"token":)" + t + "}"},
    };
    for (const MergeCase& c : cases) {
        TempDir dir;
        if (c.before) write_file(dir / "settings.json", *c.before);
        ASSERT_TRUE(config::write_engine_settings(dir.path(), 4242, OTHER_TOKEN)) << c.name;
        EXPECT_EQ(read_file(dir / "settings.json"), c.after) << c.name;
    }
}

// The target folder is two levels below one that exists, so the writer must create the parents;
// the largest port and a fresh token read back unchanged.
TEST(WriteEngineSettings, WritesAFileThatReadsBack) {
    TempDir dir;
    const std::string fresh = config::new_token();
    ASSERT_TRUE(config::write_engine_settings(dir / "nested/data", 65535, fresh));
    const auto settings = config::read_engine_settings(dir / "nested/data");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->port, 65535);
    EXPECT_EQ(settings->token, fresh);
}

// The file starts at 0644 and must end at 0600. A stale temporary named from this process's id is
// planted, because the writer runs in this process. After the write only settings.json may remain.
TEST(WriteEngineSettings, LeavesAPrivateFileAndNoTempFile) {
    TempDir dir;
    write_file(dir / "settings.json", R"({"lang":"vi"})");
    ::chmod((dir / "settings.json").c_str(), 0644);
    const std::string temp_name = "settings.json.tmp" + std::to_string(::getpid());
    write_file(dir / temp_name, "stale temp from an earlier crash");
    ASSERT_TRUE(config::write_engine_settings(dir.path(), 80, TOKEN));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "settings.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A file where a folder should be gives Not a directory, and a folder named settings.json gives Is
// a directory; each is the system text after a fixed prefix.
TEST(WriteEngineSettings, ReportsFailuresWithTheSystemText) {
    TempDir dir;
    write_file(dir / "file", "in the way");
    write_file(dir / "busy/settings.json/inside", "a folder where the file should be");
    const struct {
        std::filesystem::path folder;
        const char* error;
    } cases[] = {
        {dir / "file/data", "Cannot write settings.json: Not a directory"},
        {dir / "busy", "Cannot write settings.json: Is a directory"},
    };
    for (const auto& c : cases) {
        const auto written = config::write_engine_settings(c.folder, 80, TOKEN);
        ASSERT_FALSE(written) << c.folder;
        EXPECT_EQ(written.error(), c.error);
    }
    // Reading the folder at settings.json failed before any temp file was made.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "busy"), {}), 1);
}

TEST(WriteEngineSettings, ReportsAFolderItMayNotWriteTo) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    TempDir dir;
    std::filesystem::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    const auto written = config::write_engine_settings(dir / "locked", 80, TOKEN);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Cannot write settings.json: Permission denied");
}

// Two calls must differ, and the result must pass the reader's own token check.
TEST(NewToken, IsSixtyFourLowerCaseHexCharactersAndFreshEachTime) {
    const std::string first = config::new_token();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, config::new_token());
    // The token is put straight into a settings file and must read back as a saved engine.
    EXPECT_TRUE(read_text(R"({"port":1,"token":")" + first + "\"}"));
}

}  // namespace
