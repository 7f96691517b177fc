// The engine adapter over small images made with the engine's own B-tree
// code, and its placeholder rewriting and value typing on their own.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "../../marlune-core/tests/engine/engine_fixture.hpp"
#include "calvet_sqlite_compat/sqlite_connection.hpp"

namespace calvet_sqlite_compat {
namespace {

using calvet_core::CalvetError;
using calvet_core::Value;
using calvet_core::ValueParam;
using calvet_core::traits::SqlParam;
using quern_core::engine_test::ImageBuilder;
namespace qc = quern_core;

// The int64_t parameter widens plain int literals before the brace initialisation, so the value
// picks the integer alternative without a cast at each call.
quern::Value qint(std::int64_t v) { return quern::Value{v}; }
quern::Value qtext(std::string s) { return quern::Value{std::move(s)}; }
quern::Value qblob(std::vector<std::uint8_t> b) { return quern::Value{std::move(b)}; }

// Each row is written as its rowid followed by its column values. The code column deliberately
// holds an integer in one row and text in the other, which lets the tests see that a value keeps
// its own stored kind within a single column.
std::vector<std::uint8_t> image() {
  ImageBuilder b;
  b.table("crs", "CREATE TABLE crs(auth_name TEXT, code INTEGER_OR_TEXT, name TEXT, deprecated BOOLEAN)",
          {{1, {qc::Value::build_text("EPSG"), qc::Value::from_i64(4326), qc::Value::build_text("WGS 84"),
                qc::Value::from_i64(0)}},
           {2, {qc::Value::build_text("IGNF"), qc::Value::build_text("LAMB93"), qc::Value::build_text("Lambert 93"),
                qc::Value::from_i64(0)}}});
  // All four values are stored as text, so a timestamp, date, uuid or time read back from this
  // table can come only from the declared column type. The declarations mix upper and lower case,
  // which the type matching has to accept.
  b.table("ev", "CREATE TABLE ev(at datetime, day DATE, id uuid, t TIME)",
          {{1, {qc::Value::build_text("2024-03-01 12:00:00.5"), qc::Value::build_text("1969-12-31"),
                qc::Value::build_text("123e4567-e89b-12d3-a456-426614174000"), qc::Value::build_text("01:02:03")}}});
  return b.bytes();
}

// Failures are thrown because gtest's ASSERT macros work only in functions returning void; a throw
// still fails the calling test. The bytes and the database object are locals, so each test uses
// the connection after both have gone out of scope.
SqliteConnection connect() {
  const std::vector<std::uint8_t> bytes = image();
  auto db = quern::Database::open_from_bytes(bytes);
  if (!db) throw std::runtime_error(db.error().message());
  auto conn = db->connect();
  if (!conn) throw std::runtime_error(conn.error().message());
  return SqliteConnection(*conn);
}

// Polls the query once and expects it to be finished already. If it is not, the EXPECT marks the
// test as failed and run() drives the query to its end, so the caller still gets an outcome to
// inspect.
calvet_core::traits::QueryOutcome run(SqliteConnection& c, std::string_view sql,
                                      std::span<const SqlParam* const> params = {}) {
  auto q = c.query(sql, params);
  auto first = q.poll();  // the query never waits
  EXPECT_TRUE(first.has_value());
  if (!first) return std::move(q).run();
  return std::move(*first);
}

TEST(SqliteConnection, ReadsRowsTypedByDeclaredTypes) {
  SqliteConnection c = connect();
  // The last column is an expression and has no declared type, so its value must come through as
  // the engine produced it. The checks below also rely on rows arriving in rowid order, since the
  // query has no ORDER BY.
  const auto rows = run(c, "SELECT code, name, deprecated, 1.5 AS x FROM crs");
  ASSERT_TRUE(rows) << rows.error().debug();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].column_names(), (std::vector<std::string>{"code", "name", "deprecated", "x"}));
  // The deprecated column is declared BOOLEAN, yet its 0 is expected as an integer: that
  // declaration does not turn integers into booleans.
  EXPECT_EQ((*rows)[0].values(),
            (std::vector<Value>{Value::i64(4326), Value::text("WGS 84"), Value::i64(0), Value::f64(1.5)}));
  EXPECT_EQ((*rows)[1].values()[0], Value::text("LAMB93"));
  EXPECT_EQ((*rows)[1].position_of("name"), std::optional<std::size_t>(1));

  const auto typed = run(c, "SELECT at, day, id, t FROM ev");
  ASSERT_TRUE(typed) << typed.error().debug();
  ASSERT_EQ(typed->size(), 1u);
  const auto& v = (*typed)[0].values();
  // Timestamps count microseconds from 1970-01-01 UTC: noon on 2024-03-01 is second 1709294400,
  // and the half second adds 500000.
  EXPECT_EQ(v[0], Value::timestamp(1709294400500000));
  // Dates count days from 1970-01-01, so the day before it is -1.
  EXPECT_EQ(v[1], Value::date(-1));
  EXPECT_EQ(v[2], Value::uuid({0x123e4567e89b12d3, 0xa456426614174000}));
  // Times count microseconds from midnight: 3600 + 120 + 3 = 3723 seconds.
  EXPECT_EQ(v[3], Value::time(3723000000));
}

TEST(SqliteConnection, BindsDollarParametersInTheirOrder) {
  SqliteConnection c = connect();
  const ValueParam auth(Value::text("EPSG")), code(Value::i64(4326));
  const SqlParam* params[] = {&auth, &code};
  // $1 appears both before and after $2, so the positional form needs three values, EPSG, 4326 and
  // EPSG, from only two parameters. Binding the parameters once each in array order would leave
  // the last placeholder without its value.
  const auto rows = run(c, "SELECT name, $1 FROM crs WHERE code = $2 AND auth_name = $1", params);
  ASSERT_TRUE(rows) << rows.error().debug();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].values(), (std::vector<Value>{Value::text("WGS 84"), Value::text("EPSG")}));
}

TEST(SqliteConnection, KeepsEachTextsStatementAndRunsItAgain) {
  SqliteConnection c = connect();
  const std::string_view sql = "SELECT name FROM crs WHERE auth_name = $1 AND code = $2";
  const ValueParam epsg(Value::text("EPSG")), ignf(Value::text("IGNF")), wgs84(Value::i64(4326)),
      lamb93(Value::text("LAMB93"));
  const SqlParam* first[] = {&epsg, &wgs84};
  const SqlParam* second[] = {&ignf, &lamb93};
  // Each value exists in the table but in different rows, so the query must succeed with no rows.
  // It also shows that bindings left from an earlier run do not leak into this one.
  const SqlParam* missing[] = {&ignf, &wgs84};
  // The first round prepares the statement, and the second repeats the same four calls with it
  // already kept, so reuse must give the same rows and the same error.
  for (int round = 0; round < 2; ++round) {
    const auto a = run(c, sql, first);
    ASSERT_TRUE(a) << a.error().debug();
    ASSERT_EQ(a->size(), 1u);
    EXPECT_EQ((*a)[0].values()[0], Value::text("WGS 84"));
    EXPECT_EQ((*a)[0].column_names(), std::vector<std::string>{"name"});
    const auto b = run(c, sql, second);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->size(), 1u);
    EXPECT_EQ((*b)[0].values()[0], Value::text("Lambert 93"));
    const auto none = run(c, sql, missing);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Too few parameters for the kept statement is still the placeholder error.
    const auto short_of = run(c, sql, std::span(first, 1));
    ASSERT_FALSE(short_of);
    EXPECT_EQ(short_of.error(), CalvetError::other("parameter $2 is out of range (have 1 params)"));
  }
  // Eight runs of one text, two of them failing on the parameter count, leave a single kept
  // statement.
  EXPECT_EQ(c.cached_statements(), 1u);

  // A copy shares the statements; a schema change makes the kept statement
  // be prepared again, not fail.
  SqliteConnection copy = c;
  // The schema changes through the copy while the statement is next run through the original, so
  // the change has to be noticed across both handles.
  ASSERT_TRUE(run(copy, "CREATE TABLE extra(x)"));
  const auto after = run(c, sql, first);
  ASSERT_TRUE(after) << after.error().debug();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].values()[0], Value::text("WGS 84"));

  // Texts beyond the capacity push out the least recently used ones.
  for (std::size_t i = 0; i < SqliteConnection::kStatementCacheCapacity + 10; ++i) {
    // The number makes every text different, so each pass needs a statement of its own. The loop
    // runs ten passes past the capacity, and the count checked afterwards must stop exactly there.
    const auto rows = run(c, "SELECT " + std::to_string(i));
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0].values()[0], Value::i64(static_cast<std::int64_t>(i)));
  }
  EXPECT_EQ(c.cached_statements(), SqliteConnection::kStatementCacheCapacity);
}

TEST(SqliteConnection, ReportsFailuresByKind) {
  SqliteConnection c = connect();
  const auto bad = run(c, "SELEC 1");
  ASSERT_FALSE(bad);
  // Errors raised by the engine carry the Engine kind, while a bad placeholder below is reported
  // as an "other" error.
  EXPECT_EQ(bad.error().kind(), CalvetError::Engine);
  EXPECT_TRUE(bad.error().message().starts_with("SQL execution failure: ")) << bad.error().message();

  const auto missing = run(c, "SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CalvetError::Engine);

  // No parameters are passed, so even $1 is beyond the range.
  const auto placeholder = run(c, "SELECT $1");
  ASSERT_FALSE(placeholder);
  EXPECT_EQ(placeholder.error(), CalvetError::other("parameter $1 is out of range (have 0 params)"));

  // The connection stays usable after failures.
  const auto rows = run(c, "SELECT count(*) FROM crs");
  ASSERT_TRUE(rows) << rows.error().debug();
  EXPECT_EQ((*rows)[0].values()[0], Value::i64(2));
}

TEST(RewriteParams, QuotedTextAndPlaceholders) {
  const ValueParam p1(Value::i64(1)), p2(Value::text("two"));
  // Stands in for an empty list, as C++ has no zero-length arrays. It is used only with a span of
  // length 0, so the null pointer is not read.
  const SqlParam* none[] = {nullptr};
  const SqlParam* two[] = {&p1, &p2};
  struct Case {
    std::string_view sql;
    std::size_t nparams;
    std::string sql_out;
    std::vector<quern::Value> values;
  };
  // A doubled quote does not end quoted text, and an unclosed quote runs to the end of the
  // statement, so a $1 inside either stays as it is. Outside quotes, each placeholder becomes one
  // ? and adds its value in order of appearance: "$2 || $01" gives "two", then 1, the leading zero
  // being ignored. A $ without digits and an existing ? pass through unchanged.
  const Case cases[] = {
      {"SELECT '$1', \"$2\"", 0, "SELECT '$1', \"$2\"", {}},
      {"SELECT 'it''s $1', \"a\"\"$2\"", 0, "SELECT 'it''s $1', \"a\"\"$2\"", {}},
      {"SELECT 'open $1", 0, "SELECT 'open $1", {}},
      {"SELECT \"open $1", 0, "SELECT \"open $1", {}},
      {"SELECT $1, $1", 2, "SELECT ?, ?", {qint(1), qint(1)}},
      {"SELECT $2 || $01", 2, "SELECT ? || ?", {qtext("two"), qint(1)}},
      {"SELECT $a, ?, $", 0, "SELECT $a, ?, $", {}},
  };
  for (const Case& k : cases) {
    const auto r = rewrite_params(k.sql, std::span(k.nparams == 0 ? none : two, k.nparams));
    ASSERT_TRUE(r) << k.sql << ": " << r.error().message();
    EXPECT_EQ(r->sql, k.sql_out) << k.sql;
    EXPECT_EQ(r->values, k.values) << k.sql;
  }

  struct Bad {
    std::string_view sql;
    std::string message;
  };
  // Numbering starts at 1, so $0 is out of range. That message prints the parsed number, which is
  // why $007 is reported as $7. The twenty-digit number is too large for 64 bits, so it gets the
  // other message, with its digits as written.
  const Bad bad[] = {
      {"SELECT $0", "parameter $0 is out of range (have 2 params)"},
      {"SELECT $007", "parameter $7 is out of range (have 2 params)"},
      {"SELECT $3", "parameter $3 is out of range (have 2 params)"},
      {"SELECT $99999999999999999999", "invalid parameter placeholder: $99999999999999999999"},
  };
  for (const Bad& k : bad) {
    const auto r = rewrite_params(k.sql, two);
    ASSERT_FALSE(r) << k.sql;
    EXPECT_EQ(r.error().kind(), SqliteCompatError::Kind::InvalidPlaceholder);
    EXPECT_EQ(r.error().message(), k.message);
  }
  const auto zero = rewrite_params("SELECT $0", {});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "parameter $0 is out of range (have 0 params)");
}

TEST(CoreToQuern, BindsEveryKind) {
  // The two halves print as consecutive hex digits: the first gives 00000001-0002-0003 and the
  // second 0004-0000000000ff.
  const calvet_core::Uuid u{0x0000000100020003, 0x00040000000000ff};
  // Kinds without a storage class of their own bind as integers or text. Timestamps and dates go
  // in as their raw counts, decimals keep their trailing zero as text, and arrays become a
  // debug-style listing that does not show the element type.
  const std::pair<Value, quern::Value> cases[] = {
      {Value::null(), quern::Value{quern::Value::Null{}}},
      {Value::boolean(true), qint(1)},
      {Value::boolean(false), qint(0)},
      {Value::f64(2.5), quern::Value{2.5}},
      {Value::json("{}"), qtext("{}")},
      {Value::decimal("1.10"), qtext("1.10")},
      {Value::blob({1, 2}), qblob({1, 2})},
      {Value::timestamp(-7), qint(-7)},
      {Value::date(-1), qint(-1)},
      {Value::uuid(u), qtext("00000001-0002-0003-0004-0000000000ff")},
      {Value::array({Value::i64(1), Value::null()}), qtext("[I64(1), Null]")},
      {Value::typed_array(calvet_core::ArrayElementType::Int4, {Value::i64(1)}), qtext("[I64(1)]")},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(core_to_quern(in), out) << in.debug();
}

TEST(QuernToCoreTyped, DeclaredTypeRules) {
  using O = std::optional<std::string_view>;
  // Only the last byte is set, so the expected uuid {0, 1} holds only if the blob is read with its
  // most significant byte first.
  std::vector<std::uint8_t> sixteen(16, 0);
  sixteen[15] = 1;
  // A value that does not fit its declared type comes back unchanged: February 30, hour 25, a
  // misplaced dash or a 15-byte uuid blob. Integers under DATE keep their low 32 bits as a signed
  // number, so 0x100000005 gives 5 and 0xFFFFFFFF gives -1. For 23:59:59.9999995 on the last day
  // of 1969 the seventh digit rounds up to 0; cutting it off would give -1.
  const struct {
    quern::Value in;
    O decl;
    Value out;
  } cases[] = {
      {qint(5), std::nullopt, Value::i64(5)},
      {qtext("2024-01-01"), std::nullopt, Value::text("2024-01-01")},
      {quern::Value{quern::Value::Null{}}, O("DATE"), Value::null()},
      {quern::Value{1.5}, O("DATE"), Value::f64(1.5)},
      {qint(7), O("timestamp with time zone"), Value::timestamp(7)},
      {qint(0x100000005), O("DATE"), Value::date(5)},
      {qint(0xFFFFFFFF), O("date"), Value::date(-1)},
      {qint(9), O("TIME"), Value::time(9)},
      {qtext("1970-01-01 00:00:00.5"), O("datetime"), Value::timestamp(500000)},
      {qtext("1970-01-01T00:00:01"), O("DATETIME"), Value::timestamp(1000000)},
      {qtext("1969-12-31 23:59:59.9999995"), O("DATETIME"), Value::timestamp(0)},
      {qtext("1969-12-31 23:59:58.5"), O("DATETIME"), Value::timestamp(-1500000)},
      {qtext("2024-01-01"), O("DATETIME"), Value::text("2024-01-01")},
      {qtext("2024-02-30"), O("DATE"), Value::text("2024-02-30")},
      {qtext("2024-02-29"), O("DATE"), Value::date(19782)},
      {qtext("1969-12-31"), O("DATE"), Value::date(-1)},
      {qtext("12:00:00.25"), O("TIME"), Value::time(43200250000)},
      {qtext("25:00:00"), O("TIME"), Value::text("25:00:00")},
      {qtext("123e4567-e89b-12d3-a456-426614174000"), O("UUID"),
       Value::uuid({0x123e4567e89b12d3, 0xa456426614174000})},
      {qtext("123e4567e-89b-12d3-a456-426614174000"), O("UUID"), Value::text("123e4567e-89b-12d3-a456-426614174000")},
      {qtext("123e4567-e89b-12d3-a456-42661417400g"), O("UUID"), Value::text("123e4567-e89b-12d3-a456-42661417400g")},
      {qblob(sixteen), O("uuid"), Value::uuid({0, 1})},
      {qblob(std::vector<std::uint8_t>(15, 0)), O("uuid"), Value::blob(std::vector<std::uint8_t>(15, 0))},
  };
  for (const auto& k : cases) EXPECT_EQ(quern_to_core_typed(k.in, k.decl), k.out) << k.decl.value_or("-");

  // The registry's declared types never change a value's kind.
  for (const std::string_view decl : {"TEXT", "INTEGER_OR_TEXT", "FLOAT", "BOOLEAN", "INTEGER", "SMALLINT", "DOUBLE"}) {
    EXPECT_EQ(quern_to_core_typed(qint(3), decl), Value::i64(3)) << decl;
    // The text looks like a date on purpose: only the declared type may trigger parsing, not the
    // look of the value.
    EXPECT_EQ(quern_to_core_typed(qtext("2024-01-01"), decl), Value::text("2024-01-01")) << decl;
  }
}

}  // namespace
}  // namespace calvet_sqlite_compat
