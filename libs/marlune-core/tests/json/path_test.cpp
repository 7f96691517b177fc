/*
 * Checks JSON path handling from path text to edited bytes. json_path turns text such as $.a[2]
 * into elements, navigate_path walks a binary document along them and may insert placeholders on
 * the way, and an operation then puts, deletes or reads at the place found. The helpers put,
 * remove and lookup run that chain on a freshly parsed document and give back either rendered JSON
 * or "error: " and the text. Navigation must come before execute, on the same document and with no
 * edit between, since the operation works from the result of that walk. The last tests check key
 * decoding and comparison on their own.
 */
#include "quern_core/json/path.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json_test_util.hpp"

namespace quern_core::json {
namespace {

using testing::Bytes;
using testing::of;
using testing::parse;
using testing::render;

// The sign of an ArrayIndex says which end it counts from: [#-1] gives -1, [2] gives 2, and [#]
// has no number, giving nullopt. [#-0] gives 0, the same value as [0]. The bounds are those of a
// 32-bit int; the lowest is written -2147483647 - 1 because C++ reads 2147483648 as a separate
// literal that does not fit in an int.
TEST(JsonPathText, Parses) {
  const std::pair<std::string_view, std::vector<PathElement>> cases[] = {
      {"$", {Root{}}},
      {"$.a[2].\"b c\"[#-1]", {Root{}, Key{"a", false}, ArrayIndex{2}, Key{"b c", true}, ArrayIndex{-1}}},
      {"$[#]", {Root{}, ArrayIndex{std::nullopt}}},
      {"$.a b", {Root{}, Key{"a b", false}}},
      {"$[#-0]", {Root{}, ArrayIndex{0}}},
      {"$[01]", {Root{}, ArrayIndex{1}}},
      {"$.\"\"", {Root{}, Key{"", true}}},
      // A quoted key holds its content, escapes decoded; an unquoted one is
      // taken as written.
      {"$.\"a\\\"b\".c", {Root{}, Key{"a\"b", true}, Key{"c", false}}},
      {"$.\"\\u0061\\\\\\x62\\'\"", {Root{}, Key{"a\\b'", true}}},
      {"$.a\\b", {Root{}, Key{"a\\b", false}}},
      {"$.a]b", {Root{}, Key{"a]b", false}}},
      {"$[0][1]", {Root{}, ArrayIndex{0}, ArrayIndex{1}}},
      {"$[2147483647]", {Root{}, ArrayIndex{2147483647}}},
      {"$[#-2147483648]", {Root{}, ArrayIndex{-2147483647 - 1}}},
  };
  for (const auto& [text, elements] : cases) {
    const auto r = json_path(text);
    // ASSERT leaves the test on a failed parse, since the next line dereferences r.
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(r->elements, elements) << text;
  }
}

// A path must be valid to its last character: $.a. fails for its empty last key although $.a would
// pass. A plain negative index is refused, so counting from the end needs the # form, and numbers
// one past either 32-bit bound fail instead of wrapping.
TEST(JsonPathText, Rejects) {
  for (const std::string_view text : {"", "a", "$.", "$.a.", "$[", "$[x]", "$[1", "$[#-]", "$[#x]", "$[]", "$..a",
                                      "$ .a", "$a", "$.\"abc", "$.\"a\"b", "$[-1]", "$[1 ]", "$[2147483648]",
                                      "$[#-2147483649]", "$[99999999999999999999]"}) {
    const auto r = json_path(text);
    ASSERT_FALSE(r.has_value()) << text;
    // The error repeats the whole path, not just the part that failed.
    EXPECT_EQ(r.error(), QuernError::parse("Bad json path: " + std::string(text)));
  }
}

// Runs a value-putting operation and renders the result, or gives
// "error: <text>" and checks that a failed navigation changed nothing.
std::string put(std::string_view json, std::string_view path, std::string_view value, PathMode mode) {
  Jsonb v = parse(json);
  // Navigation can write placeholders into v before it fails, so a copy from before the walk is
  // needed to tell whether they were taken out again.
  const Jsonb before = v;
  const Jsonb x = parse(value);
  // The path is dereferenced unchecked, so callers must pass one that parses; bad path text
  // belongs in the Rejects table.
  auto r = navigate_path(v, *json_path(path), mode);
  if (!r) {
    // An ASSERT would not compile here, as the function returns a value.
    EXPECT_EQ(v, before) << path;
    return "error: " + std::string(r.error().text());
  }
  // The same mode goes to the walk and to the operation. An error from this second stage is
  // reported like one from the first, but without the unchanged check.
  if (auto e = ValuePutOperation(x.data(), mode).execute(v, std::move(*r)); !e) {
    return "error: " + std::string(e.error().text());
  }
  return render(v);
}

// ReplaceOnly keeps the walk from creating what is to be deleted: $.c on {"a":1,"b":2} is an
// error, not an insert followed by a delete.
std::string remove(std::string_view json, std::string_view path) {
  Jsonb v = parse(json);
  auto r = navigate_path(v, *json_path(path), PathMode::ReplaceOnly);
  if (!r) return "error: " + std::string(r.error().text());
  if (auto e = DeleteOperation().execute(v, std::move(*r)); !e) return "error: " + std::string(e.error().text());
  return render(v);
}

std::string lookup(std::string_view json, std::string_view path) {
  Jsonb v = parse(json);
  auto r = navigate_path(v, *json_path(path), PathMode::ReplaceOnly);
  if (!r) return "error: " + std::string(r.error().text());
  // A named object, since its output is read after execute has returned; put and remove can use
  // temporaries because their result is in v.
  SearchOperation search;
  if (auto e = search.execute(v, std::move(*r)); !e) return "error: " + std::string(e.error().text());
  return render(Jsonb(search.output()));
}

// For the last step of a path, kSet accepts a present or a missing target, kInsert fails on a
// present one and kReplace on a missing one. Limits on indexes apply in addition.
constexpr PathMode kSet = PathMode::InsertOrReplace;
constexpr PathMode kInsert = PathMode::InsertOnly;
constexpr PathMode kReplace = PathMode::ReplaceOnly;

// Missing steps get their container kind from the step after them: {} with $.a.b[0].c makes a an
// object, b an array and its first element an object. An index may be at most the current length,
// where it appends, so $[2] on [1,2] gives [1,2,3] while $[5] fails and $.a[3] cannot start a new
// array.
TEST(JsonPathOps, PutValues) {
  struct Case {
    std::string_view json, path;
    // Owned, because one row builds its value at run time from 300 letters; a view would outlast
    // the temporary string.
    std::string value;
    PathMode mode;
    // Left empty by that long row, whose expected text the loop builds.
    std::string_view expected;
  };
  const Case cases[] = {
      {"{}", "$.a.b", "1", kSet, "{\"a\":{\"b\":1}}"},
      {"{}", "$.a.b[0].c", "1", kSet, "{\"a\":{\"b\":[{\"c\":1}]}}"},
      {"{}", "$.a[0]", "1", kSet, "{\"a\":[1]}"},
      {"{}", "$.a[#]", "1", kSet, "{\"a\":[1]}"},
      {"{}", "$.a[0][0]", "1", kSet, "{\"a\":[[1]]}"},
      {"{}", "$.a[3]", "1", kSet, "error: cant create new arr with idx"},
      {"[1,2]", "$[2]", "3", kSet, "[1,2,3]"},
      {"[1,2]", "$[5]", "3", kSet, "error: Not found!"},
      {"[1,2]", "$[0]", "[3]", kSet, "[[3],2]"},
      {"[1,2]", "$[#-1]", "9", kSet, "[1,9]"},
      {"[1,2]", "$[#-3]", "9", kSet, "error: Element with negative index not found"},
      {"[]", "$[#]", "1", kSet, "[1]"},
      {"[1]", "$[#]", "2", kSet, "[1,2]"},
      {"[1]", "$[#]", "2", kReplace, "error: Not found!"},
      {"[1]", "$[1]", "2", kInsert, "[1,2]"},
      {"[1]", "$[0]", "2", kInsert, "error: Not found!"},
      {"[1]", "$[1]", "2", kReplace, "error: Not found!"},
      {"{\"a\":1}", "$.a", "2", kInsert, "error: Cant replace"},
      {"{\"a\":1}", "$.b", "2", kReplace, "error: Mode does not allow insert cannot create new key!"},
      {"{\"a\":1}", "$.a", "2", kReplace, "{\"a\":2}"},
      {"{\"a\":1}", "$.b", "2", kInsert, "{\"a\":1,\"b\":2}"},
      {"{\"a\":[1]}", "$.a[1]", "2", kSet, "{\"a\":[1,2]}"},
      {"{\"a\":[1]}", "$.a[0]", "2", kReplace, "{\"a\":[2]}"},
      {"{\"a\":[1]}", "$.a[0]", "2", kInsert, "error: Not found!"},
      {"{\"a\":[1]}", "$.a[#]", "2", kSet, "{\"a\":[1,2]}"},
      {"{\"a\":[1]}", "$.a[#]", "2", kInsert, "{\"a\":[1,2]}"},
      {"{\"a\":[1]}", "$.a[#]", "2", kReplace, "error: Cant insert"},
      {"{\"a\":[1,2]}", "$.a[#-1]", "9", kReplace, "{\"a\":[1,9]}"},
      {"{\"a\":[1,2]}", "$.a[#-3]", "9", kReplace, "error: ERROR: Element at negative index -3 not found"},
      {"{\"a\":1}", "$.b[0]", "2", kReplace, "error: Not found"},
      {"{\"a\":1}", "$.a[0]", "2", kSet, "error: Should be array"},
      {"5", "$.a", "1", kSet, "error: Looks like this is noop"},
      {"5", "$[0]", "1", kSet, "error: Root is not an array"},
      {"[1]", "$.a[0]", "1", kSet, "error: Not an object"},
      {"[1]", "$[0][0]", "1", kSet, "error: Root is not an array"},
      {"[{}]", "$[0][0]", "1", kReplace, "error: Root is not an array"},
      // An object that was there is no array, however empty; only a
      // placeholder made on the way becomes one.
      {"[{}]", "$[0][0]", "1", kSet, "error: Root is not an array"},
      {"{\"a\":{}}", "$.a[0]", "1", kSet, "error: Should be array"},
      {"[]", "$[0][0]", "1", kSet, "[[1]]"},
      // An insert never replaces, the root included.
      {"{\"a\":1}", "$", "5", kInsert, "error: Cant replace"},
      {"5", "$", "[1,2]", kSet, "[1,2]"},
      {"[[1,2],[3]]", "$[0][1]", "9", kSet, "[[1,9],[3]]"},
      {"[[1,2],[3]]", "$[1][1]", "9", kSet, "[[1,2],[3,9]]"},
      {"[[1,2],[3]]", "$[0][#-2]", "\"x\"", kSet, "[[\"x\",2],[3]]"},
      {"{\"x\":{\"a\":1},\"y\":2}", "$.x.a", "\"a string well past eleven bytes\"", kSet,
       "{\"x\":{\"a\":\"a string well past eleven bytes\"},\"y\":2}"},
      {"[[[[1]]]]", "$[0][0][0][0]", "[\"" + std::string(300, 'z') + "\"]", kSet, ""},
      // A key written with an escape matches both ways.
      {"{\"\\u0061\":1}", "$.\"\\u0061\"", "2", kReplace, "{\"\\u0061\":2}"},
      {"{\"\\u0061\":1}", "$.a", "2", kReplace, "{\"\\u0061\":2}"},
      {"{\"a\":1}", "$.\"\\u0061\"", "2", kReplace, "{\"a\":2}"},
      // New keys that need escaping are stored raw and escaped on output.
      {"{}", "$.a\"b", "1", kSet, "{\"a\\\"b\":1}"},
      {"{}", "$.\"a b\"", "1", kSet, "{\"a b\":1}"},
      {"{}", "$.\"a\\\"b\"", "1", kSet, "{\"a\\\"b\":1}"},
      {"{}", "$.a\\b", "1", kSet, "{\"a\\\\b\":1}"},
      // Such a key is found again, by any spelling.
      {"{\"a\\\\b\":1}", "$.a\\b", "2", kReplace, "{\"a\\\\b\":2}"},
      {"{'it\\'s':1}", "$.it's", "2", kReplace, "{\"it's\":2}"},
      {"{\"a\\\nb\":1}", "$.ab", "2", kReplace, "{\"ab\":2}"},
  };
  for (const Case& c : cases) {
    std::string expected(c.expected);
    if (expected.empty()) {
      // Built here: the element grows the headers of four enclosing arrays.
      expected = "[[[[[\"" + std::string(300, 'z') + "\"]]]]]";
    }
    // put parses its document afresh, so rows do not depend on their order; the document and path
    // name the failing row.
    EXPECT_EQ(put(c.json, c.path, c.value, c.mode), expected) << c.json << " " << c.path;
  }
}

// In the first case the inner array's payload grows from 2 bytes to 5 and the outer one's from 3
// to 6, as the new [5] takes three bytes. Counting them in the outer array alone would leave the
// inner header ending before the new element.
TEST(JsonPathOps, ChainedIndexesThatCreateElements) {
  // An intermediate chained step that appends a placeholder leaves its
  // array's header to the re-heading; the re-heading must count those bytes
  // in that array, not only in the arrays around it.
  EXPECT_EQ(put("[[1]]", "$[0][1][0]", "5", kSet), "[[1,[5]]]");
  // Two placeholders are created in one walk here, the second inside the first.
  EXPECT_EQ(put("[[1]]", "$[0][1][0][0]", "5", kSet), "[[1,[[5]]]]");
  EXPECT_EQ(put("{\"a\":[[1]]}", "$.a[0][1][0]", "5", kSet), "{\"a\":[[1,[5]]]}");
  // Nine letters and their header byte make an inner payload of 10 and an outer one of 11, both
  // still within a one-byte header. The long value pushes both past that limit, so the headers
  // themselves get wider and the outer array has to count that as well.
  EXPECT_EQ(put("[[\"abcdefghi\"]]", "$[0][1][#]", "\"" + std::string(20, 'q') + "\"", kSet),
            "[[\"abcdefghi\",[\"" + std::string(20, 'q') + "\"]]]");
}

TEST(JsonPathOps, FailedNavigationUndoesItsInsertions) {
  // Each of these inserts bytes in an early step and fails in a later one;
  // put() checks that the bytes are exactly as before.
  EXPECT_EQ(put("{\"a\":{}}", "$.a.b.c[5]", "1", kSet), "error: cant create new arr with idx");
  // Index 1 equals the length of [[1]], so a placeholder is appended there; index 3 then cannot
  // start a new array and the append has to be taken back.
  EXPECT_EQ(put("[[1]]", "$[1][3]", "1", kSet), "error: Root is not an array");
  // Ten letters and their header byte make an 11-byte payload, the largest a one-byte header can
  // hold, so an inserted placeholder crosses the limit. The undo must bring back the header as
  // well as the payload.
  EXPECT_EQ(put("[\"abcdefghij\"]", "$[1][3]", "1", kSet), "error: Root is not an array");
  EXPECT_EQ(put("{\"a\":[\"abcdefghij\"]}", "$.a[1].b[2]", "1", kSet), "error: cant create new arr with idx");
  // Index 0 creates a placeholder twice inside the empty array before index 5 fails, so more than
  // one insertion has to be undone.
  EXPECT_EQ(put("[[]]", "$[0][0][0][5]", "1", kSet), "error: Root is not an array");
}

TEST(JsonPathOps, Delete) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"$", "null"},
      {"$.a", "{\"b\":2}"},
      {"$.b", "{\"a\":1}"},
      {"$.c", "error: Mode does not allow insert cannot create new key!"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(remove("{\"a\":1,\"b\":2}", path), expected) << path;
  EXPECT_EQ(remove("[1,2,3]", "$[#-1]"), "[1,2]");
  EXPECT_EQ(remove("[1,2,3]", "$[0]"), "[2,3]");
  EXPECT_EQ(remove("[[1,2]]", "$[0][0]"), "[[2]]");
  EXPECT_EQ(remove("{\"a\":{\"b\":1,\"c\":2}}", "$.a.b"), "{\"a\":{\"c\":2}}");
  // Removing the long member shrinks the array's payload from 28 bytes to 3, so headers get
  // narrower as well as smaller in value, from two bytes to one.
  EXPECT_EQ(remove("{\"a\":[1,{\"b\":\"" + std::string(20, 'x') + "\"}]}", "$.a[1].b"), "{\"a\":[1,{}]}");

  Jsonb v = parse("[1]");
  auto r = navigate_path(v, *json_path("$"), kReplace);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(DeleteOperation().execute(v, std::move(*r)).has_value());
  // A deleted root becomes the one-byte null element, so v is still a document rather than an
  // empty buffer.
  EXPECT_EQ(v.data(), Bytes{0x00});
}

// Lookup shares the walk with the editing operations, which is why a missing key is reported in
// terms of inserting.
TEST(JsonPathOps, Lookup) {
  const std::string_view doc = "{\"a\":[1,{\"b\":[true,\"x\"]}],\"c\":{\"d\":null}}";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"$", "{\"a\":[1,{\"b\":[true,\"x\"]}],\"c\":{\"d\":null}}"},
      {"$.a[1]", "{\"b\":[true,\"x\"]}"},
      {"$.a[1].b[#-1]", "\"x\""},
      {"$.c.d", "null"},
      {"$.a[2]", "error: Not found!"},
      {"$.z", "error: Mode does not allow insert cannot create new key!"},
      {"$.c[0]", "error: Should be array"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(lookup(doc, path), expected) << path;
  // A non-text key stops the walk.
  Jsonb bad = of({0x4C, 0x13, '1', 0x13, '2'});
  // 0x4C heads an object with four payload bytes, and the element in key position, 0x13 '1', is an
  // integer.
  EXPECT_EQ(navigate_path(bad, *json_path("$.a"), kReplace).error().text(), "Key should be string");
}

TEST(JsonPathOps, EmptyResultList) {
  Jsonb v = parse("[1]");
  // The operation itself refuses an empty result list, even though v is a valid document.
  EXPECT_EQ(DeleteOperation().execute(v, {}).error().text(), "Nothing to operate on!");
  EXPECT_EQ(SetOperation(v.data()).execute(v, {}).error().text(), "Nothing to operate on!");
}

TEST(JsonKeys, Unescape) {
  // The NUL row needs an explicit length of 3, since a view made from a plain literal would stop
  // at the NUL. The literal ending in \xA8 is split before e because C++ would take the e as
  // another hex digit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"a\\nb\\t\\\"\\\\\\/", "a\nb\t\"\\/"},
      {"\\u0041\\u00e9", "A\xC3\xA9"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"x\\ud83dy", "x\xEF\xBF\xBDy"},  // an unpaired surrogate reads as U+FFFD
      {"x\\ude00y", "x\xEF\xBF\xBDy"},
      {"\\x41\\xe9", "A\xC3\xA9"},
      // JSON5: a quote, NUL, the vertical tab; a line continuation is nothing.
      {"\\'\\0\\v", std::string_view("'\0\v", 3)},
      {"a\\\nb\\\r\nc\\\rd\\\xE2\x80\xA8" "e", "abcde"},
      {"\\q\\\xE2\x80", "\\q\\\xE2\x80"},
      {"end\\", "end\\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unescape_string(in), out) << in;
}

TEST(JsonKeys, Compare) {
  EXPECT_TRUE(compare("a", ElementType::TEXT, Key{"a", false}));
  EXPECT_FALSE(compare("a", ElementType::TEXT, Key{"ab", false}));
  // Keys compare by content: escapes are decoded where the stored type has
  // them, and a raw key is its own content, backslashes included.
  EXPECT_TRUE(compare("\\u0061", ElementType::TEXTJ, Key{"a", false}));
  // The raw key is six characters beginning with a backslash, whereas the stored key decodes to
  // the single letter a.
  EXPECT_FALSE(compare("\\u0061", ElementType::TEXTJ, Key{"\\u0061", false}));
  EXPECT_TRUE(compare("it\\'s", ElementType::TEXT5, Key{"it's", false}));
  EXPECT_TRUE(compare("a\\b", ElementType::TEXTRAW, Key{"a\\b", false}));
  // In this key the C++ escape \b is one backspace character, while the stored raw text is a
  // backslash and a b.
  EXPECT_FALSE(compare("a\\b", ElementType::TEXTRAW, Key{"a\b", false}));
  // TEXT declares that nothing needs decoding, so a backslash in it is plain content.
  EXPECT_FALSE(compare("\\x61", ElementType::TEXT, Key{"a", true}));
  // Equal characters are not enough; an integer element does not match a key.
  EXPECT_FALSE(compare("1", ElementType::INT, Key{"1", true}));
  EXPECT_EQ(key_content("a\\u0062\\'", ElementType::TEXT5), "ab'");
  EXPECT_EQ(key_content("a\\b", ElementType::TEXTRAW), "a\\b");
}

}  // namespace
}  // namespace quern_core::json
