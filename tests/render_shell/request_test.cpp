/*
 * Tests how a render request body is parsed and checked. Some tests call parse_render_request and
 * validate directly. A parameterized suite posts bad bodies to a live loopback service and
 * compares the text of each 400 answer. That service's render operation always succeeds, so any
 * refusal has to come from the request checks. The file ends with tests for the device-pixel
 * arithmetic and the rule for where a render view may navigate.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "render_shell/request.hpp"
#include "service_fixture.hpp"

namespace {

using render_shell::Format;
using render_shell::parse_render_request;

// Spaces around the object are accepted. An omitted scale reads as 1.0, and an omitted ready stays
// empty.
TEST(RenderRequest, ReadsTheRequiredMembersWithDefaults) {
    const auto request =
        parse_render_request(R"( {"url":"http://127.0.0.1:81/p","width":800,"height":600,"format":"png"} )");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->url, "http://127.0.0.1:81/p");
    EXPECT_EQ(request->width, 800u);
    EXPECT_EQ(request->height, 600u);
    EXPECT_EQ(request->scale, 1.0);
    EXPECT_EQ(request->format, Format::Png);
    EXPECT_FALSE(request->ready);
    EXPECT_TRUE(request->validate());
}

// The unknown member "extra" is ignored. A ready of "" is kept as an empty string, which is not
// the same as absent, while a ready of null reads as absent.
TEST(RenderRequest, ReadsEveryMember) {
    const auto request = parse_render_request(
        R"({"url":"http://localhost/","width":1,"height":2,"scale":2,"format":"pdf","ready":"","extra":[1]})");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->scale, 2.0);
    EXPECT_EQ(request->format, Format::Pdf);
    EXPECT_EQ(request->ready, std::optional<std::string>(""));
    EXPECT_FALSE(parse_render_request(R"({"url":"u","width":1,"height":2,"format":"jpeg","ready":null})")->ready);
}

struct BodyCase {
    const char* name;
    std::string body;
    // A text ending in "..." is matched only up to the three dots, so parser-specific detail after
    // the prefix is not pinned.
    std::string error;  // what the 400 answer says
};

class RenderBody : public ::testing::TestWithParam<BodyCase> {
protected:
    // Runs once for the whole suite, so every case posts to the same port. The render operation
    // returns a fixed one-byte image, so each 400 must come from parsing or validation.
    static void SetUpTestSuite() {
        auto ops = std::make_shared<render_shell::ShellOps>();
        ops->render = [](const render_shell::Request&) -> render_shell::RenderOutput {
            return render_shell::RenderImage{"x", "image/png"};
        };
        port_ = render_shell_test::serve(ops);
    }
    // Zero until SetUpTestSuite has started the service.
    static inline std::uint16_t port_ = 0;
};

TEST_P(RenderBody, IsRefusedWithItsText) {
    const auto answer = render_shell_test::post(port_, "/render", GetParam().body);
    EXPECT_EQ(answer.status, 400);
    const std::string error = nlohmann::json::parse(answer.body).at("error");
    // For "bad request: ..." the size is 16, so substr(0, 13) leaves "bad request: " as the
    // required prefix.
    if (GetParam().error.ends_with("...")) {
        EXPECT_TRUE(error.starts_with(GetParam().error.substr(0, GetParam().error.size() - 3))) << error;
    } else {
        EXPECT_EQ(error, GetParam().error);
    }
}

std::string body(std::string url, std::string rest = R"("width":800,"height":600,"format":"png")") {
    return R"({"url":")" + url + "\"," + rest + "}";
}

const std::string URL = "http://127.0.0.1:81/p";

// Worked limits: TooManyPixels gives 16384 x 2 = 32768, one over 32767. AreaTooLarge gives 8192 x
// 8193, which is above 8192 x 8192. ScaledAreaTooLarge gives 4097 x 4096 x 4 = 67125248, above
// 67108864. The last two cases fix the order of the checks: whitespace is reported before size,
// and size before scale. NestedTooDeeply nests 100000 arrays and must come back as a refusal. In
// BackslashAuthority the C++ literal holds two backslashes, which JSON decodes to one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderBody,
    ::testing::Values(
        // clang-format off
        BodyCase{"NotJson", "{", "bad request: ..."},
        BodyCase{"TrailingGarbage", body(URL) + " x", "bad request: ..."},
        BodyCase{"NotAnObject", "[1]", "bad request: expected a JSON object, found array"},
        BodyCase{"NestedTooDeeply", R"({"url":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"width":1,"height":1,"format":"png"})", "bad request: ..."},
        BodyCase{"MissingUrl", R"({"width":800,"height":600,"format":"png"})", "bad request: missing field `url`"},
        BodyCase{"MissingFormat", body(URL, R"("width":1,"height":1)"), "bad request: missing field `format`"},
        BodyCase{"RepeatedKey", body(URL, R"("width":1,"width":2,"height":1,"format":"png")"), "bad request: duplicate field `width`"},
        BodyCase{"NumberForUrl", R"({"url":5,"width":1,"height":1,"format":"png"})", "bad request: invalid type for `url`: expected a string, found number"},
        BodyCase{"NegativeWidth", body(URL, R"("width":-1,"height":1,"format":"png")"), "bad request: invalid value for `width`: expected an integer from 0 to 4294967295, found -1"},
        BodyCase{"FractionalHeight", body(URL, R"("width":1,"height":1.5,"format":"png")"), "bad request: invalid value for `height`: expected an integer from 0 to 4294967295, found 1.5"},
        BodyCase{"HugeWidth", body(URL, R"("width":4294967296,"height":1,"format":"png")"), "bad request: invalid value for `width`: expected an integer from 0 to 4294967295, found 4294967296"},
        BodyCase{"StringWidth", body(URL, R"("width":"1","height":1,"format":"png")"), "bad request: invalid type for `width`: expected an integer, found string"},
        BodyCase{"UpperCaseFormat", body(URL, R"("width":1,"height":1,"format":"PNG")"), "bad request: unknown variant `PNG` for `format`, expected one of `png`, `jpeg`, `pdf`"},
        BodyCase{"WebpFormat", body(URL, R"("width":1,"height":1,"format":"webp")"), "bad request: unknown variant `webp` for `format`, expected one of `png`, `jpeg`, `pdf`"},
        BodyCase{"StringScale", body(URL, R"("width":1,"height":1,"format":"png","scale":"2")"), "bad request: invalid type for `scale`: expected a number, found string"},
        BodyCase{"NumberReady", body(URL, R"("width":1,"height":1,"format":"png","ready":1)"), "bad request: invalid type for `ready`: expected a string or null, found number"},
        BodyCase{"HostTooShort", body("http://127.0.0.1"), "url must be a loopback http page"},
        BodyCase{"Https", body("https://localhost:8/"), "url must be a loopback http page"},
        BodyCase{"HostInCapitals", body("http://LOCALHOST:8/"), "url must be a loopback http page"},
        BodyCase{"UserPartAfterPort", body("http://127.0.0.1:80@example.com/"), "url must be a loopback http page"},
        BodyCase{"LongerHost", body("http://localhost.example.com/"), "url must be a loopback http page"},
        BodyCase{"PortNotDigits", body("http://localhost:8a/"), "url must be a loopback http page"},
        BodyCase{"EmptyPort", body("http://localhost:/"), "url must be a loopback http page"},
        BodyCase{"BackslashAuthority", body("http://127.0.0.1\\\\@example.com/"), "url must be a loopback http page"},
        BodyCase{"QueryRightAfterHost", body("http://localhost?x=1"), "url must be a loopback http page"},
        BodyCase{"BadUrlWithSpace", body("http://example.com/a b"), "url must be a loopback http page"},
        BodyCase{"SpaceInQuery", body(URL + "?q=a b"), "url has whitespace"},
        BodyCase{"LineFeed", body(URL + "\\n"), "url has whitespace"},
        BodyCase{"CarriageReturn", body(URL + "\\r"), "url has whitespace"},
        BodyCase{"WidthZero", body(URL, R"("width":0,"height":600,"format":"png")"), "width and height must be 1..16384"},
        BodyCase{"HeightTooLarge", body(URL, R"("width":1,"height":16385,"format":"png")"), "width and height must be 1..16384"},
        BodyCase{"ScaleTooSmall", body(URL, R"("width":1,"height":1,"format":"png","scale":0.09)"), "scale must be 0.1..8"},
        BodyCase{"ScaleTooLarge", body(URL, R"("width":1,"height":1,"format":"png","scale":8.01)"), "scale must be 0.1..8"},
        BodyCase{"TooManyPixels", body(URL, R"("width":16384,"height":1,"format":"png","scale":2)"), "width and height times scale must be at most 32767 pixels"},
        BodyCase{"AreaTooLarge", body(URL, R"("width":8192,"height":8193,"format":"png")"), "width times height times scale squared must be at most 8192 x 8192 pixels"},
        BodyCase{"ScaledAreaTooLarge", body(URL, R"("width":4097,"height":4096,"format":"pdf","scale":2)"), "width times height times scale squared must be at most 8192 x 8192 pixels"},
        BodyCase{"WhitespaceBeforeSize", body(URL + " ", R"("width":0,"height":1,"format":"png")"), "url has whitespace"},
        BodyCase{"SizeBeforeScale", body(URL, R"("width":0,"height":1,"format":"png","scale":9)"), "width and height must be 1..16384"}),
    // clang-format on
    [](const auto& test) { return std::string(test.param.name); });

// Each body sits exactly on a limit. 8192 x 8192 is the area limit, and 16384 is the largest side.
// At scale 2, 4096 x 4096 x 4 equals 8192 squared. 16383 x 2 = 32766 stays under 32767. The
// decoded tab after the url is accepted, unlike a space, a line feed or a carriage return.
TEST(RenderRequestChecks, AcceptTheEdgesOfEveryRange) {
    const std::vector<std::string> bodies = {
        body("http://localhost/"),
        body("http://127.0.0.1:81/p\\t"),
        body(URL, R"("width":8192,"height":8192,"format":"png","scale":1)"),
        body(URL, R"("width":16384,"height":4096,"format":"png","scale":1)"),
        body(URL, R"("width":4096,"height":4096,"format":"jpeg","scale":2)"),
        body(URL, R"("width":1,"height":1,"format":"png","scale":0.1)"),
        body(URL, R"("width":1,"height":1,"format":"png","scale":8)"),
        body(URL, R"("width":16383,"height":100,"format":"png","scale":2)"),
    };
    // Each body has to parse and then validate, and the body text is printed if either step fails.
    for (const std::string& text : bodies) {
        const auto request = parse_render_request(text);
        ASSERT_TRUE(request) << text;
        EXPECT_TRUE(request->validate()) << text;
    }
}

// Fractions round up: 3 x 0.5 = 1.5 becomes 2. A NaN scale gives 0 rather than an undefined
// conversion.
TEST(RenderRequestChecks, ComputeDevicePixelsRoundingUp) {
    EXPECT_EQ(render_shell::pixel_size(100, 50, 2).width, 200);
    EXPECT_EQ(render_shell::pixel_size(100, 50, 2).height, 100);
    EXPECT_EQ(render_shell::pixel_size(3, 3, 0.5).width, 2);
    EXPECT_EQ(render_shell::pixel_size(3, 3, std::nan("")).width, 0);
}

TEST(RenderNavigation, StaysOnLoopbackHttpAndDocumentsMadeInTheView) {
    for (const char* url : {"http://127.0.0.1:8080/page?x#y", "http://localhost/", "about:blank", "about:srcdoc",
                            "data:text/html,x", "blob:http://127.0.0.1:8080/6c1f"})
        EXPECT_TRUE(render_shell::render_may_navigate(url)) << url;
    for (const char* url :
         {"http://192.0.2.1/", "https://127.0.0.1:8080/", "http://127.0.0.2:8080/", "http://127.0.0.1:80@example.com/",
          "file:///etc/hosts", "about:config", "ftp://localhost/"})
        EXPECT_FALSE(render_shell::render_may_navigate(url)) << url;
}

}  // namespace
