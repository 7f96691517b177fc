#pragma once
// Writes the "name: value, name: value" list of a projection's debug form.
// Numbers use the shortest text that reads back to the same value.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/numeric.hpp"

namespace tervane_projections {

class FieldList {
 public:
  FieldList& num(std::string_view name, double v) {
    start(name);
    support::append_f64_shortest(out_, v);
    return *this;
  }
  FieldList& integer(std::string_view name, std::int64_t v) {
    start(name);
    out_ += std::to_string(v);
    return *this;
  }
  FieldList& flag(std::string_view name, bool v) {
    start(name);
    out_ += v ? "true" : "false";
    return *this;
  }
  // A value already in its debug form (an enumerator, a nested record).
  FieldList& raw(std::string_view name, std::string_view v) {
    start(name);
    out_ += v;
    return *this;
  }
  std::string str() { return std::move(out_); }

 private:
  void start(std::string_view name) {
    if (!out_.empty()) out_ += ", ";
    out_ += name;
    out_ += ": ";
  }
  std::string out_;
};

}  // namespace tervane_projections
