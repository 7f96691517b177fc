/*
 * Checks that SQL values become binary JSON and come back, that paths are read from SQL values,
 * and that converted values are cached. The conversion tests run tables of inputs through one call
 * each and compare flat strings or bytes, so a success and an error fit the same column. The cache
 * tests depend on the order of their calls, because a lookup changes which entry is replaced next.
 * The cell test goes one level up and joins conversion and cache: a hit skips the conversion, so
 * the mode of an earlier call can decide a later result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json_functions_util.hpp"
#include "json_test_util.hpp"
#include "quern_core/json/cache.hpp"
#include "quern_core/json/json.hpp"

namespace quern_core::json {
namespace {

using testing::B;
using testing::Bytes;
using testing::describe;
using testing::element;
using testing::F;
using testing::I;
using testing::J;
using testing::N;
using testing::T;

// The bytes of a conversion, or "error: <text>".
std::string converted(const Value& v, JsonConversion mode) {
  // The result is built from the byte range, not from a C string, because a conversion may hold
  // zero bytes: SQL NULL gives exactly one.
  const auto r = convert_dbtype_to_jsonb(v, mode);
  if (!r) return "error: " + std::string(r.error().text());
  return std::string(r->data().begin(), r->data().end());
}

std::string bytes_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(JsonConvert, ValuesToJsonb) {
  // NULL gives the same single zero byte in each of the three modes. The expected string is built
  // by count, since a plain "\0" literal would convert to an empty string.
  for (const auto mode : {JsonConversion::TextAsJson, JsonConversion::TextBySubtype, JsonConversion::TextAsString})
    EXPECT_EQ(converted(N(), mode), std::string(1, '\0'));
  const auto S = JsonConversion::TextAsString;
  const auto BySubtype = JsonConversion::TextBySubtype;
  struct Case {
    const char* what;
    Value value;
    JsonConversion mode;
    std::string want;
  };
  // In the expected bytes the low four bits of a header are the type and the high four the payload
  // size. "[1,2]" read as JSON is 4B 13 '1' 13 '2': an array (B) of 4 payload bytes holding two
  // integers (3) of one digit each. The literals are split after \x13 because a hex escape would
  // swallow the digit that follows it.
  const Case cases[] = {
      {"-5", I(-5), S, bytes_of(element(ElementType::INT, "-5"))},
      {"a double quote is escaped", T("a\"b"), S, bytes_of(element(ElementType::TEXTJ, "a\\\"b"))},
      // Backslashes are content: the string holds the text exactly.
      {"a backslash and n", T("a\\nb"), S, bytes_of(element(ElementType::TEXTJ, "a\\\\nb"))},
      {"a backslash and q", T("a\\qb"), S, bytes_of(element(ElementType::TEXTJ, "a\\\\qb"))},
      {"a final backslash", T("a\\"), S, bytes_of(element(ElementType::TEXTJ, "a\\\\"))},
      {"a tab", T("a\tb"), S, bytes_of(element(ElementType::TEXT5, "a\tb"))},
      {"JSON text by subtype", J("[1,2]"), BySubtype, "\x4B\x13" "1\x13" "2"},
      {"plain text by subtype", T("[1,2]"), BySubtype, bytes_of(element(ElementType::TEXT, "[1,2]"))},
      {"text as JSON whatever its subtype", T("[1]"), JsonConversion::TextAsJson, "\x2B\x13" "1"},
      {"bad JSON text", T("{"), JsonConversion::TextAsJson, "error: malformed JSON"},
      {"a valid blob is taken as it is, trailing bytes included", B({0x17, 0x61, 0xFF}), S, "\x17" "a\xFF"},
      {"a blob whose payload runs past its end", B({0x27, 0x61}), S, "error: malformed JSON"},
      {"NaN is null", F(std::nan("")), S, std::string(1, '\0')},
      {"infinity", F(std::numeric_limits<double>::infinity()), S, "error: malformed JSON"},
      {"minus infinity", F(-std::numeric_limits<double>::infinity()), S, "error: malformed JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(converted(c.value, c.mode), c.want) << c.what;
}

TEST(JsonConvert, RealsReadThroughTheirShortestText) {
  struct Case {
    double x;
    std::string_view text;
  };
  // The pairs bracket the switch between plain and exponent form: 0.00001 stays plain while
  // 0.000001 becomes 1e-6, and 1e15 stays plain while 1e16 does not. Plain whole numbers keep
  // ".0", which marks them as reals. 1234567890123456.7 reads as ...456.8 because the nearest
  // double is ...456.75 and one decimal is enough to read that double back.
  const Case cases[] = {
      {1.0, "1.0"},         {100.0, "100.0"},     {-0.0, "-0.0"},         {0.0, "0.0"},
      {1.5, "1.5"},         {123.25, "123.25"},   {0.0001, "0.0001"},     {0.00001, "0.00001"},
      {0.000001, "1e-6"},   {5e-7, "5e-7"},       {1e16, "1e16"},         {1.5e16, "1.5e16"},
      {1e15, "1000000000000000.0"},               {-2.5e-300, "-2.5e-300"}, {0.1, "0.1"},
      {1234567890123456.7, "1234567890123456.8"}, {12345678901234567.0, "1.2345678901234568e16"},
  };
  for (const Case& c : cases) {
    const auto j = convert_dbtype_to_jsonb(F(c.x), JsonConversion::TextAsJson);
    // Stops the test on an error, since the next line reads the converted bytes.
    ASSERT_TRUE(j.has_value()) << c.text;
    EXPECT_EQ(bytes_of(j->data()), bytes_of(element(ElementType::FLOAT, c.text))) << c.text;
  }
}

TEST(JsonConvert, JsonbToSqlValues) {
  const auto out = [](std::string_view text, JsonOutput mode) {
    Jsonb v = testing::parse(text);
    // The type is read before the call because v is moved into it. Arguments are evaluated in no
    // fixed order, so reading the header inside the call could find v already emptied.
    const ElementType type = v.read_header(0)->type;
    return describe(json_string_to_db_type(std::move(v), type, mode));
  };
  const auto Sql = JsonOutput::SqlValue;
  const auto Quoted = JsonOutput::QuotedStrings;
  // A string's content is plain text, escapes decoded; with its quotes it
  // is JSON text.
  EXPECT_EQ(out("\"x\"", Sql), "text:x");
  EXPECT_EQ(out("\"x\"", Quoted), "json:\"x\"");
  EXPECT_EQ(out("\"a\\nb\\\"c\\\\d\\u00e9\"", Sql), "text:a\nb\"c\\d\xC3\xA9");
  EXPECT_EQ(out("\"a\\nb\"", Quoted), "json:\"a\\nb\"");
  EXPECT_EQ(out("'a\\x41\"'", Sql), "text:aA\"");
  // JSON5 input is rendered as strict JSON: the bare key gains double quotes and the raw tab
  // becomes \t.
  EXPECT_EQ(out("{a:'\t'}", Sql), "json:{\"a\":\"\\t\"}");
  EXPECT_EQ(out("true", Sql), "int:1");
  EXPECT_EQ(out("false", Quoted), "int:0");
  EXPECT_EQ(out("null", Sql), "null");
  EXPECT_EQ(out("-12", Sql), "int:-12");
  EXPECT_EQ(out("+12", Sql), "int:12");
  EXPECT_EQ(out("0x1F", Sql), "int:31");
  // The hex value is 2^64 - 1, too large for a signed 64-bit integer, so it turns into a real. The
  // nearest double is 2^64, hence the last digit 6 and not 5.
  EXPECT_EQ(out("0xFFFFFFFFFFFFFFFF", Sql), "real:18446744073709551616");
  EXPECT_EQ(out("0xFFFFFFFFFFFFFFFF", Quoted), "real:18446744073709551616");
  // 2^63 is one more than the largest signed 64-bit integer, so this decimal becomes a real too.
  EXPECT_EQ(out("9223372036854775808", Sql), "real:9223372036854775808");
  EXPECT_EQ(out("2.5", Sql), "real:2.5");
  EXPECT_EQ(out(".5", Sql), "real:0.5");
  EXPECT_EQ(out("-Infinity", Sql), "real:-inf");
  // A JSONB blob may hold a number form the text reader rejects; it reads as
  // its numeric prefix.
  EXPECT_EQ(describe(json_string_to_db_type(testing::of({0x25, '1', 'e'}), ElementType::FLOAT, JsonOutput::SqlValue)),
            "real:1");
  EXPECT_EQ(out("[1, 2]", Sql), "json:[1,2]");
  EXPECT_EQ(out("{\"a\":1}", Quoted), "json:{\"a\":1}");
  // The stored bytes come back unchanged: 2B is an array with 2 payload bytes, 13 31 the integer
  // "1".
  EXPECT_EQ(out("[1]", JsonOutput::JsonbBlob), "blob:2B1331");
  // Rendering comes first, so bad data fails in every mode.
  EXPECT_EQ(describe(json_string_to_db_type(testing::of({0x1B, 0x0D}), ElementType::ARRAY, JsonOutput::JsonbBlob)),
            "error:ParseError:Invalid element type: 13");
}

TEST(JsonConvert, PathsFromValues) {
  // Folds the three outcomes into one string: an error, success without a path ("none"), or the
  // path spelled out step by step. Quoted keys keep their quotes here, so a quoted and a bare key
  // stay distinct in the comparison.
  const auto path = [](const Value& v, bool strict) -> std::string {
    const auto r = json_path_from_owned_value(v, strict);
    if (!r) return "error:" + std::string(kind_name(r.error().kind())) + ":" + std::string(r.error().text());
    if (!*r) return "none";
    std::string s;
    for (const PathElement& e : (*r)->elements) {
      if (std::holds_alternative<Root>(e)) s += "$";
      if (const Key* k = std::get_if<Key>(&e)) s += (k->quoted ? ".\"" + k->text + "\"" : "." + k->text);
      if (const ArrayIndex* a = std::get_if<ArrayIndex>(&e))
        s += "[" + (a->index ? std::to_string(*a->index) : std::string("#")) + "]";
    }
    return s;
  };
  struct Case {
    Value value;
    bool strict;
    std::string want;
  };
  // Strict mode takes NULL or path text starting with "$". Otherwise, text without "$" is one key,
  // an integer is an array index and a real is a key, so 2.0 gives the key "2" and not index 2.
  // Text that starts with "$" is still parsed as a path, so "$.a[" fails in the loose mode as
  // well. Blobs fail in both, with tabs and quotes escaped in the message. 4294967297 is 2^32 + 1
  // and would wrap to 1 if cut to 32 bits.
  const Case cases[] = {
      {N(), true, "none"},
      {N(), false, "none"},
      {T("$.a[1]"), true, "$.a[1]"},
      {T("$.a["), false, "error:ParseError:Bad json path: $.a["},
      {T("a"), true, "error:ParseError:Bad json path: a"},
      {T("a"), false, "$.a"},
      {T("a.b[0]"), false, "$.a.b[0]"},  // the whole text is one key
      {T(""), false, "$."},
      {I(2), true, "error:Constraint:JSON path error near: \"2\""},
      {I(2), false, "$[2]"},
      {I(-1), false, "$[-1]"},
      {I(2147483647), false, "$[2147483647]"},
      {I(-2147483648), false, "$[-2147483648]"},
      {I(4294967297), false, "none"},  // beyond 32 bits: no element, not element 1
      {F(1.5), true, "error:Constraint:JSON path error near: \"1.5\""},
      {F(1.5), false, "$.1.5"},
      {F(2.0), false, "$.2"},
      {F(1e20), false, "$.100000000000000000000"},
      {B({0x09, 0x61, 0x22}), false, "error:Constraint:JSON path error near: \"\\ta\\\"\""},
      {B({0x61}), true, "error:Constraint:JSON path error near: \"a\""},
  };
  for (const Case& c : cases) EXPECT_EQ(path(c.value, c.strict), c.want) << c.value.debug() << " " << c.strict;
}

TEST(JsonCache, KeepsTheFourMostRecentlyUsed) {
  cache::JsonCache cache;
  const auto jsonb = [](std::uint8_t b) { return testing::of({b}); };
  // A probe counts as a use: a hit stamps the entry as recent, so the checks below also steer
  // which entry goes next.
  const auto has = [&cache](const Value& key) { return cache.lookup(key).has_value(); };
  // Fills the four slots in the order 0, 1, 2, 3. The hits on 2 and then 0 leave the order, oldest
  // first, as 1, 3, 2, 0, so inserting 4 pushes out 1.
  for (int i = 0; i < 4; ++i) cache.insert(I(i), jsonb(static_cast<std::uint8_t>(i)));
  EXPECT_EQ(cache.lookup(I(2)), jsonb(2));
  EXPECT_FALSE(has(F(0.0)));  // a real is not the integer it equals
  EXPECT_TRUE(has(I(0)));     // refreshes slot 0
  cache.insert(I(4), jsonb(4));  // replaces 1, the least recently stamped
  EXPECT_FALSE(has(I(1)));
  // These two hits restamp 0 and 3. From oldest to newest the order is then 2, 4, 0, 3; without
  // them 3 would be replaced next.
  EXPECT_TRUE(has(I(0)));
  EXPECT_TRUE(has(I(3)));
  cache.insert(I(5), jsonb(5));  // now 2 is the oldest
  EXPECT_FALSE(has(I(2)));
  EXPECT_TRUE(has(I(4)) && has(I(5)));

  cache::JsonCache texts;
  texts.insert(T("x"), jsonb(7));
  EXPECT_TRUE(texts.lookup(J("x")).has_value());  // the subtype is not part of the key
  // The same byte as a blob is a different key from the text "x".
  EXPECT_FALSE(texts.lookup(B({'x'})).has_value());
  EXPECT_FALSE(texts.lookup(N()).has_value());
  // NaN never equals itself, so an entry stored under it is not found again.
  texts.insert(F(std::nan("")), jsonb(0));
  EXPECT_FALSE(texts.lookup(F(std::nan(""))).has_value());
  // 0.0 and -0.0 compare equal as doubles but convert to different JSON, "0.0" and "-0.0". A
  // shared entry would give one of them the other's text.
  texts.insert(F(0.0), jsonb(1));
  EXPECT_FALSE(texts.lookup(F(-0.0)).has_value());
  EXPECT_TRUE(texts.lookup(F(0.0)).has_value());
  texts.clear();
  EXPECT_FALSE(texts.lookup(T("x")).has_value());
}

TEST(JsonCache, CellConvertsOnceAndHandsOutCopies) {
  JsonCacheCell cell;
  // This mode stores the text as a JSON string, not as an array, which makes the later reuse
  // visible.
  auto first = cell.get_or_insert_with(T("[1]"), JsonConversion::TextAsString);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(bytes_of(first->data()), bytes_of(element(ElementType::TEXT, "[1]")));
  first->data().push_back(0);  // the caller's copy; the cached entry stays
  // The mode is not part of the key: the first conversion decides.
  auto again = cell.get_or_insert_with(J("[1]"), JsonConversion::TextAsJson);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(bytes_of(again->data()), bytes_of(element(ElementType::TEXT, "[1]")));

  // The second call fails like the first: a failed conversion leaves nothing behind that could be
  // returned as a success.
  EXPECT_FALSE(cell.get_or_insert_with(T("{"), JsonConversion::TextAsJson).has_value());
  EXPECT_FALSE(cell.get_or_insert_with(T("{"), JsonConversion::TextAsJson).has_value());

  // After the reset the same text is converted again, so the new mode takes effect and the result
  // is now an array.
  cell.reset();
  auto fresh = cell.get_or_insert_with(T("[1]"), JsonConversion::TextAsJson);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(bytes_of(fresh->data()), "\x2B\x13" "1");
}

}  // namespace
}  // namespace quern_core::json
