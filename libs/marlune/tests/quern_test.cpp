// The client interface over images made with the engine's own B-tree code.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../../marlune-core/tests/engine/engine_fixture.hpp"
#include "quern/quern.hpp"

namespace quern {
namespace {

using quern_core::engine_test::ImageBuilder;

// The row with code 4326 is listed before the one with 4258, so a query with ORDER BY code must
// return them in the opposite order. The tests below use that to tell a real sort from plain
// storage order.
std::vector<std::uint8_t> image() {
  ImageBuilder b;
  b.table("crs", "CREATE TABLE crs(auth_name TEXT, code INTEGER, name TEXT)",
          {{1, {quern_core::Value::build_text("EPSG"), quern_core::Value::from_i64(4326),
                quern_core::Value::build_text("WGS 84")}},
           {2, {quern_core::Value::build_text("EPSG"), quern_core::Value::from_i64(4258),
                quern_core::Value::build_text("ETRS89")}}});
  return b.bytes();
}

// Failures are thrown because gtest's ASSERT macros need a function returning void. The test that
// calls this then fails with the engine's message instead of going on with an unusable connection.
Connection connect() {
  auto bytes = std::make_unique<std::vector<std::uint8_t>>(image());
  auto db = Database::open_from_bytes(*bytes);
  if (!db) throw std::runtime_error(db.error().message());
  // The buffer is freed before connecting, so each test using this helper also checks that
  // open_from_bytes does not depend on the caller's memory. open_read_only is the opposite case:
  // it reads the caller's bytes in place.
  bytes.reset();
  auto conn = db->connect();
  if (!conn) throw std::runtime_error(conn.error().message());
  return *conn;  // the database handle is released here
}

// Takes the rows by value and drains them. Each call to next() has three outcomes: an error, which
// is thrown so that it can't pass for a short result; success holding no row, which is the end;
// and a row, whose values are collected by column index.
std::vector<std::vector<Value>> all(Rows rows) {
  std::vector<std::vector<Value>> out;
  for (;;) {
    auto row = rows.next();
    if (!row) throw std::runtime_error(row.error().message());
    if (!*row) return out;
    std::vector<Value> values;
    for (std::size_t i = 0; i < (*row)->size(); ++i) values.push_back((*row)->get_value(i));
    out.push_back(std::move(values));
  }
}

TEST(Quern, PreparesBindsAndReadsRows) {
  Connection conn = connect();
  auto stmt = conn.prepare("SELECT name, code FROM crs WHERE auth_name = :auth AND code = :code");
  ASSERT_TRUE(stmt) << stmt.error().message();
  const auto columns = stmt->columns();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "name");
  EXPECT_EQ(columns[1].decl_type, std::optional<std::string>("INTEGER"));

  // The names are given with their leading colon, as written in the SQL. Code 4258 picks the
  // second row of the image, so a lookup that ignored the bindings would not match.
  auto rows = stmt->query(Params{Params::Named{{":auth", Value{std::string("EPSG")}}, {":code", Value{std::int64_t{4258}}}}});
  ASSERT_TRUE(rows);
  EXPECT_EQ(all(std::move(*rows)),
            (std::vector<std::vector<Value>>{{Value{std::string("ETRS89")}, Value{std::int64_t{4258}}}}));

  auto positional = conn.prepare("SELECT ?1 + ?2, ?3");
  ASSERT_TRUE(positional);
  // Adding an integer and a real gives a real: 2 + 0.5 is 2.5. The bound NULL has to come back as
  // Null, not as a missing column.
  auto prows = positional->query(Params{Params::Positional{Value{std::int64_t{2}}, Value{0.5}, Value{Value::Null{}}}});
  ASSERT_TRUE(prows);
  EXPECT_EQ(all(std::move(*prows)), (std::vector<std::vector<Value>>{{Value{2.5}, Value{Value::Null{}}}}));
}

// The statement is taken by reference so that successive calls execute the same prepared
// statement. Draining the rows matters for writes too, since run-time errors show up in next() and
// not in query().
std::vector<std::vector<Value>> run(Statement& stmt, Params params) {
  auto rows = stmt.query(params);
  if (!rows) throw std::runtime_error(rows.error().message());
  return all(std::move(*rows));
}

Value text(const char* s) { return Value{std::string(s)}; }
Value integer(std::int64_t v) { return Value{v}; }

TEST(Quern, AStatementRunsAgainWithEachExecutionsBindings) {
  using Table = std::vector<std::vector<Value>>;
  Connection conn = connect();
  auto stmt = conn.prepare("SELECT name FROM crs WHERE auth_name = ?1 AND code = ?2");
  ASSERT_TRUE(stmt);
  const Params etrs{Params::Positional{text("EPSG"), integer(4258)}};
  EXPECT_EQ(run(*stmt, etrs), (Table{{text("ETRS89")}}));
  // The same bindings again: had the first run left the statement at its end, this one would
  // return no rows.
  EXPECT_EQ(run(*stmt, etrs), (Table{{text("ETRS89")}}));
  EXPECT_EQ(run(*stmt, Params{Params::Positional{text("EPSG"), integer(4326)}}), (Table{{text("WGS 84")}}));
  // Values bound for an earlier execution do not carry over.
  EXPECT_EQ(run(*stmt, Params{Params::Positional{text("EPSG")}}), Table{});
  // An empty list is accepted and binds nothing. Both parameters are then unset and read as NULL,
  // and a comparison with NULL is not true, so the run below matches no row.
  ASSERT_TRUE(stmt->bind_named_params({}));
  EXPECT_EQ(run(*stmt, Params{}), Table{});

  // A run given up after its first row, then run again.
  auto scan = conn.prepare("SELECT code FROM crs WHERE code > ? ORDER BY code");
  ASSERT_TRUE(scan);
  auto first = scan->query(Params{Params::Positional{integer(0)}});
  ASSERT_TRUE(first);
  auto one = first->next();
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->get_value(0), integer(4258));
  // The unfinished rows in first still exist here. The new run must start over at 4258 rather than
  // continue with 4326, and the next one must use its new bound of 4300.
  EXPECT_EQ(run(*scan, Params{Params::Positional{integer(0)}}), (Table{{integer(4258)}, {integer(4326)}}));
  EXPECT_EQ(run(*scan, Params{Params::Positional{integer(4300)}}), (Table{{integer(4326)}}));

  // Named bindings made before an execution count for it.
  auto named = conn.prepare("SELECT name FROM crs WHERE code = :code");
  ASSERT_TRUE(named);
  ASSERT_TRUE(named->bind_named_params({{":code", integer(4326)}}));
  EXPECT_EQ(run(*named, Params{}), (Table{{text("WGS 84")}}));
  // Binding a name again replaces its value: 4326 gives way to 4258. The empty Params passed to
  // run does not clear what was bound by name.
  ASSERT_TRUE(named->bind_named_params({{":code", integer(4258)}}));
  EXPECT_EQ(run(*named, Params{}), (Table{{text("ETRS89")}}));

  // A write statement writes on every execution, and a run that failed
  // does not keep the next one from running.
  auto insert = conn.prepare("INSERT INTO crs VALUES ('EPSG', ?, ?)");
  ASSERT_TRUE(insert);
  EXPECT_EQ(run(*insert, Params{Params::Positional{integer(3857), text("WGS 84 / Pseudo-Mercator")}}), Table{});
  EXPECT_EQ(run(*insert, Params{Params::Positional{integer(27700), text("OSGB36 / British National Grid")}}),
            Table{});
  auto count = conn.prepare("SELECT count(*) FROM crs");
  ASSERT_TRUE(count);
  // Two rows from the image and two inserted make 4; an insert statement that took effect on its
  // first execution alone would give 3.
  EXPECT_EQ(run(*count, Params{}), (Table{{integer(4)}}));

  auto abs = conn.prepare("SELECT abs(?)");
  ASSERT_TRUE(abs);
  // The magnitude of INT64_MIN is one more than INT64_MAX, so abs has no integer result. query()
  // still succeeds, and the error comes from the first next().
  auto overflow = abs->query(Params{Params::Positional{integer(INT64_MIN)}});
  ASSERT_TRUE(overflow);
  EXPECT_FALSE(overflow->next());
  EXPECT_EQ(run(*abs, Params{Params::Positional{integer(-3)}}), (Table{{integer(3)}}));
}

TEST(Quern, ReadOnlyDatabaseReadsTheImageInPlaceAndRefusesWrites) {
  using Table = std::vector<std::vector<Value>>;
  // This vector must outlive the database and its connections, because the pages are read straight
  // from it. The copy on the next line is what the bytes are compared with after the refused
  // writes.
  std::vector<std::uint8_t> bytes = image();
  const std::vector<std::uint8_t> original = bytes;
  auto db = Database::open_read_only(bytes);
  ASSERT_TRUE(db) << db.error().message();
  auto conn = db->connect();
  ASSERT_TRUE(conn);
  // Returns errors instead of throwing them, since refusals are expected here. A failure in
  // prepare, in query or while stepping ends up in the same Result, so the checks below do not
  // depend on which stage refuses the statement.
  auto exec = [](Connection& c, const char* sql) -> Result<Table> {
    auto stmt = c.prepare(sql);
    if (!stmt) return support::Unexpected<Error>(stmt.error());
    auto rows = stmt->query(Params{});
    if (!rows) return support::Unexpected<Error>(rows.error());
    Table out;
    for (;;) {
      auto row = rows->next();
      if (!row) return support::Unexpected<Error>(row.error());
      if (!*row) return out;
      std::vector<Value> values;
      for (std::size_t i = 0; i < (*row)->size(); ++i) values.push_back((*row)->get_value(i));
      out.push_back(std::move(values));
    }
  };
  EXPECT_EQ(*exec(*conn, "SELECT name FROM crs ORDER BY code"), (Table{{text("ETRS89")}, {text("WGS 84")}}));
  EXPECT_TRUE(conn->is_autocommit());

  for (const char* write : {"INSERT INTO crs VALUES ('EPSG', 3857, 'x')", "UPDATE crs SET name = 'x'",
                            "DELETE FROM crs", "CREATE TABLE t(a)", "DROP TABLE crs", "CREATE INDEX i ON crs(code)",
                            "ALTER TABLE crs ADD COLUMN c", "PRAGMA user_version = 7", "ANALYZE"}) {
    const auto r = exec(*conn, write);
    ASSERT_FALSE(r) << write;
    EXPECT_EQ(r.error().message(), "SQL execution failure: `Database Connection is read-only`") << write;
    // A refused write must not leave a transaction open behind it, or the BEGIN further down would
    // fail.
    EXPECT_TRUE(conn->is_autocommit()) << write;
  }
  // A transaction that only reads is allowed.
  ASSERT_TRUE(exec(*conn, "BEGIN"));
  EXPECT_FALSE(conn->is_autocommit());
  EXPECT_EQ(exec(*conn, "SELECT count(*) FROM crs")->at(0).at(0), integer(2));
  ASSERT_TRUE(exec(*conn, "COMMIT"));
  ASSERT_TRUE(exec(*conn, "SAVEPOINT s"));
  EXPECT_EQ(exec(*conn, "SELECT count(*) FROM crs")->at(0).at(0), integer(2));
  // The refused DELETE must leave the savepoint in place, as the RELEASE after it has to find it.
  // Releasing this outermost savepoint then returns the connection to autocommit.
  EXPECT_FALSE(exec(*conn, "DELETE FROM crs"));
  ASSERT_TRUE(exec(*conn, "RELEASE s"));
  EXPECT_TRUE(conn->is_autocommit());
  EXPECT_EQ(bytes, original);
  EXPECT_EQ(exec(*conn, "SELECT count(*) FROM crs")->at(0).at(0), integer(2));

  // The pages are the image's own bytes: a connection that reads them after
  // they changed sees the change (a copy would not).
  const std::string from = "WGS 84", to = "WGS 85";
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  // Stops the test if the text is not in the image, since the copy below would otherwise write
  // past the end. Both strings are six bytes long, so the record keeps its size and the page
  // layout stays valid.
  ASSERT_NE(at, bytes.end());
  std::copy(to.begin(), to.end(), at);
  auto fresh = db->connect();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*exec(*fresh, "SELECT name FROM crs WHERE code = 4326"), (Table{{text("WGS 85")}}));

  // Connections on several threads read at once.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread has its own connection and statement. A failure just returns early, because an
    // ASSERT in a thread would not stop the test; good is raised only after all 200 lookups
    // matched, and the final count of 4 shows that no thread gave up.
    threads.emplace_back([&] {
      auto c = db->connect();
      if (!c) return;
      auto stmt = c->prepare("SELECT name FROM crs WHERE code = ?");
      if (!stmt) return;
      for (int i = 0; i < 200; ++i) {
        // Even rounds ask for 4326 and odd ones for 4258. The expected name is WGS 85 because the
        // image was changed above. One row is read and the rows are dropped without reaching the
        // end, so each round also reuses a statement whose last run was left unfinished.
        auto rows = stmt->query(Params{Params::Positional{integer(i % 2 ? 4258 : 4326)}});
        if (!rows) return;
        auto row = rows->next();
        if (!row || !*row || (*row)->get_value(0) != (i % 2 ? text("ETRS89") : text("WGS 85"))) return;
      }
      ++good;
    });
  }
  // The threads use db and good by reference, so they must be joined before good is read and
  // before either goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);

  auto not_db = Database::open_read_only(std::vector<std::uint8_t>(10, 0));
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error().message(), "SQL execution failure: `File is not a database`");
}

TEST(Quern, ReportsErrorsInItsOwnKinds) {
  Connection conn = connect();
  auto stmt = conn.prepare("SELECT name FROM crs WHERE code = $a");
  ASSERT_TRUE(stmt);
  // Binding an empty list succeeds even though the statement has a parameter.
  EXPECT_TRUE(stmt->bind_named_params({}));
  // The prefix is part of a parameter's name: the statement has $a, so :a is unknown and is
  // reported as an error rather than ignored.
  auto bad = stmt->bind_named_params({{":a", Value{std::int64_t{1}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::ExecutionFailure);
  EXPECT_EQ(bad.error().message(),
            "SQL execution failure: `no bind parameter named `:a` in this prepared statement`");

  // An unknown table is found when the statement is prepared, so there is no statement to run.
  auto missing = conn.prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::ExecutionFailure);

  auto not_db = Database::open_from_bytes(std::vector<std::uint8_t>(10, 0));
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error().message(), "SQL execution failure: `File is not a database`");

  // A statement without result columns lists none and ends at once.
  auto begin = conn.prepare("BEGIN");
  ASSERT_TRUE(begin);
  EXPECT_TRUE(begin->columns().empty());
  auto rows = begin->query(Params{});
  ASSERT_TRUE(rows);
  // Draining the rows carries out the BEGIN. The second BEGIN below relies on the transaction
  // being open by then.
  EXPECT_TRUE(all(std::move(*rows)).empty());

  // A run-time failure (BEGIN inside the open transaction) is an error, not
  // the end of the rows.
  auto begin_again = conn.prepare("BEGIN");
  ASSERT_TRUE(begin_again);
  auto r = begin_again->query(Params{});
  // Preparing and querying the second BEGIN both succeed; the failure appears when the first row
  // is asked for. Callers therefore have to check next() even for statements that return no rows.
  ASSERT_TRUE(r);
  auto next = r->next();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind(), Error::Kind::ExecutionFailure);
}

}  // namespace
}  // namespace quern
