/*
 * Checks what Jsonb::from_str makes of JSON and JSON5 text: the exact bytes, the error and its
 * offset, the depth limit, and the text that render gives back. The reader largely keeps numbers
 * and strings in their source spelling and records in the element type how they must be treated
 * later, so hex digits and special escapes become standard JSON at output. Expected bytes are
 * spelled out with b and cat, or built by testing::element where they are too long for a table.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_test_util.hpp"
#include "quern_core/json/jsonb.hpp"

namespace quern_core::json {
namespace {

using testing::Bytes;
using testing::parse;
using testing::render;

// Gives the characters as bytes without a terminating NUL, so that cat can join them to a header
// byte.
Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Joins header and payload pieces in the order given; an empty list gives no bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The high hex digit of a header is the payload size and the low one the type. -12 is 33, three
// bytes of plain integer, while -0X1f is 54, five bytes kept as written under the type for
// non-standard integers. A leading plus is dropped and infinity becomes 9e999, a literal too large
// for a double. For strings the type tells how much work output needs: 7 none, 8 standard escapes,
// 9 JSON5 escapes or characters that must be escaped.
TEST(JsonReader, Encodings) {
  // Sizes above 11 go in extra bytes: eleven letters with their header make an array payload of
  // 12, so the array starts CB 0C while the string keeps the single byte B7.
  const std::pair<std::string_view, Bytes> cases[] = {
      {" 1 ", {0x13, '1'}},
      {"-12", cat({{0x33}, b("-12")})},
      {"null", {0x00}},
      {"NaN", {0x00}},
      {"nan", {0x00}},
      {"true", {0x01}},
      {"false", {0x02}},
      {"+5", {0x14, '5'}},
      {"0x1F", cat({{0x44}, b("0x1F")})},
      {"-0X1f", cat({{0x54}, b("-0X1f")})},
      {"+5.5", cat({{0x36}, b("5.5")})},
      {".5", cat({{0x26}, b(".5")})},
      {"5.", cat({{0x26}, b("5.")})},
      {"1e5", cat({{0x35}, b("1e5")})},
      {"1.5E-3", cat({{0x65}, b("1.5E-3")})},
      {"-Infinity", cat({{0x66}, b("-9e999")})},
      {"+inFINity", cat({{0x56}, b("9e999")})},
      {"0", {0x13, '0'}},
      {"\"abc\"", cat({{0x37}, b("abc")})},
      {"\"a\\nb\"", cat({{0x48}, b("a\\nb")})},
      {"\"a\\u00e9\"", cat({{0x78}, b("a\\u00e9")})},
      {"\"a\\x41\\n\"", cat({{0x79}, b("a\\x41\\n")})},
      {"'a\"b'", cat({{0x39}, b("a\"b")})},
      {"\"tab\there\"", cat({{0x89}, b("tab\there")})},
      {"\"a\\\nb\"", cat({{0x49}, b("a\\\nb")})},
      {"[]", {0x0B}},
      {"{}", {0x0C}},
      {"[1 2]", {0x4B, 0x13, '1', 0x13, '2'}},
      {"[1,]", {0x2B, 0x13, '1'}},
      {"{a:1}", {0x4C, 0x17, 'a', 0x13, '1'}},
      {"{'a':1,}", {0x4C, 0x17, 'a', 0x13, '1'}},
      {"{ab : 1}", {0x5C, 0x27, 'a', 'b', 0x13, '1'}},
      {"{\\u0061:1}", cat({{0x9C, 0x68}, b("\\u0061"), {0x13, '1'}})},
      {"{\x01:1}", {0x4C, 0x19, 0x01, 0x13, '1'}},
      {"[\"abcdefghijk\"]", cat({{0xCB, 0x0C, 0xB7}, b("abcdefghijk")})},
      {"1 // comment", {0x13, '1'}},
      {"/* c */ 1", {0x13, '1'}},
      {"1/*ab ", {0x13, '1'}},
      {"1/*", {0x13, '1'}},
  };
  for (const auto& [text, bytes] : cases) {
    const auto r = Jsonb::from_str(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message;
    EXPECT_EQ(r->data(), bytes) << text;
  }
}

TEST(JsonReader, LongStringsWidenTheirHeaders) {
  // The lengths sit on both sides of the points where the size needs more room: 11 fits in the
  // header byte, 255 in one extra byte and 65535 in two.
  for (std::size_t n : {11u, 12u, 255u, 256u, 65535u, 65536u}) {
    const std::string content(n, 'x');
    const Jsonb plain = parse("\"" + content + "\"");
    EXPECT_EQ(plain.data(), testing::element(ElementType::TEXT, content)) << n;
    // The escaped path writes a placeholder and widens it in place.
    const std::string escaped = content.substr(1) + "\\n";
    const Jsonb esc = parse("[\"" + escaped + "\"]");
    const Bytes inner = testing::element(ElementType::TEXTJ, escaped);
    // The array's own header must count the bytes by which the inner header was widened, so both
    // are compared as a whole.
    Bytes outer = testing::element(ElementType::ARRAY, std::string(inner.begin(), inner.end()));
    EXPECT_EQ(esc.data(), outer) << n;
  }
}

TEST(JsonReader, Errors) {
  struct Case {
    std::string_view text;
    std::string_view message;
    // A byte offset from 0 in the whole text, so 1.2.3 fails at 3 and the same number inside
    // brackets at 4. A cut-off word such as tru is reported at its start, a number such as 1e5e5
    // where it breaks, and empty text has no offset.
    std::optional<std::size_t> position;
  };
  const Case cases[] = {
      {"", "Unexpected input after json", std::nullopt},
      {"   ", "Unexpected end of input", 3},
      {"1 2", "Unexpected input after json", 2},
      {"[1]]", "Unexpected input after json", 3},
      {"1/*abc", "Unexpected input after json", 5},
      {"1/*a", "Unexpected input after json", 3},
      {"[,1]", "Unexpected character", 1},
      {"[1,,2]", "Two commas in a row", 3},
      {"[1,", "Unexpected end of input", 3},
      {"[1", "Unexpected end of input", 2},
      {"{", "Unexpected end of input", 1},
      {"{\"a\":1 \"b\":2}", "Should be , or }}", 7},
      {"{\"a\" 1}", "Expected : after object key", 5},
      {"{\"a\"", "Expected : after object key", 4},
      {"{\"a\":1,,\"b\":2}", "Two commas in a row", 7},
      {"{\"a\":1,{", "Two commas in a row", 7},
      {"{\"a\":}", "Unexpected character", 5},
      {"{a\"b:1}", "Unexpected input", 3},
      {"{\\:1}", "Invalid escape sequence", 3},
      {"@", "Unexpected character", 0},
      {"tru", "Expected true", 0},
      {"fals", "Expected false", 0},
      {"nu", "Unexpected end of input", 0},
      {"NULL", "Expected null or nan", 0},
      {"nul", "Expected null or nan", 0},
      {"-nan", "Not a digigt", 1},
      {"+", "Not a digigt", 1},
      {"-", "Not a digigt", 1},
      {".", "Not a digigt", 1},
      {"infinit", "incomplete infinity", 0},
      {"-infinite", "Invalid number", 1},
      {"0x", "Invalid hex digit", 2},
      {"0xg", "Invalid hex digit", 2},
      {"01", "Leading zero is not allowed", 1},
      {"-00", "Leading zero is not allowed", 2},
      // Forms that would reach JSON text as no JSON number.
      {"1.2.3", "Invalid number", 3},
      {"[1.2.3]", "Invalid number", 4},
      {"1e5e5", "Invalid number", 3},
      {"1e", "Invalid number", 2},
      {"1E+", "Invalid number", 3},
      {".e5", "Invalid number", 1},
      {"1e2.5", "Invalid number", 3},
      {"0Infinity", "Invalid number", 1},
      {"\"abc", "Unexpected end of input", 4},
      {"\"", "Unexpected end of input", 1},
      {"\"a\\", "Unexpected end of input", 3},
      {"\"\\q\"", "Invalid escape sequence", 3},
      {"\"\\\r\"", "Invalid escape sequence", 3},
      {"\"\\u12\"", "Incomplete unicode escape sequence", 3},
      {"\"\\u12G4\"", "Invalid unicode escape sequence", 3},
      {"\"\\x4", "Incopmlete hex escape sequence", 3},
      {"\"\\xZZ\"", "Invalid hex escape sequence", 3},
  };
  for (const Case& c : cases) {
    const auto r = Jsonb::from_str(c.text);
    // A text that is accepted has no error to read, so the test must stop here.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().position, c.position) << c.text;
  }
}

// 500 levels are accepted and the 501st is refused. The offset 501 is just past its bracket, as
// the opening brackets occupy offsets 0 to 500.
TEST(JsonReader, NestingIsBounded) {
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(Jsonb::from_str(nested(500)).has_value());
  const auto too_deep = Jsonb::from_str(nested(501));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), (error::Error{"Too deep", 501}));

  // Far deeper input stops at the same depth instead of exhausting the stack.
  for (const std::string& text : {std::string(200000, '['), std::string(200000, '{'),
                                  [] {
                                    // Objects and arrays alternate, so neither kind sits directly
                                    // inside itself, and the bound must still stop the descent.
                                    std::string s;
                                    for (int i = 0; i < 100000; ++i) s += "{\"a\":[";
                                    return s;
                                  }()}) {
    EXPECT_FALSE(Jsonb::from_str(text).has_value());
  }
  std::string objects;
  // The braces are balanced, so depth is the one reason left for this text to fail.
  for (int i = 0; i < 600; ++i) objects += "{\"a\":";
  EXPECT_EQ(Jsonb::from_str(objects + "1" + std::string(600, '}')).error().message, "Too deep");
}

TEST(JsonReader, RoundTripsToCanonicalText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[1,{\"a\":null}]", "[1,{\"a\":null}]"},
      {" { \"a\" : [ 1 , 2.5 , -3e2 ] , \"b\" : { } } ", "{\"a\":[1,2.5,-3e2],\"b\":{}}"},
      {"{a:+0x10, b:.5, c:5., d:-Infinity, e:NaN}", "{\"a\":16,\"b\":0.5,\"c\":5.0,\"d\":-9e999,\"e\":null}"},
      {"['it\\'s', 'say \"hi\"']", "[\"it's\",\"say \\\"hi\\\"\"]"},
      {"\"\\x41\\v\\0\"", "\"\\u0041\\u000b\\u0000\""},
      {"\"line\\\ncontinued\"", "\"linecontinued\""},
      {"\"\\u00e9\\n\\\"\"", "\"\\u00e9\\n\\\"\""},
      {"\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
      {"[true,false,null]", "[true,false,null]"},
      {"{\\u0061:1,\\x41:2}", "{\"\\u0061\":1,\"\\u0041\":2}"},
      {"/* lead */ [1, // one\n 2] // tail", "[1,2]"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(render(parse(text)), expected) << text;
  }
}

}  // namespace
}  // namespace quern_core::json
