/*
 * Checks the HTTP response parsing against tables of inputs. parse_response is expected to split
 * the head from the body at the first blank line and read the status as a decimal number of at
 * most 16 bits from the second word of the status line. It returns no value for anything else.
 * response_is_chunked is checked on head lines alone, and decode_chunked on raw chunked data. The
 * last two tests tie these together, expecting parse_response to decode the body only when a
 * Transfer-Encoding header names chunked.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/response.hpp"

namespace {

using http::HttpResponse;

// One row of the table: name labels a failure through the streamed message, answer is the raw
// bytes given to the parser, and expected is the response or std::nullopt when the input must be
// refused.
struct ParseCase {
    const char* name;
    std::string answer;
    std::optional<HttpResponse> expected;
};

TEST(ParseResponse, ReadsStatusAndBodyOrRefusesWhatIsNotHttp) {
    // Edge values: 65535 is accepted and 65536 refused, so the status fits in 16 bits, and a
    // leading plus is taken while a minus, a lone plus or a 0x prefix is not. Non-ASCII white
    // space such as U+3000 and U+00A0 separates words like a space does. The head must be valid
    // UTF-8, while the body may be any bytes, and a Content-Length of 1 does not cut the five-byte
    // body.
    const std::vector<ParseCase> cases = {
        {"plain answer", "HTTP/1.1 200 OK\r\n\r\nhello", HttpResponse{200, "hello"}},
        {"204 with nothing after the head", "HTTP/1.1 204 No Content\r\n\r\n", HttpResponse{204, ""}},
        {"Content-Length ignored", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nhello", HttpResponse{200, "hello"}},
        {"status line is the whole head", "HTTP/1.1 201\r\n\r\n", HttpResponse{201, ""}},
        {"plus sign", "HTTP/1.1 +200 OK\r\n\r\n", HttpResponse{200, ""}},
        {"largest status", "HTTP/1.1 65535 X\r\n\r\n", HttpResponse{65535, ""}},
        {"tabs and runs of spaces", "HTTP/1.1 \t 404\tNope\r\n\r\n", HttpResponse{404, ""}},
        {"unicode white space separates", "HTTP/1.1\u3000503\u00a0Busy\r\n\r\n", HttpResponse{503, ""}},
        {"body need not be UTF-8", "HTTP/1.1 200 OK\r\n\r\n\xff\xfe", HttpResponse{200, "\xff\xfe"}},
        {"version and reason unchecked", "nonsense 200 \r\nX: y\r\n\r\n", HttpResponse{200, ""}},
        {"no blank line", "HTTP/1.1 200 OK\r\nX: y\r\n", std::nullopt},
        {"empty answer", "", std::nullopt},
        {"one-word status line", "HTTP/1.1\r\n\r\n", std::nullopt},
        {"non-numeric status", "HTTP/1.1 OK 200\r\n\r\n", std::nullopt},
        {"status above 16 bits", "HTTP/1.1 65536 X\r\n\r\n", std::nullopt},
        {"lone plus", "HTTP/1.1 + OK\r\n\r\n", std::nullopt},
        {"minus sign", "HTTP/1.1 -200 OK\r\n\r\n", std::nullopt},
        {"hex status", "HTTP/1.1 0xC8 OK\r\n\r\n", std::nullopt},
        {"head not UTF-8", "HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n", std::nullopt},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets every row run, and each failing row is reported with
    // its name.
    for (const ParseCase& c : cases) EXPECT_EQ(http::parse_response(c.answer), c.expected) << c.name;
}

// A head given as lines already split, with the answer response_is_chunked is expected to give.
struct ChunkedHeadCase {
    const char* name;
    std::vector<std::string_view> lines;
    bool chunked;
};

TEST(ResponseIsChunked, LooksOnlyAtTransferEncodingInAnyLetterCase) {
    // Only a header whose name is exactly Transfer-Encoding, with the colon right after it,
    // counts. Letter case is ignored in both name and value, and chunked may follow other codings
    // in the list. A space before the colon, the word in another header, or an empty list gives
    // false.
    const std::vector<ChunkedHeadCase> cases = {
        {"plain", {"Transfer-Encoding: chunked"}, true},
        {"gzip then chunked", {"Server: x", "Transfer-Encoding: gzip, chunked"}, true},
        {"upper case", {"TRANSFER-ENCODING: CHUNKED"}, true},
        {"mixed case", {"transfer-Encoding:Chunked"}, true},
        {"chunked in another header", {"X-Note: chunked", "Transfer-Encoding: gzip"}, false},
        {"space before the colon", {"Transfer-Encoding : chunked"}, false},
        {"no headers", {}, false},
    };
    for (const ChunkedHeadCase& c : cases) EXPECT_EQ(http::response_is_chunked(c.lines), c.chunked) << c.name;
}

// Raw chunked data and the body decode_chunked is expected to return, or std::nullopt for input
// that must fail.
struct DecodeCase {
    const char* name;
    std::string data;
    std::optional<std::string> body;
};

TEST(DecodeChunked, CollectsChunksUntilTheEmptyOne) {
    // The size line is hex with optional white space around it, an optional plus sign and leading
    // zeros, and anything after a semicolon is skipped. Decoding stops at the zero-size chunk, so
    // trailers and later bytes are ignored. The size alone sets the data's length, which is why a
    // chunk may hold CR LF, and the XY row shows that the two bytes after the data are skipped
    // without being checked.
    const std::vector<DecodeCase> cases = {
        {"chunk extension", "4;x=y\r\nabcd\r\n0\r\n\r\n", "abcd"},
        {"several chunks", "4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n", "abcdefg"},
        {"upper-case hex and white space", " A \r\n0123456789\r\n0\r\n", "0123456789"},
        {"white space before the extension", "4 ; name=\"v\"\r\nabcd\r\n0\r\n", "abcd"},
        {"plus sign", "+4\r\nabcd\r\n+0\r\n", "abcd"},
        {"leading zeros", "0004\r\nabcd\r\n00\r\n", "abcd"},
        {"bytes after data unchecked", "4\r\nabcdXY0\r\n", "abcd"},
        {"trailers ignored", "0\r\nTrailer: x\r\n\r\ngarbage", ""},
        {"empty body", "0\r\n", ""},
        {"chunk data may hold CR LF", "4\r\na\r\nb\r\n0\r\n", "a\r\nb"},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(http::decode_chunked(c.data), c.body) << c.name;
}

TEST(DecodeChunked, FailsOnMalformedOrUnfinishedInput) {
    // A size that does not fit in 64 bits fails, and so do FFFFFFFFFFFFFFFF and FFFFFFFFFFFFFFFE,
    // which fit but ask for far more data than remains. Data must be followed by two more bytes,
    // and the input must reach a zero-size chunk.
    const std::vector<DecodeCase> cases = {
        {"nothing", "", std::nullopt},
        {"one byte", "0", std::nullopt},
        {"no line end", "4;x", std::nullopt},
        {"empty size", "\r\nabcd\r\n0\r\n", std::nullopt},
        {"only an extension", ";x\r\n0\r\n", std::nullopt},
        {"lone plus", "+\r\n0\r\n", std::nullopt},
        {"non-hex digit", "4g\r\nabcd\r\n0\r\n", std::nullopt},
        {"minus sign", "-0\r\n", std::nullopt},
        {"0x prefix", "0x4\r\nabcd\r\n0\r\n", std::nullopt},
        {"above 64 bits", "10000000000000000\r\nabcd\r\n0\r\n", std::nullopt},
        {"largest size, little data", "FFFFFFFFFFFFFFFF\r\nabcd\r\n0\r\n", std::nullopt},
        {"size one below the largest", "FFFFFFFFFFFFFFFE\r\nab", std::nullopt},
        {"size line not UTF-8", "4;\xff\r\nabcd\r\n0\r\n", std::nullopt},
        {"short data", "4\r\nabc", std::nullopt},
        {"data without the two bytes after it", "4\r\nabcd", std::nullopt},
        {"data with one byte after it", "4\r\nabcd\r", std::nullopt},
        {"no empty chunk", "4\r\nabcd\r\n", std::nullopt},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(http::decode_chunked(c.data), c.body) << c.name;
}

TEST(ParseResponse, DecodesAChunkedBodyAndRefusesABrokenOne) {
    // The header lists gzip before chunked, and the expected abcd shows that only the chunked
    // framing is removed.
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n";
    EXPECT_EQ(http::parse_response(head + "4;x=y\r\nabcd\r\n0\r\n\r\n"), (HttpResponse{200, "abcd"}));
    // Chunked data with no zero-size chunk makes the whole response fail rather than yield a
    // partial body.
    EXPECT_EQ(http::parse_response(head + "4\r\nabcd\r\n"), std::nullopt);
}

TEST(ParseResponse, IgnoresChunkedOutsideTransferEncodingHeaders) {
    // This body would decode to abcd if taken as chunked, so getting it back unchanged shows the
    // head was not read as chunked.
    const std::string body = "4\r\nabcd\r\n";
    // Here the words sit in the reason phrase of the status line, which is not a header.
    EXPECT_EQ(http::parse_response("HTTP/1.1 200 transfer-encoding: chunked\r\n\r\n" + body),
              (HttpResponse{200, body}));
    // Here they sit in the value of a header named X-Info.
    EXPECT_EQ(http::parse_response("HTTP/1.1 200 OK\r\nX-Info: transfer-encoding: chunked\r\n\r\n" + body),
              (HttpResponse{200, body}));
}

}  // namespace
