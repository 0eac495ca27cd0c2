/*
 * Tests PDF output from the render service. A loopback server serves small pages, and each test
 * posts a render with format pdf at scale 2. The answer is checked with regular expressions over
 * its uncompressed objects and with poppler's tools. The fixture points the worker's pdf_parent at
 * a temporary folder, which lets tests show that no file is left behind. With that folder missing,
 * a render must answer 500 with the print error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "render_fixture.hpp"
#include "support/loopback_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::Reply;
using test_support::Request;
using Json = nlohmann::ordered_json;

Reply page(const Request& request) {
    if (request.target == "/text") {
        return Reply::http(200, "<html><body><h1>Report</h1><p>A simple page with some text.</p></body></html>",
                           {{"Content-Type", "text/html"}});
    }
    // /long is 5000 CSS pixels tall, far more than one printed page; other paths get a 10-pixel
    // block.
    const std::string height = request.target == "/long" ? "5000px" : "10px";
    return Reply::http(200, "<html><body style='margin:0'><div style='height:" + height + "'>text</div></body></html>",
                       {{"Content-Type", "text/html"}});
}

// The page count of the page tree and the first page's size in points, read
// from the plain objects the PDF writer leaves uncompressed.
struct PdfFacts {
    // pages stays -1 when no page tree with a Count is found.
    int pages = -1;
    double width = 0;
    double height = 0;
};

PdfFacts read_pdf(const std::string& bytes) {
    PdfFacts facts;
    std::smatch match;
    // [^>]* keeps the search inside the Pages dictionary up to its first '>'.
    if (std::regex_search(bytes, match, std::regex(R"(/Type\s*/Pages[^>]*/Count\s+(\d+))"))) {
        facts.pages = std::stoi(match[1]);
    }
    static const std::regex media_box(R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])");
    if (std::regex_search(bytes, match, media_box)) {
        // Width is urx minus llx and height ury minus lly, so [0 0 75 38] gives 75 by 38.
        facts.width = std::stod(match[3]) - std::stod(match[1]);
        facts.height = std::stod(match[4]) - std::stod(match[2]);
    }
    return facts;
}

class PdfRender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::gtk_ready());
        render_gtk::WorkerOptions options;
        // Print output goes under the test's folder, which later tests inspect or remove.
        options.render_limits.pdf_parent = folder_.path();
        service_ = render_test::start_service(options);
    }

    test_support::RawAnswer render(const std::string& path, int width, int height) {
        const Json body = {{"url", "http://localhost:" + std::to_string(pages_.port()) + path},
                           {"width", width},
                           {"height", height},
                           {"scale", 2},
                           {"format", "pdf"}};
        return render_test::post(service_.port, "/render", body.dump());
    }

    test_support::TempDir folder_;
    LoopbackServer pages_{page};
    render_test::ServiceUnderTest service_;
};

TEST_F(PdfRender, PrintsOnePageOfTheCssSizeAt96PixelsPerInch) {
    // 100 by 50 CSS pixels at 96 per inch is 1.0417 by 0.5208 inch, which at 72 points per inch is
    // 75 by 37.5 points.
    const auto answer = render("/", 100, 50);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/pdf");
    ASSERT_TRUE(answer.body.starts_with("%PDF-"));
    const PdfFacts facts = read_pdf(answer.body);
    EXPECT_EQ(facts.pages, 1);
    // The paper is 26.4583 mm × 13.2292 mm, 75 × 37.5 pt. WebKit prints
    // through Skia's PDF writer, whose pages are whole points, rounded to
    // the nearest: 37.5 becomes 38, with the extra half point at the bottom.
    EXPECT_EQ(facts.width, 75.0);
    EXPECT_NEAR(facts.height, 37.5, 0.5);
}

TEST_F(PdfRender, PrintsOnlyTheFirstPageOfALongPage) {
    // A 300-pixel viewport against 5000 pixels of content must still yield a single page.
    const auto answer = render("/long", 200, 300);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(read_pdf(answer.body).pages, 1);
}

// A poppler tool's output for the PDF.
std::string poppler(const std::string& tool, const std::string& pdf) {
    // Each call gets its own temporary folder, removed when the call returns.
    test_support::TempDir folder;
    test_support::write_file(folder / "in.pdf", pdf);
    test_support::ProgramRun run;
    run.program = tool;
    run.arguments = {(folder / "in.pdf").string()};
    if (tool == "pdftotext") run.arguments.push_back("-");
    run.environment = {{"PATH", "/usr/bin:/bin"}};
    const auto output = test_support::run_program(run);
    EXPECT_EQ(output.exit_code(), 0) << tool << ": " << output.err;
    return output.out;
}

// The system's fonts weigh hundreds of kilobytes each when embedded whole.
TEST_F(PdfRender, EmbedsOnlyTheGlyphsOfItsTextWhichStaysSelectable) {
    const auto answer = render("/text", 1280, 800);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Embedding whole system fonts would pass the 100 KiB limit (102400 bytes).
    EXPECT_LT(answer.body.size(), 100u * 1024);
    const std::string text = poppler("pdftotext", answer.body);
    EXPECT_TRUE(text.starts_with("Report\n") && text.contains("\nA simple page with some text.\n")) << text;
    const std::string fonts = poppler("pdffonts", answer.body);
    // In pdffonts output, the emb, sub and uni columns must all read yes for some font.
    EXPECT_NE(fonts.find(" yes yes yes "), std::string::npos) << fonts;
}

TEST_F(PdfRender, LeavesNoFileBehind) {
    ASSERT_EQ(render("/", 100, 50).status, 200);
    ASSERT_EQ(render("/long", 100, 50).status, 200);
    // After a short page and a long one, the print folder must be empty.
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(PdfRender, AnswersAPrintFailureWithItsText) {
    // Without the folder the print fails, and its system error text is returned under "error" with
    // status 500.
    std::filesystem::remove(folder_.path());
    const auto answer = render("/", 100, 50);
    ASSERT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(nlohmann::json::parse(answer.body).at("error"), "print: No such file or directory");
}

}  // namespace
