#pragma once
// The conic projections. Every value is computed once when the step is built
// and never changes; the per-point formulas work on the unit-semi-major-axis
// ellipsoid with longitude relative to the central meridian.

#include <cstdint>
#include <optional>
#include <string>

#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/authalic.hpp"
#include "tervane_core/math/mlfn.hpp"
#include "tervane_core/projection_generic.hpp"
#include "tervane_projections/build.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::conic {

using tervane_core::Apa;
using tervane_core::Dual2;
using tervane_core::Dual2Xy;
using tervane_core::EnFn;
using tervane_core::GenericXy;

// ---------------------------------------------------------------------------
// Lambert conformal conic, tangent or secant.
class Lcc : public Projection<Lcc> {
 public:
  static constexpr const char* kName = "Lcc";

  bool spherical;
  double e;
  double c;     // radius factor of the cone
  double n;     // cone exponent
  double rho0;  // radius of the latitude of origin
  double k0;

  ProjResult<Xy> fwd(double lam, double phi) const { return fwd_generic(lam, phi); }
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

  // The forward formula for double and Dual2; the twin has no inverse.
  template <class T>
  ProjResult<GenericXy<T>> fwd_generic(T lam, T phi) const;
  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const { return fwd_generic(lam, phi); }
  ProjResult<Dual2Xy> project_inv_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }
};

namespace lcc {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

// ---------------------------------------------------------------------------
// Albers equal-area conic. `Aea` and `Leac` (its one-parallel form with the
// other parallel at a pole) share the fields and formulas; only `Aea` has a
// differentiable twin.
class AlbersFormulas {
 public:
  double ec;    // q at the pole as 1 - (1 - es)/(2e) ln((1 - e)/(1 + e)); 0 on the sphere
  double n;     // cone constant
  double c;
  double dd;    // 1 / n
  double n2;    // 2 n on the sphere, 0 on the ellipsoid
  double rho0;  // radius of the latitude of origin
  double qp;    // q at the pole
  double e;
  double one_es;
  bool ellips;
  Apa apa;
  double c_north = 0;  // C - n qp (C - 2 n on the sphere), the radius^2 n^2 of the north pole
  double c_south = 0;  // C + n qp, that of the south pole

  ProjResult<Xy> fwd(double lam, double phi) const { return fwd_generic(lam, phi); }
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

  template <class T>
  ProjResult<GenericXy<T>> fwd_generic(T lam, T phi) const;

  // (rho n)^2 = C - n q of a latitude.
  template <class T>
  T radius2(T phi) const;
};

// The set-up shared by `aea` and `leac` from the two standard parallels.
ProjResult<AlbersFormulas> albers_setup(double phi1, double phi2, const ProjBuildContext& ctx);

class Aea : public Projection<Aea>, public AlbersFormulas {
 public:
  static constexpr const char* kName = "Aea";
  explicit Aea(const AlbersFormulas& f) : AlbersFormulas(f) {}

  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const { return fwd_generic(lam, phi); }
  ProjResult<Dual2Xy> project_inv_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }
};

class Leac : public Projection<Leac>, public AlbersFormulas {
 public:
  static constexpr const char* kName = "Leac";
  explicit Leac(const AlbersFormulas& f) : AlbersFormulas(f) {}
};

namespace aea {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}
namespace leac {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

// ---------------------------------------------------------------------------
// Equidistant conic; the twin covers the sphere only.
class Eqdc : public Projection<Eqdc> {
 public:
  static constexpr const char* kName = "Eqdc";

  double n;
  double rho0;
  double c;
  EnFn en;
  bool ellips;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const;
  ProjResult<Dual2Xy> project_inv_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }
};

namespace eqdc {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

// ---------------------------------------------------------------------------
// The simple conics on the sphere: one formula with a switch on the kind.
enum class SconicsType : std::uint8_t { Euler, Murd1, Murd2, Murd3, Pconic, Tissot, Vitk1 };

class Sconics : public Projection<Sconics> {
 public:
  static constexpr const char* kName = "Sconics";

  double n;
  double rho_c;
  double rho_0;
  double sig;  // mean of the standard parallels
  double c1;   // perspective conic only
  double c2;   // perspective conic only
  SconicsType kind;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;
};

namespace sconics {
ProjResult<ProjBuild> setup(const ProjBuildContext& ctx, SconicsType kind);
}

// ---------------------------------------------------------------------------
// Alternative Lambert conformal conic: a series in the meridian distance from
// the latitude of origin.
class Lcca : public Projection<Lcca> {
 public:
  static constexpr const char* kName = "Lcca";

  EnFn en;
  double r0;
  double l;
  double m0;
  double c;
  double k0;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;
};

namespace lcca {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

// ---------------------------------------------------------------------------
// Central conic on the sphere.
class Ccon : public Projection<Ccon> {
 public:
  static constexpr const char* kName = "Ccon";

  double phi1;
  double ctgphi1;
  double sinphi1;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;
};

namespace ccon {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

// ---------------------------------------------------------------------------
// American polyconic; the twin's forward covers the sphere only.
class Poly : public Projection<Poly> {
 public:
  static constexpr const char* kName = "Poly";

  double ml0;  // meridian distance of the origin; -phi0 on the sphere
  EnFn en;
  bool spherical;
  double es;
  double one_es;
  double phi0;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

  // The spherical forward for double and Dual2; NotSupported on the ellipsoid.
  template <class T>
  ProjResult<GenericXy<T>> project_fwd_generic(T lam, T phi) const;
  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const;
  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const;

 private:
  std::optional<double> newton(double x, double yp) const;
};

namespace poly {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

// ---------------------------------------------------------------------------
// Rectangular polyconic, forward only.
class Rpoly : public Projection<Rpoly> {
 public:
  static constexpr const char* kName = "Rpoly";

  double fxa;
  double fxb;
  double phi0;
  bool mode;  // a non-zero lat_ts is in use

  ProjResult<Xy> fwd(double lam, double phi) const;
  std::string fields() const;
};

namespace rpoly {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

// ---------------------------------------------------------------------------
// Bonne pseudoconic.
class Bonne : public Projection<Bonne> {
 public:
  static constexpr const char* kName = "Bonne";

  bool spherical;
  double phi1;
  double cphi1;  // cot phi1 on the sphere
  double am1;    // ellipsoid only
  double m1;     // meridian distance of phi1, ellipsoid only
  double es;
  EnFn en;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;
};

namespace bonne {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

// ---------------------------------------------------------------------------
// Bipolar oblique conic conformal, fixed geometry for the Americas.
class Bipc : public Projection<Bipc> {
 public:
  static constexpr const char* kName = "Bipc";

  bool noskew;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;
};

namespace bipc {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

// ---------------------------------------------------------------------------
// Krovak oblique conformal conic, always on Bessel 1841.
class Krovak : public Projection<Krovak> {
 public:
  static constexpr const char* kName = "Krovak";

  double alpha;
  double k;
  double n;
  double rho0;
  double ad;  // co-latitude of the cone axis
  double tan_s0_half;  // tan(S0/2 + pi/4), S0 the pseudo standard parallel
  double tan_s0_half_pow_n;
  bool easting_northing;
  bool modified;
  double e;
  double a_scale;  // Bessel semi-major axis / the step's
  double fwd_corr_x;
  double fwd_corr_y;
  double inv_corr_x;
  double inv_corr_y;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;
};

namespace krovak {
ProjResult<ProjBuild> setup(const ProjBuildContext& ctx, bool modified);
}

// ---------------------------------------------------------------------------
// Colombia urban projection.
class ColUrban : public Projection<ColUrban> {
 public:
  static constexpr const char* kName = "ColUrban";

  double h0;
  double rho0;
  double a_coeff;
  double b_coeff;
  double c_coeff;
  double d_coeff;
  double es;
  double phi0;

  ProjResult<Xy> fwd(double lam, double phi) const { return project_fwd_generic(lam, phi); }
  // The published reverse formulas, refined by Newton's method on the
  // forward formula (they alone miss by up to 0.7 mm within the registry's
  // cities, 4 mm a degree away).
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

  // The forward formula for double and Dual2.
  template <class T>
  ProjResult<GenericXy<T>> project_fwd_generic(T lam, T phi) const;
};

namespace col_urban {
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);
}

}  // namespace tervane_projections::conic
