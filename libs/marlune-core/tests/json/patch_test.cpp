/*
 * Merges one JSON document into another at the level of binary JSON and compares the printed
 * result. The merge changes the target in place: objects merge key by key, a null in the patch
 * deletes its key, and other values replace what was there. Broken patches are built from raw
 * bytes, since the text reader would not produce them.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_test_util.hpp"
#include "quern_core/json/jsonb.hpp"

namespace quern_core::json {
namespace {

using testing::of;
using testing::parse;
using testing::render;

std::string merge(std::string_view target, std::string_view patch) {
  Jsonb v = parse(target);
  // The merge result carries just success or failure; the merged document is v itself.
  const auto r = v.patch(parse(patch));
  if (!r) return "error: " + std::string(r.error().text());
  return render(v);
}

TEST(JsonPatch, MergesByTheRfcRules) {
  struct Case {
    std::string_view target, patch, expected;
  };
  // Nulls delete when they come from the patch, while a null already in the target stays, as "e"
  // does. A target that is not an object counts as an empty one: 5 patched with {"a":null} gives
  // {}. Of two equal patch keys the later wins, and a matched key keeps the target's spelling.
  const Case cases[] = {
      {"{\"a\":1,\"b\":2}", "{\"a\":null,\"c\":3}", "{\"b\":2,\"c\":3}"},
      {"{\"a\":{\"x\":1}}", "{\"a\":{\"y\":2}}", "{\"a\":{\"x\":1,\"y\":2}}"},
      {"{\"a\":{\"x\":1}}", "{\"a\":{\"x\":null}}", "{\"a\":{}}"},
      {"{\"a\":5}", "{\"a\":{\"b\":1,\"c\":null}}", "{\"a\":{\"b\":1}}"},
      {"{}", "{\"a\":{\"b\":{\"c\":1}}}", "{\"a\":{\"b\":{\"c\":1}}}"},
      {"{\"a\":[1,2]}", "{\"a\":[3]}", "{\"a\":[3]}"},
      {"{\"a\":1}", "[1,2]", "[1,2]"},
      {"{\"a\":1}", "7", "7"},
      {"{\"a\":1}", "\"s\"", "\"s\""},
      {"{\"a\":1}", "null", "null"},
      {"[1,2]", "{\"a\":1}", "{\"a\":1}"},
      {"5", "{\"a\":null}", "{}"},
      {"{}", "{\"a\":1,\"a\":2}", "{\"a\":2}"},
      {"{\"a\":1}", "{\"\\u0061\":2}", "{\"a\":2}"},
      {"{\"\\u0061\":1}", "{\"a\":2}", "{\"\\u0061\":2}"},
      {"{\"a\":1}", "{\"b\\\"c\":2}", "{\"a\":1,\"b\\\"c\":2}"},
      {"{\"a\":1}", "{}", "{\"a\":1}"},
      {"{\"missing\":1}", "{\"gone\":null}", "{\"missing\":1}"},
      // Values growing past the one-byte header widen every enclosing header.
      {"{\"a\":{\"b\":{\"c\":1}},\"z\":0}", "{\"a\":{\"b\":{\"c\":\"abcdefghijklmnopqrstuvwxyz\"}}}",
       "{\"a\":{\"b\":{\"c\":\"abcdefghijklmnopqrstuvwxyz\"}},\"z\":0}"},
      // RFC 7396 appendix examples.
      {"{\"a\":\"b\"}", "{\"a\":\"c\"}", "{\"a\":\"c\"}"},
      {"{\"a\":\"b\"}", "{\"b\":\"c\"}", "{\"a\":\"b\",\"b\":\"c\"}"},
      {"{\"a\":[{\"b\":\"c\"}]}", "{\"a\":[1]}", "{\"a\":[1]}"},
      {"[\"a\",\"b\"]", "[\"c\",\"d\"]", "[\"c\",\"d\"]"},
      {"{\"e\":null}", "{\"a\":1}", "{\"e\":null,\"a\":1}"},
      {"{}", "{\"a\":{\"bb\":{\"ccc\":null}}}", "{\"a\":{\"bb\":{}}}"},
      {"{\"title\":\"Goodbye!\",\"author\":{\"givenName\":\"John\",\"familyName\":\"Doe\"},\"tags\":[\"example\",\"sample\"],"
       "\"content\":\"This will be unchanged\"}",
       "{\"title\":\"Hello!\",\"phoneNumber\":\"+01-555-1234\",\"author\":{\"familyName\":null},\"tags\":[\"example\"]}",
       "{\"title\":\"Hello!\",\"author\":{\"givenName\":\"John\"},\"tags\":[\"example\"],\"content\":\"This will be "
       "unchanged\",\"phoneNumber\":\"+01-555-1234\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge(c.target, c.patch), c.expected) << c.target << " + " << c.patch;
}

TEST(JsonPatch, Errors) {
  Jsonb v = parse("{}");
  // The object holds two integers, so an integer stands where a key must be text.
  EXPECT_EQ(v.patch(of({0x4C, 0x13, '1', 0x13, '2'})).error().text(), "Invalid key type");
  Jsonb w = parse("{}");
  // The value's header 23 claims two bytes, but one is left.
  EXPECT_EQ(w.patch(of({0x4C, 0x17, 'a', 0x23, '1'})).error().text(), "malformed JSON");
  Jsonb x = parse("{}");
  EXPECT_EQ(x.patch(of({0x0D})).error().text(), "Invalid element type: 13");
}

TEST(JsonPatch, SelfMerge) {
  Jsonb v = parse("{\"a\":{\"b\":null,\"c\":1},\"d\":null}");
  // Target and patch are the same object here, so the merge must not read patch data that it has
  // already changed. Both nulls delete their own keys, "b" inside the nested object and "d" at the
  // top.
  ASSERT_TRUE(v.patch(v).has_value());
  EXPECT_EQ(render(v), "{\"a\":{\"c\":1}}");
}

}  // namespace
}  // namespace quern_core::json
