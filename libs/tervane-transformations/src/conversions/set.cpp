// Overwrites chosen components with constants.

#include <array>
#include <memory>
#include <optional>

#include "conversions/inline_steps.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::conversions {
namespace {

using internal::Xyzt;

class Set final : public internal::Step {
 public:
  explicit Set(const std::array<std::optional<double>, 4>& v) : v_(v) {}

  std::string debug() const override {
    std::string list = "[";
    for (std::size_t i = 0; i < 4; ++i) {
      if (i) list += ", ";
      if (v_[i]) {
        list += "Some(";
        support::append_f64_shortest(list, *v_[i]);
        list += ')';
      } else {
        list += "None";
      }
    }
    list += ']';
    return internal::DebugFields("Set").text("v", list).finish();
  }

  ProjResult<Xyzt> forward_4d(Xyzt c) const override { return apply(c); }
  // Setting is its own inverse: the same values are set both ways.
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override { return apply(c); }

 private:
  Xyzt apply(Xyzt c) const {
    for (std::size_t i = 0; i < 4; ++i)
      if (v_[i]) c[i] = *v_[i];
    return c;
  }

  std::array<std::optional<double>, 4> v_;
};

}  // namespace

TransBuild make_set(const TransParamLookup& params) {
  static constexpr std::string_view kKeys[4] = {"v_1", "v_2", "v_3", "v_4"};
  std::array<std::optional<double>, 4> v;
  // A v_i without a value is the flag that push and pop read (a pipeline's
  // global flags reach every step): it sets nothing, where a value that
  // reads no number is refused.
  for (std::size_t i = 0; i < 4; ++i)
    if (params.get_str(kKeys[i]) != std::optional<std::string_view>("")) v[i] = params.get_f64(kKeys[i]);
  return {std::make_unique<Set>(v), IoUnits::Whatever, IoUnits::Whatever};
}

}  // namespace tervane_transformations::conversions
