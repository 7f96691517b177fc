// A CRS as a PROJ CRS string.
//
// The datum and ellipsoid identifiers of a frame are written only when the
// built-in tables know them: a frame read from WKT may hold descriptive
// names there ("World Geodetic System 1984"), which would make a string
// that does not read back. Such a frame is written by its numbers.

#include <cmath>
#include <optional>
#include <vector>

#include "proj_text.hpp"
#include "support/ascii.hpp"
#include "projection_build.hpp"
#include "tervane_core/prime_meridian.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_engine/params.hpp"

namespace tervane_crs {

namespace {

using detail::append_part;
using detail::num;

const tervane_core::DatumEntry* known_datum(const GeodeticReferenceFrame& frame) noexcept {
  return frame.proj_datum ? tervane_core::find_datum(*frame.proj_datum) : nullptr;
}

// An ellipsoid identifier is written only for the ellipsoid it names.
bool known_ellps(const GeodeticReferenceFrame& frame) {
  return frame.proj_ellps && detail::is_table_ellipsoid(frame.ellipsoid, *frame.proj_ellps);
}

// "+vunits=..." for heights in a unit of that many metres ("+vto_meter=..."
// for a unit the table does not know).
std::string height_unit_token(double factor) {
  if (const auto id = detail::linear_unit_id(factor)) return "+vunits=" + std::string(*id);
  return "+vto_meter=" + num(factor);
}

// The unit token of a vertical CRS's axis, and the geoid grids its heights
// are above ("+geoidgrids=...", the unit left out when it is the metre).
std::string vertical_unit_token(const VerticalCrs& v) {
  const double factor = v.cs.axes.empty() ? 1.0 : v.cs.axes.front().unit.factor;
  std::string out = height_unit_token(factor);
  if (v.datum.geoidgrids) {
    // Heights above a geoid are in metres unless a unit says otherwise.
    if (factor == 1.0) out.clear();
    if (!out.empty()) out += ' ';
    out += "+geoidgrids=";
    tervane_engine::params::append_value(out, *v.datum.geoidgrids);
  }
  return out;
}

constexpr std::string_view kTail = " +no_defs +type=crs";

// A PROJ string names no vertical datum: its vertical unit reads back as
// the unnamed datum, whose heights are ellipsoidal heights of the
// horizontal datum (carried by its shift), and its geoid grids as heights
// above that geoid. Heights of a named datum without a geoid are
// gravity-related ones, which no road converts: written so, they would
// read back as other heights. Such a CRS has no PROJ string.
ProjResult<void> stateable_heights(const VerticalCrs& v, std::string_view kind, const std::string& name) {
  if (v.datum.geoidgrids) return {};
  if (!v.datum.identifier && support::ascii_iequals(v.datum.name, "unknown")) return {};
  return tervane_core::fail(ProjError::invalid_crs(
      std::nullopt, "a PROJ CRS string cannot state the vertical datum \"" + v.datum.name + "\" of the " +
                        std::string(kind) + " \"" + name +
                        "\": it names none, and the heights would read back as ellipsoidal heights"));
}

bool is_depth(const VerticalCrs& v) { return !v.cs.axes.empty() && v.cs.axes.front().direction == AxisDirection::Down; }

// A depth's direction in the string of its CRS: the third letter of the
// axis option, which otherwise says east and north.
void mark_depth(std::string& out) {
  constexpr std::string_view kAxis = " +axis=";
  const std::size_t at = out.find(kAxis);
  if (at == std::string::npos) {
    out += " +axis=end";
    return;
  }
  const std::size_t letters = at + kAxis.size();
  std::size_t end = out.find(' ', letters);
  if (end == std::string::npos) end = out.size();
  if (end - letters == 3) out[letters + 2] = 'd';
  else if (end - letters == 2) out.insert(end, "d");
}

// The axis option a projected CRS needs beyond what its conversion turns:
// its plane axes when one points south or west and the conversion does not
// give them so itself (a registry CRS whose coordinate system alone says
// so). Without it the string reads back as a CRS with east and north axes,
// whose coordinates have the other signs. Axes pointing north and east in
// either order need none: such a CRS takes easting and northing.
std::optional<std::string> axis_option(const ProjectedCrs& p) {
  const std::optional<std::string> letters = plane_axis_letters(p.cs);
  if (!letters || letters->find_first_of("sw") == std::string::npos) return std::nullopt;
  if (*letters == conversion_axis_letters(p.conversion)) return std::nullopt;
  return *letters + "u";
}

}  // namespace

std::string ellipsoid_proj_tokens(const GeodeticReferenceFrame& frame) {
  if (const auto* datum = known_datum(frame)) {
    std::string out = "+datum=" + *frame.proj_datum;
    // An ellipsoid that overrides the datum's own is written as well, by
    // its identifier or else by its numbers; the reader lets either win
    // over "+datum=".
    if (known_ellps(frame)) {
      if (*frame.proj_ellps != datum->ellipsoid) out += " +ellps=" + *frame.proj_ellps;
    } else if (!detail::is_table_ellipsoid(frame.ellipsoid, datum->ellipsoid)) {
      out += " " + detail::ellipsoid_numbers(frame.ellipsoid);
    }
    return out;
  }
  if (known_ellps(frame)) return "+ellps=" + *frame.proj_ellps;
  return detail::ellipsoid_numbers(frame.ellipsoid);
}

std::string datum_shift_tokens(const GeodeticReferenceFrame& frame) {
  if (!frame.towgs84) return {};
  const DatumShift& s = *frame.towgs84;
  // The zeros a datum's name gives back are read back from the name. Zeros
  // the CRS states are written, on WGS 84's ellipsoid too: a CRS with a
  // shift of its own meets other datums through WGS 84 by that shift.
  if (is_zero_shift(s) && frame.shift_from_name) return {};
  // A known datum identifier implies its own shift; only a different one
  // needs writing (the reader lets "+towgs84=" win over "+datum="), or its
  // zeros where its name would give them back as its own.
  if (known_datum(frame)) {
    const auto implied = tervane_core::datum_params(*frame.proj_datum);
    if (implied && *implied &&
        (is_zero_shift(s) ? is_zero_shift(**implied) && !frame.name_implies_zero_shift() : **implied == s))
      return {};
  }
  std::string out = "+towgs84=" + num(s.tx) + "," + num(s.ty) + "," + num(s.tz);
  if (s.form == DatumShiftKind::SevenParameter)
    out += "," + num(s.rx) + "," + num(s.ry) + "," + num(s.rz) + "," + num(s.ds);
  return out;
}

std::string nadgrids_tokens(const GeodeticReferenceFrame& frame) {
  if (!frame.nadgrids) return {};
  // A datum of the table defined by these grids implies them.
  if (const auto* datum = known_datum(frame); datum != nullptr && !frame.towgs84) {
    if (tervane_core::datum_grid_list(datum->id) == std::optional<std::string_view>(*frame.nadgrids)) return {};
  }
  std::string out = "+nadgrids=";
  tervane_engine::params::append_value(out, *frame.nadgrids);
  return out;
}

std::string pm_tokens(const GeodeticReferenceFrame& frame) {
  const PrimeMeridian& pm = frame.prime_meridian;
  if (std::fabs(pm.longitude) < 1e-15) return {};
  if (pm.name == "Greenwich" || pm.name == "greenwich" || tervane_core::find_prime_meridian(pm.name) == nullptr)
    return "+pm=" + num(pm.longitude * detail::kRadToDeg);
  return "+pm=" + pm.name;
}

namespace {

// The PROJ string of a CRS; with `named_heights`, a named vertical datum is
// written as though it were the unnamed one (see coordinates_proj_string).
ProjResult<std::string> proj_string(const Crs& crs, bool named_heights) {
  const auto& value = crs.value;
  std::string out;
  switch (crs.kind()) {
    case CrsKind::Geographic: {
      const auto& g = std::get<GeographicCrs>(value);
      const auto& frame = g.datum;
      out = "+proj=longlat";
      append_part(out, ellipsoid_proj_tokens(frame));
      append_part(out, datum_shift_tokens(frame));
      append_part(out, nadgrids_tokens(frame));
      append_part(out, pm_tokens(frame));
      // The unit of an ellipsoidal height, which the step applies to the
      // third coordinate (in metres too: without it the string would read
      // back as a CRS of two coordinates).
      if (const std::optional<UnitOfMeasure> h = ellipsoidal_height_unit(g.cs))
        append_part(out, height_unit_token(h->factor));
      break;
    }
    case CrsKind::Geocentric: {
      const auto& g = std::get<GeocentricCrs>(value);
      out = "+proj=geocent";
      append_part(out, ellipsoid_proj_tokens(g.datum));
      append_part(out, datum_shift_tokens(g.datum));
      append_part(out, nadgrids_tokens(g.datum));
      append_part(out, pm_tokens(g.datum));
      // The unit of the coordinates, as the step reads it.
      const double factor = g.cs.axes.empty() ? 1.0 : g.cs.axes.front().unit.factor;
      if (const auto id = detail::linear_unit_id(factor)) out += " +units=" + std::string(*id);
      else out += " +to_meter=" + num(factor);
      break;
    }
    case CrsKind::Projected: {
      const auto& given = std::get<ProjectedCrs>(value);
      const auto& frame = given.base_crs.datum;
      // A UTM zone on a sphere is written as the Transverse Mercator it
      // stands for: the UTM step refuses a sphere, so "+proj=utm" would not
      // read back.
      std::optional<ProjectedCrs> on_sphere;
      if (given.conversion.proj_method == "utm") {
        on_sphere = given;
        if (!detail::utm_as_tmerc_on_sphere(on_sphere->conversion, frame)) on_sphere.reset();
      }
      const ProjectedCrs& p = on_sphere ? *on_sphere : given;
      // A method no table knows keeps the name it was read with (WKT), which
      // may hold white space; unprotected it would split and could bring in
      // parameters of its own. A name that no quoting protects, or none at
      // all, gives no string.
      const std::string& method = p.conversion.proj_method;
      out = "+proj=";
      if (method.empty() || !tervane_engine::params::append_value(out, method))
        return tervane_core::fail(ProjError::Other);
      if (const std::optional<std::string> axis = axis_option(p)) {
        // The coordinate system's axes replace the conversion's own option.
        out += " +axis=" + *axis;
        std::vector<RawParam> params;
        for (const RawParam& raw : p.conversion.proj_params)
          if (raw.key != "axis") params.push_back(raw);
        detail::append_raw_params(out, params);
      } else {
        detail::append_raw_params(out, p.conversion.proj_params);
      }
      append_part(out, ellipsoid_proj_tokens(frame));
      append_part(out, datum_shift_tokens(frame));
      append_part(out, nadgrids_tokens(frame));
      append_part(out, pm_tokens(frame));
      // A raw "units" comes first and is the one that counts (a raw
      // "to_meter" counts over any); writing "+units=m" behind it as well
      // would make every read-and-write cycle add one more.
      bool has_units = false;
      for (const RawParam& raw : p.conversion.proj_params)
        has_units = has_units || raw.key == "units" || raw.key == "to_meter";
      if (!has_units) out += " +units=m";
      break;
    }
    case CrsKind::Vertical: {
      const auto& v = std::get<VerticalCrs>(value);
      if (!named_heights) TRY_VOID(stateable_heights(v, "vertical CRS", v.name));
      out = vertical_unit_token(v);
      if (is_depth(v)) mark_depth(out);
      break;
    }
    case CrsKind::Compound: {
      // The horizontal component's string with the vertical unit added, and
      // a depth's direction.
      const auto& c = std::get<CompoundCrs>(value);
      if (c.components.empty()) return tervane_core::fail(ProjError::Other);
      out = TRY(proj_string(c.components.front(), named_heights));
      if (c.components.size() > 1) {
        if (const auto* v = c.components[1].get_if<VerticalCrs>()) {
          if (!named_heights) TRY_VOID(stateable_heights(*v, "compound CRS", c.name));
          if (out.ends_with(kTail)) out.resize(out.size() - kTail.size());
          append_part(out, vertical_unit_token(*v));
          if (is_depth(*v)) mark_depth(out);
          out += kTail;
        }
      }
      return out;
    }
    case CrsKind::Bound: {
      // The source's string, its datum shifted by the bound transformation.
      const auto& b = std::get<BoundCrs>(value);
      Crs source = *b.source_crs;
      if (b.transformation) {
        // A shift that does not lead to WGS 84 has no PROJ form.
        const std::optional<DatumShift> shift = wgs84_shift_of(b);
        GeodeticReferenceFrame* frame = own_geodetic_frame(source);
        if (!shift || frame == nullptr) return tervane_core::fail(ProjError::Other);
        frame->towgs84 = shift;
        frame->shift_from_name = false;
      }
      return proj_string(source, named_heights);
    }
    case CrsKind::DerivedProjected:
      return tervane_core::fail(ProjError::invalid_crs(
          std::nullopt, "a PROJ CRS string cannot state the deriving conversion of the derived projected CRS \"" +
                            crs.name() + "\""));
    default: return tervane_core::fail(ProjError::Other);
  }
  out += kTail;
  return out;
}

}  // namespace

ProjResult<std::string> Crs::to_proj_string() const { return proj_string(*this, false); }

ProjResult<std::string> coordinates_proj_string(const Crs& crs) { return proj_string(crs, true); }

}  // namespace tervane_crs
