#include "tervane_crs/datum.hpp"

#include <algorithm>
#include <cmath>

#include "tervane_core/prime_meridian.hpp"

namespace tervane_crs {

namespace {

// Strictly below the bound; NaN differences fail.
bool close(double x, double y, double bound) noexcept { return std::fabs(x - y) < bound; }

// A shift other than seven zeros.
bool nonzero(const std::optional<DatumShift>& s) noexcept { return s && !is_zero_shift(*s); }

}  // namespace

bool is_zero_shift(const DatumShift& s) noexcept {
  return s.tx == 0.0 && s.ty == 0.0 && s.tz == 0.0 && s.rx == 0.0 && s.ry == 0.0 && s.rz == 0.0 && s.ds == 0.0;
}

bool same_shift(const DatumShift& x, const DatumShift& y) noexcept {
  return close(x.tx, y.tx, 1e-6) && close(x.ty, y.ty, 1e-6) && close(x.tz, y.tz, 1e-6) &&
         close(x.rx, y.rx, 1e-9) && close(x.ry, y.ry, 1e-9) && close(x.rz, y.rz, 1e-9) &&
         close(x.ds, y.ds, 1e-9);
}

std::optional<PrimeMeridian> PrimeMeridian::from_name(std::string_view id) {
  if (tervane_core::find_prime_meridian(id) == nullptr) return std::nullopt;
  auto lon = tervane_core::prime_meridian_offset(id);
  if (!lon) return std::nullopt;
  return PrimeMeridian{std::string(id), *lon};
}

bool GeodeticReferenceFrame::is_equivalent(const GeodeticReferenceFrame& other) const noexcept {
  // By where points land: the axes' difference, and the meridians' moving
  // every point along the equator, together within a millimetre.
  const double axis_gap = std::fabs(ellipsoid.a - other.ellipsoid.a);
  const double meridian_gap = std::fabs(prime_meridian.longitude - other.prime_meridian.longitude) *
                              std::max(ellipsoid.a, other.ellipsoid.a);
  if (!(axis_gap + meridian_gap < 0.001)) return false;
  if (!close(ellipsoid.es, other.ellipsoid.es, 1e-11)) return false;
  if (nadgrids || other.nadgrids) return nadgrids == other.nadgrids;
  // On the same ellipsoid, zeros move coordinates for both or for neither.
  if (towgs84_moves() != other.towgs84_moves()) return false;
  if (!nonzero(towgs84) && !nonzero(other.towgs84)) return true;
  return towgs84 && other.towgs84 && same_shift(*towgs84, *other.towgs84);
}

bool GeodeticReferenceFrame::towgs84_moves() const noexcept {
  return nonzero(towgs84) || (towgs84 && !has_wgs84_shape(ellipsoid));
}

bool GeodeticReferenceFrame::name_implies_zero_shift() const noexcept {
  // The long name as the table writes it, its underscores read as blanks.
  const auto long_name = [](std::string_view text, std::string_view table) {
    if (table.empty() || text.size() != table.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] != table[i] && !(text[i] == ' ' && table[i] == '_')) return false;
    return true;
  };
  for (const tervane_core::DatumEntry& entry : tervane_core::datums()) {
    if (entry.definition != "towgs84=0,0,0") continue;
    if (entry.id != name && !long_name(name, entry.comment) && proj_datum != entry.id) continue;
    const auto own = tervane_core::Ellipsoid::named(entry.ellipsoid);
    if (own && std::fabs(own->a - ellipsoid.a) < 1e-3 && std::fabs(own->es - ellipsoid.es) < 1e-12) return true;
  }
  return false;
}

bool has_wgs84_shape(const tervane_core::Ellipsoid& e) noexcept {
  return std::fabs(e.a - 6378137.0) < 1e-8 && std::fabs(e.es - 0.0066943799901413) < 1e-15;
}

bool operator==(const GeodeticReferenceFrame& x, const GeodeticReferenceFrame& y) noexcept {
  // Every derived number of an ellipsoid follows from a and es.
  const bool same_ellipsoid = x.ellipsoid.a == y.ellipsoid.a && x.ellipsoid.es == y.ellipsoid.es &&
                              x.ellipsoid.literal_rf == y.ellipsoid.literal_rf;
  return same_ellipsoid && x.name == y.name && x.prime_meridian == y.prime_meridian &&
         x.proj_ellps == y.proj_ellps && x.ellipsoid_name == y.ellipsoid_name && x.proj_datum == y.proj_datum &&
         x.identifier == y.identifier && x.ensemble == y.ensemble && x.towgs84 == y.towgs84 &&
         x.nadgrids == y.nadgrids && x.shift_from_name == y.shift_from_name;
}

}  // namespace tervane_crs
