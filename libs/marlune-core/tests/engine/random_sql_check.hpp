#pragma once
// Support for randomized checks that run many statements with bound values:
// seeded choices, statements prepared once per SQL text and reused, the SQL
// of a case written out with its values as literals, and a tally that
// reports the first failures in full and how many cases failed in all.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine_fixture.hpp"

namespace quern_core::engine_test {

// The choices of a randomized check, from a fixed seed.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : rng_(seed) {}
  std::uint64_t bits() { return rng_(); }
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(below(static_cast<int>(v.size())))]; }

 private:
  std::mt19937_64 rng_;
};

// A code point written in UTF-8, by the encoding's definition rather than
// by the engine's own encoder.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A value as an SQL literal that reads back to it.
inline std::string sql_literal(const Value& v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (v.value_type()) {
    case ValueType::Null: return "NULL";
    case ValueType::Integer:
      if (v.as_integer() == INT64_MIN) return "(-9223372036854775807 - 1)";
      return std::to_string(v.as_integer());
    case ValueType::Float: {
      const double d = v.as_float();
      if (d != d) return "NULL";
      if (d == HUGE_VAL) return "1e999";
      if (d == -HUGE_VAL) return "-1e999";
      char buf[40];
      const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
      return "(" + std::string(buf, r.ptr) + ")";
    }
    case ValueType::Text: {
      std::string out = "'";
      for (const char c : v.text_view()) {
        if (c == '\'') out += '\'';
        out += c;
      }
      return out + "'";
    }
    default: {
      std::string out = "X'";
      for (const std::uint8_t b : v.as_blob()) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      return out + "'";
    }
  }
}

// The SQL with each ?N replaced by the literal of params[N - 1].
inline std::string sql_with(std::string_view sql, const std::vector<Value>& params) {
  std::string out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '?' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      std::size_t n = 0;
      while (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') n = n * 10 + (sql[++i] - '0');
      out += n >= 1 && n <= params.size() ? sql_literal(params[n - 1]) : "?" + std::to_string(n);
    } else {
      out += sql[i];
    }
  }
  return out;
}

// A value shown with its kind, so that the text '1' and the integer 1 differ.
inline std::string shown(const Value& v) {
  switch (v.value_type()) {
    case ValueType::Null: return "NULL";
    case ValueType::Integer: return "integer " + sql_literal(v);
    case ValueType::Float: return "real " + sql_literal(v);
    case ValueType::Text: return "text " + sql_literal(v);
    default: return "blob " + sql_literal(v);
  }
}

// The fewest significant digits that read back as the finite x, written
// positionally: with p digits, the correctly rounded p-digit decimal, or
// else its neighbour on the other side of x (the numbers that read back as
// x reach further on the side away from a power of two), found by trying
// each p from 1 with the C library's conversions.
inline std::string shortest_positional_text(double x) {
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  char buf[64];
  std::string digits;
  long exp10 = 0;  // of the last digit
  for (int p = 1; p <= 17 && digits.empty(); ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, std::fabs(x));
    const std::string s = buf;
    const std::size_t e = s.find('e');
    std::string nearest;
    for (std::size_t i = 0; i < e; ++i)
      if (s[i] != '.') nearest += s[i];
    const long exp = std::strtol(s.c_str() + e + 1, nullptr, 10) - (p - 1);
    const long long m = std::stoll(nearest);
    for (const long long cand : {m, m - 1, m + 1}) {
      std::snprintf(buf, sizeof buf, "%llde%ld", cand, exp);
      if (cand > 0 && std::strtod(buf, nullptr) == std::fabs(x)) {
        digits = std::to_string(cand);
        exp10 = exp;
        break;
      }
    }
  }
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exp10;
  }
  std::string out = std::signbit(x) ? "-" : "";
  const long n = static_cast<long>(digits.size());
  if (exp10 >= 0) return out + digits + std::string(static_cast<std::size_t>(exp10), '0');
  if (n + exp10 > 0) return out + digits.substr(0, static_cast<std::size_t>(n + exp10)) + "." +
                           digits.substr(static_cast<std::size_t>(n + exp10));
  return out + "0." + std::string(static_cast<std::size_t>(-(n + exp10)), '0') + digits;
}

// The order of an integer and a real that is not a NaN by their exact
// values: -1, 0 or 1 as i is below, equal to or above r. A real from 2^63
// up lies above every integer and one below -2^63 under every integer; in
// between, the whole part of r (exact as a 64-bit integer there) decides
// first and its fraction after.
inline int exact_integer_real_order(std::int64_t i, double r) {
  if (r >= 9223372036854775808.0) return -1;
  if (r < -9223372036854775808.0) return 1;
  const double whole = std::trunc(r);
  const auto w = static_cast<std::int64_t>(whole);
  if (i != w) return i < w ? -1 : 1;
  return r > whole ? -1 : r < whole ? 1 : 0;
}

// Same kind and same bytes; reals to the last bit.
inline bool same_value(const Value& a, const Value& b) {
  if (a.value_type() != b.value_type()) return false;
  switch (a.value_type()) {
    case ValueType::Integer: return a.as_integer() == b.as_integer();
    case ValueType::Float: return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
    case ValueType::Text: return a.text_view() == b.text_view();
    case ValueType::Blob: return a.as_blob() == b.as_blob();
    default: return true;
  }
}

// Runs statements with bound parameters, each SQL text prepared once.
class BoundRunner {
 public:
  explicit BoundRunner(ConnectionRef conn) : conn_(std::move(conn)) {}

  // The first row of the statement, or an error text.
  struct Outcome {
    std::vector<Value> row;
    std::string error;
  };
  // Every row of the statement, or an error text.
  struct Rows {
    std::vector<std::vector<Value>> rows;
    std::string error;
  };

  Outcome run(const std::string& sql, const std::vector<Value>& params) {
    Rows r = all(sql, params);
    if (r.error.empty() && r.rows.empty()) r.error = "no row";
    if (!r.error.empty()) return {{}, std::move(r.error)};
    return {std::move(r.rows.front()), {}};
  }

  Rows all(const std::string& sql, const std::vector<Value>& params) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
      auto s = conn_->prepare(sql);
      if (!s) return {{}, "prepare: " + s.error().message()};
      it = statements_.emplace(sql, std::move(*s)).first;
    }
    Statement& stmt = it->second;
    for (std::size_t i = 0; i < params.size(); ++i) stmt.bind_at(i + 1, params[i]);
    Rows out;
    try {
      Ran r = engine_test::run(stmt);
      if (r.error) out.error = r.error->message();
      else out.rows = std::move(r.rows);
    } catch (const std::exception& e) {
      out.error = std::string("fault: ") + e.what();
    }
    (void)stmt.reset();
    return out;
  }

 private:
  ConnectionRef conn_;
  std::map<std::string, Statement, std::less<>> statements_;
};

// Counts cases and failures; the first few failures are reported in full.
class Tally {
 public:
  explicit Tally(std::string what, int shown = 12) : what_(std::move(what)), shown_(shown) {}
  ~Tally() {
    if (failed_ > 0) ADD_FAILURE() << what_ << ": " << failed_ << " of " << cases_ << " cases failed";
    else std::cout << "[ checked  ] " << what_ << ": " << cases_ << " cases\n";
  }

  void pass() { ++cases_; }
  void fail(const std::string& sql, const std::string& got, const std::string& want) {
    ++cases_;
    if (++failed_ <= shown_) ADD_FAILURE() << what_ << "\n  SQL:  " << sql << "\n  got:  " << got << "\n  want: " << want;
  }
  void check(bool ok, const std::string& sql, const std::string& got, const std::string& want) {
    if (ok) pass();
    else fail(sql, got, want);
  }
  int cases() const { return cases_; }
  // The next failure is reported in full (so worth the work of reducing it).
  bool reports_next() const { return failed_ < shown_; }

 private:
  std::string what_;
  int shown_;
  int cases_ = 0;
  int failed_ = 0;
};

}  // namespace quern_core::engine_test
