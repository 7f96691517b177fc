#pragma once
// An access-layer connection that answers scripted SQL texts with hand-made
// rows, for testing the registry lookups without the registry image.
//
// A statement is known by its text and the values bound to it: bound(sql,
// values) is the key under which it is scripted and recorded (the text alone
// when nothing is bound). A statement that is not scripted fails as the
// engine would fail on an unknown table. Each query takes two polls, so a
// caller that does not drive it to its end gets nothing.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calvet_core/traits.hpp"
#include "tervane_db/database.hpp"

namespace tervane_db::testing {

using calvet_core::CalvetError;
using calvet_core::Row;
using calvet_core::Value;
using calvet_core::traits::QueryOutcome;

// The key of a statement with the values bound to it: the text, then
// " <- " and the values' debug list.
inline std::string bound(std::string_view sql, std::initializer_list<Value> values) {
  std::string out(sql);
  if (values.size() == 0) return out;
  out += " <- ";
  out += calvet_core::debug_list(std::span<const Value>(values.begin(), values.size()));
  return out;
}

struct Script {
  std::map<std::string, QueryOutcome, std::less<>> answers;
  std::vector<std::string> received;
  std::size_t params_passed = 0;  // over all statements
};

class FakeConnection {
 public:
  explicit FakeConnection(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  calvet_core::Deferred<QueryOutcome> query(std::string_view sql,
                                            std::span<const calvet_core::traits::SqlParam* const> params) {
    return calvet_core::Deferred<QueryOutcome>(
        [script = script_, text = std::string(sql), params, polled = false]() mutable
            -> std::optional<QueryOutcome> {
          if (!polled) {
            polled = true;
            return std::nullopt;
          }
          if (!params.empty()) {
            std::vector<Value> values;
            for (const calvet_core::traits::SqlParam* p : params) values.push_back(p->to_value());
            text += " <- ";
            text += calvet_core::debug_list(values);
          }
          script->received.push_back(text);
          script->params_passed += params.size();
          const auto it = script->answers.find(text);
          if (it == script->answers.end())
            return QueryOutcome(support::unexpected(CalvetError::engine("SQL execution failure: no such table")));
          return it->second;
        });
  }

 private:
  std::shared_ptr<Script> script_;
};

static_assert(calvet_core::traits::Connection<FakeConnection>);

// Value shorthands.
inline Value T(std::string s) { return Value::text(std::move(s)); }
inline Value I(std::int64_t v) { return Value::i64(v); }
inline Value F(double v) { return Value::f64(v); }
inline Value N() { return Value::null(); }

// A row whose columns are named c0, c1, ...
inline Row row(std::vector<Value> values) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < values.size(); ++i) names.push_back("c" + std::to_string(i));
  return Row(std::move(names), std::move(values));
}

// A handle over a fake connection, with the script at hand.
class FakeDb {
 public:
  std::shared_ptr<Script> script = std::make_shared<Script>();
  Database db{FakeConnection(script)};

  void answer(std::string sql, std::vector<Row> rows) { script->answers.insert_or_assign(std::move(sql), std::move(rows)); }
  void answer_row(std::string sql, std::vector<Value> values) { answer(std::move(sql), {row(std::move(values))}); }
  void fail(std::string sql, CalvetError e = CalvetError::engine("SQL execution failure: boom")) {
    script->answers.insert_or_assign(std::move(sql), QueryOutcome(support::unexpected(std::move(e))));
  }
  const std::vector<std::string>& received() const { return script->received; }
  void forget() { script->received.clear(); }
};

}  // namespace tervane_db::testing
