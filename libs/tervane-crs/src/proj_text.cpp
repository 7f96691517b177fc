/*
 * Turns ellipsoids, linear units and raw parameters into PROJ text and matches numbers against the
 * built-in tables; the functions share no mutable state, and append_raw_params alone extends its
 * caller's string.
 */
#include "proj_text.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "tervane_core/units.hpp"
#include "tervane_engine/params.hpp"

namespace tervane_crs::detail {

std::string ellipsoid_numbers(const tervane_core::Ellipsoid& el) {
  std::string out = "+a=" + num(el.a);
  // An eccentricity too small for the flattening to differ from 0 (an
  // inverse flattening of infinity, which reads as no shape) is a sphere.
  const double rf = el.literal_rf.value_or(el.rf);
  if (el.es == 0.0 || !std::isfinite(rf)) return out + " +b=" + num(el.a);
  return out + " +rf=" + num(rf);
}

bool is_table_ellipsoid(const tervane_core::Ellipsoid& el, std::string_view id) {
  if (tervane_core::find_ellipsoid(id) == nullptr) return false;
  const auto named = tervane_core::Ellipsoid::named(id);
  // The axis tolerance scales with the axis, about 6.4e-6 m for 6378137 m; that of the squared
  // eccentricity is absolute.
  return named && std::fabs(named->a - el.a) <= 1e-12 * named->a && std::fabs(named->es - el.es) <= 1e-12;
}

std::optional<std::string_view> linear_unit_id(double factor) noexcept {
  if (!std::isfinite(factor) || !(factor > 0.0)) return std::nullopt;
  // The foot (0.3048) and US survey foot (about 0.3048006096) differ by 2e-6 relative, so this
  // tolerance keeps them apart.
  for (const auto& u : tervane_core::linear_units())
    if (std::fabs(u.factor - factor) <= 1e-12 * u.factor) return u.id;
  return std::nullopt;
}

std::string linear_unit_name(std::string_view id) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"m", "metre"}, {"km", "kilometre"}, {"ft", "foot"}, {"us-ft", "US survey foot"}, {"yd", "yard"},
      {"mi", "Statute mile"}, {"kmi", "nautical mile"}, {"ch", "chain"}, {"link", "link"}, {"fath", "fathom"},
  };
  for (const auto& [key, name] : kNames)
    if (key == id) return std::string(name);
  // The list above takes precedence over the table's own name; an identifier in neither comes back
  // unchanged.
  if (const auto* u = tervane_core::find_linear_unit(id)) return std::string(u->name);
  return std::string(id);
}

bool is_reserved_raw_key(std::string_view key) noexcept {
  constexpr std::array<std::string_view, 7> kReserved = {"no_defs", "type", "proj", "ellps", "datum", "towgs84", "pm"};
  for (std::string_view r : kReserved)
    if (key == r) return true;
  return false;
}

void append_raw_params(std::string& out, std::span<const RawParam> params) {
  for (const RawParam& p : params) {
    // Skipping before the separator is written keeps a reserved key from leaving a stray blank.
    if (is_reserved_raw_key(p.key)) continue;
    if (!out.empty()) out += ' ';
    out += '+';
    out += p.key;
    // A flag ends after its key; a present but empty value still gets its equals sign.
    if (!p.value) continue;
    out += '=';
    tervane_engine::params::append_value(out, *p.value);
  }
}

}  // namespace tervane_crs::detail
