#pragma once
// Calls of the JSON SQL functions through the function catalogue, and a
// one-line description of their results for tables of cases.

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "../functions/value_helpers.hpp"
#include "quern_core/function.hpp"
#include "quern_core/json/cache.hpp"
#include "quern_core/json/json.hpp"

namespace quern_core::json::testing {

using quern_core::testing::B;
using quern_core::testing::F;
using quern_core::testing::I;
using quern_core::testing::N;
using quern_core::testing::T;

// Text of subtype Json, as a JSON function returns it.
inline Value J(std::string_view s) { return Value::from_text(Text{std::string(s), TextSubtype::Json}); }

// "null", "int:5", "real:1.5", "text:x" (subtype Text), "json:x" (subtype
// Json), "blob:0B13" (upper-case hex), or "error:<Kind>:<text>".
inline std::string describe(const QuernResult<Value>& r) {
  if (!r) return "error:" + std::string(kind_name(r.error().kind())) + ":" + std::string(r.error().text());
  const Value& v = *r;
  switch (v.value_type()) {
    case ValueType::Null: return "null";
    case ValueType::Integer: return "int:" + std::to_string(v.as_integer());
    case ValueType::Float: {
      char buf[40];
      const auto e = std::to_chars(buf, buf + sizeof buf, v.as_float());
      return "real:" + std::string(buf, e.ptr);
    }
    case ValueType::Text:
      return (v.as_text().subtype == TextSubtype::Json ? "json:" : "text:") + std::string(v.text_view());
    case ValueType::Blob: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string s = "blob:";
      for (const std::uint8_t b : v.as_blob()) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
      }
      return s;
    }
    default: return "?";
  }
}

// The call of a function by its SQL name ("->" and "->>" stand for the
// operators, which the compiler builds without a name look-up).
inline QuernResult<Value> call(std::string_view name, const std::vector<Value>& args, JsonCacheCell& cache) {
  JsonFunc f;
  if (name == "->") {
    f = JsonFunc::JsonArrowExtract;
  } else if (name == "->>") {
    f = JsonFunc::JsonArrowShiftExtract;
  } else {
    const auto resolved = Func::resolve_function(name, args.size());
    if (!resolved) return fail(resolved.error());
    const JsonFunc* jf = resolved->get_if<JsonFunc>();
    if (!jf) return fail(QuernError::internal("not a JSON function: " + std::string(name)));
    f = *jf;
  }
  return exec_json_function(f, args, cache);
}

struct Case {
  std::string_view name;
  std::vector<Value> args;
  std::string want;
};

// Runs each case with a fresh statement cache.
inline void run(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    JsonCacheCell cache;
    std::string sql = std::string(c.name) + "(";
    for (std::size_t i = 0; i < c.args.size(); ++i) sql += (i ? ", " : "") + c.args[i].debug();
    EXPECT_EQ(describe(call(c.name, c.args, cache)), c.want) << sql << ")";
  }
}

}  // namespace quern_core::json::testing
