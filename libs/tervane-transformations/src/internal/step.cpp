/*
 * Gives a step its default behaviour where a concrete step overrides nothing: the 2D and 3D calls
 * fail, and the 4D calls go through the 3D ones and carry the time over unchanged. The rest builds
 * debug text as a braced list such as `{ a: 1, b: None }`. Its calls append to one shared buffer,
 * which finish() closes and moves out, so finish() has to be the last call on an object.
 */
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::internal {

using tervane_core::fail;

ProjResult<Xy> Step::forward_2d(double, double) const { return fail(ProjError::InvalidOperation); }
ProjResult<Xy> Step::inverse_2d(double, double) const { return fail(ProjError::NoInverse); }
ProjResult<Xyz> Step::forward_3d(Xyz) const { return fail(ProjError::InvalidOperation); }
ProjResult<Xyz> Step::inverse_3d(Xyz) const { return fail(ProjError::NoInverse); }

ProjResult<Xyzt> Step::forward_4d(Xyzt c) const {
  auto r = forward_3d({c[0], c[1], c[2]});
  if (!r) return fail(std::move(r).error());
  return Xyzt{(*r)[0], (*r)[1], (*r)[2], c[3]};
}

ProjResult<Xyzt> Step::inverse_4d(Xyzt c) const {
  auto r = inverse_3d({c[0], c[1], c[2]});
  if (!r) return fail(std::move(r).error());
  return Xyzt{(*r)[0], (*r)[1], (*r)[2], c[3]};
}

// The first field opens the brace and later ones put a comma; any_ also tells finish() whether
// there is a brace to close.
void DebugFields::field(std::string_view name) {
  out_ += any_ ? ", " : " { ";
  any_ = true;
  out_ += name;
  out_ += ": ";
}

DebugFields& DebugFields::num(std::string_view name, double v) {
  field(name);
  support::append_f64_shortest(out_, v);
  return *this;
}

DebugFields& DebugFields::nums(std::string_view name, const double* v, std::size_t n) {
  field(name);
  out_ += '[';
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out_ += ", ";
    support::append_f64_shortest(out_, v[i]);
  }
  out_ += ']';
  return *this;
}

DebugFields& DebugFields::opt(std::string_view name, const std::optional<double>& v) {
  field(name);
  if (v) {
    out_ += "Some(";
    support::append_f64_shortest(out_, *v);
    out_ += ')';
  } else {
    out_ += "None";
  }
  return *this;
}

DebugFields& DebugFields::flag(std::string_view name, bool v) {
  field(name);
  out_ += v ? "true" : "false";
  return *this;
}

DebugFields& DebugFields::text(std::string_view name, std::string_view raw) {
  field(name);
  out_ += raw;
  return *this;
}

std::string DebugFields::finish() {
  if (any_) out_ += " }";
  return std::move(out_);
}

}  // namespace tervane_transformations::internal
