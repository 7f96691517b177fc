/*
 * Runs the JSON SQL functions and aggregates and compares results with short descriptions such as
 * json:[1,null], int:5 or error:ParseError:malformed JSON. Most tests hand a table of function
 * name, arguments and expected description to run; those about shared state use testing::call with
 * one JsonCacheCell across several calls. The prefix matters as much as the value, because a
 * result marked as JSON is nested by a later JSON function while plain text becomes a quoted
 * string. The aggregate test instead drives a Blob, empty at first, through step calls and then
 * the final conversion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json_functions_util.hpp"
#include "quern_core/function.hpp"
#include "quern_core/json/cache.hpp"
#include "quern_core/json/json.hpp"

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

TEST(JsonFunctions, JsonPrettyAndJsonb) {
  run({
      {"json", {T(" [1, 2] ")}, "json:[1,2]"},
      {"json", {T("{a:0x10, 'b':.5, c:'x\\'y'}")}, "json:{\"a\":16,\"b\":0.5,\"c\":\"x'y\"}"},
      {"json", {I(5)}, "int:5"},
      {"json", {F(1.5)}, "real:1.5"},
      {"json", {F(std::nan(""))}, "null"},
      {"json", {N()}, "null"},
      {"json", {T("[1,")}, "error:ParseError:malformed JSON"},
      {"json", {J("not json at all")}, "json:not json at all"},  // already JSON text: left alone
      {"json", {B({0x2B, 0x13, 0x31})}, "json:[1]"},
      {"json", {B({0x2B, 0x13})}, "error:ParseError:malformed JSON"},
      {"json_pretty", {T("[1,{\"a\":null}]")}, "json:[\n    1,\n    {\n        \"a\": null\n    }\n]"},
      {"json_pretty", {T("[1]"), I(2)}, "json:[\n21\n]"},
      {"json_pretty", {T("[1]"), F(3.0)}, "json:[\n31\n]"},
      {"json_pretty", {T("[1]"), T("\t")}, "json:[\n\t1\n]"},
      {"json_pretty", {T("[1]"), N()}, "json:[\n    1\n]"},
      {"json_pretty", {T("[]")}, "json:[\n]"},
      {"json_pretty", {J("{\"a\":1}")}, "json:{\"a\":1}"},
      {"json_pretty", {B({0x2B, 0x13, 0x31})}, "json:[1]"},  // a blob renders minified
      {"json_pretty", {I(5)}, "json:5"},
      {"jsonb", {N()}, "blob:00"},
      {"jsonb", {T("[1]")}, "blob:2B1331"},
      {"jsonb", {I(-7)}, "blob:232D37"},
      {"jsonb", {T("{")}, "error:ParseError:malformed JSON"},
      {"jsonb", {B({0x0C})}, "blob:0C"},
  });
}

// Text that looks like JSON stays a string, while a value already marked as JSON is nested: plain
// [1] goes in with quotes, but {"x":[true]} goes in as an object. Duplicate labels are both kept.
// json_array refuses a blob outright, whereas json_object reads it as binary JSON and checks it:
// 13 37 is 7, and 27 37 fails because it claims two bytes and has one.
TEST(JsonFunctions, ArrayAndObject) {
  // The long jsonb_array blob adds up as 4 bytes for -12, 2 for 0 and 22 for INT64_MIN, whose 20
  // characters need a two-byte header. The total of 28 is the 1C after CB, as a payload over 11
  // bytes has its size in a following byte.
  run({
      {"json_array", {}, "json:[]"},
      {"json_array", {I(1), T("a"), N(), J("[2]"), F(2.0)}, "json:[1,\"a\",null,[2],2.0]"},
      {"json_array", {T("say \"hi\"")}, "json:[\"say \\\"hi\\\"\"]"},
      {"json_array", {T("C:\\dir\\new")}, "json:[\"C:\\\\dir\\\\new\"]"},
      {"json_array", {B({0x00})}, "error:Constraint:JSON cannot hold BLOB values"},
      {"json_array", {J("{")}, "error:ParseError:malformed JSON"},
      {"json_array", {T("abcdefghijklmnop")}, "json:[\"abcdefghijklmnop\"]"},
      {"jsonb_array", {I(1), N()}, "blob:3B133100"},
      {"jsonb_array", {I(-12), I(0), I(INT64_MIN)}, "blob:CB1C332D31321330C3142D39323233333732303336383534373735383038"},
      {"json_object", {}, "json:{}"},
      {"json_object", {T("a"), I(1), T("a"), I(2)}, "json:{\"a\":1,\"a\":2}"},
      {"json_object", {T("k"), J("{\"x\":[true]}"), T("s"), T("[1]")},
       "json:{\"k\":{\"x\":[true]},\"s\":\"[1]\"}"},
      {"json_object", {J("j"), I(1)}, "json:{\"j\":1}"},  // labels are always strings
      {"json_object", {T("b"), B({0x13, 0x37})}, "json:{\"b\":7}"},
      {"json_object", {T("b"), B({0x27, 0x37})}, "error:ParseError:malformed JSON"},
      {"json_object", {I(1), I(2)}, "error:Constraint:json_object() labels must be TEXT"},
      {"json_object", {N(), I(2)}, "error:Constraint:json_object() labels must be TEXT"},
      {"json_object", {T("a")}, "error:Constraint:json_object() requires an even number of arguments"},
      {"jsonb_object", {T("a"), I(1)}, "blob:4C17611331"},
      {"jsonb_object", {T("a"), T("b"), T("c")},
       "error:Constraint:json_object() requires an even number of arguments"},
  });
}

// 07 is a complete empty string, so the FF behind it is dropped. In the second row the value ends
// after 13 31; copying 13 32 too would put an integer where the next label belongs and shift the
// pairs that follow.
TEST(JsonFunctions, ObjectValueBlobBytesAfterTheElementAreNotCopied) {
  // A blob value is taken as JSONB when its top-level element is sound; bytes
  // after that element must not end up inside the built object.
  run({
      {"json_object", {T("a"), B({0x07, 0xFF})}, "json:{\"a\":\"\"}"},
      {"json_object", {T("a"), B({0x13, 0x31, 0x13, 0x32}), T("b"), I(3)}, "json:{\"a\":1,\"b\":3}"},
  });
}

// One path gives the value itself, and two or more give a JSON array with null for a missing one.
// Paths are taken from left to right and a NULL path ends the work with NULL, so a bad path after
// it goes unnoticed, while the same bad path after a valid one is an error.
TEST(JsonFunctions, ExtractAndArrows) {
  // Shared by the rows that need several kinds of value. The true in it is extracted as int:1, not
  // as a JSON literal.
  const Value doc = T("{\"a\":[1,2.5,\"x\"],\"b\":{\"c\":true},\"d\":null}");
  // For the arrows an integer is an array index, negative from the end, and a text label is a key
  // unless it is written as a path starting with $. 4294967297 is 2^32 + 1: cut to 32 bits it
  // would be 1 and find 6, so the NULL shows that it is not narrowed. A NULL label answers before
  // the document is parsed, so {bad gives NULL with it and an error with the label a.
  run({
      {"json_extract", {T("{\"a\":\"x\"}"), T("$.a")}, "text:x"},
      {"json_extract", {T("{\"a\":\"x\\\"y\\u0041\"}"), T("$.a")}, "text:x\"yA"},
      {"json_extract", {T("{\"a\":[1,2]}"), T("$.a")}, "json:[1,2]"},
      {"json_extract", {T("{\"a\":1}"), T("$.b")}, "null"},
      {"json_extract", {T("{\"a\":1}"), T("$.a"), T("$.b")}, "json:[1,null]"},
      {"json_extract", {T("{\"a\":1}"), T("$.a"), N()}, "null"},
      {"json_extract", {T("{\"a\":1}"), N(), T("$.x[")}, "null"},
      {"json_extract", {T("{\"a\":1}"), T("$.a"), T("$.x[")}, "error:ParseError:Bad json path: $.x["},
      {"json_extract", {T("{}")}, "null"},
      {"json_extract", {}, "null"},
      {"json_extract", {N(), T("$")}, "null"},
      {"json_extract", {T("{bad"), T("$")}, "error:ParseError:malformed JSON"},
      {"json_extract", {T("{}"), I(1)}, "error:Constraint:JSON path error near: \"1\""},
      {"json_extract", {doc, T("$.a[1]")}, "real:2.5"},
      {"json_extract", {doc, T("$.a[#-1]")}, "text:x"},
      {"json_extract", {doc, T("$.b.c")}, "int:1"},
      {"json_extract", {doc, T("$.d")}, "null"},
      {"json_extract", {doc, T("$")}, "json:{\"a\":[1,2.5,\"x\"],\"b\":{\"c\":true},\"d\":null}"},
      {"json_extract", {doc, T("$.a[0]"), T("$.b"), T("$.a[9]")}, "json:[1,{\"c\":true},null]"},
      {"json_extract", {B({0x2B, 0x13, 0x39}), T("$[0]")}, "int:9"},
      {"jsonb_extract", {T("{\"a\":\"x\"}"), T("$.a")}, "text:x"},
      {"jsonb_extract", {T("{\"a\":1}"), T("$.a"), T("$.b")}, "json:[1,null]"},
      {"->", {T("{\"a\":\"x\"}"), T("a")}, "json:\"x\""},
      {"->>", {T("{\"a\":\"x\"}"), T("a")}, "text:x"},
      {"->", {T("[5,6]"), I(1)}, "json:6"},
      {"->", {T("[5,6]"), I(-1)}, "json:6"},
      {"->", {T("[5,6]"), I(-3)}, "null"},
      {"->", {T("[5,6]"), I(4294967297)}, "null"},
      {"->", {T("{\"a\":1}"), T("$.b")}, "null"},
      {"->", {T("{\"a\":{\"b\":[1]}}"), T("$.a")}, "json:{\"b\":[1]}"},
      {"->", {T("{\"1.5\":2}"), F(1.5)}, "json:2"},
      {"->", {N(), T("a")}, "null"},
      {"->", {T("{bad"), N()}, "null"},
      {"->", {T("{bad"), T("a")}, "error:ParseError:malformed JSON"},
      {"->", {T("{}"), B({0x61})}, "error:Constraint:JSON path error near: \"a\""},
      {"->>", {T("[5,6]"), I(0)}, "int:5"},
      {"->>", {T("{\"a\":[1]}"), T("a")}, "json:[1]"},
      {"->>", {T("{\"a\":1}"), T("b")}, "null"},
  });
}

// A missing path and a value of the wrong kind differ: json_array_length gives NULL for $.b where
// no b exists, but 0 for an object. The blob 2B 33 31 fails because its inner element claims 3
// bytes where one is left. json_error_position counts from 1, with 0 for no error, so the second
// comma of [1,,2], at offset 3, is reported as 4; empty text gives 1.
TEST(JsonFunctions, LengthTypeValidErrorPosition) {
  run({
      {"json_array_length", {T("[1,2,3]")}, "int:3"},
      {"json_array_length", {T("[[1,2],{\"a\":[3]},\"long string over eleven\"]")}, "int:3"},
      {"json_array_length", {T("[]")}, "int:0"},
      {"json_array_length", {T("{\"a\":1}")}, "int:0"},
      {"json_array_length", {N()}, "int:0"},
      {"json_array_length", {T("{\"a\":[1]}"), T("$.b")}, "null"},
      {"json_array_length", {T("{\"a\":[1,2]}"), T("$.a")}, "int:2"},
      {"json_array_length", {T("{\"a\":[1,2]}"), N()}, "null"},
      {"json_array_length", {T("[1"), T("$")}, "error:ParseError:malformed JSON"},
      {"json_array_length", {T("[1]"), T("x")}, "error:ParseError:Bad json path: x"},
      {"json_array_length", {B({0x2B, 0x13, 0x31})}, "int:1"},
      {"json_array_length", {B({0x2B, 0x33, 0x31})}, "error:ParseError:malformed JSON"},
      {"json_type", {T("{\"a\":2.5}"), T("$.a")}, "text:real"},
      {"json_type", {T("1")}, "text:integer"},
      {"json_type", {T("0x10")}, "text:integer"},
      {"json_type", {T("'s'")}, "text:text"},
      {"json_type", {T("[true,false,null]"), T("$[1]")}, "text:false"},
      {"json_type", {T("{}")}, "text:object"},
      {"json_type", {T("{}"), T("$.a")}, "null"},
      {"json_type", {T("{}"), N()}, "null"},
      {"json_type", {N()}, "null"},
      {"json_type", {I(3)}, "text:integer"},
      {"json_type", {T("[")}, "error:ParseError:malformed JSON"},
      {"json_valid", {T("{")}, "int:0"},
      {"json_valid", {T("{\"a\":[1]}")}, "int:1"},
      {"json_valid", {I(7)}, "int:1"},
      {"json_valid", {F(std::nan(""))}, "int:1"},
      {"json_valid", {N()}, "null"},
      {"json_valid", {B({0x0B})}, "int:1"},
      {"json_valid", {B({0x27, 0x61})}, "int:0"},
      {"json_error_position", {T("[1,2]")}, "int:0"},
      {"json_error_position", {T("[1,,2]")}, "int:4"},
      {"json_error_position", {T("{\"a\" 1}")}, "int:6"},
      {"json_error_position", {I(3)}, "int:0"},
      {"json_error_position", {F(2.5)}, "int:0"},
      {"json_error_position", {N()}, "null"},
      {"json_error_position", {B({0x01})}, "error:ParseError:Unsupported"},
      {"json_error_position", {T("")}, "int:1"},
      {"json_error_position", {T(" ")}, "int:2"},
  });
}

TEST(JsonFunctions, Quote) {
  run({
      {"json_quote", {T("a\"b")}, "json:\"a\\\"b\""},
      {"json_quote", {T("tab\there\\ \b\f\n\r")}, "json:\"tab\\there\\\\ \\b\\f\\n\\r\""},
      {"json_quote", {T("\x01\x1f")}, "json:\"\\u0001\\u001f\""},  // a raw one would be no JSON
      {"json_quote", {N()}, "json:null"},
      {"json_quote", {F(3.5)}, "real:3.5"},
      {"json_quote", {I(-2)}, "int:-2"},
      {"json_quote", {J("[1]")}, "json:[1]"},
      {"json_quote", {B({0x41})}, "error:Constraint:JSON cannot hold BLOB values"},
  });
}

TEST(JsonFunctions, ResultsKeepTheirMeaningInLaterJsonFunctions) {
  // A string taken out of a document is plain text, so that building JSON
  // from it makes a string again, whatever it looks like; JSON text (arrays,
  // objects, a string with its quotes) stays JSON.
  JsonCacheCell cache;
  // A failed call is recorded and replaced by NULL, so the lambda can still return a Value and the
  // later checks compare against that instead of dereferencing an error.
  const auto value = [&cache](std::string_view name, const std::vector<Value>& args) {
    auto r = testing::call(name, args, cache);
    EXPECT_TRUE(r.has_value()) << name << ": " << describe(r);
    return r ? std::move(*r) : Value::null();
  };
  // The digits come out as plain text, so they go back in as "123" with quotes. Marked as JSON,
  // they would turn into the number 123.
  const Value digits = value("json_extract", {T("{\"a\":\"123\"}"), T("$.a")});
  EXPECT_EQ(describe(testing::call("json_object", {T("k"), digits}, cache)), "json:{\"k\":\"123\"}");
  const Value quoted = value("json_extract", {T("{\"a\":\"x\\\"y\"}"), T("$.a")});
  EXPECT_EQ(describe(testing::call("json_array", {quoted}, cache)), "json:[\"x\\\"y\"]");
  const Value bracket = value("->>", {T("{\"a\":\"[1]\"}"), T("a")});
  EXPECT_EQ(describe(testing::call("json_set", {T("{}"), T("$.b"), bracket}, cache)), "json:{\"b\":\"[1]\"}");
  // An extracted array is marked as JSON and is nested, giving [[1]] rather than a string that
  // holds [1].
  const Value array = value("json_extract", {T("{\"a\":[1]}"), T("$.a")});
  EXPECT_EQ(describe(testing::call("json_array", {array}, cache)), "json:[[1]]");
  // Setting $ replaces the whole document, and the result is JSON text with its quotes, so
  // json_array takes it as an element instead of quoting it again.
  const Value string_doc = value("json_set", {T("\"abc\""), T("$"), T("x")});
  EXPECT_EQ(describe(testing::call("json_array", {string_doc}, cache)), "json:[\"x\"]");
  // json_type names a type in plain text: 'true' is no literal.
  EXPECT_EQ(describe(testing::call("json_array", {value("json_type", {T("true")})}, cache)), "json:[\"true\"]");
  EXPECT_EQ(describe(testing::call("json_array", {value("json_type", {T("1")})}, cache)), "json:[\"integer\"]");
  const Value quoted_text = value("json_quote", {T("q")});
  EXPECT_EQ(describe(testing::call("json_array", {quoted_text, value("json_quote", {N()})}, cache)),
            "json:[\"q\",null]");
}

TEST(JsonFunctions, NumbersOfAnotherKindAreNotTakenFromTheCache) {
  // Rows of one statement bringing 1 and then 1.0 (or 0.0 and then -0.0)
  // must each get their own conversion.
  JsonCacheCell cache;
  // 1 and 1.0 compare equal as numbers, so a cache that went by numeric equality would give the
  // second call the bytes of the first: 13 31 is the integer 1 and 35 31 2E 30 the real 1.0. The
  // order of these calls matters, as an earlier one fills the cache for a later one.
  EXPECT_EQ(describe(testing::call("jsonb", {I(1)}, cache)), "blob:1331");
  EXPECT_EQ(describe(testing::call("jsonb", {F(1.0)}, cache)), "blob:35312E30");
  EXPECT_EQ(describe(testing::call("json_extract", {F(1.0), T("$")}, cache)), "real:1");
  EXPECT_EQ(describe(testing::call("json_extract", {I(1), T("$")}, cache)), "int:1");
  // A number has no $.a to set and comes back unchanged; the call's part here is to convert 0.0
  // before -0.0, which compares equal to it but must keep its sign.
  EXPECT_EQ(describe(testing::call("json_set", {F(0.0), T("$.a"), I(1)}, cache)), "real:0");
  EXPECT_EQ(describe(testing::call("jsonb", {F(-0.0)}, cache)), "blob:452D302E30");
}

TEST(JsonFunctions, CatalogueFindsEveryJsonFunctionByNameAndArity) {
  // Each name with argument counts the compiler accepts for it: the name
  // resolves to its JSON kind, whose text form is the name again, and the
  // body runs on NULL arguments.
  struct Entry {
    std::string_view name;
    // The smallest count must come first, because the loop takes counts.front() as the one
    // on_nulls belongs to.
    std::vector<std::size_t> counts;
    std::string on_nulls;  // the result with the smallest count
  };
  const Entry entries[] = {
      {"json", {1}, "null"},
      {"jsonb", {1}, "blob:00"},
      {"json_array", {0, 1, 5}, "json:[]"},
      {"jsonb_array", {0, 3}, "blob:0B"},
      {"json_array_length", {1, 2}, "int:0"},
      {"json_extract", {0, 1, 2, 4}, "null"},
      {"jsonb_extract", {0, 2}, "null"},
      {"json_object", {0, 2, 4}, "json:{}"},
      {"jsonb_object", {0, 2}, "blob:0C"},
      {"json_type", {1, 2}, "null"},
      {"json_error_position", {1}, "null"},
      {"json_valid", {1}, "null"},
      {"json_patch", {2}, "null"},
      {"jsonb_patch", {2}, "blob:00"},
      {"json_remove", {0, 1, 3}, "null"},
      {"jsonb_remove", {0, 2}, "null"},
      {"json_replace", {0, 1, 3}, "null"},
      {"jsonb_replace", {0, 3}, "null"},
      {"json_insert", {0, 1, 3}, "null"},
      {"jsonb_insert", {0, 3}, "null"},
      {"json_pretty", {1, 2}, "null"},
      {"json_set", {1, 3, 5}, "null"},
      {"jsonb_set", {1, 3}, "blob:00"},
      {"json_quote", {1}, "json:null"},
  };
  for (const Entry& e : entries) {
    for (const std::size_t n : e.counts) {
      const auto f = Func::resolve_function(e.name, n);
      ASSERT_TRUE(f.has_value()) << e.name << "/" << n;
      // Null when the name resolves to something other than a JsonFunc; without the check below,
      // the comparison of names would dereference it.
      const JsonFunc* jf = f->get_if<JsonFunc>();
      ASSERT_NE(jf, nullptr) << e.name << "/" << n;
      EXPECT_EQ(to_string(*jf), e.name);
      // A fresh cache for this call keeps conversions made for another function out of the result.
      JsonCacheCell cache;
      const auto r = exec_json_function(*jf, std::vector<Value>(n), cache);
      // Larger counts have just to return, with no fixed result: json_object with two NULLs, for
      // one, is an error because labels must be text.
      if (n == e.counts.front()) {
        EXPECT_EQ(describe(r), e.on_nulls) << e.name << "/" << n;
      }
    }
  }
  JsonCacheCell cache;
  // Names match with their case, so JSON is unknown although json exists.
  EXPECT_EQ(describe(testing::call("JSON", {T("1")}, cache)), "error:ParseError:no such function: JSON");
  EXPECT_EQ(describe(testing::call("json_sett", {T("1")}, cache)), "error:ParseError:no such function: json_sett");
  // Calling the body directly goes round the arity check of the lookup; a missing required
  // argument is then an internal fault that throws, not an error result.
  EXPECT_THROW((void)exec_json_function(JsonFunc::JsonQuote, {}, cache), InternalFault);
}

TEST(JsonFunctions, ArgumentsAreConvertedOnceThroughTheStatementCache) {
  // The same document for every row, as a constant argument is: each row
  // finds it converted and gets its own copy.
  JsonCacheCell cache;
  const Value doc = T("{\"a\":[1,2,3],\"b\":\"x\"}");
  // Row 0 writes 0 into a[1] through json_set, yet row 1 still extracts 2. Were the edit made in
  // the cached document, row 1 would read the 0.
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(describe(testing::call("json_extract", {doc, T("$.a[1]")}, cache)), "int:2");
    EXPECT_EQ(describe(testing::call("json_set", {doc, T("$.a[1]"), I(row)}, cache)),
              "json:{\"a\":[1," + std::to_string(row) + ",3],\"b\":\"x\"}");
    EXPECT_EQ(describe(testing::call("json_array_length", {doc, T("$.a")}, cache)), "int:3");
    EXPECT_EQ(describe(testing::call("->>", {doc, T("b")}, cache)), "text:x");
  }
}

TEST(JsonAggregates, GroupArrayAndObject) {
  // Falls back to External, which matches none of the kinds expected below, so a failed lookup
  // shows up as a wrong kind and not as a null dereference.
  const auto agg_kind = [](std::string_view name, std::size_t n) {
    const auto f = Func::resolve_function(name, n);
    EXPECT_TRUE(f.has_value()) << name;
    const AggFunc* a = f ? f->get_if<AggFunc>() : nullptr;
    return a ? a->kind : AggFunc::External;
  };
  EXPECT_EQ(agg_kind("json_group_array", 1), AggFunc::JsonGroupArray);
  EXPECT_EQ(agg_kind("jsonb_group_array", 1), AggFunc::JsonbGroupArray);
  EXPECT_EQ(agg_kind("json_group_object", 2), AggFunc::JsonGroupObject);
  EXPECT_EQ(agg_kind("jsonb_group_object", 2), AggFunc::JsonbGroupObject);

  // An empty Blob stands for a new group: the first step writes the array header and later steps
  // append elements after it.
  Blob arr;
  // Unlike json_array, the aggregate accepts a blob and reads it as binary JSON, so 13 37 goes in
  // as 7.
  for (const Value& v : {I(1), T("a"), N(), J("[2]"), B({0x13, 0x37})}) ASSERT_TRUE(json_group_array_step(arr, v));
  EXPECT_EQ(describe(json_from_raw_bytes_agg(arr, false)), "json:[1,\"a\",null,[2],7]");
  // 0B is an array header with size 0: the steps leave the size open, and the final conversion
  // fills it in on its copy.
  EXPECT_EQ(arr.front(), 0x0B);  // the final step works on a copy

  Blob obj;
  ASSERT_TRUE(json_group_object_step(obj, T("k"), I(1)));
  ASSERT_TRUE(json_group_object_step(obj, T("k"), T("v")));
  EXPECT_EQ(describe(json_from_raw_bytes_agg(obj, false)), "json:{\"k\":1,\"k\":\"v\"}");
  // 8C announces eight payload bytes: two for each of the two k labels, two for the 1 and two for
  // the v.
  EXPECT_EQ(describe(json_from_raw_bytes_agg(obj, true)), "blob:8C176B1331176B1776");

  // A payload past eleven bytes widens the header the first step wrote.
  Blob wide;
  // Twelve one-digit integers take 2 bytes each, 24 or 0x18 in total, so the one-byte header
  // becomes CB 18 and the elements move up by one byte.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(json_group_array_step(wide, I(i % 10)));
  EXPECT_EQ(describe(json_from_raw_bytes_agg(wide, false)), "json:[0,1,2,3,4,5,6,7,8,9,0,1]");
  // Nine characters cover the five of "blob:" and the four hex digits of the header.
  EXPECT_EQ(describe(json_from_raw_bytes_agg(wide, true)).substr(0, 9), "blob:CB18");

  Blob bad;
  // 27 claims two bytes of text and has none, so the step refuses the value itself, before any
  // final conversion.
  const auto r = json_group_array_step(bad, B({0x27}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "malformed JSON");
}

}  // namespace
}  // namespace quern_core::json
