// Registry rows of CRSs, datums, ellipsoids, units and conversions, and the
// unit converters of the transformation lookups.

#include <cmath>
#include <utility>

#include "lookup_support.hpp"
#include "registry_memo.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_core/units.hpp"
#include "tervane_db/database.hpp"

namespace tervane_db {
namespace {

using detail::cat;
using sql_helpers::is_safe_code;
using sql_helpers::row_code;
using sql_helpers::row_f64;
using sql_helpers::row_str;
using sql_helpers::code_value;
using sql_helpers::text_value;

using Rows = std::vector<calvet_core::Row>;

// The rows of the main statement of a lookup by code: a failed statement is
// ProjError::Other, no row ProjError::FileNotFoundOrInvalid.
ProjResult<Rows> rows_by_code(const Database& db, std::string_view sql, std::string_view authority,
                              std::string_view code) {
  // The code is bound through code_value, which can give an integer (operation_tables_between
  // picks its statement by that), while the authority is bound as text. Binding both as parameters
  // lets one SQL text serve every code.
  Rows rows = TRY(db.query(sql, {text_value(authority), code_value(code)}));
  // Because an empty result ends here, the callers take rows.front() without a test of their own.
  // A call that bypasses this function, as the axis and member queries below do, has to deal with
  // emptiness itself.
  if (rows.empty()) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  return rows;
}

// Both parts have to pass. The lookups call this on their arguments before the first statement,
// and some call it again on codes read from a row before using those in a further statement.
bool safe_pair(std::string_view authority, std::string_view code) {
  return is_safe_code(authority) && is_safe_code(code);
}

// A required value: ProjError::Other when it reads as nothing.
template <class T>
ProjResult<T> required(std::optional<T> v) {
  // Only absence fails: a stored 0.0 or an empty string is a value and passes. Wrapped in TRY, one
  // absent required column ends the whole lookup, with an error distinct from the
  // FileNotFoundOrInvalid of a row that does not exist.
  if (!v) return tervane_core::fail(ProjError::Other);
  return std::move(*v);
}

// The row kept under (authority, code), or the one `read` gives, kept when
// it was read.
template <class T, class Read>
ProjResult<T> remembered_row(memo::Memo<T>* memo, std::string_view authority, std::string_view code, Read&& read) {
  // Without a memo each call goes to `read`, so the result is the same and only the repeated work
  // differs.
  if (!memo) return read();
  const std::string key = memo::key_of({authority, code});
  // T may itself be an optional, as for the geodetic ensembles and NameRow. The outer optional
  // then says whether the key is known and the inner one whether there is a record, so a
  // remembered "nothing there" counts as a hit. `hit` is a local object, so moving out of it
  // leaves the kept row intact.
  if (std::optional<T> hit = memo->find(key)) return std::move(*hit);
  ProjResult<T> row = read();
  // Errors are not kept, so a lookup that failed is tried again on the next call. A successful but
  // empty answer is kept like any other.
  if (row) memo->keep(key, *row);
  return row;
}

}  // namespace

// The arguments are checked in the uncached function, after the memo has been consulted. That
// order works because a rejected pair gives an error, and errors are not kept, so no entry can
// arise for it.
ProjResult<EllipsoidRecord> Database::get_ellipsoid(std::string_view authority, std::string_view code) const {
  // Each kind of record has its own memo. The key holds only authority and code, so a shared one
  // would confuse an ellipsoid and a unit that carry the same code.
  return remembered_row(memos_ ? &memos_->ellipsoid : nullptr, authority, code,
                        [&] { return get_ellipsoid_uncached(authority, code); });
}

// The parameter conversions ask for the same few units again and again, once per converted column
// of each operation row, so this memo saves a statement for nearly every one of them.
ProjResult<UnitRecord> Database::get_unit(std::string_view authority, std::string_view code) const {
  return remembered_row(memos_ ? &memos_->unit : nullptr, authority, code,
                        [&] { return get_unit_uncached(authority, code); });
}

ProjResult<DatumRecord> Database::get_datum(std::string_view authority, std::string_view code) const {
  return remembered_row(memos_ ? &memos_->datum : nullptr, authority, code,
                        [&] { return get_datum_uncached(authority, code); });
}

ProjResult<PrimeMeridianRecord> Database::get_prime_meridian(std::string_view authority,
                                                             std::string_view code) const {
  return remembered_row(memos_ ? &memos_->prime_meridian : nullptr, authority, code,
                        [&] { return get_prime_meridian_uncached(authority, code); });
}

// An empty optional means that the datum exists but is not an ensemble. This answer is remembered
// too, so asking again about an ordinary datum costs no statement.
ProjResult<std::optional<DatumEnsembleRecord>> Database::get_geodetic_datum_ensemble(std::string_view authority,
                                                                                     std::string_view code) const {
  return remembered_row(memos_ ? &memos_->geodetic_ensemble : nullptr, authority, code,
                        [&] { return get_geodetic_datum_ensemble_uncached(authority, code); });
}

ProjResult<EllipsoidRecord> Database::get_ellipsoid_uncached(std::string_view authority, std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, semi_major_axis, inv_flattening, semi_minor_axis FROM ellipsoid"
      " WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  EllipsoidRecord out;
  out.name = TRY(required(row_str(r, 0)));
  out.semi_major_axis = TRY(required(row_f64(r, 1)));
  // Either shape column may be absent, and the record passes this on instead of deriving one from
  // the other. vertical_offset_and_slope shows the order of choice: a non-zero inverse flattening,
  // else the semi-minor axis, else the semi-major axis again, which is a sphere.
  out.inv_flattening = row_f64(r, 2);
  out.semi_minor_axis = row_f64(r, 3);
  return out;
}

ProjResult<UnitRecord> Database::get_unit_uncached(std::string_view authority, std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, type, conv_factor FROM unit_of_measure WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  UnitRecord out;
  out.name = TRY(required(row_str(r, 0)));
  out.type = TRY(required(row_str(r, 1)));
  // A unit without a factor fails as a whole. A factor of zero or less passes here, and
  // linear_metres and angular_arcsec test for it before they scale.
  out.conv_factor = TRY(required(row_f64(r, 2)));
  return out;
}

ProjResult<DatumRecord> Database::get_datum_uncached(std::string_view authority, std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, ellipsoid_code, prime_meridian_code FROM geodetic_datum WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  DatumRecord out;
  out.name = TRY(required(row_str(r, 0)));
  // The ellipsoid and the prime meridian come as bare codes, so the caller supplies the authority
  // when it follows them: the ensemble lookup uses the datum's own, vertical_offset_and_slope uses
  // EPSG.
  out.ellipsoid_code = TRY(required(row_code(r, 1)));
  out.prime_meridian_code = TRY(required(row_code(r, 2)));
  return out;
}

ProjResult<PrimeMeridianRecord> Database::get_prime_meridian_uncached(std::string_view authority,
                                                                      std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, longitude FROM prime_meridian WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  PrimeMeridianRecord out;
  out.name = TRY(required(row_str(r, 0)));
  // The longitude is handed on as stored: the statement reads no unit, and no conversion is made
  // here.
  out.longitude = TRY(required(row_f64(r, 1)));
  return out;
}

// This row is not remembered, so every call runs its statement. It is the first link of the chain
// from CRS to datum to ellipsoid, whose later two links do go through memos.
ProjResult<GeodeticCrsRow> Database::get_geodetic_crs_row(std::string_view authority, std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, type, datum_code FROM geodetic_crs WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  GeodeticCrsRow out;
  out.name = TRY(required(row_str(r, 0)));
  out.type = TRY(required(row_str(r, 1)));
  out.datum_code = TRY(required(row_code(r, 2)));
  return out;
}

ProjResult<ProjectedCrsRow> Database::get_projected_crs_row(std::string_view authority,
                                                            std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, geodetic_crs_code, conversion_code FROM projected_crs WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  ProjectedCrsRow out;
  out.name = TRY(required(row_str(r, 0)));
  // Both references are codes without an authority, unlike those of a compound CRS, whose row
  // names one for each component.
  out.geodetic_crs_code = TRY(required(row_code(r, 1)));
  out.conversion_code = TRY(required(row_code(r, 2)));
  return out;
}

// Up to three statements build the record: the CRS row, the datum's name, and the axes of its
// coordinate system. The first and the last must succeed; the middle one may fail without effect
// on the result beyond an empty name.
ProjResult<VerticalCrsRow> Database::vertical_crs_row(std::string_view authority, std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, coordinate_system_auth_name, coordinate_system_code, datum_auth_name, datum_code"
      " FROM vertical_crs WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  VerticalCrsRow out;
  out.name = TRY(required(row_str(r, 0)));
  const std::string cs_auth = TRY(required(row_str(r, 1)));
  const std::string cs_code = TRY(required(row_code(r, 2)));
  const std::string datum_auth = TRY(required(row_str(r, 3)));
  out.datum_code = TRY(required(row_code(r, 4)));

  // The datum name is a courtesy: a datum that cannot be read leaves it empty.
  if (safe_pair(datum_auth, out.datum_code)) {
    // The result is examined by hand and not through TRY, which would turn a failed statement into
    // a failure of the whole lookup.
    auto names = query("SELECT name FROM vertical_datum WHERE auth_name=$1 AND code=$2",
                       {text_value(datum_auth), code_value(out.datum_code)});
    if (names && !names->empty()) out.datum_name = row_str(names->front(), 0).value_or(std::string());
  }

  // The error differs from the one for the arguments: this pair was read from the row, so the
  // caller passed nothing illegal.
  if (!safe_pair(cs_auth, cs_code)) return tervane_core::fail(ProjError::Other);
  // The ordering makes axes.front() the axis with the lowest order number; the unit and
  // orientation are taken from that one alone.
  const Rows axes = TRY(query("SELECT uom_auth_name, uom_code, orientation FROM axis WHERE "
                              "coordinate_system_auth_name=$1 AND coordinate_system_code=$2 "
                              "ORDER BY coordinate_system_order ASC",
                              {text_value(cs_auth), code_value(cs_code)}));
  if (axes.empty()) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  out.uom_auth_name = TRY(required(row_str(axes.front(), 0)));
  out.uom_code = TRY(required(row_code(axes.front(), 1)));
  // The unit is required but the orientation is not: without one the string stays empty, and a
  // caller has to allow for that.
  out.orientation = row_str(axes.front(), 2).value_or(std::string());
  return out;
}

ProjResult<CompoundComponents> Database::compound_crs_components(std::string_view authority,
                                                                 std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, horiz_crs_auth_name, horiz_crs_code, vertical_crs_auth_name, vertical_crs_code"
      " FROM compound_crs WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  CompoundComponents out;
  out.name = TRY(required(row_str(r, 0)));
  // Each component keeps its own authority, so the horizontal and vertical parts may come from
  // different ones and must be looked up under the authority given here.
  out.horiz_crs_auth_name = TRY(required(row_str(r, 1)));
  out.horiz_crs_code = TRY(required(row_code(r, 2)));
  out.vertical_crs_auth_name = TRY(required(row_str(r, 3)));
  out.vertical_crs_code = TRY(required(row_code(r, 4)));
  return out;
}

ProjResult<std::vector<DatumEnsembleMemberRecord>> Database::datum_ensemble_members(EnsembleKind kind,
                                                                                    std::string_view authority,
                                                                                    std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  // A table name cannot be a bound parameter, so the kind picks one of two literals that is joined
  // into the text. Vertical, for example, reads vertical_datum_ensemble_member joined to
  // vertical_datum.
  const std::string_view k = kind == EnsembleKind::Geodetic ? "geodetic" : "vertical";
  // The inner join drops a member whose datum has no row, so the list can be shorter than the
  // ensemble. No rows at all is a success with an empty list, not an error as in rows_by_code. The
  // order is that of the sequence column.
  const Rows rows = TRY(query(cat({"SELECT m.member_auth_name, m.member_code, g.name FROM ", k,
                                   "_datum_ensemble_member m JOIN ", k,
                                   "_datum g ON g.auth_name = m.member_auth_name AND g.code = m.member_code "
                                   "WHERE m.ensemble_auth_name=$1 AND m.ensemble_code=$2 ORDER BY m.sequence"}),
                              {text_value(authority), code_value(code)}));
  std::vector<DatumEnsembleMemberRecord> out;
  out.reserve(rows.size());
  for (const calvet_core::Row& r : rows) {
    DatumEnsembleMemberRecord m;
    // One member with an absent column fails the whole list; a partial list is not returned.
    m.member_auth_name = TRY(required(row_str(r, 0)));
    m.member_code = TRY(required(row_code(r, 1)));
    m.name = TRY(required(row_str(r, 2)));
    out.push_back(std::move(m));
  }
  return out;
}

ProjResult<std::optional<DatumEnsembleRecord>> Database::get_geodetic_datum_ensemble_uncached(
    std::string_view authority, std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, ensemble_accuracy, ellipsoid_code FROM geodetic_datum WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  const std::optional<double> accuracy = row_f64(r, 1);
  // The accuracy is what marks a datum as an ensemble. It is tested before the name and ellipsoid
  // are required, so an ordinary datum gives an empty success even when those are absent, while an
  // unknown code has already failed above.
  if (!accuracy) return std::optional<DatumEnsembleRecord>();
  DatumEnsembleRecord out;
  out.name = TRY(required(row_str(r, 0)));
  const std::string ellipsoid_code = TRY(required(row_code(r, 2)));
  out.accuracy = *accuracy;
  out.members = TRY(datum_ensemble_members(EnsembleKind::Geodetic, authority, code));
  out.auth_name = authority;
  out.code = code;
  // The ellipsoid's code is looked up under the datum's authority and through the memo. A failure
  // here, or in the members, fails the ensemble.
  out.ellipsoid = TRY(get_ellipsoid(authority, ellipsoid_code));
  return std::optional<DatumEnsembleRecord>(std::move(out));
}

// Works as the geodetic lookup does, with accuracy as the mark of an ensemble, but leaves the
// record's ellipsoid untouched. It has no memo in front, so each call reads the database.
ProjResult<std::optional<DatumEnsembleRecord>> Database::get_vertical_datum_ensemble(std::string_view authority,
                                                                                     std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, ensemble_accuracy FROM vertical_datum WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  const std::optional<double> accuracy = row_f64(r, 1);
  if (!accuracy) return std::optional<DatumEnsembleRecord>();
  DatumEnsembleRecord out;
  out.name = TRY(required(row_str(r, 0)));
  out.accuracy = *accuracy;
  out.members = TRY(datum_ensemble_members(EnsembleKind::Vertical, authority, code));
  out.auth_name = authority;
  out.code = code;
  return std::optional<DatumEnsembleRecord>(std::move(out));
}

ProjResult<ConversionRecord> Database::get_conversion(std::string_view authority, std::string_view code) const {
  if (!safe_pair(authority, code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(rows_by_code(
      *this,
      "SELECT name, method_auth_name, method_code, param1_auth_name, param1_code, param1_value, "
      "param1_uom_code, param2_auth_name, param2_code, param2_value, param2_uom_code, param3_auth_name, "
      "param3_code, param3_value, param3_uom_code, param4_auth_name, param4_code, param4_value, "
      "param4_uom_code, param5_auth_name, param5_code, param5_value, param5_uom_code, param6_auth_name, "
      "param6_code, param6_value, param6_uom_code, param7_auth_name, param7_code, param7_value, "
      "param7_uom_code FROM conversion_table WHERE auth_name=$1 AND code=$2",
      authority, code));
  const calvet_core::Row& r = rows.front();
  ConversionRecord out;
  out.name = TRY(required(row_str(r, 0)));
  const std::string method_auth = TRY(required(row_str(r, 1)));
  const std::string method_code = TRY(required(row_code(r, 2)));
  if (!safe_pair(method_auth, method_code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  // The name column of the row with this code (see NameRow).
  const auto name_of = [&](memo::Memo<NameRow>* memo, std::string_view sql, std::string_view auth,
                           std::string_view c) {
    // Three outcomes are kept apart: no row, a row without a name, and a row with one. The first
    // two are successes, so they are remembered as well; only a failed statement is an error.
    return remembered_row(memo, auth, c, [&]() -> ProjResult<NameRow> {
      const Rows found = TRY(query(sql, {text_value(auth), code_value(c)}));
      if (found.empty()) return NameRow();
      return NameRow(row_str(found.front(), 0));
    });
  };
  const NameRow method = TRY(name_of(memos_ ? &memos_->method_name : nullptr,
                                     "SELECT name FROM conversion_method WHERE auth_name=$1 AND code=$2",
                                     method_auth, method_code));
  // A method without a row is reported as not found, and one whose row has no name as
  // ProjError::Other by the next line.
  if (!method) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  out.method_name = TRY(required(*method));

  // The parameters start at column 3 in groups of four: authority, code, value, unit. Parameter n
  // therefore begins at 4n - 1: columns 3 to 6 for n = 1 and 27 to 30 for n = 7. Changing the
  // SELECT list means changing these positions.
  for (std::size_t n = 1; n <= 7; ++n) {
    const std::optional<std::string> param_auth = row_str(r, 4 * n - 1);
    const std::optional<std::string> param_code = row_code(r, 4 * n);
    // An unused slot is passed over and the later ones are still read. The position in out.params
    // is thus not the slot number, and parameters have to be found by name.
    if (!param_auth || !param_code || !safe_pair(*param_auth, *param_code)) continue;
    // A failed statement ends the lookup, whereas a parameter whose name is not found is merely
    // left out below.
    NameRow names = TRY(name_of(memos_ ? &memos_->param_name : nullptr,
                                "SELECT name FROM conversion_param WHERE auth_name=$1 AND code=$2", *param_auth,
                                *param_code));
    if (!names) continue;
    std::optional<std::string> name = std::move(*names);
    if (!name) continue;
    // An absent value becomes 0.0 and an absent unit an empty string, so the record does not tell
    // a missing value from a stored zero.
    out.params.push_back(ConversionParam{std::move(*name), row_f64(r, 4 * n + 1).value_or(0.0),
                                         row_code(r, 4 * n + 2).value_or(std::string())});
  }
  return out;
}

// Gives the value back unchanged when there is no unit, the unit cannot be read, or its factor is
// not positive, so the caller cannot see that a conversion was skipped. The unit's type is not
// tested: passing a length is up to the caller. For example, 4.5 with a factor of 0.001 gives
// 0.0045.
double Database::linear_metres(std::optional<std::string_view> unit_code, double value) const {
  if (!unit_code) return value;
  const ProjResult<UnitRecord> unit = get_unit("EPSG", *unit_code);
  if (unit && unit->conv_factor > 0.0) return tervane_core::scale_by_factor(value, unit->conv_factor);
  return value;
}

double Database::angular_arcsec(std::optional<std::string_view> unit_code, double value) const {
  // Unit 9104 is the arc-second itself, so its values, and those without a unit, need no lookup.
  if (!unit_code || *unit_code == "9104") return value;
  // Packed sexagesimal units come before the factor because no multiplication can decode their
  // digits. If 30.1530 stands for 30 degrees 15 minutes 30 seconds, it is 108930 arc-seconds;
  // scaled as decimal degrees it would come out as 108550.8.
  if (const auto form = tervane_core::sexagesimal_form_of_unit(*unit_code))
    return tervane_core::sexagesimal_arcseconds(value, *form);
  // For the remaining units the factor is in radians per unit, so 0.5 degrees gives 1800. As in
  // linear_metres, a unit that cannot be read leaves the value as it is, which then counts as
  // arc-seconds.
  const ProjResult<UnitRecord> unit = get_unit("EPSG", *unit_code);
  if (unit && unit->conv_factor > 0.0) return tervane_core::angle_in_arcseconds(value, unit->conv_factor);
  return value;
}

}  // namespace tervane_db
