#pragma once
// A fresh empty database driven by SQL text, with results rendered as one
// line: rows separated by ';', values by '|', texts quoted, NULL as NULL.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine_fixture.hpp"

namespace quern_core::engine_test {

inline std::string render_value(const Value& v) {
  switch (v.value_type()) {
    case ValueType::Null: return "NULL";
    case ValueType::Integer: return std::to_string(v.as_integer());
    case ValueType::Float: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.15g", v.as_float());
      std::string s = buf;
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return s;
    }
    case ValueType::Text: return "'" + std::string(v.text_view()) + "'";
    case ValueType::Blob: return "blob(" + std::to_string(v.as_blob().size()) + ")";
    default: return "?";
  }
}

class SqlTest : public ConnectionTest {
 protected:
  void SetUp() override { open(ImageBuilder().bytes()); }

  // Runs one statement: its rows, or "error: {message}".
  std::string q(std::string_view sql) {
    try {
      return q_unguarded(sql);
    } catch (const std::exception& e) {
      return std::string("fault: ") + e.what();
    }
  }
  std::string q_unguarded(std::string_view sql) { return q_on(conn_, sql); }
  // Runs one statement on another connection of the database, as q does.
  static std::string q_on(const ConnectionRef& conn, std::string_view sql) {
    auto s = conn->prepare(sql);
    if (!s) return "error: " + s.error().message();
    return rendered(*s);
  }
  // Runs a prepared statement to its end, rendered as q renders.
  static std::string rendered(Statement& s) {
    Ran r = run(s);
    if (r.error) return "error: " + r.error->message();
    std::string out;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      if (i) out += ';';
      for (std::size_t k = 0; k < r.rows[i].size(); ++k) {
        if (k) out += '|';
        out += render_value(r.rows[i][k]);
      }
    }
    return out;
  }

  // Runs statements separated by ';' (none may hold a ';' in a literal),
  // each of which must succeed.
  void exec(std::string_view script) {
    std::size_t start = 0;
    while (start < script.size()) {
      std::size_t end = script.find(';', start);
      if (end == std::string_view::npos) end = script.size();
      const std::string_view sql = script.substr(start, end - start);
      start = end + 1;
      if (sql.find_first_not_of(" \n\t") == std::string_view::npos) continue;
      const std::string r = q(sql);
      ASSERT_EQ(r.rfind("error: ", 0), std::string::npos) << sql << ": " << r;
      ASSERT_EQ(r.rfind("fault: ", 0), std::string::npos) << sql << ": " << r;
    }
  }
};

}  // namespace quern_core::engine_test
