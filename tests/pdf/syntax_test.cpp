/*
 * Tests the PDF lexer and the value reader and writer: read_value parses one value from a Lexer,
 * and write_value appends its text to a string. The tests cover each value kind, the round trip of
 * written text, refusal of malformed input, and a lexer that reaches End on every sample starting
 * offset.
 */
#include "pdf/syntax.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using pdf::Lexer;
using pdf::TokenKind;
using pdf::Value;

// A failed read is recorded as a test failure, and an empty Value is returned so the calling test
// can go on.
Value read(std::string_view text) {
    Lexer lexer(text);
    auto value = pdf::read_value(lexer);
    EXPECT_TRUE(value) << text << ": " << value.error();
    return value ? std::move(*value) : Value{};
}

std::string text_of(const Value& value) {
    std::string out;
    pdf::write_value(value, out);
    return out;
}

TEST(PdfSyntax, ReadsEveryKindOfValue) {
    const Value dict = read(
        "<</Int -12 /Real .5 /Lit (a\\(b\\)(c)\\101\\\n\\n) /Hex <41 42 4> /Ref 12 0 R /List [1 2 true null 3 0 R]"
        " /Sp#20ace /N % comment\n /Nested <</Deep [[/X]]>>>>");
    EXPECT_EQ(dict.get("Int")->integer(), -12);
    EXPECT_EQ(std::get<pdf::Number>(dict.get("Real")->data).text, ".5");
    // The literal keeps balanced parentheses, reads \101 as octal A and \n as a newline, and drops
    // the backslash-newline continuation.
    EXPECT_EQ(std::get<pdf::String>(dict.get("Lit")->data).bytes, "a(b)(c)A\n");
    // An odd final hex digit is padded with 0, so the 4 reads as byte 0x40, '@'.
    EXPECT_EQ(std::get<pdf::String>(dict.get("Hex")->data).bytes, "AB@");
    ASSERT_TRUE(dict.get("Ref")->ref());
    EXPECT_EQ(dict.get("Ref")->ref()->number, 12u);
    // Numbers become a reference only when "G R" follows.
    const pdf::Array& list = *dict.get("List")->array();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].integer(), 1);
    EXPECT_EQ(list[1].integer(), 2);
    EXPECT_EQ(list[4].ref()->number, 3u);
    // #20 in a name is a hex escape for a space, and the comment after /N is skipped as
    // whitespace.
    EXPECT_TRUE(dict.get("Sp ace")->is_name("N"));
    EXPECT_TRUE(dict.get("Nested")->get("Deep")->array()->front().array()->front().is_name("X"));
}

TEST(PdfSyntax, WritesWhatItReadsBack) {
    const Value value = read("<</A [1 0 R (x\\)y) /B#2FC] /D <</E 2.50>> /F false>>");
    const std::string written = text_of(value);
    // Rereading the written text and writing it again gives the same text.
    EXPECT_EQ(text_of(read(written)), written);
    EXPECT_NE(written.find("/B#2FC"), std::string::npos) << written;
    // Strings are written in hex, x)y as 78 29 79, so no escape is needed.
    EXPECT_NE(written.find("<782979>"), std::string::npos) << written;
}

TEST(PdfSyntax, RefusesMalformedValues) {
    // Nesting one level deeper than MAX_DEPTH allows.
    const std::string deep = std::string(pdf::MAX_DEPTH + 1, '[') + std::string(pdf::MAX_DEPTH + 1, ']');
    // The long key fails after it is read: under ASan nothing it allocated may leak.
    for (const std::string text : {"<</A>>", "[1 2", "<<1 2>>", "(abc", "<41G>", "endobj", ")", "", deep.c_str(),
                                   "<</AKeyTooLongForTheShortStringBuffer )>>"}) {
        Lexer lexer(text);
        EXPECT_FALSE(pdf::read_value(lexer)) << text;
    }
}

// The input covers all 256 byte values plus delimiter runs, and lexing starts at every offset. A
// lexer that stopped advancing would pass the token bound and fail instead of looping forever.
TEST(PdfSyntax, LexerConsumesEveryByteOfAnyInput) {
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    bytes += "<<>>)(<zz>[]{}/#/";
    for (std::size_t start = 0; start < bytes.size(); ++start) {
        Lexer lexer(bytes, start);
        std::size_t tokens = 0;
        while (lexer.next().kind != TokenKind::End) ASSERT_LE(++tokens, bytes.size());
    }
}

}  // namespace
