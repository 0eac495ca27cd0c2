/*
 * Tests how tar archives unpack into an empty staging folder, with every parameterised test run
 * once on plain tar bytes and once on the same bytes compressed as zstd. The unpack helper sends
 * both forms through the same cap, and tree lists the result so a whole folder can be compared at
 * once. The cases cover ustar prefixes, long names and pax headers, modes stripped of special
 * bits, refused links and special files, paths that escape the folder, malformed or conflicting
 * archives, and the size cap.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ota/web_archive.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/zstd_frames.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::tar_end;
using test_support::tar_entry;
using test_support::tar_file;
using test_support::tar_folder;
using test_support::tar_header_block;
using test_support::tar_long_name;
using test_support::tar_pax;
using test_support::TarHeader;

// Expected error texts shared by many refusal cases.
const std::string LINK_OR_SPECIAL = "the archive holds a link or a special file";
const std::string OUTSIDE = "the archive reaches outside its folder";

// Both ways in: plain tar bytes, and the same archive as the zstd stream a
// web update carries.
enum class Form { Tar, Zstd };

runtime::Result<void> unpack(Form form, const std::string& archive, const fs::path& dest,
                             std::uint64_t cap = ota::WEB_ARCHIVE_CAP) {
    // The zstd form compresses the very same tar bytes, so both forms must give the same result
    // and meet the same cap.
    if (form == Form::Tar) return ota::unpack_tar(archive, dest, cap);
    return ota::unpack_web_archive(test_support::zstd_compress(archive), dest, cap);
}

// Every path below the folder, relative to it, links marked with "@".
std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> found;
    // Links are checked first because is_directory follows them; folders get a trailing "/", so
    // "css/" and "css/app.css" appear as separate entries.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        found.insert(entry.is_symlink() ? "@" + name : entry.is_directory() ? name + "/" : name);
    }
    return found;
}

// One refusal case: a label for SCOPED_TRACE, the archive bytes, and the exact error expected.
struct Refused {
    std::string name;
    std::string archive;
    std::string error;
};

class WebArchive : public ::testing::TestWithParam<Form> {
protected:
    WebArchive() { fs::create_directory(dest); }

    // Unpacks into an empty staging folder and expects the case's error.
    void expect_refused(const Refused& refused) {
        // Starting each case from an emptied folder keeps one case's leftovers from causing
        // conflict errors in the next.
        fs::remove_all(dest);
        fs::create_directory(dest);
        const runtime::Result<void> result = unpack(GetParam(), refused.archive, dest);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), refused.error);
    }

    test_support::TempDir root;
    const fs::path dest = root / "stage";
};

// Runs every TEST_P twice, once for each Form.
INSTANTIATE_TEST_SUITE_P(BothForms, WebArchive, ::testing::Values(Form::Tar, Form::Zstd));

TEST_P(WebArchive, UnpacksFilesAndFoldersCreatingParentsAsNeeded) {
    // The leading "./" is dropped and "./" alone creates nothing; "css/" is created without a
    // folder entry of its own, and the second "index.html" overwrites the first.
    const std::string archive = tar_folder("./") + tar_folder("site/") + tar_file("./index.html", "<p>hi</p>") +
                                tar_file("css/app.css", "body{}") + tar_file("index.html", "<p>again</p>") +
                                tar_file("empty", "") + tar_end();
    ASSERT_TRUE(unpack(GetParam(), archive, dest));
    EXPECT_EQ(tree(dest), (std::set<std::string>{"site/", "index.html", "css/", "css/app.css", "empty"}));
    EXPECT_EQ(read_file(dest / "index.html"), "<p>again</p>");  // the later entry wins
    EXPECT_EQ(read_file(dest / "css/app.css"), "body{}");
}

TEST_P(WebArchive, TakesNamesFromUstarPrefixesLongNamesAndPaxHeaders) {
    const std::string deep = std::string(120, 'd') + "/" + std::string(90, 'e') + "/page.html";
    // The pax size of 5 overrides the header's size of 0, so "hello" plus 507 NULs, a full
    // 512-byte block, is read as the file's data.
    std::string sized_by_pax = tar_pax({{"size", "5"}}) + tar_header_block({.name = "sized", .size = 0});
    sized_by_pax += "hello" + std::string(507, '\0');
    // The prefix "assets/js" is joined to "file.js", the long name replaces "cut-name", and the
    // pax path replaces "other"; a global ('g') pax path is ignored, so "after-global" keeps its
    // own name.
    const std::string archive = tar_header_block({.name = "file.js", .size = 0, .prefix = "assets/js"}) +
                                tar_long_name(deep) + tar_file("cut-name", "long") +
                                tar_pax({{"path", "pax/named.txt"}, {"mtime", "1.5"}}) + tar_file("other", "pax") +
                                tar_pax({{"path", "ignored"}}, 'g') + tar_file("after-global", "g") + sized_by_pax +
                                tar_end();
    ASSERT_TRUE(unpack(GetParam(), archive, dest));
    EXPECT_TRUE(fs::is_regular_file(dest / "assets/js/file.js"));
    EXPECT_EQ(read_file(dest / deep), "long");
    EXPECT_EQ(read_file(dest / "pax/named.txt"), "pax");
    EXPECT_EQ(read_file(dest / "after-global"), "g");
    EXPECT_EQ(read_file(dest / "sized"), "hello");
    EXPECT_FALSE(fs::exists(dest / "cut-name"));
    EXPECT_FALSE(fs::exists(dest / "other"));
}

// The folder asks for mode 01777 and the file for 06755, but the checks below expect no setuid,
// setgid or sticky bits and no execute bits on the file.
TEST_P(WebArchive, GivesPlainModesWhateverTheHeaderSays) {
    const std::string archive = tar_header_block({.type = '5', .name = "sticky/", .mode = 01777}) +
                                tar_header_block({.name = "sticky/setuid", .size = 0, .mode = 06755}) + tar_end();
    ASSERT_TRUE(unpack(GetParam(), archive, dest));
    struct stat file {};
    ASSERT_EQ(::stat((dest / "sticky/setuid").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07000, 0u);
    EXPECT_EQ(file.st_mode & 0111, 0u);
    struct stat folder {};
    ASSERT_EQ(::stat((dest / "sticky").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07000, 0u);
}

TEST_P(WebArchive, AnArchiveWithoutEndBlocksEndsWithItsInput) {
    ASSERT_TRUE(unpack(GetParam(), tar_file("index.html", "x"), dest));
    EXPECT_EQ(read_file(dest / "index.html"), "x");
}

// Folder entries that escape are skipped without error, whereas file entries that escape are
// refused outright.
TEST_P(WebArchive, FolderEntriesThatWouldLeaveTheFolderAreSkipped) {
    const std::string archive =
        tar_folder("../escaped/") + tar_folder("/abs-folder/") + tar_folder("a/../../up/") + tar_end();
    ASSERT_TRUE(unpack(GetParam(), archive, dest));
    EXPECT_TRUE(tree(dest).empty());
    EXPECT_EQ(tree(root.path()), std::set<std::string>{"stage/"});
}

TEST_P(WebArchive, RefusesLinksSpecialFilesAndPathsOutsideItsFolder) {
    const std::string index = tar_file("index.html", "<p>ok</p>");
    const std::string absolute = (root / "abs-target").string();
    std::vector<Refused> cases;
    // Each of these type flags is refused with the same error, even after a good entry has already
    // been written.
    for (const char type : std::string("123467KSZ")) {
        cases.push_back(
            {std::string("type ") + type,
             index + tar_header_block({.type = type, .name = "special", .linkname = "/etc/passwd"}) + tar_end(),
             LINK_OR_SPECIAL});
    }
    cases.push_back({"absolute path", tar_file(absolute, "evil") + tar_end(), OUTSIDE});
    cases.push_back({"parent component", tar_file("../evil", "evil") + tar_end(), OUTSIDE});
    cases.push_back({"parent after a folder", tar_file("css/../../evil", "evil") + tar_end(), OUTSIDE});
    // "./" as a file name leaves nothing to name, so it counts as outside the folder.
    cases.push_back({"no name", tar_file("./", "evil") + tar_end(), OUTSIDE});
    cases.push_back(
        {"long name", tar_long_name("../" + std::string(150, 'x')) + tar_file("ok", "e") + tar_end(), OUTSIDE});
    cases.push_back({"pax path", tar_pax({{"path", "../evil"}}) + tar_file("ok", "e") + tar_end(), OUTSIDE});
    cases.push_back({"pax absolute path", tar_pax({{"path", absolute}}) + tar_file("ok", "e") + tar_end(), OUTSIDE});
    for (const Refused& refused : cases) {
        SCOPED_TRACE(refused.name);
        expect_refused(refused);
        // Whatever the refusal, nothing is written outside the folder and no link or "special"
        // entry is left inside it.
        EXPECT_EQ(tree(root.path()).count("abs-target"), 0u);
        EXPECT_EQ(tree(root.path()).count("evil"), 0u);
        for (const std::string& path : tree(dest)) EXPECT_NE(path.front(), '@') << path;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "special")));
    }
}

TEST_P(WebArchive, ReportsMalformedAndConflictingArchives) {
    std::string bad_checksum = tar_file("index.html", "x");
    // Changing a name byte after the checksum was computed makes the header's checksum wrong.
    bad_checksum[0] = 'I';
    // The 2000-byte body is cut after its 512-byte header and one data block.
    const std::string truncated = tar_file("index.html", std::string(2000, 'x')).substr(0, 1024);
    const std::vector<Refused> cases = {
        {"bad checksum", bad_checksum, "tar: a header's checksum does not match"},
        {"truncated data", truncated, "tar: the archive ends inside an entry"},
        {"truncated header", tar_file("a", "b").substr(0, 100), "tar: the archive ends inside an entry"},
        {"bad pax record", tar_entry('x', "PaxHeader", "99 path=x\n") + tar_file("a", "b"),
         "tar: a malformed extended header"},
        {"huge size", tar_header_block({.name = "a", .size = std::uint64_t{1} << 63}),
         "tar: a header holds a number that is too large"},
        {"huge pax size", tar_pax({{"size", "18446744073709551615"}}) + tar_file("a", "b"),
         "tar: a malformed extended header"},
        {"huge long name", tar_entry('L', "././@LongLink", std::string(70000, 'n')),
         "tar: a long name or extended header is too large"},
        {"folder over a file", tar_file("a", "") + tar_folder("a/"), "tar: a/: Not a directory"},
        {"file below a file", tar_file("a", "") + tar_file("a/b", ""), "tar: a/b: Not a directory"},
        {"file over a folder", tar_folder("a/") + tar_file("a", ""), "tar: a: Is a directory"},
    };
    for (const Refused& refused : cases) {
        SCOPED_TRACE(refused.name);
        expect_refused(refused);
    }
}

TEST_P(WebArchive, StopsWithAnErrorAtItsSizeCap) {
    const std::string entry = tar_file("index.html", std::string(3000, 'x'));
    // The reader stops at the first zero block, and an input may end at the cap.
    EXPECT_TRUE(unpack(GetParam(), entry + tar_end(), dest, entry.size() + 512));
    EXPECT_TRUE(unpack(GetParam(), entry, dest, entry.size()));
    // One byte less than the zero block goes over the cap, and the error names the cap.
    const runtime::Result<void> over = unpack(GetParam(), entry + tar_end(), dest, entry.size() + 511);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "tar: the archive unpacks to more than " + std::to_string(entry.size() + 511) + " bytes");
}

// Decoder errors come back with a "tar: " prefix; a frame with its last 3 bytes cut off gives
// "incomplete frame".
TEST(WebArchiveStream, BytesThatAreNotACompleteZstdStreamAreReadErrors) {
    test_support::TempDir dest;
    const std::string frame = test_support::zstd_compress(tar_file("index.html", std::string(5000, 'x')) + tar_end());
    const runtime::Result<void> garbage = ota::unpack_web_archive("plainly not zstd", dest.path());
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error(), "tar: Unknown frame descriptor");
    const runtime::Result<void> cut = ota::unpack_web_archive(frame.substr(0, frame.size() - 3), dest.path());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "tar: incomplete frame");
}

}  // namespace
