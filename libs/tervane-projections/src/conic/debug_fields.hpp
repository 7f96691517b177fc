#pragma once
// Writes the "name: value, name: value" list of a projection's debug form.
// Numbers use the shortest text that reads back to the same value.

#include <string>
#include <string_view>
#include <utility>

#include "support/numeric.hpp"

namespace tervane_projections::conic {

class DebugFields {
 public:
  DebugFields& num(std::string_view name, double v) {
    start(name);
    support::append_f64_shortest(out_, v);
    return *this;
  }
  DebugFields& flag(std::string_view name, bool v) {
    start(name);
    out_ += v ? "true" : "false";
    return *this;
  }
  // A value already in its debug form (an enumerator, a nested record).
  DebugFields& raw(std::string_view name, std::string_view v) {
    start(name);
    out_ += v;
    return *this;
  }
  // Hands the text over; the writer is empty afterwards.
  std::string str() { return std::move(out_); }

 private:
  void start(std::string_view name) {
    if (!out_.empty()) out_ += ", ";
    out_ += name;
    out_ += ": ";
  }
  std::string out_;
};

}  // namespace tervane_projections::conic
