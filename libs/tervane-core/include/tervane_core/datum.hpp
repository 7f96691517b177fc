#pragma once
// The built-in legacy datums named by the `datum` parameter, and the decoded
// towgs84 shift of such a datum.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tervane_core/error.hpp"

namespace tervane_core {

// `definition` is "towgs84=" with 3 or 7 comma-separated numbers, or
// "nadgrids=" with a comma-separated grid list; `ellipsoid` is an id of the
// ellipsoid table.
struct DatumEntry {
  std::string_view id;
  std::string_view definition;
  std::string_view ellipsoid;
  std::string_view comment;
};

// The towgs84 parameters of a datum, in the order and units of the
// definition text. Unused numbers are 0.
struct DatumShift {
  enum Form {
    NoShift,      // WGS84 or NAD83 with three zero translations
    ThreeParams,  // tx, ty, tz
    SevenParams,  // tx, ty, tz, rx, ry, rz, ds
  };
  Form form = NoShift;
  double tx = 0.0;
  double ty = 0.0;
  double tz = 0.0;
  double rx = 0.0;
  double ry = 0.0;
  double rz = 0.0;
  double ds = 0.0;

  friend bool operator==(const DatumShift&, const DatumShift&) = default;
};

// Whether a scale difference in parts per million leaves the factor
// 1 + ds 1e-6 above zero: at zero every point goes to the translation, below
// it each is mirrored through it.
constexpr bool scales_positively(double ppm) noexcept { return ppm > -1000000.0; }

std::span<const DatumEntry> datums() noexcept;

// Exact, case-sensitive lookup by id; nullptr when unknown.
const DatumEntry* find_datum(std::string_view id) noexcept;

// The shift of a datum; no shift (success without a value) for a datum
// defined by grids. ProjError::IllegalParameterValue for an unknown id or a
// definition that does not decode.
ProjResult<std::optional<DatumShift>> datum_params(std::string_view id);

// The grid list of a datum of the table defined by grids (what follows its
// "nadgrids="); none for an unknown id or a datum defined otherwise.
std::optional<std::string_view> datum_grid_list(std::string_view id) noexcept;

// The form under which a datum's name is looked up, so that the spellings
// of one name meet: letters in lower case, Latin letters with diacritics as
// their base letters ("Réseau" as "reseau"), and each run of blanks,
// underscores and punctuation but "+" (which tells "CH1903+" from
// "CH1903") as one blank, none at either end. So
// "Nouvelle Triangulation Francaise (Paris)" and the WKT1 spelling
// "Nouvelle_Triangulation_Francaise_Paris" are both "nouvelle triangulation
// francaise paris". Other characters are kept as they are.
std::string datum_name_key(std::string_view name);

}  // namespace tervane_core
