#pragma once
// Debug form of a projection's fields: "name: value, name: value", numbers
// in their shortest form that reads back to the same value.

#include <span>
#include <string>
#include <string_view>

#include "support/numeric.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections {

class FieldList {
 public:
  FieldList& add(const char* name, double v) {
    sep(name);
    support::append_f64_shortest(out_, v);
    return *this;
  }
  FieldList& add(const char* name, bool v) {
    sep(name);
    out_ += v ? "true" : "false";
    return *this;
  }
  FieldList& add(const char* name, std::span<const double> v) {
    sep(name);
    out_ += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out_ += ", ";
      support::append_f64_shortest(out_, v[i]);
    }
    out_ += ']';
    return *this;
  }
  // A value that is already in debug form, such as a coefficient record.
  FieldList& add_text(const char* name, std::string_view text) {
    sep(name);
    out_ += text;
    return *this;
  }
  std::string str() { return std::move(out_); }

 private:
  void sep(const char* name) {
    if (!out_.empty()) out_ += ", ";
    out_ += name;
    out_ += ": ";
  }
  std::string out_;
};

// A projection without fields prints its type name alone.
template <class Derived>
class Fieldless : public Projection<Derived> {
 public:
  std::string debug() const override { return Derived::kName; }
  std::string fields() const { return {}; }
};

}  // namespace tervane_projections
