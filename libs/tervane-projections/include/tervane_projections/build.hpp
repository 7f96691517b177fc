#pragma once
// The contract between the engine and the projection families: what a
// projection constructor receives, what building a projection returns, and
// the dispatcher that maps a `proj=` key to its family.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/error.hpp"
#include "tervane_core/operation.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections {

using tervane_core::Ellipsoid;
using tervane_core::IoUnits;
using tervane_core::Operation;
using tervane_core::ProjError;
using tervane_core::ProjResult;

// Read access to a projection step's parameters; names are given without
// '+' and '='.
class ProjParamLookup {
 public:
  virtual ~ProjParamLookup() = default;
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

// What the dispatcher, every family builder and every projection constructor
// receive. The caller owns everything the references point to.
struct ProjBuildContext {
  const Ellipsoid& ellipsoid;
  const ProjParamLookup& params;
  double phi0;  // lat_0 in radians, default 0
  double k0;    // k_0, else k, default 1
};

// The result of building a projection. The optional values replace the
// step's own lon_0, k_0, x_0, y_0, lat_0 and over when present.
struct ProjBuild {
  std::optional<double> lam0;
  std::optional<double> k0;
  std::optional<double> x0;
  std::optional<double> y0;
  std::optional<double> phi0;
  std::unique_ptr<Operation> op;
  std::shared_ptr<const tervane_core::ProjectGenericBox> ad;  // differentiable twin
  IoUnits left = IoUnits::Radians;
  IoUnits right = IoUnits::Classic;
  bool is_latlong = false;
  std::optional<bool> over;

  // The usual build result of a plain projection: Radians in, Classic out,
  // no overrides, no twin.
  static ProjBuild projection(std::unique_ptr<Operation> op) {
    ProjBuild b;
    b.op = std::move(op);
    return b;
  }
  template <class P, class... Args>
  static ProjBuild make(Args&&... args) {
    return projection(std::make_unique<P>(std::forward<Args>(args)...));
  }
  // The build result of a projection with a differentiable twin: as
  // `projection`, with a copy of the value shared as the twin. P is an
  // Operation that either derives from ProjectGenericBox or provides its
  // members (then the copy is wrapped in GenericBoxOf).
  template <class P>
  static ProjBuild projection_ad(P p) {
    ProjBuild b;
    if constexpr (std::is_base_of_v<tervane_core::ProjectGenericBox, P>) {
      b.ad = std::make_shared<const P>(p);
    } else {
      b.ad = std::make_shared<const tervane_core::GenericBoxOf<P>>(p);
    }
    b.op = std::make_unique<P>(std::move(p));
    return b;
  }
};

using FamilyResult = std::optional<ProjResult<ProjBuild>>;

// Maps a projection key (case-sensitive) to its projection. Keys that name
// no projection give ProjError::InvalidOperation, on which the engine asks
// the transformation dispatcher; any other error is final.
ProjResult<ProjBuild> build(std::string_view key, const ProjBuildContext& ctx);

// Whether the key names a projection, whatever its parameters: `build`
// answers it with a projection or with the projection's own error, never
// with the InvalidOperation of an unknown key (though a projection may give
// that kind for its own reasons).
bool is_projection_key(std::string_view key);

// Whether the key names a projection with a third coordinate of its own:
// its forward takes the ellipsoidal height and gives a height of its own
// (sch's above its local sphere), where every other projection passes the
// height through unchanged.
bool has_own_height(std::string_view key);

}  // namespace tervane_projections
