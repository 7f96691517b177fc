// The bundled registry image: its file header, its schema and rows read back
// with the engine's storage layer (pager and B-tree cursors), and its
// projected CRSs, whose PROJ strings are assembled from the image's rows and
// checked against published grid coordinates.

#include "tervane_db/registry_image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "quern_core/io/memory.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/database.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/storage/wal.hpp"
#include "quern_core/types.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_db/factory.hpp"
#include "tervane_db/records.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_db {
namespace {

using quern_core::BTreeCursor;
using quern_core::ImmutableRecord;
using quern_core::Value;
using quern_core::ValueType;

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

template <class F>
auto drive(quern_core::MemoryIO& io, F&& op) {
  for (int i = 0; i < 10000; ++i) {
    auto r = op();
    if (!r) throw std::runtime_error(r.error().message());
    if (r->is_done()) {
      auto outcome = std::move(r).value();
      if constexpr (requires { outcome.value(); }) {
        return outcome.value();
      } else {
        return;
      }
    }
    if (!io.run_once()) throw std::runtime_error("I/O failed");
  }
  throw std::runtime_error("operation never finished");
}

struct SchemaRow {
  std::string type, name, table;
  std::uint32_t root = 0;
  std::optional<std::string> sql;
};

// The image opened read-only through the storage layer, as a connection
// opens a database.
class Image {
 public:
  Image() {
    io_ = std::make_shared<quern_core::MemoryIO>();
    auto file = quern_core::MemoryFile::from_bytes(registry_image());
    auto storage = std::make_shared<quern_core::DatabaseFile>(file);
    auto header = quern_core::Pager::begin_open(storage);
    if (!header || !io_->run_once()) throw std::runtime_error("cannot open the image");
    const std::uint32_t page_size = (*header)->lock()->page_size_bytes();
    auto wal_shared = quern_core::WalFileShared::open_shared_inner(io_, "registry.db-wal", page_size, false);
    if (!wal_shared) throw std::runtime_error("cannot open the log");
    auto pool = std::make_shared<quern_core::BufferPool>(page_size);
    auto wal = std::make_shared<quern_core::WalFile>(io_, page_size, *wal_shared, pool);
    pager_ = quern_core::Pager::finish_open(*header, storage, wal, io_,
                                            quern_core::make_page_cache(quern_core::Pager::kDefaultCacheCapacity), pool);
    for (const auto& [rowid, values] : table_rows(1)) {
      SchemaRow r{values[0].as_text().value, values[1].as_text().value, values[2].as_text().value,
                  static_cast<std::uint32_t>(values[3].as_integer()), std::nullopt};
      if (values[4].value_type() == ValueType::Text) r.sql = values[4].as_text().value;
      schema_.push_back(std::move(r));
    }
  }

  const std::vector<SchemaRow>& schema() const { return schema_; }

  const SchemaRow& object(const std::string& name) const {
    for (const SchemaRow& r : schema_)
      if (r.name == name) return r;
    throw std::runtime_error("no schema object " + name);
  }

  bool without_rowid(const std::string& table) const {
    const SchemaRow& r = object(table);
    return r.sql && r.sql->ends_with("WITHOUT ROWID");
  }

  // Every row of a rowid table: (rowid, values).
  std::vector<std::pair<std::int64_t, std::vector<Value>>> table_rows(std::uint32_t root) {
    std::vector<std::pair<std::int64_t, std::vector<Value>>> out;
    BTreeCursor c = BTreeCursor::new_table(pager_, root);
    drive(*io_, [&] { return c.rewind(); });
    while (c.at_entry) {
      const std::optional<std::int64_t> id = drive(*io_, [&] { return c.rowid(); });
      const ImmutableRecord* rec = drive(*io_, [&] { return c.record(); });
      if (!id || !rec) break;
      out.emplace_back(*id, values(*rec));
      if (!drive(*io_, [&] { return c.next(); })) break;
    }
    return out;
  }

  std::size_t count(const std::string& name) {
    const SchemaRow& r = object(name);
    BTreeCursor c = r.type == "table" && !without_rowid(name) ? BTreeCursor::new_table(pager_, r.root)
                                                              : index_cursor(r.root, 1);
    return drive(*io_, [&] { return c.count(); });
  }

  // The row of a WITHOUT ROWID table whose leading key columns equal `key`.
  std::optional<std::vector<Value>> find(const std::string& table, const std::vector<Value>& key) {
    BTreeCursor c = index_cursor(object(table).root, key.size());
    const ImmutableRecord k = ImmutableRecord::from_values(key);
    if (!drive(*io_, [&] { return c.seek(quern_core::SeekKey(&k), quern_core::SeekOp::ge(true)); })) return std::nullopt;
    const ImmutableRecord* rec = drive(*io_, [&] { return c.record(); });
    if (!rec) return std::nullopt;
    std::vector<Value> row = values(*rec);
    for (std::size_t i = 0; i < key.size(); ++i)
      if (!(row[i] == key[i])) return std::nullopt;
    return row;
  }

  std::vector<std::vector<Value>> all(const std::string& table) {
    std::vector<std::vector<Value>> out;
    BTreeCursor c = index_cursor(object(table).root, 1);
    drive(*io_, [&] { return c.rewind(); });
    while (c.at_entry) {
      const ImmutableRecord* rec = drive(*io_, [&] { return c.record(); });
      if (!rec) break;
      out.push_back(values(*rec));
      if (!drive(*io_, [&] { return c.next(); })) break;
    }
    return out;
  }

  quern_core::Pager& pager() { return *pager_; }

 private:
  BTreeCursor index_cursor(std::uint32_t root, std::size_t key_columns) {
    return BTreeCursor::new_index(pager_, root, quern_core::IndexKeyLayout{0, false, key_columns},
                                  std::vector<quern_core::CollationSeq>(key_columns));
  }
  static std::vector<Value> values(const ImmutableRecord& rec) {
    std::vector<Value> v;
    for (std::size_t i = 0; i < rec.column_count(); ++i) v.push_back(rec.to_owned(i));
    return v;
  }

  std::shared_ptr<quern_core::MemoryIO> io_;
  quern_core::PagerRef pager_;
  std::vector<SchemaRow> schema_;
};

// A code as the registry stores it: an integer when made only of digits.
Value code_value(std::string_view code) {
  const bool digits = !code.empty() && code.find_first_not_of("0123456789") == std::string_view::npos;
  return digits ? Value::from_i64(std::stoll(std::string(code))) : Value::build_text(code);
}

std::optional<std::string> text_or_integer(const Value& v) {
  if (v.value_type() == ValueType::Text) return v.as_text().value;
  if (v.value_type() == ValueType::Integer) return std::to_string(v.as_integer());
  return std::nullopt;
}

std::optional<double> number(const Value& v) {
  if (v.value_type() == ValueType::Float) return v.as_float();
  if (v.value_type() == ValueType::Integer) return static_cast<double>(v.as_integer());
  return std::nullopt;
}

// The row lookups of PROJ-string assembly answered from the image.
class ImageRegistryRows : public RegistryRows {
 public:
  explicit ImageRegistryRows(Image& image) : image_(image) {}

  ProjResult<EllipsoidRecord> get_ellipsoid(std::string_view authority, std::string_view code) const override {
    auto row = lookup("ellipsoid", authority, code);
    if (!row) return tervane_core::fail(row.error());
    // auth_name, code, name, a, uom auth, uom code, 1/f, b, deprecated
    const auto& r = *row;
    return EllipsoidRecord{r[2].as_text().value, *number(r[3]), number(r[6]), number(r[7])};
  }
  ProjResult<UnitRecord> get_unit(std::string_view authority, std::string_view code) const override {
    auto row = lookup("unit_of_measure", authority, code);
    if (!row) return tervane_core::fail(row.error());
    const auto factor = number((*row)[4]);
    if (!factor) return tervane_core::fail(ProjError::Other);
    return UnitRecord{(*row)[2].as_text().value, (*row)[3].as_text().value, *factor};
  }
  ProjResult<DatumRecord> get_datum(std::string_view authority, std::string_view code) const override {
    auto row = lookup("geodetic_datum", authority, code);
    if (!row) return tervane_core::fail(row.error());
    return DatumRecord{(*row)[2].as_text().value, *text_or_integer((*row)[4]), *text_or_integer((*row)[6])};
  }

 private:
  ProjResult<std::vector<Value>> lookup(const std::string& table, std::string_view authority,
                                        std::string_view code) const {
    auto row = image_.find(table, {Value::build_text(authority), code_value(code)});
    if (!row) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
    return *row;
  }
  Image& image_;
};

// The conversion record of a projected CRS, read from the image as the
// conversion lookup reads it.
ConversionRecord conversion_of(Image& image, const std::vector<Value>& conv) {
  ConversionRecord out;
  out.name = conv[2].as_text().value;
  auto method = image.find("conversion_method", {conv[3], conv[4]});
  if (!method) throw std::runtime_error("no method for " + out.name);
  out.method_name = (*method)[2].as_text().value;
  for (std::size_t n = 0; n < 7; ++n) {
    const std::size_t at = 5 + 5 * n;  // auth, code, value, uom auth, uom code
    if (conv[at].value_type() == ValueType::Null) continue;
    auto param = image.find("conversion_param", {conv[at], conv[at + 1]});
    if (!param) throw std::runtime_error("no parameter for " + out.name);
    out.params.push_back({(*param)[2].as_text().value, number(conv[at + 2]).value_or(0.0),
                          text_or_integer(conv[at + 4]).value_or("")});
  }
  return out;
}

struct Projected {
  std::string name;
  std::string proj_string;
  std::string axis_unit;     // unit code of the first axis
  std::string easting_unit;  // unit code of the false easting
};

// The unit of the first axis of a coordinate system; the metre when the CRS
// names none, as the authority factory takes it.
std::string first_axis_unit(Image& image, const Value& cs_auth, const Value& cs_code) {
  if (cs_auth.value_type() == ValueType::Null) return "9001";
  std::optional<std::string> unit;
  for (const auto& axis : image.all("axis")) {
    // ..., coordinate_system_auth_name, coordinate_system_code, order, uom auth, uom code
    if (axis[5] == cs_auth && axis[6] == cs_code && axis[7].as_integer() == 1) unit = text_or_integer(axis[9]);
  }
  if (!unit) throw std::runtime_error("coordinate system without axes");
  return *unit;
}

// The PROJ string of projected CRS EPSG `code`, its unit being that of the
// first axis of its coordinate system.
Projected projected(Image& image, std::int64_t code) {
  const ImageRegistryRows rows(image);
  auto crs = image.find("projected_crs", {Value::build_text("EPSG"), Value::from_i64(code)});
  if (!crs) throw std::runtime_error("no projected CRS " + std::to_string(code));
  auto base = image.find("geodetic_crs", {(*crs)[5], (*crs)[6]});
  auto conv = image.find("conversion_table", {(*crs)[7], (*crs)[8]});
  if (!base || !conv) throw std::runtime_error("incomplete projected CRS " + std::to_string(code));
  const ConversionRecord record = conversion_of(image, *conv);
  const std::string unit_code = first_axis_unit(image, (*crs)[3], (*crs)[4]);
  auto u = rows.get_unit("EPSG", unit_code);
  if (!u) throw std::runtime_error("no unit " + unit_code);
  const ProjectedUnit unit{linear_unit_token(u->conv_factor, unit_code), u->name, u->conv_factor};
  auto tokens = geodetic_proj_tokens(rows, *text_or_integer((*base)[7]));
  if (!tokens) throw std::runtime_error("no datum tokens for " + std::to_string(code));
  auto text = projected_proj_string(rows, record, *tokens, unit);
  if (!text) throw std::runtime_error("no PROJ string for " + std::to_string(code));
  std::string easting_unit;
  for (const ConversionParam& p : record.params) {
    if (p.name == "False easting" || p.name == "Easting at false origin" || p.name == "Easting at projection centre")
      easting_unit = p.unit_code;
  }
  return {(*crs)[2].as_text().value, *text, unit_code, easting_unit};
}

TEST(RegistryImage, HeaderDescribesAWholeDatabase) {
  const auto img = registry_image();
  ASSERT_GE(img.size(), 4096u);
  ASSERT_EQ(img.size() % 4096, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.data()), 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ((img[16] << 8) | img[17], 4096);  // page size
  EXPECT_EQ(img[18], 1);                      // write version
  EXPECT_EQ(img[19], 1);                      // read version
  EXPECT_EQ(img[20], 0);                      // reserved bytes per page
  EXPECT_EQ(img[21], 64);
  EXPECT_EQ(img[22], 32);
  EXPECT_EQ(img[23], 32);
  EXPECT_EQ(be32(img, 28) * std::size_t{4096}, img.size());  // database size in pages
  EXPECT_EQ(be32(img, 32), 0u);                               // no free-list trunk
  EXPECT_EQ(be32(img, 36), 0u);                               // no free pages
  EXPECT_NE(be32(img, 40), 0u);                               // schema cookie
  EXPECT_EQ(be32(img, 44), 4u);                               // schema format
  EXPECT_EQ(be32(img, 56), 1u);                               // UTF-8
  EXPECT_TRUE(img[100] == 13 || img[100] == 5);               // page 1: the schema table's root
}

TEST(RegistryImage, SchemaHoldsEveryTableTheLookupsRead) {
  Image image;
  const std::map<std::string, bool> tables = {  // name, stored without rowid
      {"unit_of_measure", true},
      {"ellipsoid", true},
      {"extent", true},
      {"scope", true},
      {"usage", false},
      {"geodetic_datum", true},
      {"geodetic_datum_ensemble_member", false},
      {"vertical_datum", true},
      {"vertical_datum_ensemble_member", false},
      {"axis", true},
      {"geodetic_crs", true},
      {"vertical_crs", true},
      {"compound_crs", true},
      {"projected_crs", true},
      {"conversion_table", true},
      {"conversion_method", true},
      {"conversion_param", true},
      {"helmert_transformation_table", true},
      {"grid_transformation", true},
      {"grid_alternatives", true},
      {"other_transformation", true},
      {"concatenated_operation", true},
      {"concatenated_operation_step", true},
      {"authority_to_authority_preference", false},
      {"prime_meridian", true},
  };
  std::set<std::uint32_t> roots;
  for (const SchemaRow& r : image.schema()) {
    EXPECT_TRUE(roots.insert(r.root).second) << r.name;
    EXPECT_GT(r.root, 1u) << r.name;
  }
  for (const auto& [name, without_rowid] : tables) {
    SCOPED_TRACE(name);
    const SchemaRow& r = image.object(name);
    EXPECT_EQ(r.type, "table");
    EXPECT_EQ(r.table, name);
    ASSERT_TRUE(r.sql.has_value());
    EXPECT_TRUE(r.sql->starts_with("CREATE TABLE " + name + " (")) << *r.sql;
    EXPECT_EQ(image.without_rowid(name), without_rowid);
    // A rowid table's root is a table page, a WITHOUT ROWID table's an index page.
    auto page = image.pager().read_page(r.root);
    ASSERT_TRUE(page.has_value());
    const auto type = (*page)->get_contents().page_type();
    ASSERT_TRUE(type.has_value());
    const bool index_page = *type == quern_core::PageType::IndexLeaf || *type == quern_core::PageType::IndexInterior;
    EXPECT_EQ(index_page, without_rowid);
  }
  const std::vector<std::pair<std::string, std::string>> indexes = {
      {"idx_usage", "usage"},
      {"idx_geodetic_crs_datum", "geodetic_crs"},
      {"idx_grid_alternatives_proj_grid_name", "grid_alternatives"},
      {"idx_grid_alternatives_old_proj_grid_name", "grid_alternatives"},
      {"idx_helmert_transformation", "helmert_transformation_table"},
      {"idx_grid_transformation", "grid_transformation"},
      {"idx_other_transformation", "other_transformation"},
      {"idx_concatenated_operation", "concatenated_operation"},
      // The keys of rowid tables.
      {"sqlite_autoindex_usage_1", "usage"},
      {"sqlite_autoindex_geodetic_datum_ensemble_member_1", "geodetic_datum_ensemble_member"},
      {"sqlite_autoindex_vertical_datum_ensemble_member_1", "vertical_datum_ensemble_member"},
      {"sqlite_autoindex_authority_to_authority_preference_1", "authority_to_authority_preference"},
  };
  // The engine's schema readers accept every stored text, and the automatic
  // indexes of the rowid tables match their keys.
  for (const SchemaRow& r : image.schema()) {
    SCOPED_TRACE(r.name);
    if (r.type != "table") continue;
    auto table = quern_core::BTreeTable::from_sql(*r.sql, r.root);
    ASSERT_TRUE(table.has_value()) << table.error().message();
    std::vector<std::pair<std::string, quern_core::PageNumber>> automatic;
    for (const SchemaRow& i : image.schema()) {
      if (i.type == "index" && i.table == r.name && !i.sql) automatic.emplace_back(i.name, i.root);
      if (i.type == "index" && i.table == r.name && i.sql) {
        EXPECT_TRUE(quern_core::Index::from_sql(*i.sql, i.root, *table).has_value()) << i.name;
      }
    }
    if (table->has_rowid && !table->primary_key_columns.empty()) {
      auto made = quern_core::Index::automatic_from_primary_key_and_unique(*table, automatic);
      EXPECT_TRUE(made.has_value()) << made.error().message();
    }
  }
  for (const auto& [name, table] : indexes) {
    SCOPED_TRACE(name);
    const SchemaRow& r = image.object(name);
    EXPECT_EQ(r.type, "index");
    EXPECT_EQ(r.table, table);
    EXPECT_EQ(r.sql.has_value(), !name.starts_with("sqlite_autoindex_"));
    // Every index holds one entry per row of its table.
    EXPECT_EQ(image.count(name), image.count(table));
  }
}

TEST(RegistryImage, RowCountsAndRowsByKey) {
  Image image;
  // Counts of the EPSG dataset the image is built from: every row of the
  // dataset's tables but the objects of kinds the registry has no table for.
  const std::vector<std::pair<std::string, std::size_t>> counts = {
      {"unit_of_measure", 95},     {"ellipsoid", 55},
      {"prime_meridian", 15},      {"extent", 3837},
      {"scope", 275},              {"geodetic_datum", 700},
      {"geodetic_datum_ensemble_member", 69}, {"vertical_datum", 274},
      {"vertical_datum_ensemble_member", 21}, {"axis", 298},
      {"geodetic_crs", 1606},      {"vertical_crs", 308},
      {"compound_crs", 554},       {"projected_crs", 5766},
      {"conversion_table", 2774},  {"helmert_transformation_table", 1715},
      {"grid_transformation", 845}, {"other_transformation", 741},
      {"concatenated_operation", 286}, {"concatenated_operation_step", 604},
      {"grid_alternatives", 0},    {"authority_to_authority_preference", 0},
  };
  for (const auto& [table, n] : counts) EXPECT_EQ(image.count(table), n) << table;

  auto wgs84 = image.find("ellipsoid", {Value::build_text("EPSG"), Value::from_i64(7030)});
  ASSERT_TRUE(wgs84.has_value());
  EXPECT_EQ((*wgs84)[1].value_type(), ValueType::Integer);  // digits-only code under INTEGER_OR_TEXT
  EXPECT_EQ((*wgs84)[2].as_text().value, "WGS 84");
  EXPECT_EQ((*wgs84)[3].value_type(), ValueType::Float);  // FLOAT column: a real, even when whole
  EXPECT_EQ((*wgs84)[3].as_float(), 6378137.0);
  EXPECT_EQ((*wgs84)[6].as_float(), 298.257223563);
  EXPECT_EQ((*wgs84)[7].value_type(), ValueType::Null);
  // Axes given in feet are stored in metres (Clarke 1858, in Clarke's feet).
  auto clarke = image.find("ellipsoid", {Value::build_text("EPSG"), Value::from_i64(7007)});
  ASSERT_TRUE(clarke.has_value());
  EXPECT_NEAR((*clarke)[3].as_float(), 6378293.645, 1e-3);
  EXPECT_EQ((*clarke)[5].as_integer(), 9001);
  EXPECT_EQ((*clarke)[6].value_type(), ValueType::Null);
  EXPECT_NEAR((*clarke)[7].as_float(), 6356617.9877, 1e-3);
  // A sphere: both axes equal.
  auto sphere = image.find("ellipsoid", {Value::build_text("EPSG"), Value::from_i64(7035)});
  ASSERT_TRUE(sphere.has_value());
  EXPECT_EQ((*sphere)[3].as_float(), 6371000.0);
  EXPECT_EQ((*sphere)[7].as_float(), 6371000.0);
  // Prime meridians in degrees, also those given in grads or sexagesimal DMS.
  auto paris = image.find("prime_meridian", {Value::build_text("EPSG"), Value::from_i64(8903)});
  ASSERT_TRUE(paris.has_value());
  EXPECT_EQ((*paris)[3].as_float(), 2.33722917);  // 2.5969213 grads, without a last-bit error
  auto bern = image.find("prime_meridian", {Value::build_text("EPSG"), Value::from_i64(8907)});
  ASSERT_TRUE(bern.has_value());
  EXPECT_NEAR((*bern)[3].as_float(), 7 + 26.0 / 60 + 22.5 / 3600, 1e-12);

  auto dms = image.find("unit_of_measure", {Value::build_text("EPSG"), Value::from_i64(9110)});
  ASSERT_TRUE(dms.has_value());
  EXPECT_EQ((*dms)[4].value_type(), ValueType::Null);  // no factor for sexagesimal DMS
  auto degree = image.find("unit_of_measure", {Value::build_text("EPSG"), Value::from_i64(9102)});
  ASSERT_TRUE(degree.has_value());
  // The dataset's 15-digit pi (factor_b 3.14159265358979) is read as pi.
  EXPECT_EQ((*degree)[4].as_float(), std::numbers::pi / 180.0);
  auto us_foot = image.find("unit_of_measure", {Value::build_text("EPSG"), Value::from_i64(9003)});
  ASSERT_TRUE(us_foot.has_value());
  EXPECT_EQ((*us_foot)[4].as_float(), 1200.0 / 3937.0);

  // Extents: south, north, west, east in degrees.
  auto world = image.find("extent", {Value::build_text("EPSG"), Value::from_i64(1262)});
  ASSERT_TRUE(world.has_value());
  EXPECT_EQ((*world)[4].as_float(), -90.0);
  EXPECT_EQ((*world)[7].as_float(), 180.0);
  EXPECT_FALSE(image.find("extent", {Value::build_text("EPSG"), Value::from_i64(9999)}).has_value());

  auto utm = image.find("projected_crs", {Value::build_text("EPSG"), Value::from_i64(32631)});
  ASSERT_TRUE(utm.has_value());
  EXPECT_EQ((*utm)[2].as_text().value, "WGS 84 / UTM zone 31N");
  EXPECT_EQ((*utm)[8].as_integer(), 16031);

  // Ensemble members in sequence order, all of them datums of the registry.
  int sequence = 0;
  for (const auto& [rowid, m] : image.table_rows(image.object("geodetic_datum_ensemble_member").root)) {
    if (m[1].as_integer() != 6326) continue;
    EXPECT_EQ(m[4].as_integer(), ++sequence);
    EXPECT_TRUE(image.find("geodetic_datum", {m[2], m[3]}).has_value()) << m[3].as_integer();
  }
  EXPECT_EQ(sequence, 8);
  // An ensemble takes the ellipsoid and prime meridian its members share.
  auto wgs84_ensemble = image.find("geodetic_datum", {Value::build_text("EPSG"), Value::from_i64(6326)});
  ASSERT_TRUE(wgs84_ensemble.has_value());
  EXPECT_EQ((*wgs84_ensemble)[4].as_integer(), 7030);
  EXPECT_EQ((*wgs84_ensemble)[6].as_integer(), 8901);
  EXPECT_EQ((*wgs84_ensemble)[8].as_float(), 2.0);

  // Every usage names an object, an extent and a scope that exist; every
  // CRS has a usage.
  const std::map<std::string, std::string> kinds = {{"geodetic_crs", "geodetic_crs"},
                                                     {"projected_crs", "projected_crs"},
                                                     {"vertical_crs", "vertical_crs"},
                                                     {"compound_crs", "compound_crs"},
                                                     {"geodetic_datum", "geodetic_datum"},
                                                     {"vertical_datum", "vertical_datum"},
                                                     {"conversion", "conversion_table"},
                                                     {"helmert_transformation", "helmert_transformation_table"},
                                                     {"grid_transformation", "grid_transformation"},
                                                     {"other_transformation", "other_transformation"},
                                                     {"concatenated_operation", "concatenated_operation"}};
  std::set<std::pair<std::string, std::int64_t>> used;
  for (const auto& [rowid, u] : image.table_rows(image.object("usage").root)) {
    const std::string table = u[2].as_text().value;
    ASSERT_TRUE(kinds.count(table)) << table;
    EXPECT_TRUE(image.find(kinds.at(table), {u[3], u[4]}).has_value()) << table << " " << u[4].as_integer();
    EXPECT_TRUE(image.find("extent", {u[5], u[6]}).has_value()) << rowid;
    EXPECT_TRUE(image.find("scope", {u[7], u[8]}).has_value()) << rowid;
    used.insert({table, u[4].as_integer()});
  }
  for (const char* table : {"geodetic_crs", "projected_crs", "vertical_crs", "compound_crs"}) {
    for (const auto& row : image.all(table)) EXPECT_TRUE(used.count({table, row[1].as_integer()})) << table;
  }
}

TEST(RegistryImage, HelmertRowsAndTheirIndex) {
  Image image;
  auto osgb = image.find("helmert_transformation_table", {Value::build_text("EPSG"), Value::from_i64(1314)});
  ASSERT_TRUE(osgb.has_value());
  // source and target CRS codes, translations, rotation unit, scale difference
  EXPECT_EQ((*osgb)[7].as_integer(), 4277);
  EXPECT_EQ((*osgb)[9].as_integer(), 4326);
  EXPECT_EQ((*osgb)[11].as_float(), 446.448);
  EXPECT_EQ((*osgb)[12].as_float(), -125.157);
  EXPECT_EQ((*osgb)[13].as_float(), 542.06);
  EXPECT_EQ((*osgb)[20].as_integer(), 9104);
  EXPECT_EQ((*osgb)[21].as_float(), -20.489);
  // The index on source and target holds the table's key next, then the
  // columns a search reads: the same values as the row.
  auto entry = image.find("idx_helmert_transformation", {Value::build_text("EPSG"), Value::from_i64(4277),
                                                         Value::build_text("EPSG"), Value::from_i64(4326)});
  ASSERT_TRUE(entry.has_value());
  ASSERT_EQ(entry->size(), 37u);
  EXPECT_EQ((*entry)[4].as_text().value, "EPSG");
  auto first = image.find("helmert_transformation_table", {(*entry)[4], (*entry)[5]});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)[7].as_integer(), 4277);
  EXPECT_EQ((*first)[9].as_integer(), 4326);
  EXPECT_EQ((*entry)[7].as_text().value, (*first)[2].as_text().value);  // name
  EXPECT_EQ((*entry)[11].as_float(), (*first)[11].as_float());           // tx
  // The usage index holds the usage's key and extent, then ends with the
  // usage row's rowid.
  auto usage = image.find("idx_usage", {Value::build_text("projected_crs"), Value::build_text("EPSG"),
                                        Value::from_i64(27700)});
  ASSERT_TRUE(usage.has_value());
  ASSERT_EQ(usage->size(), 8u);
  bool found = false;
  for (const auto& [rowid, u] : image.table_rows(image.object("usage").root)) {
    if (rowid == (*usage)[7].as_integer()) {
      found = true;
      EXPECT_EQ(u[4].as_integer(), 27700);
      EXPECT_EQ(u[1].as_integer(), (*usage)[4].as_integer());  // the usage's code
      EXPECT_EQ(u[6].as_integer(), (*usage)[6].as_integer());  // its extent
    }
  }
  EXPECT_TRUE(found);
}

// Published grid coordinates of known points, each in the CRS's own
// geographic CRS (no datum shift is involved).
TEST(RegistryImage, ProjectedCrsProjectKnownPoints) {
  constexpr double kDeg = 0.017453292519943295;
  Image image;
  const struct Case {
    std::int64_t code;
    double lon, lat;  // degrees
    double x, y;      // in the CRS's unit, easting first
    double tolerance;
  } cases[] = {
      // UTM: the central meridian at the equator, and the south false northing.
      {32631, 3, 0, 500000, 0, 1e-6},
      {32733, 15, 0, 500000, 10000000, 1e-6},
      {25832, 9, 0, 500000, 0, 1e-6},
      {26918, -75, 0, 500000, 0, 1e-6},
      {32631, 3, 45, 500000, 4982950.400, 1e-3},
      // British National Grid.
      {27700, 0.5, 50.5, 577274.99, 69740.50, 0.01},
      // Lambert-93: the false origin.
      {2154, 3, 46.5, 700000, 6600000, 1e-3},
      // LAEA Europe.
      {3035, 5, 50, 3962799.45, 2999718.85, 0.01},
      // RD New.
      {28992, 6, 53, 196105.283, 557057.739, 0.01},
      // Gauss-Krüger zone 3: its central meridian at the equator.
      {31467, 9, 0, 3500000, 0, 1e-6},
      // Swiss LV95 and LV03: the origin at the old Bern observatory.
      {2056, 7 + 26.0 / 60 + 22.5 / 3600, 46 + 57.0 / 60 + 8.66 / 3600, 2600000, 1200000, 0.01},
      {21781, 7 + 26.0 / 60 + 22.5 / 3600, 46 + 57.0 / 60 + 8.66 / 3600, 600000, 200000, 0.01},
      // Antarctic polar stereographic (the Australian example moved by 70°).
      {3031, 50, -75, 1255380.79, 1053389.56, 0.01},
      // Web Mercator.
      {3857, 10, 50, 1113194.9079, 6446275.8410, 1e-3},
      // World Mercator: the ellipsoid's equator.
      {3395, 10, 0, 1113194.9079, 0, 1e-3},
      // NZTM: the central meridian at the equator.
      {2193, 173, 0, 1600000, 10000000, 1e-6},
      // Texas South Central, US survey feet.
      {32040, -96, 28.5, 2963503.91, 254759.80, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Projected p = projected(image, c.code);
    auto pj = tervane_engine::create::create(p.proj_string);
    ASSERT_TRUE(pj.has_value()) << p.proj_string;
    auto xy = tervane_engine::create::trans(*pj, 1, {c.lon * kDeg, c.lat * kDeg, 0, 0});
    ASSERT_TRUE(xy.has_value()) << p.proj_string;
    EXPECT_NEAR((*xy)[0], c.x, c.tolerance) << p.proj_string;
    EXPECT_NEAR((*xy)[1], c.y, c.tolerance) << p.proj_string;
  }
}

}  // namespace
}  // namespace tervane_db
