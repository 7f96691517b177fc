/*
 * Looks up datums in a fixed table, turns a row's definition string into shift parameters or a
 * grid list, and reduces datum names to a form that compares equal despite case, accents and
 * punctuation. The shift and grid functions both go through find_datum, and both choose their path
 * by the prefix of the definition. The name key is independent of the table. The only shared data
 * is constant, so calls may come in any order.
 */
#include "tervane_core/datum.hpp"

#include <array>
#include <iterator>

#include "support/numeric.hpp"
#include "support/unicode.hpp"

namespace tervane_core {
namespace {

// A definition has to start with towgs84= or nadgrids=, or datum_params rejects the row. A towgs84
// list needs exactly three or seven numbers.
constexpr DatumEntry kDatums[] = {
    {"WGS84", "towgs84=0,0,0", "WGS84", ""},
    {"GGRS87", "towgs84=-199.87,74.79,246.62", "GRS80", "Greek_Geodetic_Reference_System_1987"},
    {"NAD83", "towgs84=0,0,0", "GRS80", "North_American_Datum_1983"},
    {"NAD27", "nadgrids=@conus,@alaska,@ntv2_0.gsb,@ntv1_can.dat", "clrk66",
     "North_American_Datum_1927"},
    {"potsdam", "nadgrids=@BETA2007.gsb", "bessel", "Potsdam Rauenberg 1950 DHDN"},
    {"carthage", "towgs84=-263.0,6.0,431.0", "clrk80ign", "Carthage 1934 Tunisia"},
    {"hermannskogel", "towgs84=577.326,90.129,463.919,5.137,1.474,5.297,2.4232", "bessel",
     "Hermannskogel"},
    {"ire65", "towgs84=482.530,-130.596,564.557,-1.042,-0.214,-0.631,8.15", "mod_airy",
     "Ireland 1965"},
    {"nzgd49", "towgs84=59.47,-5.04,187.44,0.47,-0.1,1.024,-4.5993", "intl",
     "New Zealand Geodetic Datum 1949"},
    {"OSGB36", "towgs84=446.448,-125.157,542.060,0.1502,0.2470,0.8421,-20.4894", "airy",
     "Airy 1830"},
};
static_assert(std::size(kDatums) == 10);

constexpr std::string_view kTowgs84 = "towgs84=";
constexpr std::string_view kNadgrids = "nadgrids=";

}  // namespace

std::span<const DatumEntry> datums() noexcept { return kDatums; }

// The result points into the static table, so it stays valid for the whole run and must not be
// freed.
const DatumEntry* find_datum(std::string_view id) noexcept {
  for (const auto& row : kDatums)
    if (row.id == id) return &row;
  return nullptr;
}

// There are three outcomes: an error for an unknown id or a malformed definition, a filled
// optional for a numeric shift, and success with an empty optional for a datum defined by grids.
ProjResult<std::optional<DatumShift>> datum_params(std::string_view id) {
  const DatumEntry* row = find_datum(id);
  if (!row) return fail(ProjError::IllegalParameterValue);
  const std::string_view def = row->definition;

  if (def.starts_with(kTowgs84)) {
    std::string_view rest = def.substr(kTowgs84.size());
    std::array<double, 7> v{};
    std::size_t count = 0;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      auto num = support::parse_f64(support::trim_white_space(item));
      // The count is tested before the store below, so an eighth number fails instead of writing
      // past the array.
      if (!num || count == v.size()) return fail(ProjError::IllegalParameterValue);
      v[count++] = *num;
      // The last item has no comma. Leaving here matters because npos + 1 wraps to 0, which would
      // remove nothing and read the same item again.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    DatumShift shift;
    // The order is three translations, three rotations, then scale: hermannskogel gets rx = 5.137,
    // ry = 1.474, rz = 5.297 and ds = 2.4232.
    if (count == 7) {
      shift.form = DatumShift::SevenParams;
      shift.rx = v[3];
      shift.ry = v[4];
      shift.rz = v[5];
      shift.ds = v[6];
    } else if (count == 3) {
      // Zeros alone are not enough for the default-constructed shift; the id must match too. Any
      // other row with three zeros would be returned as ThreeParams.
      const bool zero = v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0;
      if (zero && (id == "WGS84" || id == "NAD83")) return std::optional<DatumShift>(DatumShift{});
      shift.form = DatumShift::ThreeParams;
    } else {
      return fail(ProjError::IllegalParameterValue);
    }
    shift.tx = v[0];
    shift.ty = v[1];
    shift.tz = v[2];
    return std::optional<DatumShift>(shift);
  }
  if (def.size() > kNadgrids.size() && def.starts_with(kNadgrids))
    return std::optional<DatumShift>();
  return fail(ProjError::IllegalParameterValue);
}

// NAD27 gives "@conus,@alaska,@ntv2_0.gsb,@ntv1_can.dat", with the commas and @ signs left for the
// caller to interpret.
std::optional<std::string_view> datum_grid_list(std::string_view id) noexcept {
  const DatumEntry* entry = find_datum(id);
  if (entry == nullptr || !entry->definition.starts_with(kNadgrids)) return std::nullopt;
  return entry->definition.substr(kNadgrids.size());
}

namespace {

// The base letters of U+00C0 to U+017F, in lower case; 0 where there is
// none (the signs of U+00D7 and U+00F7). Two letters stand for the
// ligatures and the sharp s.
constexpr std::string_view kLatinBase[] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",   // C0
    "d", "n", "o", "o", "o", "o", "o", "", "o", "u", "u", "u", "u", "y", "th", "ss",   // D0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",   // E0
    "d", "n", "o", "o", "o", "o", "o", "", "o", "u", "u", "u", "u", "y", "th", "y",    // F0
    "a", "a", "a", "a", "a", "a", "c", "c", "c", "c", "c", "c", "c", "c", "d", "d",    // 100
    "d", "d", "e", "e", "e", "e", "e", "e", "e", "e", "e", "e", "g", "g", "g", "g",    // 110
    "g", "g", "g", "g", "h", "h", "h", "h", "i", "i", "i", "i", "i", "i", "i", "i",    // 120
    "i", "i", "ij", "ij", "j", "j", "k", "k", "k", "l", "l", "l", "l", "l", "l", "l",  // 130
    "l", "l", "l", "n", "n", "n", "n", "n", "n", "n", "n", "n", "o", "o", "o", "o",    // 140
    "o", "o", "oe", "oe", "r", "r", "r", "r", "r", "r", "s", "s", "s", "s", "s", "s",  // 150
    "s", "s", "t", "t", "t", "t", "t", "t", "u", "u", "u", "u", "u", "u", "u", "u",    // 160
    "u", "u", "u", "u", "w", "w", "y", "y", "y", "z", "z", "z", "z", "z", "z", "s",    // 170
};
// Lead bytes C3 to C5 give codes U+00C0 to U+017F, so these 192 entries keep every lookup in
// datum_name_key within bounds.
static_assert(std::size(kLatinBase) == 0x180 - 0xC0);

}  // namespace

// "Greek_Geodetic_Reference_System_1987" becomes "greek geodetic reference system 1987".
std::string datum_name_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool gap = false;
  // A separator is written only when more letters follow, so runs collapse to one space and none
  // appears at either end.
  const auto put = [&](std::string_view letters) {
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.append(letters);
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '+') {
      put(std::string_view(&name[i], 1));
    } else if (c >= 'A' && c <= 'Z') {
      const char lower = static_cast<char>(c - 'A' + 'a');
      put(std::string_view(&lower, 1));
    } else if (c < 0x80) {
      gap = true;
    } else if ((c == 0xC3 || c == 0xC4 || c == 0xC5) && i + 1 < name.size() &&
               (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
      // A two-byte sequence of U+00C0 to U+017F.
      const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
      // For C3 A9 the code is 0xE9, entry 0x29 of the table, which is "e".
      const std::string_view base = code >= 0xC0 ? kLatinBase[code - 0xC0] : std::string_view();
      if (base.empty()) {
        put(name.substr(i, 2));
      } else {
        put(base);
      }
      // Steps over the continuation byte, which the last branch would otherwise copy as well.
      ++i;
    } else {
      // Bytes of other sequences pass through one by one with no gap between them, so such
      // characters survive unchanged, without case folding.
      put(std::string_view(&name[i], 1));
    }
  }
  return out;
}

}  // namespace tervane_core
