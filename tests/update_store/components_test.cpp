/*
 * Tests the update store's component folders at data_dir/components/<layer>/<folder>, each holding
 * a meta.json with version, min and status beside a main file. install writes such a folder with
 * the main file in the requested form. RESOLVE_CASES drives resolve_active_components and
 * component_paths; an empty expected folder there means the built-in files under res. Further
 * tests cover read_meta and write_meta on disk, status lookup and rewrite by version, listing,
 * pruning, remove_path and move_aside_bad. Each case uses a fresh TempDir, so no state carries
 * from one to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "update_store/components.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using update_store::ComponentStatus;
using update_store::Layer;

using enum ComponentStatus;

// What stands where a component's main file (tovra-engine or index.html) should be.
enum class MainFile { Regular, Missing, Folder, DanglingLink, LinkToFile };

// One component to install. folder is its directory name under the layer folder and need not equal
// version; status is written to meta.json as text.
struct Installed {
    Layer layer;
    std::string folder;
    std::string version;
    std::string min;
    ComponentStatus status;
    MainFile main_file = MainFile::Regular;
};

// The expected layer path takes its name from layer_name itself, so these paths match the ones the
// code under test builds.
fs::path layer_folder(const fs::path& data_dir, Layer layer) {
    return data_dir / "components" / std::string(update_store::layer_name(layer));
}

// Built by concatenation without escaping; the values passed here hold no quotes or backslashes.
std::string meta_text(const std::string& version, const std::string& min, const std::string& status) {
    return "{\"version\":\"" + version + "\",\"min\":\"" + min + "\",\"status\":\"" + status + "\"}";
}

// The main file is the engine executable for the engine layer and the index page for the web
// layer.
void place_main_file(const fs::path& dir, Layer layer, MainFile kind) {
    const fs::path path =
        dir / std::string(layer == Layer::Engine ? update_store::ENGINE_EXE_NAME : update_store::WEB_INDEX_NAME);
    switch (kind) {
    case MainFile::Regular: write_file(path, "main"); break;
    case MainFile::Missing: break;
    case MainFile::Folder: fs::create_directories(path); break;
    // The link points at nothing, so the path exists as a link but not as a file.
    case MainFile::DanglingLink: fs::create_symlink(dir / "nowhere", path); break;
    case MainFile::LinkToFile:
        // The target sits inside the component folder, beside the link to it.
        write_file(dir / "real-file", "main");
        fs::create_symlink(dir / "real-file", path);
        break;
    }
}

fs::path install(const fs::path& data_dir, const Installed& component) {
    const fs::path dir = layer_folder(data_dir, component.layer) / component.folder;
    fs::create_directories(dir);
    // staged and confirmed keep their names; any other status is written as bad.
    const char* status = component.status == staged ? "staged" : component.status == confirmed ? "confirmed" : "bad";
    write_file(dir / "meta.json", meta_text(component.version, component.min, status));
    place_main_file(dir, component.layer, component.main_file);
    return dir;
}

// allowance lists the staged components that resolve may choose; only those listed count.
struct ResolveCase {
    const char* name;
    std::vector<Installed> installed;
    std::vector<update_store::StagedComponent> allowance;
    std::string engine_folder;  // empty: the built-in engine
    std::string web_folder;     // empty: the built-in web interface
};

// Folder and version get the same text; the default min 0.1.0 lies below the shell version the
// cases assume.
Installed engine(std::string version, ComponentStatus status, std::string min = "0.1.0",
                 MainFile main_file = MainFile::Regular) {
    return {Layer::Engine, version, version, std::move(min), status, main_file};
}

Installed web(std::string version, ComponentStatus status, std::string min = "0.1.0",
              MainFile main_file = MainFile::Regular) {
    return {Layer::Web, version, version, std::move(min), status, main_file};
}

// The expected folders assume a shell and a built-in engine at 0.1.5. An engine min of 0.1.5 is
// met and 0.2.0 is not, and confirmed 0.1.5 or 0.1.4 never replace the built-in. Versions compare
// numerically, so 1.10 beats 1.9. A web min is checked against the chosen engine, or 0.1.5 without
// one: with engine 1.0, web 3.0 (min 1.1) loses to 2.0 (min 1.0). A staged component counts only
// with an allowance for its layer and exact version text, and bad never counts. Folders starting
// with .tmp- are never chosen.
const ResolveCase RESOLVE_CASES[] = {
    // clang-format off
    {"nothing installed", {}, {}, "", ""},
    {"confirmed engine and web", {engine("1.0", confirmed), web("2.0", confirmed, "1.0")}, {}, "1.0", "2.0"},
    {"highest version wins",
     {engine("1.2", confirmed), engine("1.10", confirmed), engine("1.9", confirmed)}, {}, "1.10", ""},
    {"built-in version is not newer", {engine("0.1.5", confirmed), engine("0.1.4", confirmed)}, {}, "", ""},
    {"bad and staged are skipped",
     {engine("1.0", confirmed), engine("2.0", bad), engine("3.0", staged)}, {}, "1.0", ""},
    {"version that does not parse", {engine("abc", confirmed), web("v2.x", confirmed)}, {}, "", ""},
    {"engine min above the shell", {engine("1.0", confirmed, "0.2.0")}, {}, "", ""},
    {"engine min equal to the shell", {engine("1.0", confirmed, "0.1.5")}, {}, "1.0", ""},
    {"engine min not a version", {engine("1.0", confirmed, "abc")}, {}, "", ""},
    {"web min above the resolved engine",
     {engine("1.0", confirmed), web("3.0", confirmed, "1.1"), web("2.0", confirmed, "1.0")}, {}, "1.0", "2.0"},
    {"web min against the built-in engine",
     {web("2.0", confirmed, "0.1.5"), web("3.0", confirmed, "0.1.6")}, {}, "", "2.0"},
    {"web min not a version", {web("2.0", confirmed, "")}, {}, "", ""},
    {"staged engine allowed",
     {engine("1.3.0", staged), engine("1.2", confirmed)}, {{Layer::Engine, "1.3.0"}}, "1.3.0", ""},
    {"allowance names the other layer", {web("1.3.0", staged)}, {{Layer::Engine, "1.3.0"}}, "", ""},
    {"allowance compares exact text", {engine("1.3", staged)}, {{Layer::Engine, "1.3.0"}}, "", ""},
    {"allowance never admits bad", {engine("1.3.0", bad)}, {{Layer::Engine, "1.3.0"}}, "", ""},
    {"staged web on a staged engine",
     {engine("1.3.0", staged), web("1.4", staged, "1.3.0")},
     {{Layer::Engine, "1.3.0"}, {Layer::Web, "1.4"}},
     "1.3.0",
     "1.4"},
    {"engine file missing", {engine("1.0", confirmed, "0.1", MainFile::Missing)}, {}, "", ""},
    {"engine file is a folder", {engine("1.0", confirmed, "0.1", MainFile::Folder)}, {}, "", ""},
    {"engine file is a dangling link", {engine("1.0", confirmed, "0.1", MainFile::DanglingLink)}, {}, "", ""},
    {"engine file links to a file", {engine("1.0", confirmed, "0.1", MainFile::LinkToFile)}, {}, "1.0", ""},
    {"index missing", {web("1.0", confirmed, "0.1", MainFile::Missing)}, {}, "", ""},
    {"unusable newest falls back to older",
     {engine("2.0", confirmed, "0.1", MainFile::Missing), engine("1.5", confirmed)}, {}, "1.5", ""},
    {"folder named differently", {{Layer::Engine, "renamed", "1.7", "0.1", confirmed}}, {}, "renamed", ""},
    {"complete staging leftovers",
     {{Layer::Engine, ".tmp-0.2.0-4711", "0.2.0", "0.1", confirmed},
      {Layer::Web, ".tmp-0.2.0-1", "0.2.0", "0.1", confirmed}}, {}, "", ""},
    {"staging leftovers beside the staged version",
     {{Layer::Engine, ".tmp-0.2.0-1", "0.2.0", "0.1", staged}, engine("0.2.0", staged),
      {Layer::Engine, ".tmp-0.2.0-99", "0.2.0", "0.1", staged}, {Layer::Engine, ".tmp-0.2.0-4711", "0.2.0", "0.1", staged}},
     {{Layer::Engine, "0.2.0"}}, "0.2.0", ""},
    // clang-format on
};

// Without a chosen component, component_paths must fall back to the engine executable and web
// folder under res. With one, the active entry and the paths both point into the chosen folder:
// the executable inside it for the engine, the folder itself for the web.
TEST(ResolveActiveComponents, PicksTheNewestUsableComponentOfEachLayer) {
    for (const ResolveCase& c : RESOLVE_CASES) {
        TempDir data;
        for (const Installed& component : c.installed) install(data.path(), component);
        const update_store::ActiveComponents active = update_store::resolve_active_components(data.path(), c.allowance);
        const update_store::EnginePaths paths = update_store::component_paths(data / "res", active);
        if (c.engine_folder.empty()) {
            EXPECT_FALSE(active.engine) << c.name;
            EXPECT_EQ(paths.engine_exe, data / "res" / "tovra-engine") << c.name;
        } else {
            // ASSERT ends the test at the first case that lacks the component, since the lines
            // below dereference the optional.
            ASSERT_TRUE(active.engine) << c.name;
            const fs::path exe = layer_folder(data.path(), Layer::Engine) / c.engine_folder / "tovra-engine";
            EXPECT_EQ(active.engine->path, exe) << c.name;
            EXPECT_EQ(paths.engine_exe, exe) << c.name;
        }
        if (c.web_folder.empty()) {
            EXPECT_FALSE(active.web) << c.name;
            EXPECT_EQ(paths.web_dir, data / "res" / "web") << c.name;
        } else {
            ASSERT_TRUE(active.web) << c.name;
            const fs::path dir = layer_folder(data.path(), Layer::Web) / c.web_folder;
            EXPECT_EQ(active.web->path, dir) << c.name;
            EXPECT_EQ(paths.web_dir, dir) << c.name;
        }
    }
}

// The web version v2.0.0 still parses despite its leading v, and its min 1.7 is met by the engine
// chosen from folder renamed.
TEST(ResolveActiveComponents, ReportsTheVersionFromMetaJsonNotTheFolderName) {
    TempDir data;
    install(data.path(), {Layer::Engine, "renamed", "1.7", "0.1", confirmed});
    install(data.path(), {Layer::Web, "site", "v2.0.0", "1.7", confirmed});
    const update_store::ActiveComponents active = update_store::resolve_active_components(data.path(), {});
    ASSERT_TRUE(active.engine && active.web);
    EXPECT_EQ(active.engine->version, "1.7");
    EXPECT_EQ(active.web->version, "v2.0.0");
}

// 1.2, 1.2.0 and v1.2 compare equal, so the tie goes to whichever entry list_components returns
// last; the test takes that order from the listing instead of assuming one.
TEST(ResolveActiveComponents, AmongEqualVersionsTheOneListedLaterWins) {
    TempDir data;
    install(data.path(), {Layer::Engine, "1.2", "1.2", "0.1", confirmed});
    install(data.path(), {Layer::Engine, "1.2.0", "1.2.0", "0.1", confirmed});
    install(data.path(), {Layer::Engine, "v1.2", "v1.2", "0.1", confirmed});
    const std::vector<update_store::ComponentEntry> listed = update_store::list_components(data.path(), Layer::Engine);
    ASSERT_EQ(listed.size(), 3u);
    const update_store::ActiveComponents active = update_store::resolve_active_components(data.path(), {});
    ASSERT_TRUE(active.engine);
    EXPECT_EQ(active.engine->path, listed.back().dir / "tovra-engine");
}

// A missing data folder and a components entry that is a plain file both give the built-in paths.
TEST(ActiveEnginePaths, FallsBackToTheResourcesFolderWithoutComponents) {
    TempDir data;
    const update_store::EnginePaths paths = update_store::active_engine_paths(data / "missing", data / "res");
    EXPECT_EQ(paths.engine_exe, data / "res" / "tovra-engine");
    EXPECT_EQ(paths.web_dir, data / "res" / "web");
    write_file(data / "components", "not a folder");
    EXPECT_EQ(update_store::active_engine_paths(data.path(), data / "res").engine_exe, data / "res" / "tovra-engine");
}

// Staged components that no allowance names are not used here, so the built-in paths remain.
TEST(ActiveEnginePaths, IgnoresStagedComponents) {
    TempDir data;
    install(data.path(), engine("1.3.0", staged));
    install(data.path(), web("1.3.0", staged));
    const update_store::EnginePaths paths = update_store::active_engine_paths(data.path(), data / "res");
    EXPECT_EQ(paths.engine_exe, data / "res" / "tovra-engine");
    EXPECT_EQ(paths.web_dir, data / "res" / "web");
}

// Going by the cases, a safe name has 1 to 32 ASCII characters without space, slash, backslash,
// newline or NUL. It is neither . nor .. and does not start with .tmp-. The NUL case is built with
// an explicit length so the byte stays in the string.
TEST(CheckSafeFolderName, AcceptsOnlyShortAsciiNamesThatCannotLeaveTheLayerFolder) {
    const struct {
        std::string version;
        bool safe;
    } cases[] = {
        // clang-format off
        {"1.2.0-beta+7", true}, {"v1.2", true},  {std::string(32, '1'), true}, {"1", true},
        {"", false},            {"1.2 0", false}, {"1/2", false},             {std::string(33, '1'), false},
        {".", false},           {"..", false},    {".tmp-1.2-77", false},     {"\xc3\xa9", false},
        {"1.2\n", false},       {"1\\2", false},  {std::string("1\0", 2), false},
        // clang-format on
    };
    for (const auto& c : cases) {
        const auto checked = update_store::check_safe_folder_name(c.version);
        EXPECT_EQ(checked.has_value(), c.safe) << c.version;
        if (!checked) {
            // Every rejection carries the same message, with the rejected text in it.
            EXPECT_EQ(checked.error(), "version " + c.version + " is not a safe folder name");
        }
    }
}

// Accepted shapes are an object with the three string keys in any order, extra keys allowed, and
// an array of exactly three strings. The status must be one of the three lower-case names.
// Duplicate keys, other types or lengths, text after the JSON and other shapes give nullopt.
TEST(ReadMeta, ReadsTheObjectOrTheThreeElementArray) {
    const update_store::Meta expected{.version = "1.2.0", .min = "0.1.0", .status = confirmed};
    const struct {
        const char* name;
        std::string text;
        std::optional<update_store::Meta> meta;
    } cases[] = {
        {"object", meta_text("1.2.0", "0.1.0", "confirmed"), expected},
        {"other key order", R"({"status":"confirmed","min":"0.1.0","version":"1.2.0"})", expected},
        {"extra keys", R"({"version":"1.2.0","x":[1],"min":"0.1.0","status":"confirmed","y":null})", expected},
        {"white space around", "\n " + meta_text("1.2.0", "0.1.0", "confirmed") + " \n\t", expected},
        {"array", R"(["1.2.0","0.1.0","confirmed"])", expected},
        {"staged", meta_text("1", "2", "staged"), update_store::Meta{"1", "2", staged}},
        {"bad", meta_text("1", "2", "bad"), update_store::Meta{"1", "2", bad}},
        {"short array", R"(["1.2.0","0.1.0"])", std::nullopt},
        {"long array", R"(["1.2.0","0.1.0","bad","x"])", std::nullopt},
        {"missing min", R"({"version":"1.2.0","status":"bad"})", std::nullopt},
        {"number version", R"({"version":1.2,"min":"0.1.0","status":"bad"})", std::nullopt},
        {"null min", R"({"version":"1.2","min":null,"status":"bad"})", std::nullopt},
        {"unknown status", meta_text("1.2.0", "0.1.0", "Confirmed"), std::nullopt},
        {"duplicate key", R"({"version":"1","version":"2","min":"0.1.0","status":"bad"})", std::nullopt},
        {"trailing text", meta_text("1.2.0", "0.1.0", "bad") + "x", std::nullopt},
        {"string", R"("1.2.0")", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "meta.json", c.text);
        EXPECT_EQ(update_store::read_meta(dir.path()), c.meta) << c.name;
    }
}

// No file, a folder at the name and each kind of unreadable entry the support code plants all give
// nullopt.
TEST(ReadMeta, GivesNothingWithoutAReadableFile) {
    TempDir dir;
    EXPECT_FALSE(update_store::read_meta(dir.path()));
    fs::create_directory(dir / "meta.json");
    EXPECT_FALSE(update_store::read_meta(dir.path()));
    for (const test_support::Unreadable kind : test_support::UNREADABLE_KINDS) {
        TempDir other;
        test_support::plant_unreadable(other / "meta.json", kind);
        EXPECT_FALSE(update_store::read_meta(other.path()));
    }
}

// Keys come in version, min, status order with two-space indent. The result reads back equal, and
// the temporary file used for writing is gone.
TEST(WriteMeta, WritesPrettyJsonWithoutAFinalNewline) {
    TempDir dir;
    const update_store::Meta meta{.version = "1.2.0-beta+7", .min = "0.1.0", .status = staged};
    ASSERT_TRUE(update_store::write_meta(dir.path(), meta));
    EXPECT_EQ(read_file(dir / "meta.json"),
              "{\n  \"version\": \"1.2.0-beta+7\",\n  \"min\": \"0.1.0\",\n  \"status\": \"staged\"\n}");
    EXPECT_EQ(update_store::read_meta(dir.path()), meta);
    EXPECT_FALSE(fs::exists(dir / "meta.json.tmp"));
}

// A link planted at the temporary name must not be followed: its target keeps its content and
// meta.json ends up a regular file.
TEST(WriteMeta, NeverWritesThroughALinkAtTheTempName) {
    TempDir dir;
    write_file(dir / "victim", "untouched");
    fs::create_symlink(dir / "victim", dir / "meta.json.tmp");
    const update_store::Meta meta{.version = "1.2.0", .min = "0.1.0", .status = confirmed};
    ASSERT_TRUE(update_store::write_meta(dir.path(), meta));
    EXPECT_EQ(read_file(dir / "victim"), "untouched");
    EXPECT_EQ(update_store::read_meta(dir.path()), meta);
    EXPECT_FALSE(fs::is_symlink(dir / "meta.json"));
}

// A missing folder fails with the system's message. A non-empty folder at meta.json makes the
// final step fail; the temporary file then stays and the folder's content is untouched.
TEST(WriteMeta, ReportsFailuresAndKeepsTheTempFileOfAFailedRename) {
    TempDir dir;
    const update_store::Meta meta{.version = "1", .min = "0", .status = bad};
    const auto missing = update_store::write_meta(dir / "missing", meta);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "write meta: No such file or directory");

    // Writing meta.json/keep turns meta.json into a non-empty folder, which a file cannot replace.
    write_file(dir / "meta.json" / "keep", "x");
    const auto blocked = update_store::write_meta(dir.path(), meta);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("write meta: ")) << blocked.error();
    EXPECT_TRUE(fs::exists(dir / "meta.json.tmp"));
    EXPECT_EQ(read_file(dir / "meta.json" / "keep"), "x");
}

// The version text must name the folder exactly, so 1.2 does not find 1.2.0, and the other layer
// does not find it either. A .. that would reach a meta.json one level up is refused.
TEST(ComponentStatusOf, ReadsTheStatusOfAnInstalledVersion) {
    TempDir data;
    install(data.path(), engine("1.2.0", confirmed));
    EXPECT_EQ(update_store::component_status(data.path(), Layer::Engine, "1.2.0"), confirmed);
    EXPECT_EQ(update_store::component_status(data.path(), Layer::Engine, "1.2"), std::nullopt);
    EXPECT_EQ(update_store::component_status(data.path(), Layer::Web, "1.2.0"), std::nullopt);
    // A meta.json reachable through ".." is no component.
    write_file(data / "components" / "meta.json", meta_text("1", "0", "bad"));
    EXPECT_EQ(update_store::component_status(data.path(), Layer::Engine, ".."), std::nullopt);
}

// Only the status changes: version 2.0.1-rc and min stay as meta.json had them, although the
// folder was found by the name 2.0.1.
TEST(SetComponentStatus, RewritesOnlyTheStatus) {
    TempDir data;
    const fs::path dir = install(data.path(), {Layer::Web, "2.0.1", "2.0.1-rc", "1.0", staged});
    ASSERT_TRUE(update_store::set_component_status(data.path(), Layer::Web, "2.0.1", confirmed));
    EXPECT_EQ(update_store::read_meta(dir), (update_store::Meta{"2.0.1-rc", "1.0", confirmed}));
}

// The message says "not staged" whatever status was asked for, and the meta.json outside the layer
// folder, reachable through .., stays unchanged.
TEST(SetComponentStatus, RefusesAVersionWithoutAComponent) {
    TempDir data;
    const auto missing = update_store::set_component_status(data.path(), Layer::Web, "2.0.1", bad);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Web 2.0.1 is not staged");
    write_file(data / "components" / "meta.json", meta_text("1", "0", "staged"));
    const auto outside = update_store::set_component_status(data.path(), Layer::Engine, "..", bad);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "Engine .. is not staged");
    EXPECT_EQ(read_file(data / "components" / "meta.json"), meta_text("1", "0", "staged"));
}

// Listed here are the folder 1.0, whose main file is missing, and other, whose status is bad.
// Skipped are a plain file, a folder without meta.json, a .tmp- folder, ..hidden, a meta.json of
// {} and everything in the web layer.
TEST(ListComponents, SkipsEntriesWithoutAReadableMetaJsonOrASafeName) {
    TempDir data;
    EXPECT_TRUE(update_store::list_components(data.path(), Layer::Engine).empty());
    install(data.path(), engine("1.0", confirmed, "0.1", MainFile::Missing));
    install(data.path(), {Layer::Engine, "other", "9.9", "0.1", bad});
    install(data.path(), web("1.0", confirmed));
    const fs::path engines = layer_folder(data.path(), Layer::Engine);
    write_file(engines / "plain-file", meta_text("5", "0", "bad"));
    fs::create_directories(engines / "half-written");
    install(data.path(), {Layer::Engine, ".tmp-4.0-4711", "4.0", "0.1", confirmed});
    install(data.path(), {Layer::Engine, "..hidden", "4.1", "0.1", confirmed});
    write_file(engines / "foreign" / "meta.json", "{}");

    std::vector<std::string> versions;
    for (const update_store::ComponentEntry& entry : update_store::list_components(data.path(), Layer::Engine)) {
        versions.push_back(entry.meta.version);
        EXPECT_EQ(entry.dir.parent_path(), engines);
    }
    // Sorted, since the test does not depend on the order of the listing.
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ(versions, (std::vector<std::string>{"1.0", "9.9"}));
}

// A missing folder gives an empty list, so an expected {} holds whether pruning left the layer
// folder empty or removed it.
std::vector<std::string> remaining_folders(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Judged by these cases, each layer loses bad versions and confirmed ones that do not parse.
// Staged versions stay and do not count. Of confirmed versions above the built-in 0.1.5, the three
// newest stay whether usable or not, plus the one resolve would choose. In the last case 0.7.0,
// 0.3.0 and 0.2.0 are the three newest and 0.3.0 is in use, so only 0.1.9 goes. In the case before
// it, 0.2.0 stays only as the one in use.
TEST(PruneComponents, KeepsStagedTheThreeNewestConfirmedVersionsAboveTheBuiltInAndTheOneInUse) {
    // Installed alike in both layers; a min of 0.9.0 is met by neither host (shell or engine) here.
    struct Version {
        std::string version;
        ComponentStatus status;
        std::string min = "0.1.0";
        MainFile main_file = MainFile::Regular;
    };
    const struct {
        const char* name;
        std::vector<Version> installed;
        std::vector<std::string> remaining;
    } cases[] = {
        // clang-format off
        {"mixed",
         {{"1.0", confirmed}, {"1.1", confirmed}, {"1.2", confirmed}, {"1.3", confirmed}, {"1.4", staged},
          {"1.5", bad}},
         {"1.1", "1.2", "1.3", "1.4"}},
        {"not newer than built-in", {{"0.1.4", confirmed}, {"0.1.5", confirmed}, {"0.1.6", confirmed}}, {"0.1.6"}},
        {"numeric order", {{"1.9", confirmed}, {"1.10", confirmed}, {"1.2", confirmed}, {"1.11", confirmed}},
         {"1.10", "1.11", "1.9"}},
        {"staged not counted",
         {{"3", staged}, {"2", confirmed}, {"1", confirmed}, {"4", staged}},
         {"1", "2", "3", "4"}},
        {"unparsable versions", {{"abc", confirmed}, {"xyz", staged}, {"zz", bad}, {"1.0", confirmed}}, {"1.0", "xyz"}},
        {"only bad", {{"2.0", bad}, {"0.1", bad}}, {}},
        {"newer versions this host cannot use",
         {{"0.5.0", confirmed, "0.9.0"}, {"0.6.0", confirmed, "0.9.0"}, {"0.7.0", confirmed, "0.9.0"},
          {"0.2.0", confirmed}, {"0.1.9", confirmed}},
         {"0.2.0", "0.5.0", "0.6.0", "0.7.0"}},
        {"newer versions without their main file",
         {{"0.5.0", confirmed, "0.1.0", MainFile::Missing}, {"0.6.0", confirmed, "0.1.0", MainFile::Missing},
          {"0.7.0", confirmed, "0.1.0", MainFile::Missing}, {"0.2.0", confirmed}, {"0.1.9", confirmed}},
         {"0.2.0", "0.5.0", "0.6.0", "0.7.0"}},
        {"in use below newer ones it is counted with",
         {{"0.7.0", confirmed, "0.9.0"}, {"0.3.0", confirmed}, {"0.2.0", confirmed}, {"0.1.9", confirmed}},
         {"0.2.0", "0.3.0", "0.7.0"}},
        // clang-format on
    };
    // Both layers get the same versions, so each layer expects the same remaining names.
    for (const auto& c : cases) {
        TempDir data;
        for (const Version& v : c.installed) {
            install(data.path(), engine(v.version, v.status, v.min, v.main_file));
            install(data.path(), web(v.version, v.status, v.min, v.main_file));
        }
        update_store::prune_components(data.path());
        EXPECT_EQ(remaining_folders(layer_folder(data.path(), Layer::Engine)), c.remaining) << c.name;
        EXPECT_EQ(remaining_folders(layer_folder(data.path(), Layer::Web)), c.remaining) << c.name;
    }
}

// Pruning a data folder without components does nothing. notes.txt and a .tmp- folder without
// meta.json stay, while the bad 1.0 is removed.
TEST(PruneComponents, LeavesForeignEntriesAndMissingFoldersAlone) {
    TempDir data;
    update_store::prune_components(data.path());
    const fs::path engines = layer_folder(data.path(), Layer::Engine);
    write_file(engines / "notes.txt", "x");
    fs::create_directories(engines / ".tmp-1.0-42");
    install(data.path(), engine("1.0", bad));
    update_store::prune_components(data.path());
    EXPECT_EQ(remaining_folders(engines), (std::vector<std::string>{".tmp-1.0-42", "notes.txt"}));
}

// A link is removed as a link, so the folder it points to keeps its file; a dangling link goes
// too, and a missing path is no error.
TEST(RemovePath, RemovesFilesLinksAndFolderTreesButNeverALinkTarget) {
    TempDir dir;
    write_file(dir / "file", "x");
    write_file(dir / "tree" / "a" / "b", "x");
    write_file(dir / "target" / "keep", "x");
    fs::create_directory_symlink(dir / "target", dir / "link-to-folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"file", "tree", "link-to-folder", "dangling", "missing"})
        update_store::remove_path(dir / name);
    EXPECT_EQ(remaining_folders(dir.path()), (std::vector<std::string>{"target"}));
    EXPECT_EQ(read_file(dir / "target" / "keep"), "x");
}

// After move_aside_bad(d, s, name), s/name has replaced d/name, and no d/name.bad and no s/name
// remain. When s/name is missing, d/name is removed. Each case runs once with files and once with
// folders.
TEST(MoveAsideBad, ReplacesTheDestinationEntryWithoutKeepingTheOldOne) {
    const struct {
        const char* name;
        bool in_dest;
        bool in_source;
        std::optional<std::string> result;  // the content of D/N afterwards
    } cases[] = {
        {"both exist", true, true, "new"},
        {"destination missing", false, true, "new"},
        {"source missing", true, false, std::nullopt},
        {"neither exists", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const bool folders : {false, true}) {
            TempDir dir;
            const fs::path d = dir / "d";
            const fs::path s = dir / "s";
            fs::create_directories(d);
            fs::create_directories(s);
            // With folders, lib is a folder that holds a file named inner, so a whole tree has to
            // move.
            const std::string inner = folders ? "/inner" : "";
            if (c.in_dest) write_file(d.string() + "/lib" + inner, "old");
            if (c.in_source) write_file(s.string() + "/lib" + inner, "new");
            update_store::move_aside_bad(d, s, "lib");
            const std::string where = std::string(c.name) + (folders ? " (folders)" : " (files)");
            if (c.result) {
                EXPECT_EQ(read_file(d.string() + "/lib" + inner), *c.result) << where;
            } else {
                EXPECT_FALSE(fs::exists(d / "lib")) << where;
            }
            // In every case no .bad entry is left behind, whether or not anything was moved.
            EXPECT_FALSE(fs::exists(d / "lib.bad")) << where;
            EXPECT_FALSE(fs::exists(s / "lib")) << where;
        }
    }
}

}  // namespace
