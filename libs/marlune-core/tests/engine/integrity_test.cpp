// PRAGMA integrity_check and reads over damaged images: each image is made
// by the B-tree code, then one structure of it is broken by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine_fixture.hpp"

namespace quern_core::engine_test {
namespace {

using quern_core::testing::get32;
using quern_core::testing::put32;

Value i64(std::int64_t v) { return Value::from_i64(v); }

// What the index of healthy_image holds for row 150.
enum class Entry150 { Right, Missing, OtherRowid };

// t: 300 rows over several leaves below an interior root, with an index on
// code; u: one row whose blob spans overflow pages.
Bytes healthy_image(Entry150 entry = Entry150::Right) {
  ImageBuilder b;
  std::vector<std::pair<std::int64_t, std::vector<Value>>> rows;
  std::vector<std::vector<Value>> entries;
  for (std::int64_t r = 1; r <= 300; ++r) {
    rows.push_back({r, {i64(1000 + r), Value::build_text(std::string(60, static_cast<char>('a' + r % 26)))}});
    if (r != 150 || entry == Entry150::Right) entries.push_back({i64(1000 + r), i64(r)});
    // The entry of a row whose rowid changed, left behind: it still names
    // the old rowid, which no row has.
    else if (entry == Entry150::OtherRowid) entries.push_back({i64(1000 + r), i64(900)});
  }
  b.table("t", "CREATE TABLE t(code INTEGER, name TEXT)", rows);
  b.keyed("index", "t_code", "t", "CREATE INDEX t_code ON t(code)", entries);
  b.table("u", "CREATE TABLE u(x)", {{1, {Value::from_blob(std::vector<std::uint8_t>(10000, 7))}}});
  return b.bytes();
}

std::size_t page_size(const Bytes& image) { return (std::size_t{image[16]} << 8) | image[17]; }
std::uint8_t* page(Bytes& image, std::size_t no) { return image.data() + (no - 1) * page_size(image); }
std::size_t cell_offset(std::uint8_t* pg, std::size_t header, std::size_t i) {
  return (std::size_t{pg[header + 2 * i]} << 8) | pg[header + 2 * i + 1];
}

std::shared_ptr<Database> open(const Bytes& image) {
  auto db = Database::open_from_bytes(image, false);
  if (!db) throw std::runtime_error(db.error().message());
  return *db;
}

// The rows of one statement as "a|b;c|d", or "error: {message}".
std::string query(const std::shared_ptr<Database>& db, std::string_view sql) {
  auto conn = db->connect();
  if (!conn) return "error: " + conn.error().message();
  auto stmt = (*conn)->prepare(sql);
  if (!stmt) return "error: " + stmt.error().message();
  const Ran r = run(*stmt);
  if (r.error) return "error: " + r.error->message();
  std::string out;
  for (const auto& row : r.rows) {
    if (!out.empty()) out += ';';
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (k) out += '|';
      out += row[k].is_integer() ? std::to_string(row[k].as_integer()) : std::string(row[k].text_view());
    }
  }
  return out;
}

std::uint32_t root_of(const Bytes& image, const std::string& name) {
  return static_cast<std::uint32_t>(
      std::stoul(query(open(image), "SELECT rootpage FROM sqlite_schema WHERE name = '" + name + "'")));
}

// The page number of u's first overflow page and where the cell keeps it.
std::uint8_t* overflow_pointer(Bytes& image) {
  std::uint8_t* leaf = page(image, root_of(image, "u"));
  const std::size_t cell = cell_offset(leaf, 8, 0);
  std::uint64_t payload = 0;
  std::uint64_t rowid = 0;
  const std::span<const std::uint8_t> bytes(leaf + cell, 16);
  const std::size_t a = decode_varint(bytes, payload);
  const std::size_t b = decode_varint(bytes.subspan(a), rowid);
  const std::size_t usable = page_size(image);
  const std::size_t max_local = usable - 35;
  const std::size_t min_local = (usable - 12) * 32 / 255 - 23;
  std::size_t local = min_local + (payload - min_local) % (usable - 4);
  if (local > max_local) local = min_local;
  return leaf + cell + a + b + local;
}

TEST(IntegrityCheck, FindsDamageAcrossPages) {
  const Bytes healthy = healthy_image();
  ASSERT_EQ(query(open(healthy), "PRAGMA integrity_check"), "ok");
  const std::uint32_t t_root = root_of(healthy, "t");
  const std::uint32_t pages = get32(healthy.data() + 28);
  ASSERT_EQ(healthy[(t_root - 1) * page_size(healthy)], 0x05) << "t's root is an interior page";

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* finding;
  };
  const auto child = [&](Bytes& image, std::uint32_t to) {
    std::uint8_t* root = page(image, t_root);
    put32(root + cell_offset(root, 12, 0), to);
  };
  const std::vector<Case> cases = {
      {"child pointer to page 0", [&](Bytes& im) { child(im, 0); }, "invalid page number 0"},
      {"child pointer to page 1", [&](Bytes& im) { child(im, 1); }, "invalid page number 1"},
      {"child pointer to its own page", [&](Bytes& im) { child(im, t_root); }, "is used more than once"},
      {"child pointer past the end", [&](Bytes& im) { child(im, pages + 3); }, "invalid page number"},
      {"right-most child shared with a left child",
       [&](Bytes& im) {
         std::uint8_t* root = page(im, t_root);
         put32(root + 8, get32(root + cell_offset(root, 12, 0)));
       },
       "is used more than once"},
      {"overflow chain cut short",
       [&](Bytes& im) { put32(page(im, get32(overflow_pointer(im))), 0); },
       "overflow chain"},
      {"overflow chain into a tree page",
       [&](Bytes& im) { put32(page(im, get32(overflow_pointer(im))), t_root); },
       "overflow chain"},
      {"overflow pointer to page 1", [&](Bytes& im) { put32(overflow_pointer(im), 1); }, "overflow chain"},
      {"freelist count without a list", [&](Bytes& im) { put32(im.data() + 36, 2); }, "Freelist"},
      {"freelist trunk out of range",
       [&](Bytes& im) {
         put32(im.data() + 32, pages + 9);
         put32(im.data() + 36, 1);
       },
       "Freelist"},
      {"record header that does not describe the payload",
       [&](Bytes& im) {
         std::uint8_t* leaf = page(im, root_of(im, "u"));
         // Cell: payload size (2 bytes), rowid (1 byte), then the header.
         leaf[cell_offset(leaf, 8, 0) + 4] = 1;  // the blob's serial type becomes an integer
       },
       "invalid record header"},
      {"a page nothing holds",
       [&](Bytes& im) {
         im.resize(im.size() + page_size(im), 0);
         put32(im.data() + 28, pages + 1);
       },
       "is never used"},
  };
  for (const Case& c : cases) {
    Bytes image = healthy;
    c.damage(image);
    const std::string found = query(open(image), "PRAGMA integrity_check");
    EXPECT_NE(found.find(c.finding), std::string::npos) << c.what << ": " << found;
  }
}

TEST(IntegrityCheck, ComparesIndexesWithTheirTablesAndSchemaRoots) {
  EXPECT_EQ(query(open(healthy_image(Entry150::Missing)), "PRAGMA integrity_check"),
            "Index t_code has 299 entries for 300 table rows");
  // As many entries as rows, one of them for no row.
  EXPECT_EQ(query(open(healthy_image(Entry150::OtherRowid)), "PRAGMA integrity_check"),
            "row 150 missing from index t_code");

  // A table without rowid: its index entries end with the primary key.
  {
    ImageBuilder w;
    std::vector<std::vector<Value>> rows;
    std::vector<std::vector<Value>> entries;
    for (std::int64_t n = 1; n <= 200; ++n) {
      const Value key = Value::build_text("k" + std::to_string(1000 + n));
      rows.push_back({key, i64(n % 7)});
      entries.push_back({i64(n % 7), n == 77 ? Value::build_text("k0") : key});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return std::make_pair(a[0].as_integer(), std::string(a[1].text_view())) <
             std::make_pair(b[0].as_integer(), std::string(b[1].text_view()));
    });
    w.keyed("table", "w", "w", "CREATE TABLE w(k TEXT PRIMARY KEY, n INTEGER) WITHOUT ROWID", rows);
    w.keyed("index", "wn", "w", "CREATE INDEX wn ON w(n)", entries);
    EXPECT_EQ(query(open(w.bytes()), "PRAGMA integrity_check"), "row k1077 missing from index wn");
  }

  // A schema row whose root page is another table's.
  ImageBuilder b;
  b.table("a", "CREATE TABLE a(x)", {{1, {i64(1)}}});
  const Bytes one = b.bytes();
  b.schema_row({Value::build_text("table"), Value::build_text("b"), Value::build_text("b"),
                i64(root_of(one, "a")), Value::build_text("CREATE TABLE b(y)")});
  const std::string found = query(open(b.bytes()), "PRAGMA integrity_check");
  EXPECT_NE(found.find("is used more than once"), std::string::npos) << found;
}

// A row holds no more fields than its table has columns. Fewer are rows
// stored before a column was added, and an INTEGER PRIMARY KEY is stored as
// a NULL field that counts; one more is a row written in the shape its
// table had before a column was dropped, whose values every read takes
// from the wrong columns.
TEST(IntegrityCheck, FindsRowsWithMoreFieldsThanTheirTableHasColumns) {
  const Value null;
  ImageBuilder b;
  b.table("t", "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b)",
          {{1, {null, i64(10), i64(11)}},
           {2, {null, i64(20)}},
           {3, {null, i64(30), null, i64(32)}},
           {4, {null, i64(40), i64(41)}}});
  b.table("u", "CREATE TABLE u(x)", {{1, {i64(1)}}, {2, {i64(2), i64(3), i64(4)}}});
  EXPECT_EQ(query(open(b.bytes()), "PRAGMA integrity_check"),
            "Table t row 3 has 4 fields for 3 columns\nTable u row 2 has 3 fields for 1 columns");
  EXPECT_EQ(query(open(b.bytes()), "PRAGMA integrity_check(1)"), "Table t row 3 has 4 fields for 3 columns");
}

// A schema row whose root page cannot be its object's: page 0, page 1,
// past the end of the file, or another object's root. Its object is never
// read or written, DROP frees no page through it, and the check names it.
TEST(IntegrityCheck, DamagedSchemaRootsAreNeverFollowed) {
  const auto base = [](ImageBuilder& b) {
    b.table("a", "CREATE TABLE a(x)", {{1, {i64(5)}}});
    b.keyed("index", "ax", "a", "CREATE INDEX ax ON a(x)", {{i64(5), i64(1)}});
  };
  ImageBuilder healthy;
  base(healthy);
  const Bytes image = healthy.bytes();
  const std::uint32_t a_root = root_of(image, "a");
  const std::uint32_t ax_root = root_of(image, "ax");
  const std::uint32_t pages = get32(image.data() + 28);
  struct Case {
    std::uint32_t root;
    std::string damage;
  };
  const Case cases[] = {
      {0, "root page 0 names no page"},
      {1, "root page 1 is the schema table's"},
      {pages + 1, "root page " + std::to_string(pages + 1) + " is past the end of the database (" +
                      std::to_string(pages) + " pages)"},
      {a_root, "root page " + std::to_string(a_root) + " is also the root of table a"},
      {ax_root, "root page " + std::to_string(ax_root) + " is also the root of index ax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("root " + std::to_string(c.root));
    // A table b, and an index bx on a, each stored with that root.
    for (const bool index : {false, true}) {
      ImageBuilder b;
      base(b);
      if (index)
        b.schema_row({Value::build_text("index"), Value::build_text("bx"), Value::build_text("a"), i64(c.root),
                      Value::build_text("CREATE INDEX bx ON a(x)")});
      else
        b.schema_row({Value::build_text("table"), Value::build_text("b"), Value::build_text("b"), i64(c.root),
                      Value::build_text("CREATE TABLE b(y)")});
      const auto db = open(b.bytes());
      const std::string corrupt = "error: Corrupt database: " + std::string(index ? "index bx: " : "table b: ") + c.damage;
      if (index) {
        EXPECT_EQ(query(db, "DROP INDEX bx"), corrupt);
        // Sharing the root of a or of ax, that object is refused first.
        const std::string shared = " is also the root of index bx";
        const std::string refused =
            c.root == a_root    ? "error: Corrupt database: table a: root page " + std::to_string(a_root) + shared
            : c.root == ax_root ? "error: Corrupt database: index ax: root page " + std::to_string(ax_root) + shared
                                : corrupt;
        EXPECT_EQ(query(db, "INSERT INTO a VALUES(6)"), refused);
        EXPECT_EQ(query(db, "DROP TABLE a"), refused);
      } else {
        EXPECT_EQ(query(db, "SELECT y FROM b"), corrupt);
        EXPECT_EQ(query(db, "SELECT count(*) FROM b"), corrupt);
        EXPECT_EQ(query(db, "INSERT INTO b VALUES(1)"), corrupt);
        EXPECT_EQ(query(db, "DROP TABLE b"), corrupt);
      }
      const std::string found = query(db, "PRAGMA integrity_check");
      EXPECT_NE(found.find(std::string(index ? "Index bx: " : "Table b: ") + c.damage), std::string::npos) << found;
      // Nothing of a was freed or changed; a shares its root with the
      // damaged row in the last cases and is then refused as well.
      if (c.root != a_root && c.root != ax_root) {
        EXPECT_EQ(query(db, "SELECT x FROM a"), "5");
        EXPECT_EQ(query(db, "SELECT count(*) FROM sqlite_schema"), "3");
      }
    }
  }
}

std::size_t line_count(const std::string& report) {
  return static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n')) + 1;
}

// Counts read from a damaged header cost no more than the file holds (two
// fuzzer inputs made the check take seconds and gigabytes): the header's
// page count is bounded by the file's length, the freelist by the pages.
TEST(IntegrityCheck, DamagedHeaderCountsAreBoundedByTheFile) {
  const Bytes healthy = healthy_image();
  const std::uint32_t pages = get32(healthy.data() + 28);
  for (const std::uint32_t count : {0xFF00001Du, 0x00730000u, 0u}) {
    SCOPED_TRACE(count);
    Bytes image = healthy;
    put32(image.data() + 28, count);
    put32(image.data() + 32, 0xFF000005);  // the first freelist trunk
    put32(image.data() + 36, 0x7FFFFFFF);  // free pages
    auto read_only = Database::open_read_only(image);
    ASSERT_TRUE(read_only);
    for (const auto& db : {open(image), *read_only}) {
      EXPECT_EQ(query(db, "PRAGMA page_count"), std::to_string(pages));
      const std::string report = query(db, "PRAGMA integrity_check");
      EXPECT_EQ(report, "Freelist: trunk page number 4278190085 is invalid\n"
                        "Freelist: the header counts 2147483647 free pages, the list holds 0");
      EXPECT_EQ(query(db, "SELECT count(*), max(code) FROM t"), "300|1300");
    }
  }
}

// A report holds at most 100 findings, or as many as the pragma's argument
// says; the findings the schema shows count first.
TEST(IntegrityCheck, StopsAtItsCapOnFindings) {
  Bytes image = healthy_image();
  const std::uint32_t pages = get32(image.data() + 28);
  image.resize(image.size() + 300 * page_size(image), 0);
  put32(image.data() + 28, pages + 300);
  const auto db = open(image);
  EXPECT_EQ(line_count(query(db, "PRAGMA integrity_check")), 100u);
  EXPECT_EQ(query(db, "PRAGMA integrity_check(2)"), "Page " + std::to_string(pages + 1) + " is never used\nPage " +
                                                        std::to_string(pages + 2) + " is never used");
  EXPECT_EQ(line_count(query(db, "PRAGMA integrity_check(1000)")), 300u);
  EXPECT_EQ(line_count(query(db, "PRAGMA integrity_check(0)")), 100u);  // keeps the default
  EXPECT_EQ(line_count(query(db, "SELECT message FROM pragma_integrity_check")), 100u);
  EXPECT_EQ(query(db, "PRAGMA integrity_check = 2"), "error: Parse error: integrity_check cannot be set");
  EXPECT_EQ(query(db, "PRAGMA integrity_check('t')"),
            "error: Parse error: integrity_check takes the number of findings to report");

  ImageBuilder b;
  b.table("a", "CREATE TABLE a(x)", {{1, {i64(5)}}});
  b.schema_row({Value::build_text("table"), Value::build_text("b"), Value::build_text("b"), i64(0),
                Value::build_text("CREATE TABLE b(y)")});
  Bytes damaged = b.bytes();
  damaged.resize(damaged.size() + 3 * page_size(damaged), 0);
  put32(damaged.data() + 28, get32(damaged.data() + 28) + 3);
  EXPECT_EQ(query(open(damaged), "PRAGMA integrity_check(1)"), "Table b: root page 0 names no page");
  EXPECT_EQ(line_count(query(open(damaged), "PRAGMA integrity_check(3)")), 3u);
  EXPECT_EQ(line_count(query(open(damaged), "PRAGMA integrity_check")), 5u);
}

TEST(IntegrityCheck, ReadsStopAtDamagedChildPointers) {
  Bytes image = healthy_image();
  std::uint8_t* root = page(image, root_of(image, "t"));
  for (const std::uint32_t to : {0u, 1u, root_of(image, "t"), get32(image.data() + 28) + 1}) {
    put32(root + cell_offset(root, 12, 0), to);
    EXPECT_EQ(query(open(image), "SELECT count(name) FROM t"),
              "error: Corrupt database: Invalid page number " + std::to_string(to));
  }
}

TEST(IntegrityCheck, RefusesHeaderFieldsAReaderMustNotAccept) {
  const Bytes healthy = healthy_image();
  const std::vector<std::pair<std::function<void(Bytes&)>, std::string>> cases = {
      {[](Bytes& im) { im[19] = 3; }, "unsupported file format: read version 3 in database header"},
      {[](Bytes& im) { put32(im.data() + 56, 0); }, "invalid text encoding 0 in database header"},
      {[](Bytes& im) { put32(im.data() + 56, 4); }, "invalid text encoding 4 in database header"},
      // Legal in the file format, but this engine reads every text as UTF-8.
      {[](Bytes& im) { put32(im.data() + 56, 2); }, "unsupported text encoding UTF-16le in database header"},
      {[](Bytes& im) { put32(im.data() + 56, 3); }, "unsupported text encoding UTF-16be in database header"},
      {[](Bytes& im) { im[21] = 63; }, "invalid payload fractions 63/32/32 in database header"},
      {[](Bytes& im) { im[23] = 31; }, "invalid payload fractions 64/32/31 in database header"},
  };
  for (const auto& [damage, message] : cases) {
    Bytes image = healthy;
    damage(image);
    auto db = Database::open_from_bytes(image, false);
    ASSERT_FALSE(db) << message;
    EXPECT_EQ(db.error().message(), "Corrupt database: " + message);
    EXPECT_FALSE(Database::open_read_only(image));
  }
}

}  // namespace
}  // namespace quern_core::engine_test
