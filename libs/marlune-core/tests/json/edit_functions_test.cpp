/*
 * Runs the SQL functions that set, insert, replace, remove and patch parts of a JSON document, and
 * compares one-line descriptions of their results. Most cases are table rows, each run with a
 * fresh cache so that no row depends on another. The tests that make a cache of their own pass it
 * to several calls in a row, to show that an edited document can be read back and that an edit
 * does not reach the cached copy of its target. The rows also pin down how failures differ: some
 * functions report an error where others answer NULL.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_functions_util.hpp"
#include "quern_core/json/cache.hpp"
#include "quern_core/json/ops.hpp"

namespace quern_core::json {
namespace {

using testing::B;
using testing::describe;
using testing::F;
using testing::I;
using testing::J;
using testing::N;
using testing::run;
using testing::T;

// The target document of many rows, passed as plain text.
const Value kA1 = T("{\"a\":1}");

// The three functions differ in what they do when the path exists. Set writes either way, insert
// writes when the last step is new, and replace writes when the target is there. They differ on
// bad input too: set reports malformed JSON, a bad path or an even argument count, while insert
// and replace turn such errors into NULL. An insert with a path but no value leaves the document
// as it was.
TEST(JsonEditFunctions, SetInsertReplace) {
  // Path and value pairs apply from left to right, each to the result of the one before. An array
  // index equal to the length appends, one beyond it changes nothing: in [1,2], $[2] adds an
  // element and $[5] does not. "#" stands for the length, so $[#] appends and $[#-1] is the last
  // element. A plain text value becomes a JSON string, while text of subtype Json is inserted as
  // JSON. In 4C17611332, 4C is an object of 4 bytes, 17 61 the key "a" and 13 32 the integer 2.
  run({
      {"json_set", {kA1, T("$.a"), I(2), T("$.b"), I(3)}, "json:{\"a\":2,\"b\":3}"},
      {"json_set", {T("{}"), T("$.a"), T("x")}, "json:{\"a\":\"x\"}"},
      {"json_set", {T("{}"), T("$.a"), J("[1]")}, "json:{\"a\":[1]}"},
      {"json_set", {T("{}"), T("$.a"), T("[1]")}, "json:{\"a\":\"[1]\"}"},
      {"json_set", {T("{}"), T("$.a.b"), I(1)}, "json:{\"a\":{\"b\":1}}"},
      {"json_set", {T("{}"), T("$.a[0]"), F(0.5)}, "json:{\"a\":[0.5]}"},
      {"json_set", {kA1, N(), I(2)}, "json:{\"a\":1}"},
      {"json_set", {kA1, T("$.a"), N()}, "json:{\"a\":null}"},
      {"json_set", {T("[1,2]"), T("$[2]"), I(3)}, "json:[1,2,3]"},
      {"json_set", {T("[1,2]"), T("$[5]"), I(3)}, "json:[1,2]"},
      {"json_set", {T("[1,2]"), T("$[#-1]"), T("last")}, "json:[1,\"last\"]"},
      {"json_set", {T("\"abc\"")}, "json:\"abc\""},
      {"json_set", {T("5"), T("$"), T("s")}, "json:\"s\""},
      {"json_set", {T("{\"a\":{\"b\":1},\"z\":0}"), T("$.a.b"), T("a value well past eleven bytes")},
       "json:{\"a\":{\"b\":\"a value well past eleven bytes\"},\"z\":0}"},
      {"json_set", {N(), T("$"), I(1)}, "int:1"},
      {"json_set", {N(), T("$.a"), I(1)}, "null"},
      {"json_set", {kA1, T("$.a")}, "error:Constraint:json_set() needs an odd number of arguments"},
      {"json_set", {}, "error:Constraint:json_set() needs an odd number of arguments"},
      {"json_set", {T("{bad"), T("$.a"), I(1)}, "error:ParseError:malformed JSON"},
      {"json_set", {kA1, T("$.a"), J("bad")}, "error:ParseError:malformed JSON"},
      {"json_set", {kA1, I(1), I(2)}, "error:Constraint:JSON path error near: \"1\""},
      {"json_set", {kA1, T("$.["), I(2)}, "error:ParseError:Bad json path: $.["},
      // The value is converted even when its path is NULL.
      {"json_set", {kA1, N(), B({0x27})}, "error:ParseError:malformed JSON"},
      {"jsonb_set", {kA1, T("$.a"), I(2)}, "blob:4C17611332"},
      {"jsonb_set", {kA1, T("$.b")}, "error:Constraint:json_set() needs an odd number of arguments"},
      {"json_insert", {kA1, T("$.a"), I(2)}, "json:{\"a\":1}"},
      {"json_insert", {kA1, T("$.b"), I(2)}, "json:{\"a\":1,\"b\":2}"},
      {"json_insert", {kA1, T("$.b")}, "json:{\"a\":1}"},
      {"json_insert", {T("[1]"), T("$[1]"), I(2), T("$[0]"), I(9)}, "json:[1,2]"},
      // Below the top level: only the last step must be new.
      {"json_insert", {T("{\"a\":{}}"), T("$.a.b"), I(1)}, "json:{\"a\":{\"b\":1}}"},
      {"json_insert", {T("{\"a\":{\"b\":0}}"), T("$.a.b"), I(1)}, "json:{\"a\":{\"b\":0}}"},
      {"json_insert", {T("[{\"a\":1}]"), T("$[0].b"), I(3)}, "json:[{\"a\":1,\"b\":3}]"},
      {"json_insert", {T("{\"a\":[1]}"), T("$.a[1]"), I(2)}, "json:{\"a\":[1,2]}"},
      {"json_insert", {T("{\"a\":[1]}"), T("$.a[0]"), I(2)}, "json:{\"a\":[1]}"},
      {"json_insert", {T("{\"a\":[1]}"), T("$.a[#]"), I(2)}, "json:{\"a\":[1,2]}"},
      {"json_insert", {T("{}"), T("$.x.y"), I(1)}, "json:{\"x\":{\"y\":1}}"},
      {"json_set", {T("{\"a\":[1]}"), T("$.a[#]"), I(2)}, "json:{\"a\":[1,2]}"},
      {"json_set", {T("{\"a\":{\"b\":[5]}}"), T("$.a.b[0]"), I(6)}, "json:{\"a\":{\"b\":[6]}}"},
      {"json_replace", {T("{\"a\":[1]}"), T("$.a[#]"), I(2)}, "json:{\"a\":[1]}"},
      {"json_insert", {T("{bad"), T("$.a"), I(1)}, "null"},
      {"json_insert", {kA1, I(1), I(2)}, "null"},
      {"json_insert", {kA1, T("$x"), I(2)}, "null"},
      {"json_insert", {}, "null"},
      {"jsonb_insert", {kA1, T("$.b"), I(2)}, "blob:8C176113311762" "1332"},
      {"json_replace", {kA1, T("$.b"), I(2)}, "json:{\"a\":1}"},
      {"json_replace", {kA1, T("$.a"), I(2)}, "json:{\"a\":2}"},
      {"json_replace", {T("[1,2]"), T("$[1]"), J("{}")}, "json:[1,{}]"},
      {"json_replace", {T("{bad"), T("$.a"), I(1)}, "null"},
      {"jsonb_replace", {kA1, T("$.a"), T("s")}, "blob:4C17611773"},
      {"jsonb_replace", {T("[1"), T("$"), I(1)}, "null"},
  });
}

// Errors, such as bad JSON or a path that is not text, give NULL here and are not reported.
TEST(JsonEditFunctions, Remove) {
  // Paths apply one after another to the shrinking document: removing $[0] twice from [1,2,3]
  // gives [2,3] and then [3]. NULL paths and paths that find nothing are skipped. Removing the
  // root leaves no document, which is SQL NULL for the text form and the single byte 00, a JSON
  // null, for the blob form.
  run({
      {"json_remove", {T("{\"a\":1,\"b\":2}"), T("$.a")}, "json:{\"b\":2}"},
      {"json_remove", {T("[1,2,3]"), T("$[#-1]")}, "json:[1,2]"},
      {"json_remove", {T("[1,2,3]"), T("$[0]"), T("$[0]")}, "json:[3]"},
      {"json_remove", {T("[1,2]"), T("$")}, "null"},
      {"json_remove", {T("[1,2]")}, "json:[1,2]"},
      {"json_remove", {T("[1,2]"), N(), T("$[9]")}, "json:[1,2]"},
      {"json_remove", {T("{\"a\":{\"b\":[1,2]}}"), T("$.a.b[0]")}, "json:{\"a\":{\"b\":[2]}}"},
      {"json_remove", {T("\"s\""), T("$.a")}, "json:\"s\""},
      {"json_remove", {T("{bad"), T("$.a")}, "null"},
      {"json_remove", {kA1, I(0)}, "null"},
      {"json_remove", {}, "null"},
      {"jsonb_remove", {T("[1,2]"), T("$")}, "blob:00"},
      {"jsonb_remove", {T("[1,2]"), T("$[0]")}, "blob:2B1332"},
  });
}

TEST(JsonEditFunctions, Patch) {
  // A patch that is not an object replaces the whole target, and the result then comes back as a
  // plain SQL value, as with 7. A NULL target counts as a non-object, so the patch is the result,
  // while a NULL patch gives NULL. Blobs are refused on either side, and malformed text on either
  // side is an error, unlike in the remove rows.
  run({
      {"json_patch", {T("{\"a\":1,\"b\":2}"), T("{\"b\":null,\"c\":3}")}, "json:{\"a\":1,\"c\":3}"},
      {"json_patch", {T("{\"a\":{\"x\":1}}"), J("{\"a\":{\"y\":2}}")}, "json:{\"a\":{\"x\":1,\"y\":2}}"},
      {"json_patch", {T("{}"), T("\"s\"")}, "text:s"},  // a string comes back without its quotes
      {"json_patch", {T("{}"), I(7)}, "int:7"},
      {"json_patch", {N(), T("{\"a\":1}")}, "json:{\"a\":1}"},
      {"json_patch", {T("{\"a\":1}"), N()}, "null"},
      {"json_patch", {T("{}"), B({0x0C})}, "error:Constraint:blob is not supported!"},
      {"json_patch", {B({0x0C}), T("{}")}, "error:Constraint:blob is not supported!"},
      {"json_patch", {T("{bad"), T("{}")}, "error:ParseError:malformed JSON"},
      {"json_patch", {T("{}"), T("{bad")}, "error:ParseError:malformed JSON"},
      {"jsonb_patch", {T("{\"a\":1}"), T("{\"a\":2}")}, "blob:4C17611332"},
      {"jsonb_patch", {T("{}"), T("{\"a\":1}")}, "blob:4C17611331"},
  });
}

// A key is one key however it is written (a path key, quoted with escapes
// or not, a patch key, a key of JSON or JSON5 text): edits find it again and
// never add it twice.
TEST(JsonEditFunctions, KeysAreOneKeyHoweverWritten) {
  run({
      {"json_set", {T("{}"), T("$.a\\b"), I(1), T("$.a\\b"), I(2)}, "json:{\"a\\\\b\":2}"},
      {"json_set", {T("{}"), T("$.a\\b"), I(1), T("$.\"a\\\\b\""), I(2)}, "json:{\"a\\\\b\":2}"},
      {"json_set", {T("{}"), T("$.\"a\\\"b\""), I(1)}, "json:{\"a\\\"b\":1}"},
      {"json_set", {T("{\"\\u0061\\n\":1}"), T("$.\"a\\u000a\""), I(2)}, "json:{\"\\u0061\\n\":2}"},
      {"json_replace", {T("{'it\\'s':1}"), T("$.it's"), I(2)}, "json:{\"it's\":2}"},
      {"json_remove", {T("{\"a\\\nb\":1,\"c\":2}"), T("$.ab")}, "json:{\"c\":2}"},
      {"json_insert", {T("{'\\x41':1}"), T("$.A"), I(2)}, "json:{\"\\u0041\":1}"},
      {"json_patch", {T("{}"), T("{\"a\\\\b\":{\"x\":1}}")}, "json:{\"a\\\\b\":{\"x\":1}}"},
      {"json_patch", {T("{\"it's\":1}"), T("{'it\\'s':{\"x\":1}}")}, "json:{\"it's\":{\"x\":1}}"},
      {"jsonb_extract", {T("{\"it\\'s\":1}"), T("$.it's")}, "int:1"},
  });
  JsonCacheCell cache;
  // Writes a key through a path and reads it back through the same path. Had the two calls decoded
  // the key differently, the read would give null and not 1.
  const auto twice = [&cache](std::string_view set, std::string_view path) {
    auto r = testing::call(set, {T("{}"), T(path), I(1)}, cache);
    // An ASSERT macro cannot be used here because it returns no value, and this lambda must return
    // a string.
    EXPECT_TRUE(r.has_value()) << path;
    // NULL stands in when the first call failed, so an error result is not dereferenced.
    return describe(testing::call("json_extract", {r ? *r : Value::null(), T(path)}, cache));
  };
  // The blob form hands the stored key straight to the reader, while the text form in the next
  // check has it printed and parsed again first.
  EXPECT_EQ(twice("jsonb_set", "$.a\\b"), "int:1");
  EXPECT_EQ(twice("json_set", "$.\"a\\\"b\""), "int:1");
  // The quoted key decodes to a zero byte and a tab, so a key handled as a C string would end
  // before its first character.
  EXPECT_EQ(twice("jsonb_set", "$.\"\\u0000\\t\""), "int:1");
}

// An insert never replaces, the whole document included, and an index
// finds nothing in an object, however empty: it never makes it an array.
TEST(JsonEditFunctions, InsertsAndIndexesLeaveWhatIsThere) {
  // In [{}], $[0] finds the object and the second index finds nothing in it, so the document
  // stays. In [], $[0] equals the length and appends a new element, which holds no data yet and
  // can become the array that the second index needs. At the root, insert finds the document
  // present and does nothing, while set replaces it.
  run({
      {"json_insert", {T("{\"a\":1}"), T("$"), I(5)}, "json:{\"a\":1}"},
      {"jsonb_insert", {T("[1]"), T("$"), I(5)}, "blob:2B1331"},
      {"json_set", {T("{\"a\":1}"), T("$"), I(5)}, "int:5"},
      {"json_set", {T("[{}]"), T("$[0][0]"), I(1)}, "json:[{}]"},
      {"json_set", {T("{}"), T("$[0]"), I(1)}, "json:{}"},
      {"json_insert", {T("{\"a\":{}}"), T("$.a[0]"), I(1)}, "json:{\"a\":{}}"},
      {"json_set", {T("[{\"b\":2}]"), T("$[0][#]"), I(1)}, "json:[{\"b\":2}]"},
      // What the path itself creates on the way may become an array.
      {"json_set", {T("[]"), T("$[0][0]"), I(1)}, "json:[[1]]"},
      {"json_set", {T("{}"), T("$.a[0][0]"), I(1)}, "json:{\"a\":[[1]]}"},
  });
}

TEST(JsonEditFunctions, EditsLeaveTheCachedTargetUnchanged) {
  // One cache serves all the calls and the target text is the same each time, so an edit made on
  // the cached entry would show up in the later results.
  JsonCacheCell cache;
  const Value doc = T("{\"a\":[1,2]}");
  EXPECT_EQ(describe(testing::call("json_remove", {doc, T("$.a[0]")}, cache)), "json:{\"a\":[2]}");
  // The full array [1,2] shows that the removal before it worked on a copy.
  EXPECT_EQ(describe(testing::call("json_set", {doc, T("$.b"), I(1)}, cache)), "json:{\"a\":[1,2],\"b\":1}");
  EXPECT_EQ(describe(testing::call("json_patch", {doc, T("{\"a\":null}")}, cache)), "json:{}");
  // The document is target and patch at once. It holds no nulls, so merging it into itself changes
  // nothing.
  EXPECT_EQ(describe(testing::call("json_patch", {doc, doc}, cache)), "json:{\"a\":[1,2]}");
  EXPECT_EQ(describe(testing::call("json", {doc}, cache)), "json:{\"a\":[1,2]}");
  EXPECT_EQ(describe(testing::call("jsonb_extract", {doc, T("$.a")}, cache)), "json:[1,2]");
}

}  // namespace
}  // namespace quern_core::json
