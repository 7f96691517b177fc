#pragma once
// A parameter view without parameters, for projections that build fixed
// sub-projections of their own (the lobes of the interrupted maps): every
// lookup answers that the key is absent.

#include "tervane_projections/build.hpp"

namespace tervane_projections {

class EmptyParams final : public ProjParamLookup {
 public:
  std::optional<double> get_dms(std::string_view) const override { return std::nullopt; }
  std::optional<double> get_f64(std::string_view) const override { return std::nullopt; }
  std::optional<std::int64_t> get_int(std::string_view) const override { return std::nullopt; }
  std::optional<std::string_view> get_str(std::string_view) const override { return std::nullopt; }
  bool get_bool(std::string_view) const override { return false; }
  bool exists(std::string_view) const override { return false; }
};

}  // namespace tervane_projections
