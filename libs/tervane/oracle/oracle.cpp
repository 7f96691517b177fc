/*
 * Works out from the dataset's own parameters and the methods' formulas where an operation should
 * take a point, so that another engine's result can be measured against it. view() turns a CRS
 * code into a CrsView, place() sets a point down in it, candidates() picks the operations that
 * hold there, and run() carries the point to an operation's start, applies it and carries it on to
 * the end asked for. Geographic positions hold latitude, then longitude in radians; projected ones
 * hold the east-west value first in the CRS's own unit. A Pos also keeps its place in degrees from
 * Greenwich, which later steps rely on. Failures return nothing and put a reason in *why where the
 * caller passes one.
 */
#include "oracle.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string_view>

namespace oracle {
namespace {

constexpr double kPi = std::numbers::pi;
// Stands for a parameter the dataset does not give: it spreads through a formula that uses it, so
// a missing value cannot pass for a plausible result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Parameter codes.
enum : int {
  kTx = 8605,
  kTy = 8606,
  kTz = 8607,
  kRx = 8608,
  kRy = 8609,
  kRz = 8610,
  kScale = 8611,
  // What these ordinates mean depends on the method: the geocentric pivot of Molodensky-Badekas,
  // the latitude and longitude of the reference point of the vertical slope (1046), or the one
  // evaluation point of a reversible polynomial.
  kOrdinate1 = 8617,
  kOrdinate2 = 8618,
  kOrdinate3 = 8667,
  kLatOffset = 8601,
  kLonOffset = 8602,
  kVerticalOffset = 8603,
  kGeoidHeight = 8604,
  kInclinationLat = 8730,
  kInclinationLon = 8731,
  kHorizontalCrs = 1037,
  kTargetOrdinate1 = 8621,
  kTargetOrdinate2 = 8622,
  kSourceOrdinate1 = 8619,
  kSourceOrdinate2 = 8620,
  kSimilarityScale = 1061,
  kRotationAngle = 8614,
  kA0 = 8623,
  // Besides its use in method 9624, this is where the complex polynomial starts reading
  // coefficients, in pairs of consecutive codes: 8624 and 8625, 8626 and 8627, and so on.
  kA1 = 8624,
  kA2 = 8625,
  kB0 = 8639,
  kB1 = 8640,
  kB2 = 8641,
  kEastingOffset = 8728,
  kNorthingOffset = 8729,
  kSourceScaling = 8694,
  kTargetScaling = 8695,
  kScaling = 8696,
};

// Brings an angle in radians into (-pi, pi], so -pi itself becomes pi and 190 degrees becomes
// -170. A NaN fails both comparisons and comes back unchanged, which keeps a missing offset
// visible.
double wrap_pi(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a <= -kPi) a += 2 * kPi;
  return a;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The Helmert-family methods by the convention their names give.
enum class HelmertKind { None, Translation, PositionVector, CoordinateFrame, FullMatrix, BadekasPV, BadekasCF };

// Sorts a method by words in its name, and the order of the tests decides. The exclusions come
// first, since a name may hold both one of them and a Helmert phrase. None sends the operation on
// to the switch on method codes in apply().
HelmertKind helmert_kind(const Method& m) {
  const std::string& n = m.name;
  // The "geog3D to compound" methods are Helmert transformations whose
  // compound end is taken as geographic 3D on its ellipsoid (see
  // apply_geodetic).
  if (contains(n, "grid") || contains(n, "velocit") || contains(n, "NTv2") || contains(n, "NEU") ||
      contains(n, "Point motion"))
    return HelmertKind::None;
  // Without PV or CF in the name the sign convention of the rotations is unknown, so the method is
  // left out instead of being given one.
  if (contains(n, "Molodensky-Badekas")) {
    if (contains(n, "PV")) return HelmertKind::BadekasPV;
    if (contains(n, "CF")) return HelmertKind::BadekasCF;
    return HelmertKind::None;
  }
  // Must stand before the Coordinate Frame test: a full-matrix method's name can hold that phrase
  // too, and would then get the small-angle formula.
  if (contains(n, "full matrix")) return HelmertKind::FullMatrix;
  if (contains(n, "Geocentric translations")) return HelmertKind::Translation;
  if (contains(n, "Position Vector")) return HelmertKind::PositionVector;
  if (contains(n, "Coordinate Frame")) return HelmertKind::CoordinateFrame;
  return HelmertKind::None;
}

}  // namespace

double Oracle::param(const Operation& op, int code) const { return ds_.si(op, code).value_or(kNaN); }

// Fills the view through the small lambdas below, which write straight into v. A view is returned
// even when the CRS cannot be used; a non-empty why_not marks it, and callers have to look at that
// before they rely on the shape or the units.
CrsView Oracle::view(int code) const {
  CrsView v;
  v.crs = ds_.crs(code);
  if (!v.crs) {
    v.why_not = "CRS not in the dataset";
    return v;
  }
  const Crs& c = *v.crs;
  const auto cs_of = [&](const Crs& x) -> const CoordinateSystem* {
    auto it = ds_.coordinate_systems.find(x.cs);
    return it == ds_.coordinate_systems.end() ? nullptr : &it->second;
  };
  const auto geodetic = [&](const Crs& x) {
    v.shape.reset();
    if (auto el = ds_.ellipsoid_of(x)) v.shape.emplace(*el);
    v.pm = ds_.prime_meridian_of(x);
  };
  // Returns false both for missing axes and for a unit without a factor, but gives a reason in the
  // second case alone. That is why the callers below add "no axes" when why_not is still empty.
  // The first axis's unit is taken for both axes.
  const auto geographic_axes = [&](const Crs& x) -> bool {
    const CoordinateSystem* cs = cs_of(x);
    if (!cs || cs->axes.size() < 2) return false;
    const auto k = ds_.unit_factor(cs->axes[0].unit);
    if (!k) {
      v.why_not = "geographic axes in a unit without a factor";
      return false;
    }
    v.angle_unit = *k;
    return true;
  };
  const auto projected_axes = [&](const Crs& x) -> bool {
    const CoordinateSystem* cs = cs_of(x);
    if (!cs || cs->axes.size() < 2) return false;
    const auto k = ds_.unit_factor(cs->axes[0].unit);
    if (!k) {
      v.why_not = "projected axes in a unit without a factor";
      return false;
    }
    v.length_unit = *k;
    // The east-west axis comes first for the transformer, whatever the
    // order the CRS lists; a west or south axis counts the other way.
    for (const Axis& a : cs->axes) {
      if (a.orientation == "west") v.x_reversed = true;
      if (a.orientation == "south") v.y_reversed = true;
    }
    return true;
  };
  // Leaves the reason to the caller. The unit is kept as metres per axis unit, and depth records
  // an axis that points down, so heights can be turned to metres upwards and back.
  const auto vertical_axis = [&](const Crs& x) -> bool {
    const CoordinateSystem* cs = cs_of(x);
    if (!cs || cs->axes.empty()) return false;
    const auto k = ds_.unit_factor(cs->axes[0].unit);
    if (!k) return false;
    v.vertical_unit = *k;
    v.depth = cs->axes[0].orientation == "down";
    return true;
  };

  if (c.kind == "geographic 2d" || c.kind == "geographic 3d") {
    v.side = Side::Geographic;
    v.three_d = c.kind == "geographic 3d";
    v.horizontal = &c;
    geodetic(c);
    if (!geographic_axes(c) && v.why_not.empty()) v.why_not = "no axes";
  } else if (c.kind == "geocentric") {
    v.side = Side::Geocentric;
    v.three_d = true;
    v.horizontal = &c;
    geodetic(c);
  } else if (c.kind == "projected") {
    v.side = Side::Projected;
    v.horizontal = &c;
    const CoordinateSystem* cs = cs_of(c);
    // The kind does not tell a 3D projected CRS from a 2D one, so the number of axes does.
    v.three_d = cs && cs->axes.size() == 3;
    geodetic(c);
    if (!projected_axes(c) && v.why_not.empty()) v.why_not = "no axes";
  } else if (c.kind == "vertical") {
    v.side = Side::Vertical;
    v.three_d = true;
    v.vertical = &c;
    if (!vertical_axis(c)) v.why_not = "vertical axis without a unit factor";
  } else if (c.kind == "compound") {
    // A compound CRS borrows its shape, meridian and horizontal unit from the first component and
    // its height unit and sense from the second. The early return leaves the side unset.
    const Crs* h = ds_.crs(c.horizontal);
    const Crs* z = ds_.crs(c.vertical);
    if (!h || !z || z->kind != "vertical") {
      v.why_not = "compound CRS without a vertical second component";
      return v;
    }
    v.horizontal = h;
    v.vertical = z;
    v.three_d = true;
    geodetic(*h);
    if (!vertical_axis(*z)) v.why_not = "vertical axis without a unit factor";
    if (h->kind == "geographic 2d") {
      v.side = Side::CompoundGeographic;
      if (!geographic_axes(*h) && v.why_not.empty()) v.why_not = "no axes";
    } else if (h->kind == "projected") {
      v.side = Side::CompoundProjected;
      if (!projected_axes(*h) && v.why_not.empty()) v.why_not = "no axes";
    } else {
      v.why_not = "compound CRS on a " + h->kind + " CRS";
    }
  } else {
    v.why_not = c.kind + " CRS";
  }
  // A vertical CRS needs no figure of the earth. For the other kinds a missing one would surface
  // later, where the code dereferences v.shape, so it is reported here.
  if (v.why_not.empty() && v.side != Side::Vertical && !v.shape) v.why_not = "no ellipsoid";
  return v;
}

namespace {

struct Projection {
  double x, y;
};

// The projected CRS's coordinates (in its axes' unit and sense) of a
// latitude and a longitude from its base CRS's prime meridian.
std::optional<Projection> project_in(const Dataset& ds, const CrsView& v, double lat, double lon, std::string* why) {
  const Operation* conv = ds.operation(v.horizontal->conversion);
  if (!conv) {
    if (why) *why = "projected CRS without a conversion";
    return std::nullopt;
  }
  // A parameter the conversion lacks reaches the formula as NaN and is caught by the finite check
  // below, unless the formula does not use it.
  const ParamFn p = [&](int code) { return ds.si(*conv, code).value_or(kNaN); };
  auto r = project(conv->method, p, *v.shape, lat, lon, why);
  if (!r) return std::nullopt;
  if (!std::isfinite(r->x) || !std::isfinite(r->y)) {
    if (why) *why = "projection formula gives no finite value";
    return std::nullopt;
  }
  // The formula's metres become the CRS's unit. A sign is turned where the formula's sense and the
  // axis's sense differ: a formula that counts westward on a west axis keeps its x, while an
  // eastward one on that axis has it negated.
  double x = r->x / v.length_unit, y = r->y / v.length_unit;
  if (r->x_west != v.x_reversed) x = -x;
  if (r->y_south != v.y_reversed) y = -y;
  return Projection{x, y};
}

// The latitude and longitude of projected coordinates, by Newton's method on
// the forward formulas (so the oracle needs no reverse formula of its own),
// started from where the point is known to lie.
std::optional<std::pair<double, double>> unproject_in(const Dataset& ds, const CrsView& v, double x, double y,
                                                      double lat0, double lon0) {
  // The starting point comes in degrees from Greenwich, while the iteration works in radians from
  // the CRS's own meridian, as project_in expects and as the result is given.
  double lat = rad(lat0), lon = rad(lon0 - v.pm);
  for (int i = 0; i < 30; ++i) {
    const auto f = project_in(ds, v, lat, lon, nullptr);
    if (!f) return std::nullopt;
    // The miss is turned to metres before the test, so the limit of 1e-10 m is the same for a CRS
    // in feet and one in metres.
    const double ex = (x - f->x) * v.length_unit, ey = (y - f->y) * v.length_unit;
    if (std::hypot(ex, ey) < 1e-10) return std::pair{lat, lon};
    // The step for the numerical derivatives, in radians: about 0.6 m on the ground, small against
    // the curvature of a projection yet large against rounding in the coordinates.
    const double h = 1e-7;
    const auto fl = project_in(ds, v, lat + h, lon, nullptr);
    const auto fo = project_in(ds, v, lat, lon + h, nullptr);
    if (!fl || !fo) return std::nullopt;
    // The slopes of x and y along latitude (a, c) and longitude (b, d), taken by one-sided
    // differences. They are in the CRS's unit per radian, like dx and dy below, so the unit
    // cancels in the correction.
    const double a = (fl->x - f->x) / h, b = (fo->x - f->x) / h;
    const double c = (fl->y - f->y) / h, d = (fo->y - f->y) / h;
    const double det = a * d - b * c;
    if (det == 0) return std::nullopt;
    const double dx = x - f->x, dy = y - f->y;
    // Solves the two linear equations a*dlat + b*dlon = dx and c*dlat + d*dlon = dy by Cramer's
    // rule, which is why a zero determinant has to stop the iteration above.
    lat += (d * dx - b * dy) / det;
    lon += (a * dy - c * dx) / det;
  }
  // Thirty rounds without coming within the limit count as failure, so a point that did not
  // converge is not handed on as a position.
  return std::nullopt;
}

// Climbs from a CRS to the one that carries the datum: a compound CRS to its horizontal part, any
// other to its base. A compound CRS on a projected one may need three looks; the guard allows four
// and so ends the climb even if the references form a loop. Zero means no datum found.
int datum_of(const Dataset& ds, const Crs& c) {
  const Crs* p = &c;
  for (int guard = 0; p && guard < 4; ++guard) {
    if (p->datum) return p->datum;
    p = ds.crs(p->kind == "compound" ? p->horizontal : p->base);
  }
  return 0;
}

bool geodetic_kind(const std::string& kind) {
  return kind == "geographic 2d" || kind == "geographic 3d" || kind == "geocentric";
}

}  // namespace

// Takes degrees from Greenwich and keeps them in where_lat and where_lon, where unproject_in, the
// slope formula and to_engine find them later. Positions with a height get 100, counted in the
// vertical axis's unit and sense for vertical and compound CRSs.
std::optional<Pos> Oracle::place(const CrsView& v, double lat, double lon, std::string* why) const {
  if (!v.why_not.empty()) {
    if (why) *why = v.why_not;
    return std::nullopt;
  }
  Pos p;
  p.where_lat = lat;
  p.where_lon = lon;
  // Longitudes in a position count from the CRS's own meridian: with a meridian 2.5 degrees east
  // of Greenwich, longitude 10 is stored as 7.5 degrees in radians.
  const double la = rad(lat), lo = wrap_pi(rad(lon - v.pm));
  switch (v.side) {
    case Side::Geographic:
      p.v = {la, lo, v.three_d ? 100.0 : 0.0};
      return p;
    case Side::Geocentric:
      p.v = geographic_to_geocentric(*v.shape, la, lo, 100.0);
      return p;
    case Side::Projected:
    case Side::CompoundProjected: {
      auto xy = project_in(ds_, v, la, lo, why);
      if (!xy) return std::nullopt;
      p.v = {xy->x, xy->y, v.three_d ? 100.0 : 0.0};
      return p;
    }
    case Side::Vertical:
      // A height alone has no horizontal coordinates, so these stay zero and the place of the
      // point survives in where_lat and where_lon.
      p.v = {0.0, 0.0, 100.0};
      return p;
    case Side::CompoundGeographic:
      p.v = {la, lo, 100.0};
      return p;
    case Side::Other:
      break;
  }
  if (why) *why = "CRS of no supported kind";
  return std::nullopt;
}

// Tells whether an operation that starts or ends at one CRS can serve another, either as the same
// code or through convert() on a shared datum. The test is not symmetric: the operation's end must
// be geodetic, while the CRS asked for may also be projected. Vertical and compound CRSs link by
// equal code alone.
bool Oracle::links(int end, int crs) const {
  if (end == crs) return true;
  const Crs* x = ds_.crs(end);
  const Crs* y = ds_.crs(crs);
  if (!x || !y || !geodetic_kind(x->kind) || !(geodetic_kind(y->kind) || y->kind == "projected")) return false;
  const int d = datum_of(ds_, *x);
  // Zero stands for no datum, so two CRSs without one must not count as sharing it.
  return d != 0 && d == datum_of(ds_, *y);
}

std::optional<Pos> Oracle::convert(const Pos& p, const CrsView& from, const CrsView& to) const {
  // The same dataset entry on both sides hands the point back untouched. Vertical and compound
  // positions get through here or not at all, since the checks below refuse them.
  if (from.crs == to.crs) return p;
  if (!from.why_not.empty() || !to.why_not.empty()) return std::nullopt;
  const auto geodetic_or_projected = [](Side s) {
    return s == Side::Geographic || s == Side::Geocentric || s == Side::Projected;
  };
  if (!geodetic_or_projected(from.side) || !geodetic_or_projected(to.side)) return std::nullopt;
  const int d = datum_of(ds_, *from.crs);
  if (d == 0 || d != datum_of(ds_, *to.crs)) return std::nullopt;
  // The common ground between the two CRSs: latitude, longitude and ellipsoidal height. The
  // longitude is passed on unshifted, which relies on CRSs of one datum counting from the same
  // meridian.
  Vec3 g;
  if (from.side == Side::Geographic) {
    g = {p.v[0], p.v[1], p.v[2]};
  } else if (from.side == Side::Geocentric) {
    g = geocentric_to_geographic(*from.shape, p.v);
  } else {
    // Newton's method needs a start near the answer, and the point's original place serves even
    // after a datum shift, which moves it little.
    const auto ll = unproject_in(ds_, from, p.v[0], p.v[1], p.where_lat, p.where_lon);
    if (!ll) return std::nullopt;
    g = {ll->first, ll->second, from.three_d ? p.v[2] : 0.0};
  }
  Pos out = p;
  switch (to.side) {
    case Side::Geographic:
      // A 2D target drops the height, so going on from there to a 3D CRS gives height 0 and not
      // the earlier one.
      out.v = {g[0], g[1], to.three_d ? g[2] : 0.0};
      return out;
    case Side::Geocentric:
      out.v = geographic_to_geocentric(*to.shape, g[0], g[1], g[2]);
      return out;
    case Side::Projected: {
      auto xy = project_in(ds_, to, g[0], g[1], nullptr);
      if (!xy) return std::nullopt;
      out.v = {xy->x, xy->y, to.three_d ? g[2] : 0.0};
      return out;
    }
    default:
      return std::nullopt;
  }
}

// A chain can be turned round only if each of its steps can, and an empty chain counts as
// irreversible, as does an operation whose method is unknown.
bool Oracle::reversible(const Operation& op) const {
  if (op.type == "concatenated operation") {
    for (int s : op.steps) {
      const Operation* step = ds_.operation(s);
      if (!step || !reversible(*step)) return false;
    }
    return !op.steps.empty();
  }
  auto it = ds_.methods.find(op.method);
  return it != ds_.methods.end() && it->second.reversible;
}

bool Oracle::needs_files(const Operation& op) const {
  if (op.uses_files()) return true;
  for (int s : op.steps) {
    const Operation* step = ds_.operation(s);
    // A step that is not in the dataset counts as needing a file, which keeps the whole chain out
    // of the candidates.
    if (!step || needs_files(*step)) return true;
  }
  return false;
}

// Collects the current operations that join the two CRSs at a point given in degrees. An operation
// that fits both ways round is taken forward; a backward one must be reversible. One extent box
// holding the point is enough.
std::vector<Oracle::Candidate> Oracle::candidates(int s, int t, double lat, double lon) const {
  std::vector<Candidate> out;
  for (const auto& [code, op] : ds_.operations) {
    if (op.deprecated) continue;
    if (op.type != "transformation" && op.type != "concatenated operation") continue;
    bool forward = false;
    if (links(op.source, s) && links(op.target, t)) forward = true;
    else if (!(links(op.target, s) && links(op.source, t) && reversible(op)))
      continue;
    bool holds = false;
    for (const Box& b : op.extents) holds = holds || b.contains(lon, lat);
    if (!holds || needs_files(op)) continue;
    out.push_back(Candidate{&op, forward});
  }
  // The smallest accuracy figure comes first and operations without one go last. Equal entries
  // keep the order in which the dataset lists them, so the ranking is repeatable.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    const auto& x = a.op->accuracy;
    const auto& y = b.op->accuracy;
    if (x.has_value() != y.has_value()) return x.has_value();
    return x && *x < *y;
  });
  return out;
}

std::optional<Pos> Oracle::run(const Operation& op, bool forward, int s, int t, const Pos& p, Variant variant,
                               std::string* why) const {
  const CrsView vs = view(s), vt = view(t);
  if (op.type == "concatenated operation") {
    std::vector<int> steps = op.steps;
    if (!forward) std::reverse(steps.begin(), steps.end());
    // cur names the CRS that pos is expressed in at this moment. The two have to change together
    // at each step, or the next step would read the numbers in the wrong unit or on the wrong
    // datum.
    int cur = s;
    Pos pos = p;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const int code = steps[i];
      const Operation* step = ds_.operation(code);
      if (!step) {
        if (why) *why = "concatenated operation with a missing step";
        return std::nullopt;
      }
      if (step->source == 0 && step->target == 0 && (step->method == 1068 || step->method == 1104)) {
        // A conversion of the vertical axis (height to depth, or its unit)
        // names no CRS: it leads to the CRS of the same datum the next step
        // starts from (or the operation's end).
        int next = t;
        if (i + 1 < steps.size()) {
          const Operation* n = ds_.operation(steps[i + 1]);
          const Crs* c = ds_.crs(cur);
          // Stays 0 when neither end of the next step is a vertical CRS on the current datum; the
          // view of code 0 then has no vertical part and the check below reports it. If both ends
          // fit, the target wins because it is tried last.
          next = 0;
          for (int end : {n ? n->source : 0, n ? n->target : 0}) {
            const Crs* e = ds_.crs(end);
            if (e && c && e->kind == "vertical" && c->kind == "vertical" && datum_of(ds_, *e) == datum_of(ds_, *c))
              next = end;
          }
        }
        const CrsView from = view(cur), to = view(next);
        if (!from.vertical || !to.vertical) {
          if (why) *why = "vertical axis conversion between CRSs that are not vertical";
          return std::nullopt;
        }
        // Metres along the axis up, then into the next CRS's sense and unit.
        pos.v[2] = to.axis_value(from.metres_up(pos.v[2]));
        cur = next;
        continue;
      }
      bool fwd;
      // Each step's direction follows from where the point stands, not from the direction of the
      // whole chain, because a chain may use a step against its own direction. Forward wins when
      // both ends link.
      if (links(step->source, cur)) fwd = true;
      else if (links(step->target, cur) && reversible(*step)) fwd = false;
      else {
        if (why) *why = "concatenated operation whose step " + std::to_string(code) + " does not follow on";
        return std::nullopt;
      }
      const int out = fwd ? step->target : step->source;
      // The step runs from cur to its own far end, so the call itself carries the point from cur
      // to the step's start if they differ only by a conversion. The variant is handed on to each
      // step.
      auto r = run(*step, fwd, cur, out, pos, variant, why);
      if (!r) return std::nullopt;
      pos = *r;
      cur = out;
    }
    auto last = convert(pos, view(cur), vt);
    if (!last && why) *why = "cannot carry the point from " + std::to_string(cur) + " to " + std::to_string(t);
    return last;
  }
  const int in = forward ? op.source : op.target;
  const int out = forward ? op.target : op.source;
  // A single operation is a sandwich: conversion to the CRS it starts from, the formula, then
  // conversion to the CRS asked for. Going backward swaps the two inner ends.
  auto start = convert(p, vs, view(in));
  if (!start) {
    if (why) *why = "cannot carry the point from " + std::to_string(s) + " to " + std::to_string(in);
    return std::nullopt;
  }
  auto r = apply(op, forward, *start, variant, why);
  if (!r) return std::nullopt;
  auto end = convert(*r, view(out), vt);
  if (!end && why) *why = "cannot carry the point from " + std::to_string(out) + " to " + std::to_string(t);
  return end;
}

std::optional<Pos> Oracle::apply_geodetic(const Operation& op, bool forward, const Pos& p, Variant variant,
                                          std::string* why) const {
  const Method& m = ds_.methods.at(op.method);
  HelmertKind kind = helmert_kind(m);
  const CrsView in = view(forward ? op.source : op.target);
  const CrsView out = view(forward ? op.target : op.source);
  // A compound end of latitude, longitude and height: the height is the
  // ellipsoidal height on the ellipsoid of its horizontal CRS.
  const auto geodetic_end = [](const CrsView& v) {
    return v.side == Side::Geographic || v.side == Side::Geocentric || v.side == Side::CompoundGeographic;
  };
  if (!in.shape || !out.shape || !geodetic_end(in) || !geodetic_end(out)) {
    if (why) *why = "Helmert-family operation between CRSs that are not geodetic";
    return std::nullopt;
  }
  const auto compound = [](const CrsView& v) { return v.side == Side::CompoundGeographic; };
  // Here a missing parameter is zero, unlike in param(): a plain geocentric translation has no
  // rotations or scale, and zeros let it share the seven-parameter formula.
  const auto value_or_zero = [&](int code) {
    const auto v = ds_.si(op, code);
    return v ? *v : 0.0;
  };
  Helmert h{value_or_zero(kTx), value_or_zero(kTy), value_or_zero(kTz), value_or_zero(kRx),
            value_or_zero(kRy), value_or_zero(kRz), value_or_zero(kScale)};
  const bool badekas = kind == HelmertKind::BadekasPV || kind == HelmertKind::BadekasCF;
  // The note's conventions: coordinate frame angles are position vector
  // angles with their signs turned.
  bool frame = kind == HelmertKind::CoordinateFrame || kind == HelmertKind::BadekasCF ||
               kind == HelmertKind::FullMatrix;
  // This variant reads the angles by the opposite convention, to show what a mix-up of the two
  // would give.
  if (variant == Variant::RotationSignFlipped && kind != HelmertKind::FullMatrix) frame = !frame;
  const Vec3 pivot = badekas ? Vec3{value_or_zero(kOrdinate1), value_or_zero(kOrdinate2), value_or_zero(kOrdinate3)}
                             : Vec3{0, 0, 0};
  const Vec3 x = in.side == Side::Geocentric
                     ? p.v
                     : geographic_to_geocentric(*in.shape, p.v[0], p.v[1], compound(in) ? in.metres_up(p.v[2]) : p.v[2]);

  // The rotation (and scale) applied to a vector: the small-angle matrix
  // of the note, or an exact one. exact_frame: the frame rotated by the
  // coordinate frame angles; otherwise the vector rotated by the position
  // vector angles (the transposed frame rotation by those angles).
  const bool about_origin = badekas && variant == Variant::BadekasAboutOrigin;
  // Chooses the exact rotation matrix over the small-angle one. Full-matrix methods use it unless
  // the variant asks for small angles; translations do not use it, and the other methods do so
  // when a variant asks.
  const bool exact = (kind == HelmertKind::FullMatrix && variant != Variant::SmallAngleMatrix) ||
                     (kind != HelmertKind::FullMatrix && kind != HelmertKind::Translation &&
                      (variant == Variant::ExactRotationMatrix || variant == Variant::ExactRotationMatrixOther ||
                       about_origin));
  const bool other = variant == Variant::ExactRotationMatrixOther || about_origin;
  // Which way the exact matrix turns. Without the "other" variants it follows the method's
  // convention; with them it takes the opposite construction, so a frame method gets the
  // transposed matrix and a vector method the frame one.
  const bool exact_frame = kind == HelmertKind::FullMatrix ? !other : frame == !other;
  // Position vector angles.
  const double sr = frame ? -1.0 : 1.0;
  const auto rotate = [&](const Helmert& q, const Vec3& v) -> Vec3 {
    const double scale = 1 + q.ds;
    // Brings the angles to the position vector convention first, so the branches below start from
    // one meaning. For a coordinate frame method an angle of 2 becomes -2 here, and the exact
    // frame branch negates it again to pass 2.
    const double px = sr * q.rx, py = sr * q.ry, pz = sr * q.rz;
    if (!exact) return position_vector(Helmert{0, 0, 0, px, py, pz, q.ds}, v);
    if (exact_frame) return coordinate_frame_full_matrix(Helmert{0, 0, 0, -px, -py, -pz, q.ds}, v);
    // The matrix is found column by column as the images of the three unit vectors. Multiplying v
    // by each column as if it were a row applies the transpose. The columns are built without
    // scale, so the scale is put in at the end.
    Vec3 col[3];
    for (int i = 0; i < 3; ++i) {
      Vec3 e{};
      e[static_cast<std::size_t>(i)] = 1.0;
      col[i] = coordinate_frame_full_matrix(Helmert{0, 0, 0, px, py, pz, 0}, e);
    }
    Vec3 y{};
    for (int i = 0; i < 3; ++i)
      y[static_cast<std::size_t>(i)] = scale * (col[i][0] * v[0] + col[i][1] * v[1] + col[i][2] * v[2]);
    return y;
  };
  Vec3 y{};
  // Only the backward run of a full-matrix method with its exact matrix goes to the other branch;
  // the remaining cases reverse by turned signs.
  if (forward || !exact || kind != HelmertKind::FullMatrix) {
    // The note's reverse of the small-angle methods: every parameter with
    // its sign turned (Molodensky-Badekas keeps its evaluation point).
    const Helmert q = forward ? h : Helmert{-h.tx, -h.ty, -h.tz, -h.rx, -h.ry, -h.rz, -h.ds};
    // The expanded form of the pivot formula, R*x + P - R*P + T, but with the exact matrix on the
    // point and the small-angle one on the pivot. The two no longer cancel fully, and that
    // leftover is what sets this variant apart.
    if (about_origin) {
      const Vec3 r = rotate(q, x);
      const Vec3 rp = position_vector(Helmert{0, 0, 0, sr * q.rx, sr * q.ry, sr * q.rz, q.ds}, pivot);
      for (std::size_t i = 0; i < 3; ++i) y[i] = r[i] + pivot[i] - rp[i];
      y[0] += q.tx;
      y[1] += q.ty;
      y[2] += q.tz;
    } else {
      const Vec3 r = rotate(q, Vec3{x[0] - pivot[0], x[1] - pivot[1], x[2] - pivot[2]});
      y = {r[0] + pivot[0] + q.tx, r[1] + pivot[1] + q.ty, r[2] + pivot[2] + q.tz};
    }
  } else {
    // The reverse of the full-matrix methods is their exact inverse: the
    // transposed rotation of the translated point, unscaled.
    const double scale = 1 + h.ds;
    // Undoes the forward steps in reverse order: the translation comes off first, then the scale,
    // and the rotation is undone below by its transpose, which is the inverse of a rotation
    // matrix.
    const Vec3 d{(x[0] - h.tx) / scale, (x[1] - h.ty) / scale, (x[2] - h.tz) / scale};
    Vec3 col[3];
    for (int i = 0; i < 3; ++i) {
      Vec3 e{};
      e[static_cast<std::size_t>(i)] = 1.0;
      col[i] = coordinate_frame_full_matrix(Helmert{0, 0, 0, h.rx, h.ry, h.rz, 0}, e);
    }
    for (int i = 0; i < 3; ++i)
      y[static_cast<std::size_t>(i)] = col[i][0] * d[0] + col[i][1] * d[1] + col[i][2] * d[2];
  }
  Pos r = p;
  if (out.side == Side::Geocentric) {
    r.v = y;
  } else {
    const Vec3 g = geocentric_to_geographic(*out.shape, y);
    r.v = {g[0], g[1], compound(out) ? out.axis_value(g[2]) : g[2]};
  }
  return r;
}

std::optional<Pos> Oracle::apply_polynomial(const Operation& op, bool forward, const Pos& p, std::string* why) const {
  if (!forward) {
    if (why) *why = "polynomial run backwards";
    return std::nullopt;
  }
  const CrsView in = view(op.source), out = view(op.target);
  if (op.method == 9617) {
    // Madrid to ED50: raw coefficients, latitude and longitude in degrees,
    // offsets in arc-seconds; the longitude from Madrid in, from
    // Greenwich out (B00 is the Madrid meridian).
    const auto raw = [&](int code) {
      auto it = op.params.find(code);
      return it != op.params.end() && it->second.value ? *it->second.value : 0.0;
    };
    // The height is fixed at 0, so the terms with 8626 and 8642 add nothing to the offsets.
    const double lat = deg(p.v[0]), lon = deg(p.v[1]), H = 0.0;
    const double dlat = raw(8623) + raw(8624) * lat + raw(8625) * lon + raw(8626) * H;
    const double dlon = raw(8638) + raw(8639) + raw(8640) * lat + raw(8641) * lon + raw(8642) * H;
    Pos r = p;
    r.v = {p.v[0] + rad(dlat / 3600.0), p.v[1] + rad(dlon / 3600.0), p.v[2]};
    return r;
  }
  // A CRS's two ordinates in its own axis order and unit, and whether its
  // first one is the north-south one.
  struct Ordinates {
    double o[2];
    double unit;
    bool north_first;
  };
  const auto ordinates = [&](const CrsView& v, const Pos& q) -> std::optional<Ordinates> {
    if (v.side != Side::Geographic && v.side != Side::Projected) return std::nullopt;
    const CoordinateSystem& cs = ds_.coordinate_systems.at(v.horizontal->cs);
    const bool nf = cs.axes[0].orientation == "north" || cs.axes[0].orientation == "south";
    if (v.side == Side::Geographic) {
      // The oracle's geographic positions hold latitude first.
      const double lat = q.v[0] / v.angle_unit, lon = q.v[1] / v.angle_unit;
      return Ordinates{{nf ? lat : lon, nf ? lon : lat}, v.angle_unit, nf};
    }
    // The oracle's projected positions hold the east-west value first.
    return Ordinates{{nf ? q.v[1] : q.v[0], nf ? q.v[0] : q.v[1]}, v.length_unit, nf};
  };
  const auto src = ordinates(in, p);
  // The point is still in the source CRS, so the ordinates computed here mean nothing for the
  // target. Its unit and axis order are what is used below.
  const auto tgt = ordinates(out, p);
  if (!src || !tgt) {
    if (why) *why = "polynomial between CRSs that are neither geographic nor projected";
    return std::nullopt;
  }
  const double su = src->unit, tu = tgt->unit;
  // Differences in their own unit (the CRS's unit when the dataset names none).
  const double sdu = op.source_diff_unit ? ds_.unit_factor(op.source_diff_unit).value_or(su) : su;
  const double tdu = op.target_diff_unit ? ds_.unit_factor(op.target_diff_unit).value_or(tu) : tu;
  const Method& m = ds_.methods.at(op.method);
  const bool complex = contains(m.name, "Complex polynomial");
  const bool reversible_form = contains(m.name, "Reversible polynomial");
  double s0[2], t0[2], ms, mt;
  // The reversible form has one evaluation point and one scaling factor for both CRSs, so both
  // sides are filled from the same parameters and in the source's unit.
  if (reversible_form) {
    s0[0] = t0[0] = param(op, kOrdinate1) / su;
    s0[1] = t0[1] = param(op, kOrdinate2) / su;
    ms = mt = param(op, kScaling);
  } else {
    s0[0] = param(op, kSourceOrdinate1) / su;
    s0[1] = param(op, kSourceOrdinate2) / su;
    t0[0] = param(op, kTargetOrdinate1) / tu;
    t0[1] = param(op, kTargetOrdinate2) / tu;
    ms = param(op, kSourceScaling);
    mt = param(op, kTargetScaling);
  }
  // The offset from the evaluation point goes from the axis unit to SI and then to the unit of the
  // differences before it is scaled. With degrees on the axis and radians for the differences, an
  // offset of 2 becomes 2 * 0.01745 = 0.0349 times the factor.
  const double U = ms * (src->o[0] - s0[0]) * su / sdu, V = ms * (src->o[1] - s0[1]) * su / sdu;
  double d[2] = {0, 0};
  if (complex) {
    // Holds the running power of the complex number U + iV, from 1 upwards. With U = V = 1 the
    // first pass gives 1 + i and the second 0 + 2i. Each power is multiplied by A + iB; the real
    // part goes to the first ordinate and the imaginary part to the second. The first missing pair
    // ends the sum.
    double zr = 1, zi = 0;
    for (int k = 0; k < 4; ++k) {
      const double nr = zr * U - zi * V, ni = zr * V + zi * U;
      zr = nr;
      zi = ni;
      const auto a = ds_.si(op, kA1 + 2 * k), b = ds_.si(op, kA1 + 2 * k + 1);
      if (!a || !b) break;
      d[0] += *a * zr - *b * zi;
      d[1] += *a * zi + *b * zr;
    }
  } else {
    for (const auto& [code, pv] : op.params) {
      auto name = ds_.parameter_names.find(code);
      if (name == ds_.parameter_names.end() || !pv.value) continue;
      const std::string& n = name->second;
      // The powers are read out of the parameter's name: "Au2v1" gives 2 and 1, so its value is
      // multiplied by U*U*V and added to the first ordinate. A0 and B0 leave both powers at 0 and
      // so act as constants. Parameters with other names, such as the evaluation point's, are
      // passed over.
      int pu = 0, pw = 0;
      if (n != "A0" && n != "B0" &&
          !(n.size() >= 5 && (n[0] == 'A' || n[0] == 'B') && n[1] == 'u' &&
            std::sscanf(n.c_str() + 2, "%dv%d", &pu, &pw) == 2))
        continue;
      d[n[0] == 'A' ? 0 : 1] += *pv.value * std::pow(U, pu) * std::pow(V, pw);
    }
  }
  // The target's ordinates: each the source's ordinate of the same sense
  // (east-west or north-south) moved from its evaluation point, plus the
  // polynomial's difference. The offsets carry over as numbers, whatever
  // the units: the Fiji coefficients take the source's links out again
  // through -1/mS.
  double t[2];
  for (int k = 0; k < 2; ++k) {
    // When one CRS lists north first and the other east first, the source's ordinate is taken
    // crosswise, so a northing is still moved by northing values. The differences d are already in
    // the target's order.
    const int j = src->north_first == tgt->north_first ? k : 1 - k;
    t[k] = (src->o[j] - s0[j]) + t0[k] + d[k] / mt * tdu / tu;
  }
  Pos r = p;
  if (out.side == Side::Geographic) {
    const double lat = (tgt->north_first ? t[0] : t[1]) * tu, lon = (tgt->north_first ? t[1] : t[0]) * tu;
    r.v = {lat, lon, 0.0};
  } else {
    r.v = {tgt->north_first ? t[1] : t[0], tgt->north_first ? t[0] : t[1], 0.0};
  }
  return r;
}

std::optional<Pos> Oracle::apply(const Operation& op, bool forward, const Pos& p, Variant variant,
                                 std::string* why) const {
  auto mit = ds_.methods.find(op.method);
  if (mit == ds_.methods.end()) {
    if (why) *why = "operation without a method";
    return std::nullopt;
  }
  // The Helmert family is recognised by name and handled here; the rest goes by method code in the
  // switch below.
  if (helmert_kind(mit->second) != HelmertKind::None) {
    if (forward || (variant != Variant::ExactReverse3D && variant != Variant::ExactReverse2D))
      return apply_geodetic(op, forward, p, variant, why);
    // Solve the forward formula for the point it takes to p; it moves a
    // point by little against its size, so repeating the correction
    // converges fast.
    const std::size_t free = variant == Variant::ExactReverse3D ? 3 : 2;
    // The search starts at p and adds the target's misses to the source's coordinates, so both
    // ends have to hold the same kind of coordinates. With two free coordinates the height stays
    // at 0 throughout.
    Pos x = p;
    if (free == 2) x.v[2] = 0.0;
    for (int i = 0; i < 50; ++i) {
      const auto f = apply_geodetic(op, true, x, Variant::Standard, why);
      if (!f) return std::nullopt;
      double change = 0.0;
      for (std::size_t k = 0; k < free; ++k) {
        const double d = p.v[k] - f->v[k];
        x.v[k] += d;
        // The change is measured against the coordinate's size but at least against 1: radians are
        // judged as they are, while a geocentric 6.4 million metres may still move by about 6e-7
        // m.
        change = std::max(change, std::fabs(d) / std::max(1.0, std::fabs(x.v[k])));
      }
      if (change < 1e-13) break;
    }
    return x;
  }
  const double sgn = forward ? 1.0 : -1.0;
  const CrsView in = view(forward ? op.source : op.target);
  const CrsView out = view(forward ? op.target : op.source);
  // Starts as a copy, so coordinates that a method does not touch, and the point's place, carry
  // over.
  Pos r = p;
  switch (op.method) {
    case 9601:
      r.v[1] = wrap_pi(p.v[1] + sgn * param(op, kLonOffset));
      return r;
    case 9619:
    case 9660:
      r.v[0] = p.v[0] + sgn * param(op, kLatOffset);
      r.v[1] = wrap_pi(p.v[1] + sgn * param(op, kLonOffset));
      if (op.method == 9660) r.v[2] = p.v[2] + sgn * param(op, kVerticalOffset);
      return r;
    case 9618: {
      // Compound (latitude, longitude, gravity-related height) to
      // geographic 3D; the height in metres both ways.
      r.v[0] = p.v[0] + sgn * param(op, kLatOffset);
      r.v[1] = wrap_pi(p.v[1] + sgn * param(op, kLonOffset));
      const double n = param(op, kGeoidHeight);
      if (forward) r.v[2] = p.v[2] * in.vertical_unit + n;
      else r.v[2] = (p.v[2] - n) / out.vertical_unit;
      return r;
    }
    case 1131:
    case 1136: {
      // Geographic 3D to a gravity-related height by a constant geoid
      // height: H = h - N.
      const double n = param(op, kGeoidHeight);
      if (forward) {
        r.v[2] = (p.v[2] - n) / out.vertical_unit;
        // Method 1136 ends in a height alone, so the horizontal coordinates are cleared, as
        // place() does for a vertical CRS. Method 1131 keeps them, and for that reason can also be
        // run backward.
        if (op.method == 1136) r.v[0] = r.v[1] = 0.0;
      } else {
        if (op.method == 1136) {
          if (why) *why = "a height alone cannot give a geographic 3D position";
          return std::nullopt;
        }
        r.v[2] = p.v[2] * in.vertical_unit + n;
      }
      return r;
    }
    case 9616:
      // The offset is in metres and the height in the axis's unit, so an offset of 0.3048 m on an
      // axis in feet of 0.3048 m adds 1.
      r.v[2] = p.v[2] + sgn * param(op, kVerticalOffset) / in.vertical_unit;
      return r;
    case 1046: {
      // This parameter's value is a CRS code and not a measure. Its ellipsoid supplies the radii
      // that turn angles into distances below.
      const auto hcode = op.params.find(kHorizontalCrs);
      const Crs* hc = hcode != op.params.end() && hcode->second.value
                          ? ds_.crs(static_cast<int>(*hcode->second.value))
                          : nullptr;
      const auto el = hc ? ds_.ellipsoid_of(*hc) : std::nullopt;
      if (!el) {
        if (why) *why = "vertical offset and slope without its horizontal CRS";
        return std::nullopt;
      }
      const Shape s(*el);
      const double lat0 = param(op, kOrdinate1), lon0 = param(op, kOrdinate2);
      // A vertical position holds no latitude or longitude, so the slope is taken at the place
      // kept beside it.
      const double lat = rad(p.where_lat), lon = rad(p.where_lon);
      // The constant offset plus two slopes, each an inclination in radians times a distance in
      // metres from the reference point. An inclination of 1e-6 at 100 km north adds 0.1 m.
      const double d = param(op, kVerticalOffset) + param(op, kInclinationLat) * s.rho(lat0) * (lat - lat0) +
                       param(op, kInclinationLon) * s.nu(lat0) * (lon - lon0) * std::cos(lat);
      r.v[2] = p.v[2] + sgn * d / in.vertical_unit;
      return r;
    }
    case 9621: {
      // The target's ordinates belong to the operation's target CRS, which is the outgoing side
      // when run forward and the incoming side when run backward, so the unit is chosen
      // accordingly.
      const double xt0 = param(op, kTargetOrdinate1) / (forward ? out.length_unit : in.length_unit);
      const double yt0 = param(op, kTargetOrdinate2) / (forward ? out.length_unit : in.length_unit);
      const double m = param(op, kSimilarityScale), th = param(op, kRotationAngle);
      if (forward) {
        r.v[0] = xt0 + p.v[0] * m * std::cos(th) + p.v[1] * m * std::sin(th);
        r.v[1] = yt0 - p.v[0] * m * std::sin(th) + p.v[1] * m * std::cos(th);
      } else {
        // The exact inverse: shift back, turn back, divide by the scale. With a scale of 1 and a
        // rotation of 90 degrees, (1, 0) goes forward to (0, -1) from the target origin and comes
        // back here as (1, 0).
        r.v[0] = ((p.v[0] - xt0) * std::cos(th) - (p.v[1] - yt0) * std::sin(th)) / m;
        r.v[1] = ((p.v[0] - xt0) * std::sin(th) + (p.v[1] - yt0) * std::cos(th)) / m;
      }
      return r;
    }
    case 9624: {
      const double u = forward ? out.length_unit : in.length_unit;
      // A0 and B0 are lengths and are brought to the target CRS's unit; the other four are plain
      // factors on the coordinates and stay as they are.
      const double a0 = param(op, kA0) / u, a1 = param(op, kA1), a2 = param(op, kA2);
      const double b0 = param(op, kB0) / u, b1 = param(op, kB1), b2 = param(op, kB2);
      if (forward) {
        r.v[0] = a0 + a1 * p.v[0] + a2 * p.v[1];
        r.v[1] = b0 + b1 * p.v[0] + b2 * p.v[1];
      } else {
        // The backward run inverts the two-by-two matrix through its determinant. With a1 = b2 =
        // 2, a2 = b1 = 0 and a0 = 10, an x of 5 goes forward to 20 and returns as -20/4 + 2/4 * 20
        // = 5.
        const double d = a1 * b2 - a2 * b1;
        r.v[0] = (a2 * b0 - b2 * a0) / d + b2 / d * p.v[0] - a2 / d * p.v[1];
        r.v[1] = (b1 * a0 - a1 * b0) / d - b1 / d * p.v[0] + a1 / d * p.v[1];
      }
      return r;
    }
    case 9656: {
      const double u = forward ? out.length_unit : in.length_unit;
      r.v[0] = p.v[0] + sgn * param(op, kEastingOffset) / u;
      r.v[1] = p.v[1] + sgn * param(op, kNorthingOffset) / u;
      return r;
    }
    case 9617:
    case 9645:
    case 9648:
    case 9651:
    case 9652:
    case 9653:
    case 9654:
      return apply_polynomial(op, forward, p, why);
    default:
      break;
  }
  if (why) *why = "method " + std::to_string(op.method) + " (" + mit->second.name + ") not computed by the oracle";
  return std::nullopt;
}

// Gives the gap between two positions in one CRS as horizontal and vertical metres, whatever the
// CRS's units. A part the CRS does not have keeps its initial value.
Oracle::Difference Oracle::difference(const CrsView& v, const Pos& a, const Pos& b) const {
  Difference d;
  const auto geographic = [&]() {
    const double lat = a.v[0];
    const double dn = (a.v[0] - b.v[0]) * v.shape->rho(lat);
    // The longitude difference is wrapped first, so 179.9 and -179.9 degrees count as 0.2 degrees
    // apart and not 359.8.
    const double de = wrap_pi(a.v[1] - b.v[1]) * v.shape->nu(lat) * std::cos(lat);
    return std::hypot(dn, de);
  };
  switch (v.side) {
    case Side::Geographic:
      d.horizontal = geographic();
      if (v.three_d) d.vertical = std::fabs(a.v[2] - b.v[2]);
      break;
    case Side::Geocentric:
      // Geocentric axes do not separate height from position, so the full distance in space is
      // reported as horizontal.
      d.horizontal = std::hypot(a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]);
      break;
    case Side::Projected:
      d.horizontal = std::hypot(a.v[0] - b.v[0], a.v[1] - b.v[1]) * v.length_unit;
      if (v.three_d) d.vertical = std::fabs(a.v[2] - b.v[2]);
      break;
    case Side::Vertical:
      d.vertical = std::fabs(a.v[2] - b.v[2]) * v.vertical_unit;
      break;
    case Side::CompoundGeographic:
      d.horizontal = geographic();
      d.vertical = std::fabs(a.v[2] - b.v[2]) * v.vertical_unit;
      break;
    case Side::CompoundProjected:
      d.horizontal = std::hypot(a.v[0] - b.v[0], a.v[1] - b.v[1]) * v.length_unit;
      d.vertical = std::fabs(a.v[2] - b.v[2]) * v.vertical_unit;
      break;
    case Side::Other:
      break;
  }
  // A NaN compares false with any tolerance and could slip through a check of the form "larger
  // than"; as infinity it counts as a miss.
  if (std::isnan(d.horizontal)) d.horizontal = std::numeric_limits<double>::infinity();
  if (std::isnan(d.vertical)) d.vertical = std::numeric_limits<double>::infinity();
  return d;
}

// The engine's order is longitude before latitude in the CRS's angle unit, so the geographic pair
// is swapped and converted. Projected positions already hold the east-west value first, and
// geocentric ones pass as they are.
std::array<double, 3> Oracle::to_engine(const CrsView& v, const Pos& p) const {
  switch (v.side) {
    case Side::Geographic:
    case Side::CompoundGeographic:
      return {p.v[1] / v.angle_unit, p.v[0] / v.angle_unit, p.v[2]};
    case Side::Vertical:
      // A height needs a place, so longitude and latitude go along in degrees from Greenwich.
      return {p.where_lon, p.where_lat, p.v[2]};
    default:
      return p.v;
  }
}

// The inverse of to_engine, so both have to change together. The engine's result carries no
// original place, which is why it is taken from the position passed as where; for a vertical CRS
// the horizontal numbers are dropped.
Pos Oracle::from_engine(const CrsView& v, const std::array<double, 3>& c, const Pos& where) const {
  Pos p = where;
  switch (v.side) {
    case Side::Geographic:
    case Side::CompoundGeographic:
      p.v = {c[1] * v.angle_unit, c[0] * v.angle_unit, c[2]};
      break;
    case Side::Vertical:
      p.v = {0.0, 0.0, c[2]};
      break;
    default:
      p.v = c;
      break;
  }
  return p;
}

}  // namespace oracle
