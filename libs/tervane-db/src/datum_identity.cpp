// Which of the registry's geodetic datums the datum of a CRS value is: by
// its identifiers, by the names the registry gives its datums, by a PROJ
// datum identifier; always on the registry datum's ellipsoid and prime
// meridian.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "registry_memo.hpp"
#include "support/ascii.hpp"
#include "tervane_core/datum.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/sql_helpers.hpp"

namespace tervane_db {
namespace {

using sql_helpers::is_safe_code;
using sql_helpers::row_code;

constexpr double kDegree = 0.017453292519943295;

// The EPSG datums behind the PROJ datum identifiers (the datum table's).
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kProjDatums{{
    {"WGS84", "6326"},
    {"GGRS87", "6121"},
    {"NAD83", "6269"},
    {"NAD27", "6267"},
    {"potsdam", "6314"},
    {"carthage", "6223"},
    {"hermannskogel", "6312"},
    {"ire65", "6299"},
    {"nzgd49", "6272"},
    {"OSGB36", "6277"},
}};

std::optional<std::string> epsg_code(const std::optional<tervane_crs::Identifier>& id) {
  if (id && id->authority == "EPSG" && is_safe_code(id->code)) return id->code;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> table_datum_of(std::string_view datum_code) {
  for (const auto& [id, code] : kProjDatums)
    if (code == datum_code) return id;
  return std::nullopt;
}

std::optional<std::string> first_ranked(const std::vector<NamedDatum>& named) {
  if (named.empty()) return std::nullopt;
  const int best = std::min_element(named.begin(), named.end(), [](const NamedDatum& a, const NamedDatum& b) {
                     return a.rank < b.rank;
                   })->rank;
  std::optional<std::string> found;
  for (const NamedDatum& d : named) {
    if (d.rank != best) continue;
    if (found && *found != d.code) return std::nullopt;
    found = d.code;
  }
  return found;
}

ProjResult<std::vector<NamedDatum>> Database::datums_of_kind_named(bool vertical, std::string_view name_key) const {
  const auto read = [&]() -> std::optional<std::vector<NamedDatum>> {
    const auto rows =
        query(vertical ? "SELECT code, rank FROM vertical_datum_name WHERE name_key=$1 AND auth_name='EPSG'"
                       : "SELECT code, rank FROM geodetic_datum_name WHERE name_key=$1 AND auth_name='EPSG'",
              {sql_helpers::text_value(name_key)});
    if (!rows) return std::nullopt;
    std::vector<NamedDatum> out;
    for (const calvet_core::Row& r : *rows) {
      const std::optional<std::string> code = row_code(r, 0);
      const std::optional<double> rank = sql_helpers::row_f64(r, 1);
      if (code && rank && is_safe_code(*code)) out.push_back({*code, static_cast<int>(*rank)});
    }
    return out;
  };
  memo::Memo<std::vector<NamedDatum>>* memo = nullptr;
  if (memos_) memo = vertical ? &memos_->vertical_datums_by_name : &memos_->datums_by_name;
  std::optional<std::vector<NamedDatum>> found = memo::remembered(memo, {name_key}, read);
  if (!found) return tervane_core::fail(ProjError::Other);
  return std::move(*found);
}

ProjResult<std::vector<NamedDatum>> Database::datums_named(std::string_view name_key) const {
  return datums_of_kind_named(false, name_key);
}

bool AuthorityFactory::on_figure_of(const tervane_crs::GeodeticReferenceFrame& frame, std::string_view datum_code,
                                    bool meridian_too) const {
  const auto datum = db_.get_datum("EPSG", datum_code);
  if (!datum) return false;
  const auto ellipsoid = db_.get_ellipsoid("EPSG", datum->ellipsoid_code);
  if (!ellipsoid) return false;
  const double a = ellipsoid->semi_major_axis;
  double es = 0.0;
  if (ellipsoid->inv_flattening && *ellipsoid->inv_flattening != 0.0) {
    const double f = 1.0 / *ellipsoid->inv_flattening;
    es = f * (2.0 - f);
  } else if (ellipsoid->semi_minor_axis) {
    const double b = *ellipsoid->semi_minor_axis;
    es = (a * a - b * b) / (a * a);
  }
  if (!(std::fabs(frame.ellipsoid.a - a) < 1e-3) || !(std::fabs(frame.ellipsoid.es - es) < 1e-11)) return false;
  if (!meridian_too) return true;
  double meridian = 0.0;
  if (datum->prime_meridian_code != "8901") {
    const auto pm = db_.get_prime_meridian("EPSG", datum->prime_meridian_code);
    if (!pm) return false;
    meridian = pm->longitude * kDegree;
  }
  return std::fabs(frame.prime_meridian.longitude - meridian) < 1e-9;
}

std::optional<std::string> AuthorityFactory::registry_datum(const tervane_crs::GeodeticReferenceFrame& frame,
                                                            std::optional<std::string_view> crs_code) const {
  // A datum shifted by grids is not the registry's, whatever it is called.
  if (frame.nadgrids) return std::nullopt;

  // The registry's datums of the datum's name: as written, or with the
  // "D_" that some writers put before a datum's name.
  std::vector<NamedDatum> named;
  const std::string key = tervane_core::datum_name_key(frame.name);
  if (!key.empty()) {
    if (auto found = db_.datums_named(key)) named = std::move(*found);
    if (named.empty() && key.starts_with("d ")) {
      if (auto found = db_.datums_named(std::string_view(key).substr(2))) named = std::move(*found);
    }
  }
  const bool name_known = !named.empty();
  const auto named_so = [&](const std::string& code) {
    return std::any_of(named.begin(), named.end(), [&](const NamedDatum& d) { return d.code == code; });
  };

  // An identifier decides, the datum's own before that of the CRS whose
  // datum it is, when the datum has the identified datum's ellipsoid (its
  // coordinates may be written about another meridian, which only turns
  // them): unless its name is one the registry gives only other datums,
  // which leaves it unknown (the text contradicts itself).
  std::optional<std::string> identified[] = {epsg_code(frame.identifier),
                                             frame.ensemble ? epsg_code(frame.ensemble->identifier) : std::nullopt,
                                             crs_code ? crs_datum_code(*crs_code) : std::nullopt};
  for (const std::optional<std::string>& code : identified) {
    if (!code || !on_figure_of(frame, *code, false)) continue;
    if (name_known && !named_so(*code)) return std::nullopt;
    return code;
  }

  // A name of a registry datum on another figure names none.
  std::erase_if(named, [&](const NamedDatum& d) { return !on_figure_of(frame, d.code, true); });

  // By name: the datum for which the name ranks first; a name that ranks
  // alike for two datums of the figure names neither.
  if (!named.empty()) return first_ranked(named);

  // A PROJ string's datum, named by the datum table's identifier, which is
  // also the name its WKT gives it (DATUM["hermannskogel"]).
  for (const auto& [id, code] : kProjDatums) {
    const bool by_table = (frame.proj_datum && *frame.proj_datum == id) || support::ascii_iequals(frame.name, id);
    if (by_table && on_figure_of(frame, code, true)) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace tervane_db
