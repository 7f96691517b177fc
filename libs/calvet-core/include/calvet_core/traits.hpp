#pragma once
// The interfaces between the access layer's callers and an engine adapter.
//
// - SqlParam: a query parameter, which gives its value on request.
// - Connection: what a connection type offers. Callers use a concrete
//   connection type; another engine plugs in by satisfying the concept.

#include <concepts>
#include <span>
#include <string_view>
#include <vector>

#include "calvet_core/deferred.hpp"
#include "calvet_core/error.hpp"
#include "calvet_core/row.hpp"
#include "calvet_core/value.hpp"

namespace calvet_core::traits {

class SqlParam {
 public:
  virtual ~SqlParam() = default;
  virtual Value to_value() const = 0;
};

// All result rows of a query, in the order the engine returns them, or the
// failure.
using QueryOutcome = CalvetResult<std::vector<Row>>;

// query(sql, params) starts nothing: it returns the deferred query, which
// refers to the connection, the SQL text and the parameters (all of which
// must outlive it). The text names parameters "$1", "$2", ..., counting
// from 1 into params.
template <class C>
concept Connection = requires(C& c, std::string_view sql, std::span<const SqlParam* const> params) {
  { c.query(sql, params) } -> std::same_as<Deferred<QueryOutcome>>;
};

}  // namespace calvet_core::traits

namespace calvet_core {

// A parameter holding its value.
class ValueParam final : public traits::SqlParam {
 public:
  explicit ValueParam(Value v) : value_(std::move(v)) {}
  Value to_value() const override { return value_; }

 private:
  Value value_;
};

}  // namespace calvet_core
