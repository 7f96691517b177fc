// Which of the registry's vertical datums the datum of a vertical CRS is: by
// its EPSG identifier, else by the names the registry gives its vertical
// datums, as geodetic datums are found by theirs.

#include <algorithm>
#include <string>
#include <vector>

#include "registry_memo.hpp"
#include "tervane_core/datum.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/sql_helpers.hpp"

namespace tervane_db {
namespace {

using sql_helpers::is_safe_code;
using sql_helpers::row_code;

}  // namespace

ProjResult<std::vector<NamedDatum>> Database::vertical_datums_named(std::string_view name_key) const {
  return datums_of_kind_named(true, name_key);
}

// A refused code is simply not a vertical datum and gives false. Only a failed query is an error,
// which registry_vertical_datum then also takes as false.
ProjResult<bool> Database::is_vertical_datum(std::string_view datum_code) const {
  if (!is_safe_code(datum_code)) return false;
  const auto rows = TRY(query("SELECT code FROM vertical_datum WHERE auth_name='EPSG' AND code=$1",
                              {sql_helpers::code_value(datum_code)}));
  return !rows.empty();
}

ProjResult<std::vector<tervane_crs::VerticalCrsRecord>> Database::vertical_crs_of_datum(
    std::string_view datum_code) const {
  if (!is_safe_code(datum_code)) return std::vector<tervane_crs::VerticalCrsRecord>();
  // Null means the query failed, while an empty list means the datum has no current CRS with a
  // first axis. The two must stay apart, because only the first becomes an error below.
  const auto read = [&]() -> std::optional<std::vector<tervane_crs::VerticalCrsRecord>> {
    const auto rows = query(
        "SELECT m.code, a.orientation FROM vertical_crs m JOIN axis a ON "
        "a.coordinate_system_auth_name=m.coordinate_system_auth_name AND "
        "a.coordinate_system_code=m.coordinate_system_code AND a.coordinate_system_order=1 WHERE "
        "m.datum_auth_name='EPSG' AND m.datum_code=$1 AND m.auth_name='EPSG' AND m.deprecated=0",
        {sql_helpers::code_value(datum_code)});
    if (!rows) return std::nullopt;
    std::vector<tervane_crs::VerticalCrsRecord> out;
    for (const calvet_core::Row& r : *rows)
      if (std::optional<std::string> code = row_code(r, 0))
        out.push_back({std::move(*code), sql_helpers::row_str(r, 1) == std::optional<std::string>("down")});
    return out;
  };
  std::optional<std::vector<tervane_crs::VerticalCrsRecord>> found =
      memo::remembered(memos_ ? &memos_->vertical_crs_of_datum : nullptr, {datum_code}, read);
  // The optional carries no cause, so every failed read is reported under this one general error.
  if (!found) return tervane_core::fail(ProjError::Other);
  return std::move(*found);
}

// Settles the datum in a fixed order: a geoid grid of its own rules out a registry datum, then a
// valid EPSG identifier is weighed against the name, and last the name decides alone. An
// identifier 5 with a name the registry does not know gives 5; with a name found only for datum 6
// it gives nothing.
std::optional<std::string> AuthorityFactory::registry_vertical_datum(
    const tervane_crs::VerticalReferenceFrame& frame) const {
  // Heights above a geoid grid of the text's own are the grid's.
  if (frame.geoidgrids) return std::nullopt;
  // For an ensemble both the name and the identifier are taken from the ensemble, never one from
  // each, so that the check for a contradiction compares texts about the same thing.
  const std::string key = tervane_core::datum_name_key(frame.ensemble ? frame.ensemble->name : frame.name);
  std::vector<NamedDatum> named;
  if (!key.empty()) {
    // A failed lookup leaves the list empty, just like an unknown name, and so cannot speak
    // against an identifier.
    if (auto found = db_.vertical_datums_named(key)) named = std::move(*found);
  }
  // An identifier decides, unless the name is one the registry gives only
  // other vertical datums: the text then contradicts itself.
  const std::optional<tervane_crs::Identifier>& id = frame.ensemble ? frame.ensemble->identifier : frame.identifier;
  // Another authority, a code that is no vertical datum, or a failed check does not end the
  // search; the name is used instead.
  if (id && id->authority == "EPSG" && db_.is_vertical_datum(id->code).value_or(false)) {
    // The test for an empty list is needed because none_of is true on an empty range. Without it,
    // a valid identifier beside an unknown name would be refused.
    const bool other_datums_only =
        !named.empty() && std::none_of(named.begin(), named.end(), [&](const NamedDatum& d) { return d.code == id->code; });
    if (other_datums_only) return std::nullopt;
    return id->code;
  }
  // By name: the datum for which the name ranks first.
  return first_ranked(named);
}

// Failure becomes an empty list, so callers cannot tell it from a datum without CRSs.
std::vector<tervane_crs::VerticalCrsRecord> AuthorityFactory::vertical_datum_crs(std::string_view datum_code) const {
  return db_.vertical_crs_of_datum(datum_code).value_or(std::vector<tervane_crs::VerticalCrsRecord>());
}

// Runs each of the two joins on each of the two tables, keeps the operations whose method name
// marks a height or depth model, drops repeated pairs and sorts by geographic code.
std::vector<tervane_crs::GeoidModelRecord> AuthorityFactory::geoid_models(std::string_view vertical_datum_code) const {
  std::vector<tervane_crs::GeoidModelRecord> out;
  if (!is_safe_code(vertical_datum_code)) return out;
  // The operations onto a vertical CRS of the datum, then onto a compound
  // CRS of one; the models onto depths are filed with the other
  // transformations.
  constexpr std::string_view kTables[] = {"grid_transformation", "other_transformation"};
  // Each fragment opens with a blank and the alias g because it is appended straight to a table
  // name. Both bind the datum as $1, so one parameter list serves all four statements.
  constexpr std::string_view kOntoVertical =
      " g JOIN vertical_crs v ON v.auth_name='EPSG' AND v.code=g.target_crs_code WHERE "
      "g.source_crs_auth_name='EPSG' AND g.target_crs_auth_name='EPSG' AND g.deprecated=0 AND "
      "v.datum_auth_name='EPSG' AND v.datum_code=$1";
  // The vertical CRS is reached through the compound one here, but the target recorded for the
  // model is still the compound code.
  constexpr std::string_view kOntoCompound =
      " g JOIN compound_crs c ON c.auth_name='EPSG' AND c.code=g.target_crs_code JOIN vertical_crs v ON "
      "v.auth_name='EPSG' AND v.code=c.vertical_crs_code WHERE g.source_crs_auth_name='EPSG' AND "
      "g.target_crs_auth_name='EPSG' AND g.deprecated=0 AND c.vertical_crs_auth_name='EPSG' AND "
      "v.datum_auth_name='EPSG' AND v.datum_code=$1";
  for (std::string_view onto : {kOntoVertical, kOntoCompound}) {
    for (std::string_view table : kTables) {
      const std::string sql =
          std::string("SELECT g.source_crs_code, g.target_crs_code, g.method_name FROM ") + std::string(table) +
          std::string(onto);
      const auto rows = db_.query(sql, {sql_helpers::code_value(vertical_datum_code)});
      // The other statements still run, so the result can hold the models of just the tables that
      // could be read.
      if (!rows) continue;
      for (const calvet_core::Row& r : *rows) {
        // A null method name becomes an empty text, which matches none of the prefixes and is
        // skipped.
        const std::string method = sql_helpers::row_str(r, 2).value_or(std::string());
        // Prefixes are compared so that any ending passes. The depth prefixes include the opening
        // parenthesis, so "Geographic3D to Depth (X)" is kept and a plain "Geographic3D to Depth"
        // is not.
        if (!method.starts_with("Geographic3D to GravityRelatedHeight") &&
            !method.starts_with("Geog3D to Geog2D+GravityRelatedHeight") &&
            !method.starts_with("Geographic3D to Depth (") && !method.starts_with("Geog3D to Geog2D+Depth ("))
          continue;
        std::optional<std::string> source = row_code(r, 0);
        std::optional<std::string> target = row_code(r, 1);
        if (!source || !target) continue;
        tervane_crs::GeoidModelRecord record{std::move(*source), std::move(*target)};
        // Several operations can join the same two CRSs, and the record keeps only the pair, so
        // repeats are dropped here.
        if (std::find(out.begin(), out.end(), record) == out.end()) out.push_back(std::move(record));
      }
    }
  }
  // The sort must be stable: among records with one geographic code, those onto a vertical CRS
  // stay before those onto a compound CRS.
  std::stable_sort(out.begin(), out.end(),
                   [](const tervane_crs::GeoidModelRecord& a, const tervane_crs::GeoidModelRecord& b) {
                     return tervane_crs::registry_code_before(a.geographic_code, b.geographic_code);
                   });
  return out;
}

}  // namespace tervane_db
