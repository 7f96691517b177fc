#pragma once
// The rows of a statement run through the client interface, written out as
// one text for comparing in tests.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "quern/quern.hpp"

namespace quern {

// A value as the tests write it: text quoted, a blob by its size.
inline std::string render(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Value::Null>) return "NULL";
        else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, double>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, std::string>) return "'" + x + "'";
        else return "blob(" + std::to_string(x.size()) + ")";
      },
      v.repr);
}

// What one execution gave: its rows, then the error that ended it, if any.
struct Outcome {
  std::vector<std::vector<Value>> rows;
  std::optional<std::string> error;
};

// Runs one statement with its parameters bound by position, to its end.
inline Outcome run(Connection& conn, std::string_view sql, const std::vector<Value>& params = {}) {
  Outcome out;
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    out.error = stmt.error().message();
    return out;
  }
  auto rows = stmt->query(Params{Params::Positional(params)});
  if (!rows) {
    out.error = rows.error().message();
    return out;
  }
  for (;;) {
    auto row = rows->next();
    if (!row) {
      out.error = row.error().message();
      return out;
    }
    if (!*row) return out;
    std::vector<Value> values;
    for (std::size_t i = 0; i < (*row)->size(); ++i) values.push_back((*row)->get_value(i));
    out.rows.push_back(std::move(values));
  }
}

// Runs one statement: its rows ('|' between values, ';' between rows), or
// "error: " and the message.
inline std::string q(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return "error: " + stmt.error().message();
  auto rows = stmt->query(Params{});
  if (!rows) return "error: " + rows.error().message();
  std::string out;
  for (bool first = true;; first = false) {
    auto row = rows->next();
    if (!row) return "error: " + row.error().message();
    if (!*row) return out;
    if (!first) out += ';';
    for (std::size_t i = 0; i < (*row)->size(); ++i) out += (i ? "|" : "") + render((*row)->get_value(i));
  }
}

}  // namespace quern
