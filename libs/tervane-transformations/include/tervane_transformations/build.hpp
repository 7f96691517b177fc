#pragma once
// The step dispatcher for every operation name that is not a projection:
// conversions (cart, axisswap, push, ...) and transformations (helmert,
// grid shifts, ...). The engine asks it only after the projection
// dispatcher has answered ProjError::InvalidOperation for the same name.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/error.hpp"
#include "tervane_core/grid_registry.hpp"
#include "tervane_core/operation.hpp"

namespace tervane_transformations {

using tervane_core::Ellipsoid;
using tervane_core::IoUnits;
using tervane_core::Operation;
using tervane_core::ProjError;
using tervane_core::ProjResult;

// Read access to one step's parameters; names are the bare keys, compared
// byte for byte. No lookup fails: constructors turn "none" into their own
// defaults or errors.
class TransParamLookup {
 public:
  virtual ~TransParamLookup() = default;
  // The value read as an angle in radians; none when absent, valueless or unreadable.
  virtual std::optional<double> get_dms(std::string_view name) const = 0;
  // The value read as a number; none when absent, valueless or unreadable.
  virtual std::optional<double> get_f64(std::string_view name) const = 0;
  // The value read as a signed integer; none when absent, valueless or not an integer.
  virtual std::optional<std::int64_t> get_int(std::string_view name) const = 0;
  // The raw value; a key without value gives the empty text; none when absent.
  virtual std::optional<std::string_view> get_str(std::string_view name) const = 0;
  // False when absent, true when valueless, otherwise the truth of the value.
  virtual bool get_bool(std::string_view name) const = 0;
  // Whether the key is present at all.
  virtual bool exists(std::string_view name) const = 0;
};

// What the dispatcher and every constructor receive. Constructors copy what
// they need; no step keeps a reference to the context.
struct TransBuildContext {
  const Ellipsoid& ellipsoid;
  const TransParamLookup& params;
  const tervane_core::GridRegistry* grids = nullptr;  // absent when null
};

// A built conversion or transformation, moved to the engine.
struct TransBuild {
  std::unique_ptr<Operation> op;
  IoUnits left = IoUnits::Whatever;
  IoUnits right = IoUnits::Whatever;
};

// Builds the step named `name` (case-sensitive). A name that no conversion
// or transformation knows gives ProjError::InvalidOperation; a known name's
// constructor result, error included, is returned unchanged.
ProjResult<TransBuild> build(std::string_view name, const TransBuildContext& ctx);

}  // namespace tervane_transformations
