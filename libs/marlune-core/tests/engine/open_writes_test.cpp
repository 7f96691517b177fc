// Several writes of one connection left open side by side (writes that
// return their rows as they go): each ends, fails or is dropped with its own
// work and nothing else, the savepoints the user opens among them stay the
// user's, a COMMIT run beside them takes effect with them, and a rollback of
// the whole transaction brings the connection's schema back with its data.
#include <memory>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

constexpr const char* kT = "1|1;2|2;3|3;4|4";
// What a write that meets a NULL for t.w at its second row reports (the
// rows it returned before are not kept by rendered).
constexpr const char* kNotNull = "error: Runtime error: NOT NULL constraint failed: t.w (19)";

class OpenWrites : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, w INT NOT NULL);"
         "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3), (4, 4);"
         "CREATE TABLE p(id INTEGER PRIMARY KEY, n INT)");
  }

  std::unique_ptr<Statement> prepared(std::string_view sql) {
    auto s = conn_->prepare(sql);
    if (!s) {
      ADD_FAILURE() << sql << ": " << s.error().message();
      return nullptr;
    }
    return std::make_unique<Statement>(std::move(*s));
  }
  // One step that must return a row: the row as q renders it.
  static std::string row(Statement& s) {
    auto r = s.step();
    if (!r) return "error: " + r.error().message();
    if (*r != vdbe::StepResult::Row) return "no row";
    std::string out;
    for (std::size_t k = 0; k < s.row_len(); ++k) out += (k ? "|" : "") + render_value(s.row_value(k));
    return out;
  }
  // What another connection reads: the committed state.
  std::string committed(std::string_view sql) {
    auto other = db_->connect();
    if (!other) return "error: " + other.error().message();
    auto s = (*other)->prepare(sql);
    if (!s) return "error: " + s.error().message();
    return rendered(*s);
  }
};

// Two UPDATE ... RETURNING stepped in turn, in autocommit mode, inside BEGIN
// and inside a savepoint, with and without statement savepoints of their
// own, ending in either order: both keep their work, and each reports only
// its own rows.
TEST_F(OpenWrites, EachKeepsItsWorkWhicheverEndsFirst) {
  const char* const a_forms[] = {"UPDATE t SET w = w + 10 RETURNING id, w",
                                 "UPDATE OR REPLACE t SET w = w + 10 RETURNING id, w"};
  const char* const b_forms[] = {"UPDATE t SET w = w + 100 WHERE id >= 3 RETURNING id, w",
                                 "UPDATE OR REPLACE t SET w = w + 100 WHERE id >= 3 RETURNING id, w"};
  const char* const begins[] = {"", "BEGIN", "SAVEPOINT s"};
  for (const char* begin : begins) {
    for (const char* a_sql : a_forms) {
      for (const char* b_sql : b_forms) {
        for (const bool a_first : {true, false}) {
          SCOPED_TRACE(std::string(begin) + " / " + a_sql + " / " + b_sql + (a_first ? " / a ends first" : ""));
          exec("UPDATE t SET w = id");
          if (*begin) exec(begin);
          auto a = prepared(a_sql);
          auto b = prepared(b_sql);
          ASSERT_TRUE(a && b);
          EXPECT_EQ(row(*a), "1|11");
          EXPECT_EQ(row(*b), "3|103");
          if (a_first) {
            EXPECT_EQ(rendered(*a), "2|12;3|113;4|14");
            EXPECT_EQ(rendered(*b), "4|114");
          } else {
            EXPECT_EQ(rendered(*b), "4|104");
            EXPECT_EQ(rendered(*a), "2|12;3|113;4|114");
          }
          EXPECT_EQ(q("SELECT * FROM t"), "1|11;2|12;3|113;4|114");
          if (*begin) exec(*begin == 'B' ? "COMMIT" : "RELEASE s");
          EXPECT_TRUE(conn_->auto_commit);
          EXPECT_EQ(committed("SELECT * FROM t"), "1|11;2|12;3|113;4|114");
          EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
        }
      }
    }
  }
}

// RELEASE and ROLLBACK TO of a savepoint wait for every open write that
// began inside it, whichever other open write began before the savepoint;
// a savepoint opened after the writes began is free to use, and stays
// after they end.
TEST_F(OpenWrites, SavepointsAmongOpenWrites) {
  const std::string waiting = ": a statement that writes inside it is still open";
  for (const char* begin : {"", "BEGIN"}) {
    SCOPED_TRACE(begin);
    exec("DELETE FROM p; INSERT INTO p VALUES (1, 0), (2, 0); UPDATE t SET w = id");
    if (*begin) exec(begin);
    auto a = prepared("UPDATE t SET w = w + 10 RETURNING id");
    ASSERT_TRUE(a);
    EXPECT_EQ(row(*a), "1");
    exec("SAVEPOINT s1");
    auto b = prepared("UPDATE p SET n = n + 10 RETURNING id, n");
    ASSERT_TRUE(b);
    EXPECT_EQ(row(*b), "1|10");
    EXPECT_EQ(q("ROLLBACK TO s1"), "error: Transaction error: cannot roll back to savepoint s1" + waiting);
    EXPECT_EQ(q("RELEASE s1"), "error: Transaction error: cannot release savepoint s1" + waiting);
    // Opened after both began: free to use.
    exec("SAVEPOINT s2; INSERT INTO p VALUES (3, 3); ROLLBACK TO s2; RELEASE s2; SAVEPOINT s3");
    EXPECT_EQ(rendered(*b), "2|10");
    // a ends: the savepoints opened since it began stay.
    EXPECT_EQ(rendered(*a), "2;3;4");
    // b's second row came after s3.
    exec("INSERT INTO p VALUES (4, 4); ROLLBACK TO s3");
    EXPECT_EQ(q("SELECT * FROM p"), "1|10;2|0");
    exec("ROLLBACK TO s1");
    EXPECT_EQ(q("SELECT * FROM t"), "1|11;2|2;3|3;4|4");
    EXPECT_EQ(q("SELECT * FROM p"), "1|0;2|0");
    exec(*begin ? "COMMIT" : "RELEASE s1");
    EXPECT_TRUE(conn_->auto_commit);
    EXPECT_EQ(committed("SELECT * FROM t"), "1|11;2|2;3|3;4|4");
    EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
  }
}

// A savepoint opened while a write is open, before that write's end,
// survives it: ROLLBACK TO it then undoes what was done since, the rows the
// write changed after it among them.
TEST_F(OpenWrites, ASavepointOpenedBesideAWriteSurvivesItsEnd) {
  for (const char* begin : {"", "BEGIN", "SAVEPOINT s0"}) {
    SCOPED_TRACE(begin);
    exec("DELETE FROM p; UPDATE t SET w = id");
    if (*begin) exec(begin);
    auto a = prepared("UPDATE t SET w = w + 10 RETURNING id");
    ASSERT_TRUE(a);
    EXPECT_EQ(row(*a), "1");
    exec("SAVEPOINT s1; INSERT INTO p VALUES (1, 1)");
    EXPECT_EQ(rendered(*a), "2;3;4");
    EXPECT_FALSE(conn_->auto_commit);
    EXPECT_EQ(q("ROLLBACK TO s1"), "");
    EXPECT_EQ(q("SELECT * FROM t"), "1|11;2|2;3|3;4|4");
    EXPECT_EQ(q("SELECT * FROM p"), "");
    exec("RELEASE s1");
    if (*begin) exec(*begin == 'B' ? "COMMIT" : "RELEASE s0");
    EXPECT_TRUE(conn_->auto_commit);
    EXPECT_EQ(committed("SELECT * FROM t"), "1|11;2|2;3|3;4|4");
  }
}

// A write that then fails, or is dropped part-way, with nothing written
// since it began, takes back its own work only: a COMMIT run beside it
// takes effect with the rest, and outside a transaction a write that ran
// to its end beside it keeps its work. (RELEASE of a savepoint the write
// began inside waits for it; COMMIT does not.)
TEST_F(OpenWrites, WhatOthersWroteStaysWhenAnOpenWriteIsUndone) {
  const struct {
    const char* name;
    const char* before;  // run before the write begins
    const char* ended;   // a write stepped once before it begins, run to its end after its first row
    const char* after;   // run after its first row
    const char* p;       // what p then holds
  } cases[] = {
      {"COMMIT beside it", "BEGIN; INSERT INTO p VALUES (1, 100)", "", "COMMIT", "1|100"},
      {"COMMIT beside it, in a savepoint", "SAVEPOINT s; INSERT INTO p VALUES (1, 100)", "", "COMMIT", "1|100"},
      {"an ended write", "INSERT INTO p VALUES (1, 0)", "UPDATE p SET n = n + 1 RETURNING id", "", "1|1"},
      {"an ended write without savepoint", "INSERT INTO p VALUES (1, 0)",
       "UPDATE OR REPLACE p SET n = n + 1 RETURNING id", "", "1|1"},
  };
  for (const auto& c : cases) {
    for (const bool drop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (drop ? " / dropped" : " / fails"));
      exec("DELETE FROM p; UPDATE t SET w = id");
      exec(c.before);
      std::unique_ptr<Statement> x;
      if (*c.ended) {
        x = prepared(c.ended);
        ASSERT_TRUE(x);
        EXPECT_EQ(row(*x), "1");
      }
      auto a = prepared("UPDATE t SET w = CASE WHEN id < 3 THEN w + 10 END RETURNING id");
      ASSERT_TRUE(a);
      EXPECT_EQ(row(*a), "1");
      if (x) {
        EXPECT_EQ(rendered(*x), "");
      }
      if (*c.before == 'S') {
        EXPECT_EQ(q("RELEASE s"),
                  "error: Transaction error: cannot release savepoint s: a statement that writes inside it is still open");
      }
      if (*c.after) {
        EXPECT_EQ(q(c.after), "");
      }
      EXPECT_TRUE(conn_->auto_commit);
      if (drop) {
        EXPECT_EQ(row(*a), "2");
        a.reset();
      } else {
        EXPECT_EQ(rendered(*a), kNotNull);
      }
      EXPECT_TRUE(conn_->auto_commit);
      EXPECT_EQ(q("SELECT * FROM p"), c.p);
      EXPECT_EQ(q("SELECT * FROM t"), kT);
      EXPECT_EQ(committed("SELECT * FROM p"), c.p);
      EXPECT_EQ(committed("SELECT * FROM t"), kT);
      EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
    }
  }
}

// A rollback of the whole transaction, however it comes, brings back the
// schema the connection had before it: the table dropped or altered beside
// an open write reads again, on this connection as on another, the schema
// table holds it once, and its name stays taken.
TEST_F(OpenWrites, AWholeRollbackBringsTheSchemaBack) {
  enum How { Dropped, Fails, Rollback };
  const struct {
    const char* begin;
    const char* ddl;
    How how;
  } cases[] = {
      {"", "DROP TABLE c", Dropped},
      {"", "DROP TABLE c", Fails},
      {"BEGIN", "DROP TABLE c", Dropped},
      {"BEGIN", "DROP TABLE c", Fails},
      {"BEGIN", "DROP TABLE c", Rollback},
      {"SAVEPOINT s", "DROP TABLE c", Fails},
      {"", "ALTER TABLE c RENAME TO d", Dropped},
      {"BEGIN", "ALTER TABLE c ADD COLUMN y DEFAULT 5", Fails},
      {"", "CREATE INDEX ci ON c(x)", Dropped},
      {"", "CREATE TABLE e(z)", Fails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.begin) + " / " + c.ddl + " / " + std::to_string(c.how));
    exec("DROP TABLE IF EXISTS c; DROP TABLE IF EXISTS d; DROP TABLE IF EXISTS e;"
         "CREATE TABLE c(x); INSERT INTO c VALUES (1), (2); UPDATE t SET w = id");
    const std::string schema = q("SELECT type, name FROM sqlite_schema ORDER BY name");
    if (*c.begin) exec(c.begin);
    auto a = prepared("UPDATE t SET w = CASE WHEN id < 3 THEN w + 10 END RETURNING id");
    ASSERT_TRUE(a);
    EXPECT_EQ(row(*a), "1");
    exec(c.ddl);
    switch (c.how) {
      case Dropped:
        a.reset();
        break;
      case Fails:
        EXPECT_EQ(rendered(*a), kNotNull);
        break;
      case Rollback:
        exec("ROLLBACK");
        EXPECT_NE(rendered(*a).find("rolled back"), std::string::npos);
        break;
    }
    EXPECT_TRUE(conn_->auto_commit);
    EXPECT_EQ(q("SELECT * FROM c"), "1;2");
    EXPECT_EQ(committed("SELECT * FROM c"), "1;2");
    EXPECT_EQ(q("SELECT type, name FROM sqlite_schema ORDER BY name"), schema);
    EXPECT_EQ(q("SELECT * FROM t"), kT);
    EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
    EXPECT_EQ(q("CREATE TABLE c(x)"), "error: Parse error: Table c already exists");
    EXPECT_EQ(q("SELECT count(*) FROM sqlite_schema WHERE name = 'c'"), "1");
  }
}

}  // namespace
}  // namespace quern_core::engine_test
