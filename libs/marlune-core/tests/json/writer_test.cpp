/*
 * Turns JSONB values back into JSON text and compares the result, or the error message, with an
 * exact expected string. The first tests wrap one payload in one element, so each case reaches a
 * single conversion rule; later ones hand over whole byte sequences, well formed or damaged. The
 * last two build their input by program: arrays nested far deeper than the parser accepts, and
 * systematic damage to good values, which is also run through path navigation, search, delete, set
 * and patch.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_test_util.hpp"
#include "quern_core/json/jsonb.hpp"
#include "quern_core/json/path.hpp"

namespace quern_core::json {
namespace {

using testing::Bytes;
using testing::element;
using testing::of;
using testing::parse;
using testing::render;

// The payload goes in as given, without passing the text parser, so cases can hold content the
// parser would refuse. A failure comes back as text starting with "error: ", which lets one table
// hold both good and failing cases.
std::string render_element(ElementType type, std::string_view payload) {
  return render(of(element(type, payload)));
}

// Hex digits become decimal at any size the limit below allows: 0x10000000000000000 is 2^64, one
// more than 64 bits can hold, and must still come out exactly. A plus sign is dropped and a minus
// kept. Payloads with no digits after a hex prefix, or with no prefix, pass through unchanged.
TEST(JsonWriter, Int5) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0x1F", "31"},
      {"-0x1F", "-31"},
      {"+0x10", "16"},
      {"0XfF", "255"},
      {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
      {"0x10000000000000000", "18446744073709551616"},
      {"-0x10000000000000000", "-18446744073709551616"},
      {"0x123456789abcdef0123", "5373003642731685151011"},
      {"0x1G", "error: Parse error: Failed to parse hex digit: 1G"},
      {"5", "5"},
      {"0x", "0x"},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(render_element(ElementType::INT5, payload), expected) << payload;
  // Exact up to 1024 bits; past them, beyond every real, the stored infinity.
  EXPECT_EQ(render_element(ElementType::INT5, "0x" + std::string(256, 'f')),
            "179769313486231590772930519078902473361797697894230657273430081157732675805500963132708477"
            "322407536021120113879871393357658789768814416622492847430639474124377767893424865485276302"
            "219601246094119453082952085005768838150682342462881473913110540827237163350510684586298239"
            "947245938479716304835356329624224137215");
  // A 1 followed by 256 zero digits is 2^1024, which needs 1025 bits, one more than the exact
  // range. The case before it, 256 digits of f, is 2^1024 - 1 and just fits.
  EXPECT_EQ(render_element(ElementType::INT5, "-0x1" + std::string(256, '0')), "-9e999");
  // Leading zeros do not count towards the limit: 302 digits, but the value is only 0x1f.
  EXPECT_EQ(render_element(ElementType::INT5, "0x" + std::string(300, '0') + "1f"), "31");
  // A bad digit is reported even when the number is already too large, so the overflow must not
  // end the scan early.
  EXPECT_EQ(render_element(ElementType::INT5, "0x1" + std::string(256, '0') + "g"),
            "error: Parse error: Failed to parse hex digit: 1" + std::string(256, '0') + "g");
}

// JSON wants a digit on both sides of the point, so a 0 is filled in on the bare side: "5.e3"
// becomes "5.0e3". Payloads that already have both digits stay as they are, and a one-character
// payload is refused for its length alone.
TEST(JsonWriter, Float5) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"+.5", "0.5"},
      {"5.", "5.0"},
      {"5.e3", "5.0e3"},
      {"-5.", "-5.0"},
      {"5.5", "5.5"},
      {"9e999", "9e999"},
      {"-9e999", "-9e999"},
      {"5", "error: Parse error: Integer is less then 2 chars: 5"},
      {"*5", "error: Parse error: Unable to serialize float5: *5"},
  };
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(render_element(ElementType::FLOAT5, payload), expected) << payload;
  }
}

TEST(JsonWriter, Strings) {
  struct Case {
    ElementType type;
    std::string_view payload;
    std::string_view expected;
  };
  const Case cases[] = {
      {ElementType::TEXT, "abc", "\"abc\""},
      {ElementType::TEXTJ, "a\\n\\u00e9", "\"a\\n\\u00e9\""},
      {ElementType::TEXT5, "a\\x41", "\"a\\u0041\""},
      {ElementType::TEXT5, "\\'", "\"'\""},
      {ElementType::TEXT5, "\\\nb", "\"b\""},
      {ElementType::TEXT5, "a\\\r\nb\\\rc", "\"abc\""},
      {ElementType::TEXT5, "a\\\xE2\x80\xA8" "b\\\xE2\x80\xA9" "c", "\"abc\""},
      {ElementType::TEXT5, "\\0\\v", "\"\\u0000\\u000b\""},
      {ElementType::TEXT5, "\t\x01\"", "\"\\t\\u0001\\\"\""},
      {ElementType::TEXT5, "\\n\\\"\\u0041", "\"\\n\\\"\\u0041\""},
      {ElementType::TEXT5, "\xC3\xA9", "\"\xC3\xA9\""},
      {ElementType::TEXTRAW, "\t\"\\/\x1f\xC3\xA9", "\"\\t\\\"\\\\/\\u001f\xC3\xA9\""},
      // Text values hold valid UTF-8, so no text type may render other bytes.
      {ElementType::TEXT, "a\xFF", "error: Parse error: Failed to serialize string!"},
      {ElementType::TEXTRAW, "\xC3", "error: Parse error: Failed to serialize string!"},
      {ElementType::TEXT5, "\xED\xA0\x80", "error: Parse error: Failed to serialize string!"},
      {ElementType::INT, "1\xFF", "error: Parse error: Failed to parse integer"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_element(c.type, c.payload), c.expected) << c.payload;
}

// The indent string is repeated once per level. An empty indent still breaks lines, and an empty
// container still puts its closing bracket on a line of its own.
TEST(JsonWriter, Indented) {
  const Jsonb v = parse("[1,{\"a\":null}]");
  EXPECT_EQ(*v.to_string_pretty(), "[\n    1,\n    {\n        \"a\": null\n    }\n]");
  EXPECT_EQ(*v.to_string_pretty("\t"), "[\n\t1,\n\t{\n\t\t\"a\": null\n\t}\n]");
  EXPECT_EQ(*v.to_string_pretty(""), "[\n1,\n{\n\"a\": null\n}\n]");
  EXPECT_EQ(*parse("[]").to_string_pretty(), "[\n]");
  EXPECT_EQ(*parse("{}").to_string_pretty(), "{\n}");
  EXPECT_EQ(*parse("{\"a\":[],\"b\":{}}").to_string_pretty("  "), "{\n  \"a\": [\n  ],\n  \"b\": {\n  }\n}");
}

// A header byte keeps the type in its low four bits and the payload size in its high four, so 0x3B
// is an array claiming three bytes where two follow. A size field of 0xC moves the size to the
// next byte: in {0x1B, 0xC7, 0x00} the array owns only the 0xC7, and the size byte lies outside
// it.
TEST(JsonWriter, MalformedData) {
  const std::pair<Bytes, std::string_view> cases[] = {
      {{0x3B, 0x13, '1'}, "malformed JSON"},                   // array longer than the data
      {{0x2B, 0x23, '1', '2'}, "malformed JSON"},              // child runs past its parent
      {{0x2C, 0x13, '1'}, "malformed JSON"},                   // object key that is a number
      {{0x2C, 0x17, 'a'}, "malformed JSON"},                   // key without a value
      {{0x1B, 0xC7, 0x00}, "malformed JSON"},                  // child header straddles the parent's end
      {{0x2B, 0x0D, 0x00}, "Invalid element type: 13"},
      {{0xC7}, "Failed to read 1-byte size"},
      {{}, "Failed to read header byte"},
  };
  for (const auto& [bytes, message] : cases) {
    const auto r = of(bytes).to_string();
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(r.error(), QuernError::parse(std::string(message)));
    EXPECT_FALSE(of(bytes).to_string_pretty().has_value());
  }
  // Null, true and false ignore a stated payload size.
  EXPECT_EQ(render(of({0x2B, 0x10, 0x01})), "[null,true]");
  // 0x50 states five bytes of payload with none present. In the array above, 0x10 states one byte,
  // yet the 0x01 after it is read as the next element.
  EXPECT_EQ(render(of({0x50})), "null");
}

// Builds `depth` nested arrays around an empty one, headers outermost first.
Bytes nested_arrays(std::size_t depth) {
  std::vector<std::size_t> sizes(depth + 1);  // payload size per level, innermost at 0
  std::vector<std::size_t> header(depth + 1);
  sizes[0] = 0;
  header[0] = 1;
  // Sizes have to be worked out from the inside, since a header's length depends on the payload it
  // announces, and that payload includes the next inner header. For depth 2 the payload sizes are
  // 0, 1 and 2.
  for (std::size_t k = 1; k <= depth; ++k) {
    sizes[k] = header[k - 1] + sizes[k - 1];
    header[k] = JsonbHeader{ElementType::ARRAY, sizes[k]}.into_bytes().second;
  }
  Bytes out;
  // The test comes before the decrement, so the body sees depth down to 0 and the unsigned index
  // never wraps inside it.
  for (std::size_t k = depth + 1; k-- > 0;) {
    const auto [h, n] = JsonbHeader{ElementType::ARRAY, sizes[k]}.into_bytes();
    out.insert(out.end(), h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

TEST(JsonWriter, DeepBinaryNestingDoesNotExhaustTheStack) {
  // The reader stops at depth 1000 but a caller's JSONB blob can nest
  // without limit.
  constexpr std::size_t kDepth = 300000;
  const Jsonb v = of(nested_arrays(kDepth));
  ASSERT_TRUE(v.is_valid().has_value());
  const auto text = v.to_string();
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, std::string(kDepth + 1, '[') + std::string(kDepth + 1, ']'));
  // Indentation would make the output grow with the square of the depth, so the indent is empty
  // here.
  EXPECT_TRUE(of(nested_arrays(2000)).to_string_pretty("").has_value());
}

// Every truncation and every single-byte change of valid values must either
// render or fail cleanly; the sanitizers catch any read out of bounds.
TEST(JsonWriter, DamagedDataNeverReadsOutOfBounds) {
  const std::string_view texts[] = {
      "{\"a\":[1,2.5,\"x\\ny\",{\"b\":null}],\"c\":'d\\x41',\"e\":0x1F,\"f\":.5}",
      "[[[[\"abcdefghijklmnop\"]]],{\"k\":{\"l\":[true,false]}}]",
  };
  // Three of the paths lead to a value in one of the undamaged texts; $.k.l[#-1] matches neither,
  // so navigation that finds nothing is covered as well.
  const JsonPath paths[] = {*json_path("$.a[3].b"), *json_path("$[0][0][0][0]"), *json_path("$.k.l[#-1]"),
                            *json_path("$[1].k")};
  for (const std::string_view text : texts) {
    const Bytes good = parse(text).data();
    std::vector<Bytes> variants;
    for (std::size_t n = 0; n < good.size(); ++n) variants.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < good.size(); ++i) {
      // Each byte is both replaced by x and increased by x modulo 256. Adding 0x00 changes
      // nothing, so the intact value goes through the same calls.
      for (const std::uint8_t x : {0x00, 0x0B, 0x0C, 0x1B, 0xC7, 0xCB, 0xDC, 0xEB, 0xFF, 0x0F}) {
        Bytes b = good;
        b[i] = x;
        variants.push_back(std::move(b));
        b = good;
        b[i] = static_cast<std::uint8_t>(b[i] + x);
        variants.push_back(std::move(b));
      }
    }
    for (const Bytes& bytes : variants) {
      const Jsonb v = of(bytes);
      (void)v.is_valid();
      (void)v.to_string();
      (void)v.to_string_pretty();
      for (const JsonPath& p : paths) {
        for (const PathMode mode : {PathMode::ReplaceOnly, PathMode::InsertOrReplace}) {
          // Navigation takes a value it may change, so each path and mode starts from a fresh
          // copy.
          Jsonb edited = v;
          if (auto r = navigate_path(edited, p, mode)) {
            SearchOperation search;
            (void)search.execute(edited, *r);
            // Deletion navigates again on its own copy, because the first result belongs to the
            // edited value and is still needed by the set operation, which consumes it.
            Jsonb removed = v;
            if (auto d = navigate_path(removed, p, mode)) (void)DeleteOperation().execute(removed, std::move(*d));
            (void)SetOperation(good).execute(edited, std::move(*r));
            (void)edited.to_string();
          } else {
            EXPECT_EQ(edited, v);  // a failed navigation leaves no trace
          }
        }
      }
      // The damaged value serves first as the patch and then as the target.
      Jsonb target = parse("{\"a\":{\"b\":1}}");
      (void)target.patch(v);
      Jsonb other = v;
      (void)other.patch(parse("{\"a\":{\"b\":null,\"z\":[1]},\"c\":null}"));
    }
  }
}

}  // namespace
}  // namespace quern_core::json
