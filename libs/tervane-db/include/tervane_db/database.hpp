#pragma once
// The embedded CRS registry: the database handle and its lookups, authority
// lookups for the operation factory and CRSs by EPSG code.
//
// The bundled registry image is opened once per process, read-only and in
// place; each handle reads it through a connection of its own, taken from a
// pool of idle connections (which keep the statements they prepared) and
// given back when the handle ends. An open that fails gives
// ProjError::Other.
//
// Errors of the lookups: an authority or code that may not be written into
// SQL gives ProjError::IllegalParameterValue before any statement runs, a
// lookup by code that finds no row ProjError::FileNotFoundOrInvalid, and any
// other failure ProjError::Other, unless a lookup says otherwise.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calvet_core/row.hpp"
#include "calvet_core/traits.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_crs/factory.hpp"
#include "tervane_db/factory.hpp"
#include "tervane_db/records.hpp"

namespace tervane_db {

using tervane_core::ProjError;
using tervane_core::ProjResult;

// The registry tables that hold datum ensembles: geodetic or vertical.
enum class EnsembleKind : std::uint8_t { Geodetic, Vertical };

struct RegistryMemos;

// A handle on the registry. Every lookup runs its SQL on the calling
// thread, on the handle's own connection; handles share only the constant
// image, which no handle can write, so none sees another's state. A handle
// is used by one thread at a time; handles on different threads may run at
// once.
class Database final : public RegistryRows {
 public:
  // A handle over any access-layer connection: the engine adapter's
  // connection to the registry image, or a stand-in.
  template <calvet_core::traits::Connection C>
  explicit Database(C connection) : connection_(std::make_unique<ConnectionOf<C>>(std::move(connection))) {}

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A handle on the bundled registry image. Cheap: the image is opened, and
  // its schema read, once per process; the handle's connection comes from
  // the pool when one is idle there. Its units, ellipsoids, datums, prime
  // meridians and datum ensembles are remembered for the process, shared by
  // every such handle (the image never changes).
  static ProjResult<Database> open_bundled();

  // All rows of the statement in the order the engine returns them (none is
  // not a failure); every failure of the access layer is ProjError::Other.
  // The statement's "$1", "$2", ... take the values of `params` in order;
  // a handle prepares the statement of a text once and runs it again for
  // the next values. query_raw is the same.
  ProjResult<std::vector<calvet_core::Row>> query(std::string_view sql,
                                                  std::span<const calvet_core::Value> params = {}) const;
  ProjResult<std::vector<calvet_core::Row>> query(std::string_view sql,
                                                  std::initializer_list<calvet_core::Value> params) const {
    return query(sql, std::span<const calvet_core::Value>(params.begin(), params.size()));
  }
  ProjResult<std::vector<calvet_core::Row>> query_raw(std::string_view sql,
                                                      std::span<const calvet_core::Value> params = {}) const;
  ProjResult<std::vector<calvet_core::Row>> query_raw(std::string_view sql,
                                                      std::initializer_list<calvet_core::Value> params) const {
    return query(sql, std::span<const calvet_core::Value>(params.begin(), params.size()));
  }

  // --- CRS rows by authority and code --------------------------------------

  ProjResult<EllipsoidRecord> get_ellipsoid(std::string_view authority, std::string_view code) const override;
  ProjResult<UnitRecord> get_unit(std::string_view authority, std::string_view code) const override;
  ProjResult<DatumRecord> get_datum(std::string_view authority, std::string_view code) const override;
  ProjResult<PrimeMeridianRecord> get_prime_meridian(std::string_view authority,
                                                     std::string_view code) const override;
  ProjResult<GeodeticCrsRow> get_geodetic_crs_row(std::string_view authority, std::string_view code) const;
  ProjResult<ProjectedCrsRow> get_projected_crs_row(std::string_view authority, std::string_view code) const;
  // The row with the unit and orientation of its first axis; a datum name
  // that cannot be read is left empty.
  ProjResult<VerticalCrsRow> vertical_crs_row(std::string_view authority, std::string_view code) const;
  ProjResult<CompoundComponents> compound_crs_components(std::string_view authority, std::string_view code) const;
  // The members of an ensemble in sequence order; none is the empty list.
  ProjResult<std::vector<DatumEnsembleMemberRecord>> datum_ensemble_members(EnsembleKind kind,
                                                                            std::string_view authority,
                                                                            std::string_view code) const;
  // Nothing when the datum is not an ensemble (it has no ensemble accuracy).
  ProjResult<std::optional<DatumEnsembleRecord>> get_geodetic_datum_ensemble(std::string_view authority,
                                                                             std::string_view code) const;
  ProjResult<std::optional<DatumEnsembleRecord>> get_vertical_datum_ensemble(std::string_view authority,
                                                                             std::string_view code) const;
  // The geodetic datums known under a name, in its lookup form
  // (tervane_core::datum_name_key), with the name's rank for each; none is
  // the empty list.
  ProjResult<std::vector<NamedDatum>> datums_named(std::string_view name_key) const;
  // A map-projection conversion with its method name and the named
  // parameters of its seven slots; empty, unsafe or unnamed slots are left out.
  ProjResult<ConversionRecord> get_conversion(std::string_view authority, std::string_view code) const;

  // A length in the EPSG unit with this code, in metres; the value unchanged
  // without a code or when the unit has no usable factor.
  double linear_metres(std::optional<std::string_view> unit_code, double value) const;
  // An angle in the EPSG unit with this code (9110: packed DDD.MMSSsss), in
  // arc-seconds; the value unchanged without a code or usable factor.
  double angular_arcsec(std::optional<std::string_view> unit_code, double value) const;

  // --- Authority filter, grid names and support lookups --------------------

  // The authorities whose transformations count between the two authorities,
  // from the registry's preference table; the authorities themselves when
  // it names none. Never fails.
  std::vector<std::string> allowed_op_authorities(std::string_view source_authority,
                                                  std::string_view target_authority) const;
  // " AND auth_name IN ('A','B')" to close a WHERE clause on the
  // transformations between EPSG CRSs, or the empty text when every
  // authority is admitted.
  std::string op_authority_gate() const;
  // The name under which a registry grid file is searched; the name itself
  // when the registry knows no other.
  std::string resolve_grid_name(std::string_view grid_name) const;
  // The grid names of a grid transformation, first grid first. A NADCON
  // method whose first grid was renamed keeps only that one.
  std::vector<std::string> resolve_grid_pair(std::string_view method_name, std::string_view grid_name,
                                             std::optional<std::string_view> second_grid_name) const;
  // The extent code of the object's first usage in the registry table of
  // that name. A table name, authority or code that may not be written into
  // SQL is ProjError::IllegalParameterValue.
  ProjResult<std::optional<std::string>> usage_extent_code(std::string_view table, std::string_view authority,
                                                           std::string_view code) const;
  ProjResult<std::optional<tervane_crs::GeoBox>> extent_bbox_for_code(std::string_view authority,
                                                                      std::string_view code) const;
  // The datum of an EPSG geodetic CRS, or of the base CRS of an EPSG
  // projected CRS. Fails only for an unsafe code.
  ProjResult<std::optional<std::string>> datum_code_for_crs(std::string_view crs_code) const;
  // The non-deprecated EPSG geodetic CRSs of a datum.
  ProjResult<std::vector<std::string>> geodetic_crs_for_datum(std::string_view datum_code) const;
  // The same CRSs with their kinds; a CRS of another kind ("other") is left
  // out.
  ProjResult<std::vector<tervane_crs::DatumCrsRecord>> geodetic_crs_kinds_for_datum(std::string_view datum_code) const;
  // The vertical datums known under a name, in its lookup form, with the
  // name's rank for each (as datums_named); none is the empty list.
  ProjResult<std::vector<NamedDatum>> vertical_datums_named(std::string_view name_key) const;
  // Whether the registry has a vertical datum of this EPSG code.
  ProjResult<bool> is_vertical_datum(std::string_view datum_code) const;
  // The current vertical CRSs on a vertical datum, in the registry's order.
  ProjResult<std::vector<tervane_crs::VerticalCrsRecord>> vertical_crs_of_datum(std::string_view datum_code) const;
  // The non-deprecated EPSG vertical CRSs on the vertical datum of an EPSG
  // vertical CRS, with the direction of their axes, and the datum's code;
  // none for a code that is no vertical CRS.
  ProjResult<std::optional<tervane_crs::VerticalDatumMembers>> vertical_crs_of_same_datum(
      std::string_view vertical_crs_code) const;
  // The codes of the non-deprecated Helmert transformations from an EPSG CRS
  // to WGS 84 (EPSG 4326).
  ProjResult<std::vector<std::string>> helmert_to_wgs84(std::string_view crs_code) const;

  // --- Transformations ------------------------------------------------------
  // Codes are EPSG codes. The between-lookups list the non-deprecated
  // transformations from the source to the target CRS admitted by
  // op_authority_gate, in the engine's row order.

  ProjResult<std::vector<HelmertOpRow>> helmert_ops_between(std::string_view source_code,
                                                            std::string_view target_code) const;
  ProjResult<HelmertOpRow> helmert_op_by_code(std::string_view code) const;
  ProjResult<std::vector<GridTransformRecord>> grid_transform_ops_between(std::string_view source_code,
                                                                         std::string_view target_code) const;
  ProjResult<GridTransformRecord> grid_op_by_code(std::string_view code) const;
  // The grid of the geoid model that the grid transformation with this
  // EPSG code applies: one whose method takes ellipsoidal heights to heights
  // above a geoid ("Geographic3D to GravityRelatedHeight (...)", "Geog3D to
  // Geog2D+GravityRelatedHeight (...)"), its file under the name the grid
  // search looks for. None when no transformation of that code is one.
  ProjResult<std::optional<std::string>> geoid_model_grid(std::string_view code) const;
  ProjResult<std::vector<OtherOpRow>> other_ops_between(std::string_view source_code,
                                                        std::string_view target_code) const;
  // The first non-deprecated transformation with this code whose source CRS
  // is an EPSG CRS, whatever its own authority.
  ProjResult<OtherOpRow> other_op_by_code(std::string_view code) const;
  ProjResult<std::vector<ConcatOpRecord>> concat_ops_between(std::string_view source_code,
                                                             std::string_view target_code) const;
  ProjResult<ConcatOpRecord> concat_op_by_code(std::string_view code) const;

  // Prepares the statements of the lookups a search of operations makes, so
  // that the first search that needs one does not pay for it.
  void prepare_search_lookups() const;

  // The tables ('h' Helmert, 'g' grid, 'o' other, 'c' concatenated) that
  // hold a record, deprecated or not, from the EPSG source CRS to each of
  // the EPSG target CRSs, as (table, target) pairs in any order: where a
  // pair is missing, its between-lookup finds nothing. One statement asks
  // for up to kTablesBetweenTargets targets in all four tables, where the
  // between-lookups take eight statements per target.
  static constexpr std::size_t kTablesBetweenTargets = 4;
  ProjResult<std::vector<std::pair<char, std::string>>> operation_tables_between(
      std::string_view source_code, std::span<const std::string> target_codes) const;

  // A row of the Helmert or "other" column list as a record; nothing for a
  // row without a code.
  std::optional<HelmertOpRow> map_helmert_row(const calvet_core::Row& row) const;
  std::optional<OtherOpRow> map_other_row(const calvet_core::Row& row) const;
  // The text of a vertical offset and slope row: its evaluation point and
  // offset (the first three parameters), its two inclinations and the
  // horizontal CRS whose ellipsoid gives the radii of curvature (parameters
  // four to six); empty when a parameter or that ellipsoid is missing.
  std::string vertical_offset_and_slope(const calvet_core::Row& row, double lat0,
                                        const std::optional<std::string>& lat0_unit, double lon0,
                                        const std::optional<std::string>& lon0_unit, double offset,
                                        const std::optional<std::string>& offset_unit) const;

 private:
  // The connection a handle runs its statements on, whatever its type.
  class AnyConnection {
   public:
    virtual ~AnyConnection() = default;
    virtual calvet_core::Deferred<calvet_core::traits::QueryOutcome> query(
        std::string_view sql, std::span<const calvet_core::traits::SqlParam* const> params) = 0;
  };
  template <class C>
  class ConnectionOf final : public AnyConnection {
   public:
    explicit ConnectionOf(C c) : connection_(std::move(c)) {}
    calvet_core::Deferred<calvet_core::traits::QueryOutcome> query(
        std::string_view sql, std::span<const calvet_core::traits::SqlParam* const> params) override {
      return connection_.query(sql, params);
    }

   private:
    C connection_;
  };

  // A connection of the pool, given back when the handle ends.
  class PooledConnection;

  Database(std::unique_ptr<AnyConnection> connection, RegistryMemos* memos)
      : connection_(std::move(connection)), memos_(memos) {}

  // datums_named and vertical_datums_named: the datums of one kind known
  // under a name.
  ProjResult<std::vector<NamedDatum>> datums_of_kind_named(bool vertical, std::string_view name_key) const;
  GridTransformRecord map_grid_row(const calvet_core::Row& row) const;
  ConcatOpRecord map_concat_row(const calvet_core::Row& row) const;
  // allowed_op_authorities, telling whether a statement failed.
  std::vector<std::string> allowed_op_authorities(std::string_view source_authority,
                                                  std::string_view target_authority, bool& failed) const;
  // The filter text of op_authority_gate for these authorities.
  static std::string authority_gate_from(const std::vector<std::string>& allowed);
  ProjResult<EllipsoidRecord> get_ellipsoid_uncached(std::string_view authority, std::string_view code) const;
  ProjResult<UnitRecord> get_unit_uncached(std::string_view authority, std::string_view code) const;
  ProjResult<DatumRecord> get_datum_uncached(std::string_view authority, std::string_view code) const;
  ProjResult<PrimeMeridianRecord> get_prime_meridian_uncached(std::string_view authority,
                                                              std::string_view code) const;
  ProjResult<std::optional<DatumEnsembleRecord>> get_geodetic_datum_ensemble_uncached(std::string_view authority,
                                                                                      std::string_view code) const;

  std::unique_ptr<AnyConnection> connection_;
  RegistryMemos* memos_ = nullptr;  // set for the bundled registry
};

// CRSs built from registry codes, and the registry as the operation factory
// sees it. Factories opened on the bundled registry share what any of them
// read (CRSs by code, transformation records, datums and extents): the
// image never changes, so a second lookup of the same code is answered
// without SQL. A factory over another database remembers nothing.
class AuthorityFactory : public tervane_crs::AuthorityDatabase {
 public:
  explicit AuthorityFactory(Database db) : db_(std::move(db)) {}

  // A factory on the bundled registry; the open's error.
  static ProjResult<std::unique_ptr<AuthorityFactory>> open();

  const Database& database() const noexcept { return db_; }

  // create_crs with "EPSG" and the code's decimal text.
  ProjResult<tervane_crs::Crs> from_epsg(std::uint32_t code) const;
  // build_crs, then the area of use of the CRS's best usage when it has one.
  ProjResult<tervane_crs::Crs> create_crs(std::string_view authority, std::string_view code) const;
  // Whether `crs` is the CRS that create_crs gives for this code, as it
  // gives it.
  bool is_created_crs(const tervane_crs::Crs& crs, std::string_view authority, std::string_view code) const;
  // The CRS from the first of the geodetic, projected, vertical and compound
  // tables that knows the code, with the registry's name and the identifier
  // (authority, code), without area of use. ProjError::FileNotFoundOrInvalid
  // when no table gives a usable row; the errors of the later lookups and of
  // reading the PROJ string are returned unchanged.
  ProjResult<tervane_crs::Crs> build_crs(std::string_view authority, std::string_view code) const;
  // The linear unit of a projected CRS's first axis; the metre when the
  // registry does not say. ProjError::IllegalParameterValue for an unsafe
  // authority or code, ProjError::Other when the CRS row cannot be read.
  ProjResult<ProjectedUnit> projected_axis_unit(std::string_view authority, std::string_view code) const;
  // The axes of a projected CRS's registry coordinate system, in the given
  // unit, when they are one east-west and one north-south axis and one of
  // them points south or west; none otherwise (the CRS then keeps easting
  // and northing, whatever order the registry gives).
  std::optional<tervane_crs::CoordinateSystem> projected_turned_axes(std::string_view authority,
                                                                     std::string_view code,
                                                                     const ProjectedUnit& unit) const;
  // The axes of a geographic or geocentric CRS's registry coordinate system
  // (names, abbreviations, directions, order and units); none when the
  // registry does not describe them all.
  std::optional<tervane_crs::CoordinateSystem> geodetic_axes(std::string_view authority, std::string_view code,
                                                             bool geocentric) const;
  // Whether the registry's unit is an angle unit without a factor: one
  // that names only a written form of degrees.
  bool angle_without_factor(std::string_view authority, std::string_view code) const;
  // The EPSG datum's name, identifier, ellipsoid and ellipsoid name on a
  // built datum; whatever cannot be read is left as it is. A sphere fixed by the PROJ
  // string is not replaced by a non-spherical ellipsoid.
  void patch_frame_names(tervane_crs::GeodeticReferenceFrame& datum, std::string_view datum_code) const;
  // The EPSG datum's ensemble on the geodetic datum of a geographic,
  // geocentric or projected CRS; nothing when the datum is no ensemble.
  ProjResult<void> attach_geodetic_ensemble(tervane_crs::Crs& crs, std::string_view datum_code) const;
  // Of Helmert transformation codes, the one with the smallest known
  // accuracy, the earliest among equals; the first code when none has one.
  std::optional<std::string> best_helmert_code(std::span<const std::string> codes) const;
  // An "other" record as the factory takes it: one whose probe shows its
  // values wrong is dropped; one that passes leaves its probe behind.
  std::optional<tervane_crs::OtherOpRecord> checked(tervane_crs::OtherOpRecord record) const;

  // --- AuthorityDatabase: failures are empty lists or absent values ---------
  // Lists are sorted by accuracy, known accuracies first and ascending,
  // keeping the registry's order among equals.

  std::vector<tervane_crs::HelmertOpRecord> helmert_operations(std::string_view source_code,
                                                               std::string_view target_code) const override;
  std::vector<tervane_crs::GridOpRecord> grid_operations(std::string_view source_code,
                                                         std::string_view target_code) const override;
  std::vector<tervane_crs::ConcatOpRecord> concat_operations(std::string_view source_code,
                                                             std::string_view target_code) const override;
  std::vector<tervane_crs::OtherOpRecord> other_operations(std::string_view source_code,
                                                           std::string_view target_code) const override;
  std::optional<tervane_crs::OtherOpRecord> other_op_by_code(std::string_view code) const override;
  // Keeps as empty the lists between two codes that operation_tables_between
  // finds no record for: most of a search's pairs, which then take no
  // statement of their own.
  void read_ahead_between(std::span<const std::string> a, std::span<const std::string> b) const override;
  // The routes through WGS 84 (EPSG 4326): for each source-side and
  // target-side geodetic CRS of the two datums, one route for each pair of
  // their Helmert transformations to it whose extents meet, with both
  // records and the part of the world where both hold; in the registry's
  // order.
  std::vector<tervane_crs::PivotRecord> datum_hub_candidates(std::string_view source_datum_code,
                                                             std::string_view target_datum_code) const override;
  std::optional<std::string> crs_datum_code(std::string_view crs_code) const override;
  std::vector<tervane_crs::DatumCrsRecord> datum_crs_records(std::string_view datum_code) const override;
  std::optional<tervane_crs::VerticalDatumMembers> vertical_datum_members(
      std::string_view vertical_crs_code) const override;
  // Only codes of ASCII letters and digits are looked up.
  std::optional<tervane_crs::GeoBox> extent_bbox(std::string_view extent_code) const override;
  // The box of usage_for's area in the geodetic or the projected CRS table
  // (EPSG codes are unique across the tables).
  std::optional<tervane_crs::GeoBox> crs_area_bbox(std::string_view crs_code) const override;
  std::optional<tervane_crs::HelmertOpRecord> helmert_op_by_code(std::string_view code) const override;
  std::optional<tervane_crs::GridOpRecord> grid_op_by_code(std::string_view code) const override;
  std::optional<tervane_crs::ConcatOpRecord> concat_op_by_code(std::string_view code) const override;
  // A height-depth reversal turns the height over; a change of vertical
  // unit is no step, as a chain's heights run in metres.
  std::optional<tervane_crs::OtherOpRecord> vertical_conversion_by_code(std::string_view code) const override;
  // build_crs with "EPSG" and the code; none when it fails.
  std::optional<tervane_crs::Crs> crs_by_code(std::string_view code) const override;
  std::shared_ptr<const tervane_crs::Crs> shared_crs_by_code(std::string_view code) const override;
  // The registry CRSs of the CRS's kind on its datum (registry_datum of it,
  // with the CRS's own code): geographic CRSs of its dimension whose first
  // axis is its own, and projected CRSs whose conversion has its EPSG method
  // and parameter values; each as build_crs makes it.
  std::vector<tervane_crs::RegistryCrsCandidate> identification_candidates(
      const tervane_crs::Crs& crs) const override;
  std::optional<std::string> registry_datum(const tervane_crs::GeodeticReferenceFrame& frame,
                                            std::optional<std::string_view> crs_code) const override;
  std::optional<std::string> registry_vertical_datum(const tervane_crs::VerticalReferenceFrame& frame) const override;
  std::vector<tervane_crs::VerticalCrsRecord> vertical_datum_crs(std::string_view datum_code) const override;
  std::vector<tervane_crs::GeoidModelRecord> geoid_models(std::string_view vertical_datum_code) const override;
  std::vector<std::string> compound_crs_of(std::string_view horizontal_code,
                                           std::string_view vertical_code) const override;
  // Whether a datum has the ellipsoid of the registry's datum with this
  // code (the semi-major axis within 1 mm, the squared eccentricity within
  // 1e-11) and, with `meridian_too`, its prime meridian (within 1e-9
  // radians).
  bool on_figure_of(const tervane_crs::GeodeticReferenceFrame& frame, std::string_view datum_code,
                    bool meridian_too) const;

 private:
  ProjResult<tervane_crs::Crs> build_crs_uncached(std::string_view authority, std::string_view code) const;
  // The Helmert records from one CRS to another in the registry's order,
  // kept, and each kept by its code too: chains name them as steps. The
  // search sorts them; routes through WGS 84 take them in this order.
  std::vector<tervane_crs::HelmertOpRecord> helmert_records(std::string_view source_code,
                                                            std::string_view target_code) const;

  Database db_;
  RegistryMemos* memos_ = nullptr;  // set for the bundled registry
};

// The CRS model's ensemble of a registry ensemble record.
tervane_crs::DatumEnsemble datum_ensemble_from_record(const DatumEnsembleRecord& record);

namespace factory {
// Sets the CRS's name and its identifier (authority, code).
void stamp(tervane_crs::Crs& crs, std::string name, std::string_view authority, std::string_view code);
}  // namespace factory

// The identifier the PROJ datum table gives the registry's geodetic datum
// with this code ("NAD83" for "6269"); none for a datum the table lacks.
std::optional<std::string_view> table_datum_of(std::string_view datum_code);

// The CRS with this EPSG code, with its name, identifier and area of use,
// from a factory opened for the call.
ProjResult<tervane_crs::Crs> from_epsg(std::uint32_t code);

}  // namespace tervane_db
