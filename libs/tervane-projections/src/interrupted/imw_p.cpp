// Modified polyconic of the International Map of the World: each sheet has
// two edge parallels drawn as circular arcs, placed so that the meridian at
// lon_1 keeps its true length between them; the other parallels are
// interpolated linearly in meridian distance. The forward intersects
// circles, the inverse iterates the forward.

#include <cmath>

#include "interrupted.hpp"
#include "tervane_core/math/mlfn.hpp"

namespace tervane_projections::interrupted::imw_p {
namespace {

using tervane_core::EnFn;
using tervane_core::pj_enfn;
using tervane_core::pj_mlfn;

constexpr double kRadToDeg = 57.29577951308232;
constexpr int kMaxIter = 1000;

// Which edge parallel lies on the equator, where its arc degenerates to a
// straight line.
enum class Mode { NoneIsZero, Phi1IsZero, Phi2IsZero };

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::NoneIsZero: return "NoneIsZero";
    case Mode::Phi1IsZero: return "Phi1IsZero";
    case Mode::Phi2IsZero: return "Phi2IsZero";
  }
  return "";
}

// A point and the y of the southern parallel's construction, which the
// inverse needs to correct its latitude guess.
struct Loc {
  Xy xy;
  double yc;
};

class ImwP final : public Projection<ImwP> {
 public:
  static constexpr const char* kName = "ImwP";

  ProjResult<Xy> fwd(double lam, double phi) const {
    double yc = 0;
    return loc_for(lam, phi, yc);
  }

  ProjResult<Xy> inv(double x, double y) const {
    // The iteration moves the latitude along the secant through phi_1; on
    // the equator loc_for degenerates (its y no longer depends on the
    // sheet), so a sheet whose northern edge is the equator starts halfway
    // up instead.
    const double start = phi_2 == 0 ? 0.5 * phi_1 : phi_2;
    double phi = start;
    double lam = std::fabs(std::cos(start)) < 1e-15 ? 0.0 : x / std::cos(start);
    double yc = 0;
    for (int i = 0; i < kMaxIter; ++i) {
      auto t = loc_for(lam, phi, yc);
      if (!t) return t;
      const double tx = (*t)[0];
      const double ty = (*t)[1];
      if (std::fabs(ty - yc) > 1e-15) phi = phi_1 + ((phi - phi_1) * (y - yc)) / (ty - yc);
      if (std::fabs(tx) > 1e-15) lam = (x * lam) / tx;
      if (std::fabs(tx - x) <= 1e-10 && std::fabs(ty - y) <= 1e-10) return Xy{lam, phi};
    }
    return fail(ProjError::OutsideProjectionDomain);
  }

  // The point (lam, phi); `yc` receives the y of the southern parallel's
  // construction as soon as it is known, also when a later step fails.
  //
  // Near the equator the radius r of the parallel's circle grows like
  // 1/phi, and the published steps subtract quantities of its size from
  // each other; each such difference is taken below through its conjugate
  // (r - sqrt(r^2 - u^2) = u^2 / (r + sqrt(r^2 - u^2)), and alike), so that
  // a sheet on the equator keeps its millimetres there. r is signed with
  // phi, as in the published steps.
  ProjResult<Xy> loc_for(double lam, double phi, double& yc) const {
    if (std::fabs(phi) < 1e-100) {  // the equator, to far below a millimetre
      yc = 0;
      return Xy{lam, 0.0};
    }
    const double sgn = phi < 0 ? -1.0 : 1.0;
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    const double m = pj_mlfn(phi, sp, cp, en);
    const double xa = pp + qp * m;
    const double r = 1 / (std::tan(phi) * std::sqrt(1 - sp * (sp * es)));
    const double ar = std::fabs(r);
    const double ca = r * r - xa * xa;
    if (ca < 0) return fail(ProjError::OutsideProjectionDomain);

    double xb, yb;
    if (mode == Mode::Phi2IsZero) {
      xb = lam;
      yb = c2;
    } else {
      const double t = lam * sphi_2;
      xb = r_2 * std::sin(t);
      yb = c2 + r_2 * (1 - std::cos(t));
    }
    double xc;
    if (mode == Mode::Phi1IsZero) {
      xc = lam;
      yc = 0;
    } else {
      const double t = lam * sphi_1;
      xc = r_1 * std::sin(t);
      yc = r_1 * (1 - std::cos(t));
    }
    if (std::fabs(yb - yc) < 1e-15) return fail(ProjError::OutsideProjectionDomain);
    const double d = (xb - xc) / (yb - yc);
    // c = (p + m q) + sgn sqrt(r^2 - xa^2) - r
    const double c = (p_coeff + m * q) - sgn * xa * xa / (ar + std::sqrt(ca));
    // b = xc + d (r + c - yc) = d r + e; disc = r^2 (1 + d^2) - b^2 = r^2 - (2 d r e + e^2)
    const double e = xc + d * (c - yc);
    const double gap = 2 * d * r * e + e * e;  // r^2 - disc
    const double disc = r * r - gap;
    if (disc < 0) return fail(ProjError::OutsideProjectionDomain);
    const double x = (e + sgn * d * gap / (ar + std::sqrt(disc))) / (1 + d * d);
    const double w2 = r * r - x * x;
    if (w2 < 0) return fail(ProjError::OutsideProjectionDomain);
    // y = r + c - sgn sqrt(r^2 - x^2)
    return Xy{x, c + sgn * x * x / (ar + std::sqrt(w2))};
  }

  std::string fields() const {
    return FieldList()
        .add("p_coeff", p_coeff)
        .add("pp", pp)
        .add("q", q)
        .add("qp", qp)
        .add("r_1", r_1)
        .add("r_2", r_2)
        .add("sphi_1", sphi_1)
        .add("sphi_2", sphi_2)
        .add("c2", c2)
        .add("phi_1", phi_1)
        .add("phi_2", phi_2)
        .add("lam_1", lam_1)
        .add_text("en", en.debug())
        .add("es", es)
        .add_text("mode", mode_name(mode))
        .str();
  }

  double p_coeff = 0, pp = 0, q = 0, qp = 0;
  double r_1 = 0, r_2 = 0;
  double sphi_1 = 0, sphi_2 = 0;
  double c2 = 0;
  double phi_1 = 0, phi_2 = 0;
  double lam_1 = 0;
  EnFn en{};
  double es = 0;
  Mode mode = Mode::NoneIsZero;
};

// The circle of the parallel phi (not 0) at the true-scale longitude lam_1:
// its radius, the sine of phi, and the point of the parallel on lam_1.
struct Edge {
  double r, sp, x, y;
};

Edge edge(double phi, double lam_1, double es) {
  const double sp = std::sin(phi);
  const double r = 1 / (std::tan(phi) * std::sqrt(1 - sp * (sp * es)));
  const double f = lam_1 * sp;
  return Edge{r, sp, r * std::sin(f), r * (1 - std::cos(f))};
}

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const auto lat_1 = ctx.params.get_dms("lat_1");
  if (!lat_1) return fail(ProjError::MissingParameter);
  const auto lat_2 = ctx.params.get_dms("lat_2");
  if (!lat_2) return fail(ProjError::MissingParameter);
  const double del = 0.5 * (*lat_2 - *lat_1);
  const double sig = 0.5 * (*lat_2 + *lat_1);
  if (std::fabs(del) < 1e-10 || std::fabs(sig) < 1e-10) return fail(ProjError::IllegalParameterValue);

  auto p = std::make_unique<ImwP>();
  p->phi_1 = *lat_1 < *lat_2 ? *lat_1 : *lat_2;
  p->phi_2 = *lat_1 < *lat_2 ? *lat_2 : *lat_1;
  if (ctx.params.exists("lon_1")) {
    const auto lon_1 = ctx.params.get_dms("lon_1");
    if (!lon_1) return fail(ProjError::MissingParameter);
    p->lam_1 = *lon_1;
  } else {
    const double s = std::fabs(sig) * kRadToDeg;
    p->lam_1 = s <= 60 ? 0.03490658503988659 : s <= 76 ? 0.06981317007977318 : 0.13962634015954636;
  }
  p->en = TRY(pj_enfn(ctx.ellipsoid.n));
  p->es = ctx.ellipsoid.es;

  double x1, y1, x2, t2;
  if (p->phi_1 == 0) {
    p->mode = Mode::Phi1IsZero;
    x1 = p->lam_1;
    y1 = 0;
  } else {
    const Edge e = edge(p->phi_1, p->lam_1, p->es);
    x1 = e.x;
    y1 = e.y;
    p->sphi_1 = e.sp;
    p->r_1 = e.r;
  }
  if (p->phi_1 != 0 && p->phi_2 == 0) {
    p->mode = Mode::Phi2IsZero;
    x2 = p->lam_1;
    t2 = 0;
  } else {
    const Edge e = edge(p->phi_2, p->lam_1, p->es);
    x2 = e.x;
    t2 = e.y;
    p->sphi_2 = e.sp;
    p->r_2 = e.r;
  }

  const double m1 = pj_mlfn(p->phi_1, p->sphi_1, std::cos(p->phi_1), p->en);
  const double m2 = pj_mlfn(p->phi_2, p->sphi_2, std::cos(p->phi_2), p->en);
  if (std::fabs(m2 - m1) < 1e-10) return fail(ProjError::IllegalParameterValue);
  const double t = m2 - m1;
  const double s = x2 - x1;
  const double h = t * t - s * s;
  if (h < 0) return fail(ProjError::OutsideProjectionDomain);
  const double y2 = y1 + std::sqrt(h);

  p->c2 = y2 - t2;
  const double u = 1 / t;
  p->p_coeff = u * (y1 * m2 - m1 * y2);
  p->q = u * (y2 - y1);
  p->pp = (x1 * m2 - x2 * m1) * u;
  p->qp = (x2 - x1) * u;
  return ProjBuild::projection(std::move(p));
}

}  // namespace tervane_projections::interrupted::imw_p
