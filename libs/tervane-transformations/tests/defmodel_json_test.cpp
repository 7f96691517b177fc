/*
 * Exercises the JSON reader and the date conversion behind deformation models. Text goes through
 * the parser into a Json value, from which the req_ and opt_ accessors fetch members by key and
 * kind; dates go straight from ISO 8601 text to a decimal year. Malformed text and malformed dates
 * must both end in IllegalParameterValue.
 */
#include <gtest/gtest.h>

#include <string>

#include "tervane_transformations/defmodel.hpp"

namespace tervane_transformations::transformations::defmodel {
namespace {

using tervane_core::ProjError;

ProjResult<Json> parse(std::string_view text) { return JsonParser(text).parse_document(); }

TEST(DefmodelJson, ReadsDocuments) {
  const auto doc = parse(" {\"type\": \"a\", \"n\": -1.5e2, \"z\": 007, \"l\": [true, false, null, {}], "
                         "\"type\": \"b\", \"s\": \"\\u00e9\\ud83d\\ude00\\/\\n\"}\r\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*req_str(*doc, "type"), "a");  // the first of a repeated key
  EXPECT_EQ(*req_f64(*doc, "n"), -150.0);
  EXPECT_EQ(*req_f64(*doc, "z"), 7.0);  // leading zeros are accepted
  EXPECT_EQ((*req_arr(*doc, "l"))->array()->size(), 4u);
  EXPECT_EQ(*req_str(*doc, "s"), "\xC3\xA9\xF0\x9F\x98\x80/\n");
  // Both "type" members are kept and counted; lookup by key returns the first.
  EXPECT_EQ(doc->object()->size(), 6u);

  // Wrong kinds and absent members.
  EXPECT_FALSE(req_str(*doc, "n").has_value());
  EXPECT_FALSE(req_f64(*doc, "missing").has_value());
  EXPECT_FALSE(req_obj(*doc, "l").has_value());
  EXPECT_FALSE(req_arr(Json{1.0}, "l").has_value());
  // An optional member of the wrong kind reads as the empty string, not as an error.
  EXPECT_EQ(opt_str(*parse(R"({"end_epoch": 5})")), "");
  EXPECT_EQ(opt_str(*parse(R"({"end_epoch": "x", "end_epoch": 5})")), "x");

  // A control character inside a string is kept as it is.
  EXPECT_EQ(*req_str(*parse("{\"k\": \"a\tb\"}"), "k"), "a\tb");
}

TEST(DefmodelJson, RefusesMalformedText) {
  // Besides broken syntax, the list holds text that is no valid Unicode: surrogate escapes without
  // their partner, a UTF-8 sequence cut short, and a surrogate encoded directly as bytes. Anything
  // but white space after the first value is refused as well.
  const char* bad[] = {
      "",          "  ",           "{",          "[1,]",           "[1 2]",        "{\"a\" 1}",
      "{\"a\":}",  "{1: 2}",       "+1",         ".5",             "-",            "1e",
      "tru",       "nul",          "\"abc",      "\"\\x\"",        "\"\\u12g4\"",  "\"\\udc00\"",
      "\"\\ud83d\"", "\"\\ud83d\\u0041\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "{} {}",  "[1] x",
  };
  for (const char* text : bad) {
    const auto r = parse(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), ProjError::IllegalParameterValue) << text;
  }
}

TEST(DefmodelJson, NestingStopsAtSixtyFourLevels) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(64)).has_value());
  EXPECT_FALSE(parse(nested(65)).has_value());
  EXPECT_FALSE(parse(nested(100000)).has_value());  // refused without exhausting the stack
}

TEST(DefmodelDates, ConvertsToDecimalYears) {
  struct Case {
    const char* text;
    double year;
  };
  // The fraction is the seconds elapsed over the seconds in that year, 31536000 or, in a leap
  // year, 31622400. For 2 July 2020 that is 183 of 366 days, exactly 0.5.
  const Case good[] = {
      {"2020-07-02T00:00:00Z", 2020.5},
      {"2021-01-01T00:00:00", 2021.0},
      {"2016-12-31T23:59:60Z", 2017.0},  // the leap second fills the year
      {"+2019-03-01T12:00:00Z", 2019 + (59.5 * 86400) / 31536000},
      {"2000-02-29T00:00:00:99Z", 2000 + (59.0 * 86400) / 31622400},  // further fields ignored
  };
  for (const Case& c : good) {
    const auto r = iso8601_to_decimal_year(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.year) << c.text;
  }
  // Years divisible by 100 but not by 400 have no 29 February, so 1900 fails where 2000 passes.
  // Fractional seconds, zone offsets, hour 24, second 61 and a lower-case "t" are refused, as is
  // 1581, before the Gregorian calendar began. The last year does not fit in 64 bits and must fail
  // instead of wrapping.
  const char* bad[] = {
      "2021-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2020-01-01",           "2020-01-01T00:00:00.5Z",
      "2020-01-01T00:00:00+01:00", "2020-01-01T", "2020-01T00:00:00",         "1581-06-01T00:00:00Z",
      "2020-13-01T00:00:00Z", "2020-00-01T00:00:00Z", "2020-04-31T00:00:00Z", "2020-01-01T24:00:00Z",
      "2020-01-01T00:60:00Z", "2020-01-01T00:00:61Z", "2020-01-01t00:00:00Z", "2020--01T00:00:00Z",
      "99999999999999999999-01-01T00:00:00Z",
  };
  for (const char* text : bad) {
    const auto r = iso8601_to_decimal_year(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), ProjError::IllegalParameterValue);
  }
}

}  // namespace
}  // namespace tervane_transformations::transformations::defmodel
