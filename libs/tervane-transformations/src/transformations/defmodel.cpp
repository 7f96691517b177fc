// Time-dependent deformation model: a JSON master file lists components,
// each a displacement grid and a time function; the displacement at a point
// and time is the sum over the components of grid value times time factor.
// The master file and the component grids come from the engine's in-memory
// registry only.

#include <algorithm>
#include <cmath>
#include <memory>
#include <variant>

#include "grid_steps.hpp"
#include "support/unicode.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_grids/gtx.hpp"
#include "tervane_grids/ntv2.hpp"
#include "tervane_grids/refusal.hpp"
#include "tervane_transformations/defmodel.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::defmodel {
namespace {

using grid_steps::kDegToRad;
using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::Xyzt;
using tervane_grids::GridSet;

constexpr auto kIllegal = ProjError::IllegalParameterValue;
constexpr double kTwoPi = 6.283185307179586;
// Tolerance for rounding at edges: radians where it widens an extent, fractions of a cell where it
// is compared with grid positions.
constexpr double kEps = 1e-10;
constexpr double kSnap = 0.0017453292519943296;  // 0.1 degree
// Longitudes farther than this many turns from the model are not brought
// back one turn at a time; they are outside the model.
constexpr int kMaxTurns = 1000;

struct Extent {
  double minx = 0, miny = 0, maxx = 0, maxy = 0;  // radians

  // The edges belong to the extent, widened by kEps. A NaN coordinate fails the comparisons and so
  // counts as outside.
  bool contains(double lon, double lat) const noexcept {
    return minx - kEps <= lon && lon <= maxx + kEps && miny - kEps <= lat && lat <= maxy + kEps;
  }
  std::string debug() const {
    return internal::DebugFields("Extent").num("minx", minx).num("miny", miny).num("maxx", maxx).num("maxy", maxy).finish();
  }
};

// None marks a component that adds nothing; its grid is not read.
enum class DisplacementType : std::uint8_t { None, Horizontal, Vertical, ThreeD };
enum class InterpMethod : std::uint8_t { Bilinear, GeocentricBilinear };
enum class Clamp : std::uint8_t { Zero, Constant, Linear };

namespace tf {
struct Constant {};
// Epochs here and below are decimal years, on the same scale as the time coordinate they are
// compared with.
struct Velocity {
  double reference_epoch;
};
struct Step {
  double step_epoch;
};
// The mirror of Step: the displacement is taken away before the epoch and nothing is done from the
// epoch on, so the later state is the reference.
struct ReverseStep {
  double step_epoch;
};
// The clamps say what holds outside the listed epochs: a factor of 0, the factor of the end point,
// or the line through the two end points carried on.
struct Piecewise {
  Clamp before_first;
  Clamp after_last;
  std::vector<std::pair<double, double>> model;  // (epoch, scale factor), file order
};
// A factor that jumps from before_scale_factor to initial_scale_factor at the reference epoch and
// then decays towards final_scale_factor.
struct Exponential {
  double reference_epoch;
  std::optional<double> end_epoch;
  double relaxation_constant;
  double before_scale_factor;
  double initial_scale_factor;
  double final_scale_factor;
};
}  // namespace tf

using TimeFunction = std::variant<tf::Constant, tf::Velocity, tf::Step, tf::ReverseStep, tf::Piecewise, tf::Exponential>;

std::string_view debug_name(DisplacementType d) noexcept {
  switch (d) {
    case DisplacementType::None: return "None";
    case DisplacementType::Horizontal: return "Horizontal";
    case DisplacementType::Vertical: return "Vertical";
    case DisplacementType::ThreeD: return "ThreeD";
  }
  return "None";
}

std::string_view debug_name(Clamp c) noexcept {
  switch (c) {
    case Clamp::Zero: return "Zero";
    case Clamp::Constant: return "Constant";
    case Clamp::Linear: return "Linear";
  }
  return "Zero";
}

std::string debug_time_function(const TimeFunction& f) {
  struct Visitor {
    std::string operator()(const tf::Constant&) const { return "Constant"; }
    std::string operator()(const tf::Velocity& v) const {
      return internal::DebugFields("Velocity").num("reference_epoch", v.reference_epoch).finish();
    }
    std::string operator()(const tf::Step& v) const {
      return internal::DebugFields("Step").num("step_epoch", v.step_epoch).finish();
    }
    std::string operator()(const tf::ReverseStep& v) const {
      return internal::DebugFields("ReverseStep").num("step_epoch", v.step_epoch).finish();
    }
    std::string operator()(const tf::Piecewise& v) const {
      // The pairs are written out here and passed as raw text, since the num and nums fields
      // cannot show a list of pairs.
      std::string model = "[";
      for (std::size_t i = 0; i < v.model.size(); ++i) {
        if (i) model += ", ";
        model += '(' + support::format_f64_shortest(v.model[i].first) + ", " +
                 support::format_f64_shortest(v.model[i].second) + ')';
      }
      model += ']';
      return internal::DebugFields("Piecewise")
          .text("before_first", debug_name(v.before_first))
          .text("after_last", debug_name(v.after_last))
          .text("model", model)
          .finish();
    }
    std::string operator()(const tf::Exponential& v) const {
      return internal::DebugFields("Exponential")
          .num("reference_epoch", v.reference_epoch)
          .opt("end_epoch", v.end_epoch)
          .num("relaxation_constant", v.relaxation_constant)
          .num("before_scale_factor", v.before_scale_factor)
          .num("initial_scale_factor", v.initial_scale_factor)
          .num("final_scale_factor", v.final_scale_factor)
          .finish();
    }
  };
  return std::visit(Visitor{}, f);
}

// The factor of a component at time t.
double time_factor(const TimeFunction& f, double t) {
  struct Visitor {
    double t;
    double operator()(const tf::Constant&) const { return 1.0; }
    // The grid holds a rate per year, so the factor is the years elapsed: 2.5 at 2020.5 for a
    // reference epoch of 2018.0, and negative before that epoch.
    double operator()(const tf::Velocity& v) const { return t - v.reference_epoch; }
    double operator()(const tf::Step& v) const { return t >= v.step_epoch ? 1.0 : 0.0; }
    double operator()(const tf::ReverseStep& v) const { return t < v.step_epoch ? -1.0 : 0.0; }
    double operator()(const tf::Exponential& v) const {
      if (t < v.reference_epoch) return v.before_scale_factor;
      // Past end_epoch the time is held there, so the factor stays at the value it had reached.
      const double tt = v.end_epoch ? std::min(t, *v.end_epoch) : t;
      // With initial 0, final 1 and a relaxation constant of 2 years, two years after the
      // reference epoch give 1 - exp(-1), about 0.632.
      return v.initial_scale_factor + (v.final_scale_factor - v.initial_scale_factor) *
                                          (1.0 - std::exp(-(tt - v.reference_epoch) / v.relaxation_constant));
    }
    double operator()(const tf::Piecewise& v) const {
      const auto& m = v.model;
      if (m.empty()) return 0.0;
      if (t < m[0].first) {
        if (v.before_first == Clamp::Zero) return 0.0;
        // Linear needs two points at different epochs; with fewer it falls back to the constant
        // value, which also avoids a division by zero.
        if (v.before_first == Clamp::Constant || m.size() == 1 || m[1].first == m[0].first) return m[0].second;
        // For points (2010, 0) and (2012, 1), t = 2009 gives (0 * 3 + 1 * -1) / 2 = -0.5.
        return (m[0].second * (m[1].first - t) + m[1].second * (t - m[0].first)) / (m[1].first - m[0].first);
      }
      // Looks for the first point later than t. The point before it is not later than t, so e0 <=
      // t < e1 and the divisor is positive even when epochs repeat. Two points at one epoch make a
      // jump, and at that epoch the factor of the second one holds.
      for (std::size_t k = 1; k < m.size(); ++k) {
        if (m[k].first > t) {
          const auto& [e0, f0] = m[k - 1];
          const auto& [e1, f1] = m[k];
          return ((t - e0) * f1 + (e1 - t) * f0) / (e1 - e0);
        }
      }
      // No point is later than t here. That includes t equal to the last epoch, where Zero already
      // gives 0.
      const auto& last = m.back();
      if (v.after_last == Clamp::Zero) return 0.0;
      if (v.after_last == Clamp::Constant || m.size() == 1) return last.second;
      const auto& prev = m[m.size() - 2];
      if (prev.first == last.first) return last.second;
      // The same line carried forward: points (2010, 0) and (2012, 1) give (3 * 1 - 1 * 0) / 2 =
      // 1.5 at t = 2013.
      return ((t - prev.first) * last.second + (last.first - t) * prev.second) / (last.first - prev.first);
    }
  };
  return std::visit(Visitor{t}, f);
}

// One entry of the master file. parse_component fills everything but the grid, which new_ adds
// once the whole list has passed its checks.
struct Comp {
  Extent extent;
  DisplacementType displacement_type = DisplacementType::None;
  InterpMethod interp = InterpMethod::Bilinear;
  TimeFunction time_function;
  // Stays empty for displacement type None. add_component returns for that type before it
  // dereferences the grid.
  std::optional<GridSet> grid;
  std::string filename;  // the registry name of the grid, read after all components are checked

  std::string debug() const {
    return internal::DebugFields("Comp")
        .text("extent", extent.debug())
        .text("displacement_type", debug_name(displacement_type))
        .text("interp", interp == InterpMethod::Bilinear ? "Bilinear" : "GeocentricBilinear")
        .text("time_function", debug_time_function(time_function))
        .text("grid", grid ? "Some(" + grid->debug() + ")" : std::string("None"))
        .finish();
  }
};

// ---------------------------------------------------------------------------
// Master file.

ProjResult<Extent> parse_extent(const Json& obj) {
  // Only a bbox of four numbers is accepted, ordered west, south, east, north in degrees, and
  // stored in that order as radians.
  const std::string_view type = TRY(req_str(obj, "type"));
  if (type != "bbox") return fail(kIllegal);
  const Json& params = *TRY(req_obj(obj, "parameters"));
  const JsonArray& bbox = *TRY(req_arr(params, "bbox"))->array();
  if (bbox.size() != 4) return fail(kIllegal);
  std::array<double, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!bbox[i].number()) return fail(kIllegal);
    v[i] = *bbox[i].number() * kDegToRad;
  }
  return Extent{v[0], v[1], v[2], v[3]};
}

ProjResult<double> req_date(const Json& obj, std::string_view key) {
  // Dates become decimal years so that the time functions can subtract and compare them directly.
  return iso8601_to_decimal_year(TRY(req_str(obj, key)));
}

ProjResult<Clamp> req_clamp(const Json& obj, std::string_view key) {
  const std::string_view s = TRY(req_str(obj, key));
  if (s == "zero") return Clamp::Zero;
  if (s == "constant") return Clamp::Constant;
  if (s == "linear") return Clamp::Linear;
  return fail(kIllegal);
}

ProjResult<TimeFunction> parse_time_function(const Json& obj) {
  const std::string_view type = TRY(req_str(obj, "type"));
  // Returns before the parameters are asked for, so a constant function may leave them out.
  if (type == "constant") return TimeFunction{tf::Constant{}};
  const Json& p = *TRY(req_obj(obj, "parameters"));
  if (type == "velocity") return TimeFunction{tf::Velocity{TRY(req_date(p, "reference_epoch"))}};
  if (type == "step") return TimeFunction{tf::Step{TRY(req_date(p, "step_epoch"))}};
  if (type == "reverse_step") return TimeFunction{tf::ReverseStep{TRY(req_date(p, "step_epoch"))}};
  if (type == "piecewise") {
    tf::Piecewise f;
    f.before_first = TRY(req_clamp(p, "before_first"));
    f.after_last = TRY(req_clamp(p, "after_last"));
    for (const Json& point : *TRY(req_arr(p, "model"))->array())
      f.model.emplace_back(TRY(req_date(point, "epoch")), TRY(req_f64(point, "scale_factor")));
    return TimeFunction{std::move(f)};
  }
  if (type == "exponential") {
    tf::Exponential f;
    f.reference_epoch = TRY(req_date(p, "reference_epoch"));
    if (const std::string end = opt_str(p); !end.empty()) f.end_epoch = TRY(iso8601_to_decimal_year(end));
    f.relaxation_constant = TRY(req_f64(p, "relaxation_constant"));
    // time_factor divides by this constant. The negated form also refuses NaN.
    if (!(f.relaxation_constant > 0)) return fail(kIllegal);
    f.before_scale_factor = TRY(req_f64(p, "before_scale_factor"));
    f.initial_scale_factor = TRY(req_f64(p, "initial_scale_factor"));
    f.final_scale_factor = TRY(req_f64(p, "final_scale_factor"));
    return TimeFunction{f};
  }
  return fail(kIllegal);
}

// Checks one component and keeps the name of its grid without opening it, so a bad description
// fails before any grid is read. Unknown keywords are refused, not skipped.
ProjResult<Comp> parse_component(const Json& obj) {
  if (!obj.object()) return fail(kIllegal);
  Comp c;
  const Json* extent = TRY(req_obj(obj, "extent"));
  c.extent = TRY(parse_extent(*extent));
  const std::string_view type = TRY(req_str(obj, "displacement_type"));
  if (type == "none") c.displacement_type = DisplacementType::None;
  else if (type == "horizontal") c.displacement_type = DisplacementType::Horizontal;
  else if (type == "vertical") c.displacement_type = DisplacementType::Vertical;
  else if (type == "3d") c.displacement_type = DisplacementType::ThreeD;
  else return fail(kIllegal);
  // Has to be present as a string, but its value is not used.
  TRY(req_str(obj, "uncertainty_type"));
  const Json& model = *TRY(req_obj(obj, "spatial_model"));
  // Required as well, and ignored: read_component_grid finds the format from the bytes of the
  // grid.
  TRY(req_str(model, "type"));
  const std::string_view interp = TRY(req_str(model, "interpolation_method"));
  if (interp == "bilinear") c.interp = InterpMethod::Bilinear;
  else if (interp == "geocentric_bilinear") c.interp = InterpMethod::GeocentricBilinear;
  else return fail(kIllegal);
  c.filename = std::string(TRY(req_str(model, "filename")));
  const Json* time_function = TRY(req_obj(obj, "time_function"));
  c.time_function = TRY(parse_time_function(*time_function));
  return c;
}

// A string member that may be absent (or of another kind, which counts as
// absent); present, it must be one of `allowed`.
ProjResult<std::optional<std::string>> opt_choice(const Json& obj, std::string_view key,
                                                  std::initializer_list<std::string_view> allowed) {
  const Json* v = obj.get(key);
  if (!v || !v->string()) return std::optional<std::string>();
  for (std::string_view a : allowed)
    if (*v->string() == a) return std::optional<std::string>(*v->string());
  return fail(kIllegal);
}

// A component grid from the registry, as GeoTIFF, NTv2 or GTX.
ProjResult<GridSet> read_component_grid(const tervane_core::GridRegistry* registry, const std::string& name) {
  // A null registry is treated like a registry without the grid: both end in
  // FileNotFoundOrInvalid.
  const auto bytes = registry ? registry->get_grid(name) : std::nullopt;
  if (!bytes) return fail(ProjError::FileNotFoundOrInvalid);
  auto tiff = tervane_grids::geotiff::read_geotiff(*bytes, name);
  if (tiff) return std::move(*tiff);
  // A GeoTIFF refused for what it says is told so, not what the other
  // readers make of its bytes.
  if (tervane_grids::is_file_refusal(tiff.error())) return fail(std::move(tiff).error());
  // Only the first sub-grid of an NTv2 file is used. A failure of this reader is dropped, so when
  // no format fits the caller sees the error of the GTX reader, which is tried last.
  if (auto subs = tervane_grids::read_ntv2(*bytes, name); subs && !subs->empty()) return std::move(subs->front());
  return tervane_grids::read_gtx(*bytes, name);
}

// ---------------------------------------------------------------------------
// The step.

struct Displacement {
  // The running sum over the components. de and dn are radians when the model gives degrees and
  // metres otherwise; dz is in metres.
  double de = 0, dn = 0, dz = 0;
};

// Forward evaluates the displacement at the input point and applies it; inverse searches for the
// point whose forward result is the input. Both need a time, so only the 4D calls are overridden,
// and the 2D and 3D ones fail through the defaults of Step. Nothing in the object changes after
// construction; the displacement is summed in a local of evaluate.
class Defmodel final : public internal::Step {
 public:
  Defmodel(double a, double b, double es, bool is_unit_degree, bool is_addition, Extent extent, double time_first,
           double time_last, std::vector<Comp> components)
      : a_(a),
        b_(b),
        es_(es),
        is_unit_degree_(is_unit_degree),
        is_addition_(is_addition),
        extent_(extent),
        time_first_(time_first),
        time_last_(time_last),
        components_(std::move(components)) {}

  std::string debug() const override {
    std::string comps = "[";
    for (std::size_t i = 0; i < components_.size(); ++i) {
      if (i) comps += ", ";
      comps += components_[i].debug();
    }
    comps += ']';
    return internal::DebugFields("Defmodel")
        .num("a", a_)
        .num("b", b_)
        .num("es", es_)
        .flag("is_unit_degree", is_unit_degree_)
        .flag("is_addition", is_addition_)
        .text("extent", extent_.debug())
        .num("time_first", time_first_)
        .num("time_last", time_last_)
        .text("components", comps)
        .finish();
  }

  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    // A NaN or infinite time counts as no time given.
    if (!std::isfinite(c[3])) return fail(ProjError::MissingTime);
    double lon, lat, h;
    if (!evaluate(c[0], c[1], c[2], c[3], false, lon, lat, h)) return fail(ProjError::GenericTransformError);
    return Xyzt{lon, lat, h, c[3]};
  }

  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    if (!std::isfinite(c[3])) return fail(ProjError::MissingTime);
    // Fixed-point search that starts at the target itself and takes off the miss each round. With
    // a constant uplift of 0.05 and a target height of 10, the first round gives 10.05 and moves
    // the guess to 9.95; the second misses by nothing and returns.
    double lon = c[0], lat = c[1], h = c[2];
    for (int iter = 0; iter < 10; ++iter) {
      double rlon, rlat, rh;
      // Snapping is on because the target may lie just outside the extent although the point that
      // was displaced there lies inside.
      if (!evaluate(lon, lat, h, c[3], true, rlon, rlat, rh)) return fail(ProjError::GenericTransformError);
      // The geocentric form answers longitudes within a turn: the step
      // back is taken within half a turn, not a turn at a time.
      const double dlon = std::remainder(rlon - c[0], kTwoPi), dlat = rlat - c[1], dh = rh - c[2];
      lon -= dlon;
      lat -= dlat;
      h -= dh;
      // The last correction is already applied when this is tested. 1e-12 radians is a few
      // micrometres on the Earth's surface; the height needs only a millimetre. Ten rounds without
      // reaching both limits are an error.
      if (std::max(std::abs(dlon), std::abs(dlat)) < 1e-12 && std::abs(dh) < 0.001) return Xyzt{lon, lat, h, c[3]};
    }
    return fail(ProjError::GenericTransformError);
  }

 private:
  // The displaced position, or false when the point or time is outside the
  // model or a grid lacks a node it needs.
  bool evaluate(double in_lon, double in_lat, double in_h, double t, bool snap, double& out_lon, double& out_lat,
                double& out_h) const {
    // The copies are turned and snapped for the look-up. The additive forms below add their
    // offsets to the untouched inputs, so their results keep the turn the caller used.
    double lon = in_lon, lat = in_lat;
    if (!normalise_longitude(lon)) return false;
    if (!extent_.contains(lon, lat)) {
      if (!snap) return false;
      if (!snap_axis(lon, extent_.minx, extent_.maxx) || !snap_axis(lat, extent_.miny, extent_.maxy)) return false;
    }
    // Both ends of the time range belong to the model.
    if (t < time_first_ || t > time_last_) return false;

    // Summed before it is applied, so the components are all evaluated at the same undisplaced
    // point and their order matters only for rounding.
    Displacement d;
    for (const Comp& c : components_)
      if (!add_component(c, lon, lat, t, d)) return false;

    if (is_unit_degree_) {
      // The offsets are angles already, turned into radians by add_component, so no radius is
      // needed.
      out_lon = in_lon + d.de;
      out_lat = in_lat + d.dn;
    } else if (is_addition_) {
      const double s = std::sin(lat);
      // With w = 1 - e^2 sin^2(lat), the radius of the parallel is a cos(lat) / sqrt(w) and that
      // of the meridian is b^2 / (a w sqrt(w)). The divisions below are the metre offsets over
      // these two radii.
      const double w = 1 - es_ * s * s;
      const double sw = std::sqrt(w);
      const double parallel = a_ * std::cos(lat);
      // Tests whether the radius of the parallel is small against the length of the offset,
      // multiplied through by sw to save a division. There a metre east is a large angle and the
      // additive form no longer holds. With zero offsets the right side is 0, so the additive form
      // is kept and adds nothing.
      if (std::fabs(parallel) < internal::kAxisReach * std::hypot(d.de, d.dn) * sw) {
        // Next to the polar axis the offsets are added through geocentric
        // coordinates; the longitude keeps the input's turn.
        double glon, glat;
        geocentric_offset(lon, lat, d.de, d.dn, glon, glat);
        out_lon = in_lon + std::remainder(glon - lon, kTwoPi);
        out_lat = in_lat + (glat - lat);
      } else {
        out_lon = in_lon + d.de * sw / parallel;
        out_lat = in_lat + d.dn * w * sw * a_ / (b_ * b_);
      }
    } else {
      // This longitude comes from atan2 and so lies within -pi and pi, whatever turn the input was
      // on; inverse_4d allows for that.
      geocentric_offset(lon, lat, d.de, d.dn, out_lon, out_lat);
    }
    out_h = in_h + d.dz;
    return true;
  }

  // Turns the longitude by whole turns into the model's range. When no
  // turn brings it inside, it is left on the side nearer to the extent: a
  // point just east of a regional model must stay just east of it (where
  // the inverse may snap it onto the edge), not end up a turn to the west.
  // False for longitudes that are not finite or lie implausibly many turns
  // away.
  bool normalise_longitude(double& lon) const noexcept {
    if (!std::isfinite(lon)) return false;
    for (int turns = 0; lon < extent_.minx - kEps; ++turns) {
      if (turns == kMaxTurns) return false;
      lon += kTwoPi;
    }
    // For a model from 10 to 20 degrees, 21 is first turned down to -339. The turn east of that is
    // 1 degree above the model, while -339 is 349 degrees below it, so the last test puts it back
    // to 21. A longitude of 5 goes up to 365, comes back to 5 and stays there.
    for (int turns = 0; lon > extent_.maxx + kEps; ++turns) {
      if (turns == kMaxTurns) return false;
      lon -= kTwoPi;
    }
    // Here lon <= maxx + eps; below minx, the turn east lies above maxx.
    if (lon < extent_.minx - kEps && (lon + kTwoPi) - extent_.maxx < extent_.minx - lon) lon += kTwoPi;
    return true;
  }

  // Brings a coordinate that lies less than 0.1 degree outside [lo, hi] onto
  // the nearer edge; false when it lies farther out (or is NaN).
  static bool snap_axis(double& v, double lo, double hi) noexcept {
    if (lo - kEps <= v && v <= hi + kEps) return true;
    // With a lower edge of 10 degrees, 9.95 becomes 10 and 9.85 is refused. NaN fails both
    // comparisons and ends in the last branch.
    if (v < lo && lo - v < kSnap) v = lo;
    else if (v > hi && v - hi < kSnap) v = hi;
    else return false;
    return true;
  }

  // Adds a component's contribution; false when the whole evaluation has
  // no result.
  bool add_component(const Comp& c, double lon, double lat, double t, Displacement& d) const {
    // A component that does not apply is no failure: returning true leaves the sum as it is and
    // lets the others count. False is kept for grids that cannot give the value needed.
    if (c.displacement_type == DisplacementType::None || !c.extent.contains(lon, lat)) return true;
    const double f = time_factor(c.time_function, t);
    // Leaves before the grid is touched, so an inactive component cannot fail the evaluation.
    if (f == 0.0) return true;

    const GridSet& grid = *c.grid;
    if (grid.bands.empty()) return false;
    const auto& e0 = grid.bands[0].extent;
    const std::uint64_t rows = e0.row_count();
    const std::uint64_t cols = e0.column_count();
    // Interpolation needs a whole cell. The check also keeps cols - 2 and rows - 2 below from
    // wrapping around, as the counts are unsigned.
    if (rows < 2 || cols < 2) return false;

    // Takes off the kEps slack that contains() allowed, so the grid is read no farther out than
    // the component's extent.
    const double plon = std::clamp(lon, c.extent.minx, c.extent.maxx);
    const double plat = std::clamp(lat, c.extent.miny, c.extent.maxy);
    const double west = e0.ll_lon * kDegToRad, south = e0.ll_lat * kDegToRad;
    const double lon_inc = e0.lon_inc * kDegToRad, lat_inc = e0.lat_inc * kDegToRad;
    // Position in cells from the south-west node. With west at 10 degrees and a spacing of 0.5,
    // longitude 11.25 gives fx = 2.5: cell 2, halfway across.
    const double fx = (plon - west) / lon_inc;
    const double fy = (plat - south) / lat_inc;
    // Negated so that NaN counts as outside too. A point inside the component's extent but off its
    // grid adds nothing.
    if (!(fx >= -kEps && fy >= -kEps)) return true;
    // The last node is at cols - 1, so a point exactly on the east or north edge is still
    // accepted.
    if (fx + 1 >= static_cast<double>(cols) + kEps || fy + 1 >= static_cast<double>(rows) + kEps) return true;

    // A point within the tolerance west or south of the first node belongs
    // to the first cell, not to a cell before it.
    const std::uint64_t i = std::min(support::saturating_cast<std::uint64_t>(std::floor(fx)), cols - 2);
    // On the north edge the cell index is brought back by one: with 5 rows and fy = 4, j is 3 and
    // ty is 1, so all the weight falls on the last row and no row beyond it is read. The column
    // index works the same way.
    const std::uint64_t j = std::min(support::saturating_cast<std::uint64_t>(std::floor(fy)), rows - 2);
    const double tx = fx - static_cast<double>(i), ty = fy - static_cast<double>(j);
    // The four weights sum to 1; the first digit is the step east and the second the step north.
    const double w00 = (1 - tx) * (1 - ty), w10 = tx * (1 - ty), w01 = (1 - tx) * ty, w11 = tx * ty;

    // Node values of one band at the cell's corners: (i, j), (i+1, j),
    // (i, j+1), (i+1, j+1), rows counted from the south on the first band.
    struct Corners {
      double v00, v10, v01, v11;
    };
    const auto corners = [&](std::size_t b, Corners& out) {
      if (b >= grid.bands.size()) return false;
      const auto& band = grid.bands[b];
      const std::uint64_t band_cols = band.extent.column_count();
      const auto node = [&](std::uint64_t ci, std::uint64_t rj, double& v) {
        std::uint64_t index;
        // Values are read with the northernmost row first, so the row is flipped: with 4 rows and
        // 5 columns, column 2 of the southernmost row is 3 * 5 + 2 = 17. The row count is that of
        // the first band, so the index is checked against the band actually read, and overflow is
        // caught because a wrapped index could fall inside it.
        if (__builtin_mul_overflow(rows - 1 - rj, band_cols, &index) || __builtin_add_overflow(index, ci, &index) ||
            index >= band.values.size())
          return false;
        v = static_cast<double>(band.values[index]);
        return true;
      };
      return node(i, j, out.v00) && node(i + 1, j, out.v10) && node(i, j + 1, out.v01) && node(i + 1, j + 1, out.v11);
    };
    const auto bilinear = [&](const Corners& k) { return ((w00 * k.v00 + w10 * k.v10) + w01 * k.v01) + w11 * k.v11; };

    if (c.displacement_type == DisplacementType::Vertical) {
      // A one-band grid holds the vertical offset in band 0, and a grid of three or more holds it
      // in band 2. With two bands there is no band to take it from, so the evaluation fails.
      if (grid.bands.size() == 2) return false;
      Corners z;
      if (!corners(grid.bands.size() == 1 ? 0 : 2, z)) return false;
      d.dz += f * bilinear(z);
      return true;
    }

    // Band 0 is read as the east offset and band 1 as the north one.
    Corners east, north;
    if (!corners(0, east) || !corners(1, north)) return false;
    if (c.displacement_type == DisplacementType::ThreeD) {
      Corners z;
      if (!corners(2, z)) return false;
      d.dz += f * bilinear(z);
    }
    if (is_unit_degree_) {
      // The grid holds degrees here. Plain bilinear is the only method that gets this far, as new_
      // refuses the geocentric one for degree offsets.
      d.de += f * bilinear(east) * kDegToRad;
      d.dn += f * bilinear(north) * kDegToRad;
      return true;
    }
    double e, n;
    if (c.interp == InterpMethod::Bilinear) {
      e = bilinear(east);
      n = bilinear(north);
    } else {
      // Each node's (east, north) offset as a vector in a frame centred on
      // the cell's central meridian, interpolated there and turned back into
      // east and north at the point.
      const double phi0 = south + static_cast<double>(j) * lat_inc, phi1 = phi0 + lat_inc;
      // The nodes lie half a cell west and east of the central meridian, which is why only the
      // sign of the sine differs between the two lambdas below.
      const double s = std::sin(lon_inc / 2), cc = std::cos(lon_inc / 2);
      struct Vec {
        double x, y, z;
      };
      // Sums ev times the east unit vector and nv times the north one, both taken at longitude
      // -lon_inc / 2 in the cell's frame. Directions differ from node to node, most of all near
      // the poles, so the vectors are interpolated and not the components.
      const auto west_node = [&](double ev, double nv, double phi) {
        return Vec{s * ev - cc * std::sin(phi) * nv, cc * ev + s * std::sin(phi) * nv, std::cos(phi) * nv};
      };
      const auto east_node = [&](double ev, double nv, double phi) {
        return Vec{-s * ev - cc * std::sin(phi) * nv, cc * ev - s * std::sin(phi) * nv, std::cos(phi) * nv};
      };
      const Vec p00 = west_node(east.v00, north.v00, phi0), p10 = east_node(east.v10, north.v10, phi0);
      const Vec p01 = west_node(east.v01, north.v01, phi1), p11 = east_node(east.v11, north.v11, phi1);
      const double x = ((w00 * p00.x + w10 * p10.x) + w01 * p01.x) + w11 * p11.x;
      const double y = ((w00 * p00.y + w10 * p10.y) + w01 * p01.y) + w11 * p11.y;
      const double z = ((w00 * p00.z + w10 * p10.z) + w01 * p01.z) + w11 * p11.z;
      // The point's longitude from the central meridian: -lon_inc / 2 at tx = 0, 0 in the middle
      // and +lon_inc / 2 at tx = 1.
      const double q = lon_inc * (tx - 0.5);
      // Dot products with the east and north unit vectors at the point; what is left along the
      // vertical there is dropped.
      e = std::cos(q) * y - std::sin(q) * x;
      n = std::sin(plat) * (-std::cos(q) * x - std::sin(q) * y) + std::cos(plat) * z;
    }
    d.de += f * e;
    d.dn += f * n;
    return true;
  }

  // Metre offsets east and north applied through geocentric coordinates of
  // the point at height 0.
  void geocentric_offset(double lam, double phi, double de, double dn, double& out_lon, double& out_lat) const {
    const double sp = std::sin(phi), cp = std::cos(phi), sl = std::sin(lam), cl = std::cos(lam);
    // The radius of curvature in the prime vertical, which places the point on the ellipsoid.
    const double n0 = a_ / std::sqrt(1 - es_ * sp * sp);
    // The point on the ellipsoid plus de times the east unit vector and dn times the north one.
    // East has no z part, so de is missing from z.
    const double x = n0 * cp * cl - sl * de - sp * cl * dn;
    const double y = n0 * cp * sl + cl * de - sp * sl * dn;
    const double z = (1 - es_) * n0 * sp + cp * dn;
    out_lon = std::atan2(y, x);
    const double p = std::hypot(x, y);
    // This start is exact for a point on the surface. The offset moves the point along the tangent
    // plane and so only slightly off it, and few rounds are needed.
    double lat = std::atan2(z, (1 - es_) * p);
    for (int iter = 0; iter < 10; ++iter) {
      const double sl2 = std::sin(lat);
      const double n = a_ / std::sqrt(1 - es_ * sl2 * sl2);
      const double h = p / std::cos(lat) - n;
      // Takes the height from the current latitude and the latitude from that height. The loop
      // stops once a round moves it by less than 1e-13 radians; after ten rounds the last estimate
      // is used as it is.
      const double next = std::atan2(z, p * (1 - es_ * n / (n + h)));
      const bool done = std::abs(next - lat) < 1e-13;
      lat = next;
      if (done) break;
    }
    out_lat = lat;
  }

  double a_, b_, es_;
  bool is_unit_degree_;
  bool is_addition_;
  Extent extent_;
  double time_first_, time_last_;
  std::vector<Comp> components_;
};

}  // namespace

// Checks the whole master file first and reads the grids last. A missing registry or model file
// gives FileNotFoundOrInvalid, while a readable file with unsuitable content mostly gives
// IllegalParameterValue.
ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const auto model = ctx.params.get_str("model");
  if (!model) return fail(ProjError::MissingParameter);
  const auto bytes = ctx.grids ? ctx.grids->get_grid(*model) : std::nullopt;
  if (!bytes) return fail(ProjError::FileNotFoundOrInvalid);
  // A view of the registry's bytes, not a copy, so bytes has to stay alive while text is used.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The whole text has to be valid UTF-8 before the parser sees it; each round moves on by the
  // length of one character.
  for (std::size_t i = 0; i < text.size();) {
    const support::Utf8Char ch = support::utf8_char_at(text, i);
    if (ch.code_point == support::kInvalidCodePoint) return fail(ProjError::FileNotFoundOrInvalid);
    i += ch.length;
  }

  const Json doc = TRY(JsonParser(text).parse_document());
  if (!doc.object()) return fail(kIllegal);
  // These members have to be present as strings, but their values are not looked at. Of the CRS
  // names only source and definition are compared.
  TRY(req_str(doc, "file_type"));
  TRY(req_str(doc, "format_version"));
  const std::string_view source_crs = TRY(req_str(doc, "source_crs"));
  TRY(req_str(doc, "target_crs"));
  const std::string_view definition_crs = TRY(req_str(doc, "definition_crs"));
  // The grids are looked up at source coordinates, so a model defined in another CRS would be read
  // at the wrong place.
  if (definition_crs != source_crs) return fail(kIllegal);
  // Absent units and methods pass here; the loop below demands them only from the component types
  // that use them.
  const auto h_unit = TRY(opt_choice(doc, "horizontal_offset_unit", {"metre", "degree"}));
  const auto v_unit = TRY(opt_choice(doc, "vertical_offset_unit", {"metre"}));
  const auto h_method = TRY(opt_choice(doc, "horizontal_offset_method", {"addition", "geocentric"}));
  const Json* extent_obj = TRY(req_obj(doc, "extent"));
  const Extent extent = TRY(parse_extent(*extent_obj));
  const Json& time_extent = *TRY(req_obj(doc, "time_extent"));
  const double time_first = TRY(req_date(time_extent, "first"));
  const double time_last = TRY(req_date(time_extent, "last"));

  const bool degree = h_unit == "degree";
  std::vector<Comp> components;
  for (const Json& item : *TRY(req_arr(doc, "components"))->array()) {
    Comp c = TRY(parse_component(item));
    const auto type = c.displacement_type;
    // Without a unit and a method a horizontal offset could not be applied, so both are required
    // as soon as one component has one.
    if ((type == DisplacementType::Horizontal || type == DisplacementType::ThreeD) && (!h_unit || !h_method))
      return fail(kIllegal);
    if ((type == DisplacementType::ThreeD || type == DisplacementType::Vertical) && !v_unit) return fail(kIllegal);
    // The geocentric interpolation rotates metre vectors; offsets in degrees are angles and cannot
    // be treated so.
    if (degree && c.interp == InterpMethod::GeocentricBilinear) return fail(kIllegal);
    components.push_back(std::move(c));
  }
  if (degree && h_method != "addition") return fail(kIllegal);
  // An absent method counts as addition. By now that can happen only when no component has a
  // horizontal offset, so there is nothing for it to add.
  const bool is_addition = h_method != "geocentric";

  // A second pass, so that an illegal component later in the list is reported before any grid is
  // decoded. Components of type None need no grid, even though they have to name one.
  for (Comp& c : components)
    if (c.displacement_type != DisplacementType::None) c.grid = TRY(read_component_grid(ctx.grids, c.filename));

  const Ellipsoid& ell = ctx.ellipsoid;
  return TransBuild{std::make_unique<Defmodel>(ell.a, ell.b, ell.es, degree, is_addition, extent, time_first,
                                               time_last, std::move(components)),
                    IoUnits::Radians, IoUnits::Radians};
}

}  // namespace tervane_transformations::transformations::defmodel
