/*
 * Tests ota::stage_engine and ota::stage_web, which download a layer release into
 * components/<layer>/<version> under the data folder and write a meta marking it staged. A version
 * folder with a meta saying staged or confirmed and its main file (tovra-engine or index.html)
 * present is reused without a download; a bad status, an unreadable meta or a lost main file gets
 * a new download that replaces the folder. Web archives are refused for links, paths leaving the
 * folder or no index.html, and each refusal leaves no version folder. The fixture gives each test
 * its own temporary data folder, update server and fetcher.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ota/payload.hpp"
#include "ota/staging.hpp"
#include "support/component_release.hpp"
#include "support/dev_engine_copy.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "update_store/components.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::tar_end;
using test_support::tar_file;
using test_support::tar_folder;
using test_support::write_file;
using update_store::ComponentStatus;
using update_store::Layer;

// The macro gives the resource folder passed to stage_engine, from which dev_engine_copy builds
// the expected engine file.
const fs::path RESOURCES = TOVRA_DEV_ENGINE_DIR;

class Staging : public ::testing::Test {
protected:
    // The error_code overload makes a missing layer folder give an empty list instead of throwing.
    std::vector<std::string> entries(Layer layer) const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry :
             fs::directory_iterator(data.path() / "components" / update_store::layer_name(layer), error)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir(Layer layer, const std::string& version) const {
        return update_store::component_dir(data.path(), layer, version);
    }

    // Mimics an earlier staging: the version folder, its main file holding "old", and a meta with
    // the given status.
    void stage_by_hand(Layer layer, const std::string& version, ComponentStatus status, const std::string& main_file) {
        fs::create_directories(dir(layer, version));
        write_file(dir(layer, version) / main_file, "old");
        // An ASSERT in a void helper returns from the helper only, and the test goes on with the
        // failure recorded.
        ASSERT_TRUE(update_store::write_meta(dir(layer, version), {version, "0.1.0", status}));
    }

    test_support::TempDir data;
    test_support::UpdateServer server;
    ota::HttpFetcher fetcher;
};

TEST_F(Staging, WritesTheEngineWithItsMetaAndMode) {
    const ota::EngineLayer layer = test_support::serve_engine_release(server, "0.2.0", R"({"version": "0.2.0"})");
    ASSERT_TRUE(ota::stage_engine(data.path(), RESOURCES, fetcher, layer));
    EXPECT_EQ(entries(Layer::Engine), std::vector<std::string>{"0.2.0"});
    EXPECT_EQ(read_file(dir(Layer::Engine, "0.2.0") / "tovra-engine"),
              test_support::dev_engine_copy(R"({"version": "0.2.0"})"));
    // The engine must be executable, so staging sets mode 0755 on it.
    EXPECT_EQ(fs::status(dir(Layer::Engine, "0.2.0") / "tovra-engine").permissions(), fs::perms(0755));
    EXPECT_EQ(update_store::read_meta(dir(Layer::Engine, "0.2.0")),
              (update_store::Meta{"0.2.0", "0.1.0", ComponentStatus::staged}));
}

TEST_F(Staging, ReusesStagedAndConfirmedVersionsButDownloadsBadOnesAgain) {
    stage_by_hand(Layer::Engine, "0.2.0", ComponentStatus::staged, "tovra-engine");
    stage_by_hand(Layer::Web, "0.2.0", ComponentStatus::confirmed, "index.html");
    stage_by_hand(Layer::Web, "0.3.0", ComponentStatus::bad, "index.html");
    const ota::EngineLayer engine_layer = test_support::serve_engine_release(server, "0.2.0", "{}");
    const std::string tar = tar_file("index.html", "new") + tar_end();
    ASSERT_TRUE(ota::stage_engine(data.path(), RESOURCES, fetcher, engine_layer));
    ASSERT_TRUE(ota::stage_web(data.path(), fetcher, test_support::serve_web_release(server, "0.2.0", tar)));
    // No request at all shows the staged engine and the confirmed web folder were both reused.
    EXPECT_TRUE(server.targets().empty());
    // Status bad does not count as reusable, so 0.3.0 is fetched again and its meta rewritten as
    // staged.
    ASSERT_TRUE(ota::stage_web(data.path(), fetcher, test_support::serve_web_release(server, "0.3.0", tar)));
    EXPECT_EQ(read_file(dir(Layer::Web, "0.3.0") / "index.html"), "new");
    EXPECT_EQ(update_store::read_meta(dir(Layer::Web, "0.3.0"))->status, ComponentStatus::staged);
}

TEST_F(Staging, AStagedOrConfirmedFolderThatLostItsMainFileIsDownloadedAgain) {
    const std::string tar = tar_file("index.html", "new") + tar_end();
    const struct {
        std::string version;
        ComponentStatus status;
    } cases[] = {{"0.2.0", ComponentStatus::staged}, {"0.2.1", ComponentStatus::confirmed}};
    for (const auto& c : cases) {
        stage_by_hand(Layer::Engine, c.version, c.status, "tovra-engine");
        stage_by_hand(Layer::Web, c.version, c.status, "index.html");
        fs::remove(dir(Layer::Engine, c.version) / "tovra-engine");
        fs::remove(dir(Layer::Web, c.version) / "index.html");
        // Counting first lets the comparison below see only this iteration's requests.
        const std::size_t downloads = server.targets().size();
        const ota::EngineLayer engine_layer = test_support::serve_engine_release(server, c.version, "{}");
        ASSERT_TRUE(ota::stage_engine(data.path(), RESOURCES, fetcher, engine_layer));
        ASSERT_TRUE(ota::stage_web(data.path(), fetcher, test_support::serve_web_release(server, c.version, tar)));
        const std::vector<std::string> targets = server.targets();
        EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<std::ptrdiff_t>(downloads), targets.end()),
                  (std::vector<std::string>{"/engine/" + c.version + ".zst", "/web/" + c.version + ".tar.zst"}));
        EXPECT_EQ(read_file(dir(Layer::Engine, c.version) / "tovra-engine"), test_support::dev_engine_copy("{}"));
        EXPECT_EQ(read_file(dir(Layer::Web, c.version) / "index.html"), "new");
        EXPECT_EQ(update_store::read_meta(dir(Layer::Web, c.version))->status, ComponentStatus::staged);
    }
}

// Without a meta the folder counts as foreign and is replaced whole: stray.js goes. An archive
// with one top folder is unwrapped, so site/index.html lands at the version root and no site
// folder remains.
TEST_F(Staging, AFolderWithoutAReadableMetaIsReplaced) {
    write_file(dir(Layer::Web, "0.2.0") / "index.html", "foreign");
    write_file(data / "components/web/0.2.0/stray.js", "stray");
    const std::string tar = tar_folder("site/") + tar_file("site/index.html", "new") + tar_end();
    ASSERT_TRUE(ota::stage_web(data.path(), fetcher, test_support::serve_web_release(server, "0.2.0", tar)));
    EXPECT_EQ(read_file(dir(Layer::Web, "0.2.0") / "index.html"), "new");
    EXPECT_FALSE(fs::exists(dir(Layer::Web, "0.2.0") / "stray.js"));
    EXPECT_FALSE(fs::exists(dir(Layer::Web, "0.2.0") / "site"));
}

struct WebCase {
    std::string name;
    std::string tar;
    std::string error;
};

// Each archive must be refused with its message, leave components/web empty and write nothing to
// data/evil; the first two are refused without a tar end block.
TEST_F(Staging, RefusedWebArchivesLeaveNothingBehind) {
    const std::vector<WebCase> cases = {
        {"link beside index.html",
         tar_file("index.html", "x") + test_support::tar_header_block({.type = '2', .name = "l", .linkname = "/"}),
         "the archive holds a link or a special file"},
        {"parent component", tar_file("index.html", "x") + tar_file("../../evil", "x"),
         "the archive reaches outside its folder"},
        {"two top folders", tar_file("a/index.html", "x") + tar_file("b/index.html", "x") + tar_end(),
         "the web update holds no index.html"},
        {"one folder without index.html", tar_file("a/main.html", "x") + tar_file("top.txt", "x") + tar_end(),
         "the web update holds no index.html"},
        {"index.html is a folder", tar_folder("index.html/") + tar_end(), "the web update holds no index.html"},
    };
    for (const WebCase& web : cases) {
        SCOPED_TRACE(web.name);
        const runtime::Result<void> result =
            ota::stage_web(data.path(), fetcher, test_support::serve_web_release(server, "0.2.0", web.tar));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), web.error);
        EXPECT_TRUE(entries(Layer::Web).empty());
        EXPECT_FALSE(fs::exists(data / "evil"));
    }
    // Reuses a served release but points it at plain text with a matching hash, so the download
    // passes and only decoding fails, with the decoder's message after "tar: ".
    ota::WebLayer not_zstd = test_support::serve_web_release(server, "0.2.0", "");
    server.serve("/plain", {.body = "plain text"});
    not_zstd.url = server.url("/plain");
    not_zstd.sha256 = ota::sha256_hex("plain text");
    const runtime::Result<void> result = ota::stage_web(data.path(), fetcher, not_zstd);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "tar: Unknown frame descriptor");
    EXPECT_TRUE(entries(Layer::Web).empty());
}

// A fetch error, an unsafe version name and a blocked folder each fail before a version folder
// exists; the unsafe name is refused before components is even created.
TEST_F(Staging, DownloadAndFolderFailuresStopBeforeAnythingIsPlaced) {
    ota::EngineLayer missing = test_support::serve_engine_release(server, "0.2.0", "{}");
    missing.url = server.url("/nothing-here");
    const runtime::Result<void> not_found = ota::stage_engine(data.path(), RESOURCES, fetcher, missing);
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error(), server.url("/nothing-here") + ": HTTP 404");

    ota::EngineLayer unsafe = test_support::serve_engine_release(server, "0.2.0", "{}");
    unsafe.version = "../0.2.0";
    const runtime::Result<void> refused = ota::stage_engine(data.path(), RESOURCES, fetcher, unsafe);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "version ../0.2.0 is not a safe folder name");
    EXPECT_FALSE(fs::exists(data / "components"));

    write_file(data / "components/engine", "a file where the layer folder belongs");
    const ota::EngineLayer layer = test_support::serve_engine_release(server, "0.2.0", "{}");
    const runtime::Result<void> blocked = ota::stage_engine(data.path(), RESOURCES, fetcher, layer);
    ASSERT_FALSE(blocked);
    // The temporary folder is named .tmp-<version>-<pid> inside the layer folder, and creating it
    // fails because components/engine is a file.
    const std::string staging = (data / "components/engine" / (".tmp-0.2.0-" + std::to_string(::getpid()))).string();
    EXPECT_EQ(blocked.error(), "create " + staging + ": Not a directory");
}

}  // namespace
