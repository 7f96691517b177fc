#include "tervane_db/factory.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "conic.hpp"
#include "support/numeric.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_core/units.hpp"
#include "support/ascii.hpp"
#include "tervane_db/parammappings.hpp"

namespace tervane_db {
namespace {

using detail::kBelgianConeTurn;
using detail::lcc_cone_constant;

using support::append_f64_shortest;
using support::ascii_iequals;

constexpr std::string_view kEpsg = "EPSG";
constexpr std::string_view kGreenwich = "8901";
constexpr double kRadToDeg = 57.29577951308232;

struct NamedToken {
  std::string_view code;
  std::string_view token;
};

// Datums whose tokens are known without reading the registry.
constexpr std::array kFixedDatums = {
    NamedToken{"6326", "+datum=WGS84"}, NamedToken{"6269", "+datum=NAD83"}, NamedToken{"6258", "+ellps=GRS80"},
    NamedToken{"6283", "+ellps=GRS80"}, NamedToken{"6612", "+ellps=GRS80"}, NamedToken{"6019", "+ellps=GRS80"},
};

constexpr std::array kFixedEllipsoids = {
    NamedToken{"7030", "WGS84"},
    NamedToken{"7019", "GRS80"},
    NamedToken{"7001", "airy"},
    NamedToken{"7008", "clrk66"},
};

constexpr std::array kUnitCodes = {
    NamedToken{"1025", "mm"},     NamedToken{"1033", "cm"},     NamedToken{"9001", "m"},
    NamedToken{"9002", "ft"},     NamedToken{"9003", "us-ft"},  NamedToken{"9014", "fath"},
    NamedToken{"9030", "kmi"},    NamedToken{"9033", "us-ch"},  NamedToken{"9035", "us-mi"},
    NamedToken{"9036", "km"},     NamedToken{"9081", "ind-ft"}, NamedToken{"9085", "ind-yd"},
    NamedToken{"9093", "mi"},     NamedToken{"9096", "yd"},     NamedToken{"9097", "ch"},
    NamedToken{"9098", "link"},
};

struct UnitFactor {
  double factor;
  std::string_view name;
};

// Searched in this order: the first close factor wins.
constexpr std::array kUnitFactors = {
    UnitFactor{0.001, "mm"},
    UnitFactor{0.01, "cm"},
    UnitFactor{1.0, "m"},
    UnitFactor{0.3048, "ft"},
    UnitFactor{0.3048006096012192, "us-ft"},
    UnitFactor{1.8288, "fath"},
    UnitFactor{1852.0, "kmi"},
    UnitFactor{20.11684023368047, "us-ch"},
    UnitFactor{1609.347218694437, "us-mi"},
    UnitFactor{1000.0, "km"},
    UnitFactor{0.30479841, "ind-ft"},
    UnitFactor{0.91439523, "ind-yd"},
    UnitFactor{1609.344, "mi"},
    UnitFactor{0.9144, "yd"},
    UnitFactor{20.1168, "ch"},
    UnitFactor{0.201168, "link"},
};

std::optional<std::string_view> find_token(std::span<const NamedToken> table, std::string_view code) noexcept {
  for (const NamedToken& t : table) {
    if (t.code == code) return t.token;
  }
  return std::nullopt;
}

// The parameter slots, in the order they are written.
enum Slot : std::uint8_t { LAT_0, LON_0, LONC, LAT_TS, LAT_1, LAT_2, ALPHA, GAMMA, K_0, K, X_0, Y_0, SLOT_COUNT };

constexpr std::array<std::string_view, SLOT_COUNT> kSlotKeys = {"lat_0", "lon_0", "lonc", "lat_ts", "lat_1", "lat_2",
                                                                "alpha", "gamma", "k_0",  "k",      "x_0",  "y_0"};

std::optional<Slot> slot_of(std::string_view key) noexcept {
  for (std::size_t i = 0; i < kSlotKeys.size(); ++i) {
    if (kSlotKeys[i] == key) return static_cast<Slot>(i);
  }
  return std::nullopt;
}

bool is_linear_key(std::string_view key) noexcept {
  return key == "x_0" || key == "y_0" || key == "h" || key == "h_0" || key == "X_0" || key == "Y_0" ||
         key == "Z_0";
}

// The longitudes of the two points of a two-point projection are angles like
// their latitudes and are converted the same way.
bool is_angular_key(std::string_view key) noexcept {
  return key == "lat_0" || key == "lon_0" || key == "lat_1" || key == "lat_2" || key == "lat_ts" ||
         key == "lonc" || key == "alpha" || key == "gamma" || key == "plat_0" || key == "plon_0" ||
         key == "phdg_0" || key == "lon_1" || key == "lon_2";
}

// The value in metres (linear keys) or degrees (angular keys); a unit that
// cannot be read, or is of another kind, leaves the value as stored.
double converted_value(const RegistryRows& rows, std::string_view key, const ConversionParam& p) {
  if (is_linear_key(key)) {
    auto unit = rows.get_unit(kEpsg, p.unit_code);
    if (unit && unit->type == "length") return tervane_core::scale_by_factor(p.value, unit->conv_factor);
    return p.value;
  }
  if (is_angular_key(key)) {
    if (const auto form = tervane_core::sexagesimal_form_of_unit(p.unit_code))
      return tervane_core::decode_sexagesimal(p.value, *form);
    auto unit = rows.get_unit(kEpsg, p.unit_code);
    if (unit && unit->type == "angle") return tervane_core::angle_in_degrees(p.value, unit->conv_factor);
    return p.value;
  }
  return p.value;
}

using Slots = std::array<std::optional<double>, SLOT_COUNT>;

// The UTM zone and hemisphere when the transverse Mercator parameters are
// those of a UTM zone in metres (zone numbers are 1 to 60): when the zone
// puts no point more than 0.1 mm from where the parameters do.
std::optional<std::pair<int, bool>> utm_zone(const Slots& s, const ProjectedUnit& unit) {
  if (unit.token != " +units=m") return std::nullopt;
  const std::optional<double>& k = s[K_0] ? s[K_0] : s[K];
  if (!k || !s[X_0]) return std::nullopt;
  const double y0 = s[Y_0].value_or(0.0);
  const bool south = std::fabs(y0 - 10000000.0) < std::fabs(y0);
  const double lon0 = s[LON_0].value_or(0.0);
  const int zone = support::saturating_cast<int>(std::round((lon0 + 183.0) / 6.0));
  if (zone < 1 || zone > 60) return std::nullopt;
  // A degree of the origin moves points up to 111.3 km, a difference in the
  // scale factor up to itself times 10000 km, an offset by itself.
  const double gap = 111320.0 * (std::fabs(s[LAT_0].value_or(0.0)) + std::fabs(lon0 - (zone * 6.0 - 183.0))) +
                     1e7 * std::fabs(*k - 0.9996) + std::fabs(*s[X_0] - 500000.0) +
                     std::fabs(y0 - (south ? 10000000.0 : 0.0));
  if (!(gap <= 1e-4)) return std::nullopt;
  return std::pair{zone, south};
}

struct Figure {
  double a;   // semi-major axis, metres
  double e2;  // squared eccentricity
};

// The ellipsoid of the EPSG datum.
ProjResult<Figure> figure_of(const RegistryRows& rows, std::string_view datum_code) {
  const DatumRecord datum = TRY(rows.get_datum(kEpsg, datum_code));
  const EllipsoidRecord el = TRY(rows.get_ellipsoid(kEpsg, datum.ellipsoid_code));
  const double a = el.semi_major_axis;
  if (el.inv_flattening && *el.inv_flattening != 0.0) {
    const double f = 1.0 / *el.inv_flattening;
    return Figure{a, f * (2.0 - f)};
  }
  const double b = el.semi_minor_axis.value_or(a);
  return Figure{a, (a * a - b * b) / (a * a)};
}

// The radius of the parallel of latitude lat (degrees) on the figure, which
// is where a polar stereographic projection true to scale on that parallel
// places it, counted from the pole.
double parallel_radius(const Figure& fig, double lat) {
  const double s = std::sin(lat / kRadToDeg);
  return fig.a * std::cos(lat / kRadToDeg) / std::sqrt(1.0 - fig.e2 * s * s);
}

// Methods whose false easting and northing are counted along their reversed
// axes: a false westing and a false southing. The projection adds its false
// offsets before the axes turn, so these are given to it negated.
struct ReversedOffsets {
  std::string_view method;  // lower-cased
  bool easting, northing;
};
constexpr std::array kReversedOffsets = {
    ReversedOffsets{"transverse mercator (south orientated)", true, true},
    ReversedOffsets{"lambert conic conformal (west orientated)", true, false},
    ReversedOffsets{"bonne (south orientated)", true, true},
};

void append_tail(std::string& out, std::string_view datum_tokens, const ProjectedUnit& unit) {
  out += ' ';
  out += datum_tokens;
  out += unit.token;
  out += " +no_defs +type=crs";
}

}  // namespace

ProjectedUnit ProjectedUnit::metre() { return ProjectedUnit{" +units=m", "metre", 1.0}; }

std::string linear_unit_token(double factor, std::string_view unit_code) {
  std::string out;
  if (auto name = find_token(kUnitCodes, unit_code)) {
    out = " +units=";
    out += *name;
    return out;
  }
  // std::max would give NaN for a NaN factor; the tolerance is then 1e-10.
  const double tolerance = (std::fabs(factor) > 1.0 ? std::fabs(factor) : 1.0) * 1e-10;
  for (const UnitFactor& u : kUnitFactors) {
    if (std::fabs(u.factor - factor) < tolerance) {
      out = " +units=";
      out += u.name;
      return out;
    }
  }
  out = " +to_meter=";
  append_f64_shortest(out, factor);
  return out;
}

ProjResult<std::string> geodetic_proj_tokens(const RegistryRows& rows, std::string_view datum_code) {
  if (auto token = find_token(kFixedDatums, datum_code)) return std::string(*token);
  const DatumRecord datum = TRY(rows.get_datum(kEpsg, datum_code));
  std::string out;
  if (auto name = find_token(kFixedEllipsoids, datum.ellipsoid_code)) {
    out = "+ellps=";
    out += *name;
  } else {
    const EllipsoidRecord el = TRY(rows.get_ellipsoid(kEpsg, datum.ellipsoid_code));
    out = "+a=";
    append_f64_shortest(out, el.semi_major_axis);
    if (el.inv_flattening) {
      out += " +rf=";
      append_f64_shortest(out, *el.inv_flattening);
    } else {
      out += " +b=";
      append_f64_shortest(out, el.semi_minor_axis.value_or(el.semi_major_axis));
    }
  }
  // Longitudes of a datum off Greenwich count from its own meridian: without
  // it every longitude, and every projection's central meridian, would be off
  // by the meridian's longitude (2.337 degrees for Paris).
  if (datum.prime_meridian_code != kGreenwich) {
    const PrimeMeridianRecord pm = TRY(rows.get_prime_meridian(kEpsg, datum.prime_meridian_code));
    out += " +pm=";
    append_f64_shortest(out, pm.longitude);
  }
  return out;
}

ProjResult<std::string> projected_proj_string(const RegistryRows& rows, const ConversionRecord& conversion,
                                              std::string_view datum_tokens, const ProjectedUnit& unit,
                                              std::string_view datum_code) {
  const auto method = parammappings::epsg_method_to_proj(conversion.method_name);
  if (!method) return tervane_core::fail(ProjError::Other);
  const auto [keyword, extra] = *method;

  Slots slots;
  std::vector<std::pair<std::string_view, double>> others;
  std::optional<double> natural_origin_latitude;
  for (const ConversionParam& p : conversion.params) {
    const auto key = parammappings::epsg_param_to_proj_key(p.name);
    if (!key) continue;
    const double value = converted_value(rows, *key, p);
    if (ascii_iequals(p.name, "latitude of natural origin")) natural_origin_latitude = value;
    if (auto slot = slot_of(*key)) {
      slots[*slot] = value;
    } else {
      others.emplace_back(*key, value);
    }
  }

  if (!slots[LAT_0] && ascii_iequals(conversion.method_name, "polar stereographic (variant b)")) {
    slots[LAT_0] = slots[LAT_TS] && *slots[LAT_TS] < 0.0 ? -90.0 : 90.0;
  }
  // Variant C places its false origin where the standard parallel crosses
  // the central meridian: the pole lies the parallel's radius beyond it.
  if (ascii_iequals(conversion.method_name, "polar stereographic (variant c)")) {
    if (!slots[LAT_TS]) return tervane_core::fail(ProjError::Other);
    const bool south = *slots[LAT_TS] < 0.0;
    if (!slots[LAT_0]) slots[LAT_0] = south ? -90.0 : 90.0;
    const double radius = parallel_radius(TRY(figure_of(rows, datum_code)), *slots[LAT_TS]);
    slots[Y_0] = slots[Y_0].value_or(0.0) + (south ? -radius : radius);
  }
  for (const ReversedOffsets& r : kReversedOffsets) {
    if (!ascii_iequals(conversion.method_name, r.method)) continue;
    // Zero stays zero rather than becoming a negative zero in the text.
    if (r.easting && slots[X_0] && *slots[X_0] != 0.0) slots[X_0] = -*slots[X_0];
    if (r.northing && slots[Y_0] && *slots[Y_0] != 0.0) slots[Y_0] = -*slots[Y_0];
  }
  // A one-parallel Lambert conic is tangent at the latitude of its natural
  // origin: that latitude is its standard parallel (without it the cone is
  // undefined and the string does not compile).
  if (keyword == "lcc" && !slots[LAT_1] && natural_origin_latitude) slots[LAT_1] = natural_origin_latitude;
  // The Bonne projection's natural origin lies on its standard parallel,
  // which is the only latitude it reads.
  if (keyword == "bonne" && !slots[LAT_1] && slots[LAT_0]) {
    slots[LAT_1] = slots[LAT_0];
    slots[LAT_0].reset();
  }
  // The cylindrical projections take their standard parallel as the latitude
  // of true scale; given as a first standard parallel it would be ignored.
  if ((keyword == "merc" || keyword == "cea" || keyword == "eqc") && slots[LAT_1] && !slots[LAT_TS]) {
    slots[LAT_TS] = slots[LAT_1];
    slots[LAT_1].reset();
  }
  // The Laborde and local orthographic projections turn about their centre's
  // meridian, which they read as the central meridian; the Laborde azimuth
  // has a key of its own.
  if ((keyword == "labrd" || keyword == "ortho") && slots[LONC] && !slots[LON_0]) {
    slots[LON_0] = slots[LONC];
    slots[LONC].reset();
  }
  if (keyword == "labrd" && slots[ALPHA]) {
    others.emplace_back("azi", *slots[ALPHA]);
    slots[ALPHA].reset();
  }
  // The Belgian variant turns the cone's angle by a fixed 29.2985 seconds:
  // the same as moving the central meridian by that angle over the cone
  // constant.
  if (ascii_iequals(conversion.method_name, "lambert conic conformal (2sp belgium)")) {
    if (!slots[LON_0] || !slots[LAT_1] || !slots[LAT_2]) return tervane_core::fail(ProjError::Other);
    const double n = lcc_cone_constant(TRY(figure_of(rows, datum_code)).e2, *slots[LAT_1], *slots[LAT_2]);
    if (!std::isfinite(n) || n == 0.0) return tervane_core::fail(ProjError::Other);
    slots[LON_0] = *slots[LON_0] + kBelgianConeTurn / n;
  }

  std::string out;
  // The UTM form has no room for the extra token, which for the transverse
  // Mercator orients the axes: a south-orientated grid keeps the general form.
  if (keyword == "tmerc" && extra.empty()) {
    if (auto zone = utm_zone(slots, unit)) {
      out = "+proj=utm +zone=";
      out += std::to_string(zone->first);
      if (zone->second) out += " +south";
      append_tail(out, datum_tokens, unit);
      return out;
    }
  }
  out = "+proj=";
  out += keyword;
  // The extra token's words, split at white space.
  std::size_t pos = 0;
  while (pos < extra.size()) {
    const std::size_t start = extra.find_first_not_of(" \t\n\r\f\v", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = extra.find_first_of(" \t\n\r\f\v", start);
    if (end == std::string_view::npos) end = extra.size();
    out += " +";
    out += extra.substr(start, end - start);
    pos = end;
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    out += " +";
    out += kSlotKeys[i];
    out += '=';
    append_f64_shortest(out, *slots[i]);
  }
  for (const auto& [key, value] : others) {
    out += " +";
    out += key;
    out += '=';
    append_f64_shortest(out, value);
  }
  append_tail(out, datum_tokens, unit);
  return out;
}

}  // namespace tervane_db
