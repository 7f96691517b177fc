// Permutes the four coordinate components and flips their signs.

#include <array>
#include <cstdint>
#include <memory>

#include "tervane_transformations/conversions.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::conversions::axisswap {
namespace {

using internal::Xyzt;
using tervane_core::fail;

class AxisSwap final : public internal::Step {
 public:
  AxisSwap(const std::array<std::size_t, 4>& axis, const std::array<double, 4>& sign) : axis_(axis), sign_(sign) {}

  std::string debug() const override {
    const double axis[4] = {static_cast<double>(axis_[0]), static_cast<double>(axis_[1]),
                            static_cast<double>(axis_[2]), static_cast<double>(axis_[3])};
    return internal::DebugFields("AxisSwap").nums("axis", axis, 4).nums("sign", sign_.data(), 4).finish();
  }

  // Output i is input axis[i]; the engine reads the permutation back from
  // the image of (1, 2, 4, 8), which this rule makes unambiguous.
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    Xyzt out;
    // Gathers: with order=2,-1 the axes are {1, 0, 2, 3} and the signs {1, -1, 1, 1}, so (10, 20)
    // becomes (20, -10).
    for (std::size_t i = 0; i < 4; ++i) out[i] = c[axis_[i]] * sign_[i];
    return out;
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    Xyzt out;
    // Scatters where the forward gathers. Each sign is 1 or -1, so a second multiplication cancels
    // it: (20, -10) from the example above returns to (10, 20).
    for (std::size_t i = 0; i < 4; ++i) out[axis_[i]] = c[i] * sign_[i];
    return out;
  }

 private:
  // Must be a permutation of 0 to 3. The inverse writes through it, so a repeated index would
  // leave one output component unwritten.
  std::array<std::size_t, 4> axis_;
  std::array<double, 4> sign_;
};

// Starts as the identity, so a component the parsers do not reach keeps its place and sign.
struct Swap {
  std::array<std::size_t, 4> axis{0, 1, 2, 3};
  std::array<double, 4> sign{1.0, 1.0, 1.0, 1.0};
};

// Compares all four slots, defaults included. An order of 3,1 gives {2, 0, 2, 3} and fails,
// because the untouched third slot still claims index 2.
bool all_distinct(const std::array<std::size_t, 4>& axis) {
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = i + 1; j < 4; ++j)
      if (axis[i] == axis[j]) return false;
  return true;
}

ProjResult<Swap> parse_order(std::string_view text) {
  Swap s;
  std::size_t count = 0;
  bool ok = internal::for_each_comma_item(text, [&](std::string_view item) {
    const auto v = support::parse_i64(item);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return false;
    // Checked before the item is stored, so a fifth item never writes past the arrays and the
    // negation below only sees small values.
    if (*v == 0 || *v > 4 || *v < -4 || count == 4) return false;
    // Items count from 1 and carry the sign: -3 becomes index 2 with sign -1.
    s.axis[count] = static_cast<std::size_t>(*v > 0 ? *v : -*v) - 1;
    s.sign[count] = *v > 0 ? 1.0 : -1.0;
    ++count;
    return true;
  });
  if (!ok || count < 2 || !all_distinct(s.axis)) return fail(ProjError::IllegalParameterValue);
  return s;
}

// Takes exactly three letters, one per output; the time slot keeps its default. "enu" is the
// identity, "wsu" flips the first two components, and "ewu" fails because both letters claim index
// 0.
ProjResult<Swap> parse_axis(std::string_view text) {
  if (text.size() != 3) return fail(ProjError::IllegalParameterValue);
  Swap s;
  for (std::size_t i = 0; i < 3; ++i) {
    switch (text[i]) {
      case 'e': s.axis[i] = 0, s.sign[i] = 1.0; break;
      case 'w': s.axis[i] = 0, s.sign[i] = -1.0; break;
      case 'n': s.axis[i] = 1, s.sign[i] = 1.0; break;
      case 's': s.axis[i] = 1, s.sign[i] = -1.0; break;
      case 'u': s.axis[i] = 2, s.sign[i] = 1.0; break;
      case 'd': s.axis[i] = 2, s.sign[i] = -1.0; break;
      default: return fail(ProjError::IllegalParameterValue);
    }
  }
  if (!all_distinct(s.axis)) return fail(ProjError::IllegalParameterValue);
  return s;
}

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const bool has_order = ctx.params.exists("order");
  const bool has_axis = ctx.params.exists("axis");
  // Exactly one of the two keys must be present; having both fails with the same error as having
  // neither.
  if (has_order == has_axis) return fail(ProjError::MissingParameter);
  const auto text = ctx.params.get_str(has_order ? "order" : "axis");
  if (!text) return fail(ProjError::MissingParameter);
  const Swap s = has_order ? TRY(parse_order(*text)) : TRY(parse_axis(*text));
  return TransBuild{std::make_unique<AxisSwap>(s.axis, s.sign), IoUnits::Whatever, IoUnits::Whatever};
}

}  // namespace tervane_transformations::conversions::axisswap
