// A statement that fails part-way while a write of the same connection
// that returns its rows as it goes is left open: nothing of the failed
// statement stays, whether it fails alone or beside the open write. Where
// its work cannot be told from another statement's (the open one wrote
// again since it began, or a savepoint was opened meanwhile), the whole
// transaction goes with it.
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

class FailureBesideOpenWrite : public SqlTest {
 protected:
  // t and p afresh, and the transaction the case runs in.
  void start(const char* begin) {
    exec("DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS p; DROP TABLE IF EXISTS x;"
         "CREATE TABLE t(id INTEGER PRIMARY KEY, v UNIQUE, w NOT NULL CHECK(w < 100), k);"
         "INSERT INTO t VALUES (1, 10, 1, 1), (2, 20, 2, 2), (3, 30, 30, 1);"
         "CREATE TABLE p(id INTEGER PRIMARY KEY, n NOT NULL); INSERT INTO p VALUES (1, 0), (2, 0), (3, 0)");
    if (*begin) exec(begin);
  }
  std::string database() { return q("SELECT * FROM t") + " / " + q("SELECT * FROM p") + " / " + schema(); }
  std::string schema() { return q("SELECT name FROM sqlite_schema ORDER BY name"); }
  static std::string commit_of(const char* begin) { return *begin == 'S' ? "RELEASE s" : "COMMIT"; }
};

// Statements that fail after writing some rows, or a tree, and the error
// each reports.
const struct {
  const char* sql;
  const char* error;
} kFailing[] = {
    {"UPDATE t SET v = CASE WHEN id < 3 THEN v + 1 ELSE 11 END", "UNIQUE constraint failed: t.v"},
    {"UPDATE t SET w = CASE WHEN id < 3 THEN w + 1 END", "NOT NULL constraint failed: t.w"},
    {"UPDATE t SET w = w * 10", "CHECK constraint failed: w < 100"},
    {"INSERT INTO t VALUES (5, 50, 5, 5), (6, 60, 6, 6), (1, 70, 7, 7)", "UNIQUE constraint failed: t.id"},
    {"DELETE FROM t WHERE CASE WHEN id = 3 THEN json('x') ELSE 1 END", "malformed JSON"},
    {"CREATE TABLE x AS SELECT id, CASE WHEN id = 3 THEN json('x') END FROM t", "malformed JSON"},
    {"CREATE UNIQUE INDEX tk ON t(k)", "UNIQUE constraint failed"},
};

const char* const kBegins[] = {"", "BEGIN", "SAVEPOINT s"};

// The open write: with a statement savepoint of its own, and without one
// (which outside a transaction writes as the transaction's only statement).
const char* const kOpenWrites[] = {"UPDATE p SET n = n + 1 RETURNING id",
                                   "UPDATE OR REPLACE p SET n = n + 1 RETURNING id"};

TEST_F(FailureBesideOpenWrite, LeavesNothingAndTheOpenWriteGoesOn) {
  for (const char* begin : kBegins) {
    for (const char* open_sql : kOpenWrites) {
      for (const auto& [sql, error] : kFailing) {
        SCOPED_TRACE(std::string(begin) + " / " + open_sql + " / " + sql);
        start(begin);
        // Earlier work of the transaction, which stays.
        exec("INSERT INTO t VALUES (4, 40, 4, 4)");
        auto open = conn_->prepare(open_sql);
        ASSERT_TRUE(open) << open.error().message();
        ASSERT_EQ(*open->step(), vdbe::StepResult::Row);
        const std::string before = database();
        const std::string failed = q(sql);
        EXPECT_NE(failed.find(error), std::string::npos) << failed;
        EXPECT_EQ(database(), before);
        EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
        EXPECT_EQ(rendered(*open), "2;3");
        if (*begin) exec(commit_of(begin));
        EXPECT_TRUE(conn_->auto_commit);
        EXPECT_EQ(q("SELECT * FROM t"), "1|10|1|1;2|20|2|2;3|30|30|1;4|40|4|4");
        EXPECT_EQ(q("SELECT * FROM p"), "1|1;2|1;3|1");
        EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
      }
    }
  }
}

// The failing statement, itself a write left part-way, and another's work
// are interleaved: the other open write steps after it began writing (it
// began before that one, or after), a savepoint is opened meanwhile, or
// another statement writes meanwhile. The transaction is rolled back whole,
// the failing statement's own error is reported, and the write still open
// fails at its next step.
TEST_F(FailureBesideOpenWrite, InterleavedWorkTakesTheTransactionWithIt) {
  const char* const failing_update = "UPDATE t SET w = CASE WHEN id < 3 THEN w + 1 END RETURNING id";
  const struct {
    const char* name;
    const char* failing;  // stepped once, then after `between`, to its error
    bool first;           // it steps before the open write does
    const char* between;  // run while it is part-way (empty: the open write steps)
    const char* error;
  } cases[] = {
      {"the open write steps meanwhile", failing_update, false, "", "NOT NULL constraint failed: t.w"},
      {"the open write begins meanwhile", failing_update, true, "", "NOT NULL constraint failed: t.w"},
      {"a savepoint is opened meanwhile", failing_update, false, "SAVEPOINT inner", "NOT NULL constraint failed: t.w"},
      {"another statement writes meanwhile", "UPDATE p SET n = CASE WHEN id < 3 THEN n + 1 END RETURNING id", false,
       "INSERT INTO t VALUES (5, 50, 5, 5)", "NOT NULL constraint failed: p.n"},
  };
  for (const char* begin : kBegins) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(begin) + " / " + c.name);
      start("");
      const std::string committed = database();
      if (*begin) exec(begin);
      auto open = conn_->prepare(kOpenWrites[0]);
      ASSERT_TRUE(open) << open.error().message();
      auto failing = conn_->prepare(c.failing);
      ASSERT_TRUE(failing) << failing.error().message();
      if (c.first) {
        ASSERT_EQ(*failing->step(), vdbe::StepResult::Row);
      }
      ASSERT_EQ(*open->step(), vdbe::StepResult::Row);
      if (!c.first) {
        ASSERT_EQ(*failing->step(), vdbe::StepResult::Row);
      }
      if (*c.between) {
        EXPECT_EQ(q(c.between), "");
      } else if (!c.first) {
        ASSERT_EQ(*open->step(), vdbe::StepResult::Row);
      }
      const std::string failed = rendered(*failing);
      EXPECT_NE(failed.find(c.error), std::string::npos) << failed;
      EXPECT_TRUE(conn_->auto_commit);
      EXPECT_EQ(database(), committed);
      EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
      const std::string rest = rendered(*open);
      EXPECT_NE(rest.find("rolled back"), std::string::npos) << rest;
      EXPECT_EQ(database(), committed);
      // The connection goes on.
      exec("INSERT INTO t VALUES (6, 60, 6, 6)");
      EXPECT_EQ(q("SELECT id FROM t"), "1;2;3;6");
    }
  }
}

// Statements of the connection that ran while the failing write was
// part-way but changed nothing: another open write whose only step since
// returned its end, and statements that matched no row. The failing write
// is undone alone; the work of the others, the ended write's rows among
// it, stays and is committed. (Outside a transaction, the ended write,
// which began first, had the transaction to itself.)
TEST_F(FailureBesideOpenWrite, StatementsThatChangedNothingMeanwhileLeaveItsUndoItsOwn) {
  const char* const ended = "UPDATE OR IGNORE t SET w = w + 5 WHERE id BETWEEN 9 AND 20 RETURNING id, w";
  const char* const failing =
      "UPDATE OR ABORT t SET w = CASE WHEN id = 28 THEN NULL ELSE w + 1 END WHERE id BETWEEN 20 AND 28 "
      "RETURNING id, w";
  const char* const nothing_changed[] = {
      "",
      "DELETE FROM t WHERE id = 99",
      "UPDATE t SET w = 0 WHERE id = 99",
      "INSERT OR IGNORE INTO t VALUES (9, 0)",
      "INSERT INTO t SELECT * FROM t WHERE id = 99",
      "SELECT count(*) FROM t",
  };
  for (const char* begin : kBegins) {
    for (const char* between : nothing_changed) {
      SCOPED_TRACE(std::string(begin) + " / " + between);
      exec("DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER PRIMARY KEY, w INT NOT NULL);"
           "INSERT INTO t VALUES (9, 9), (16, 31), (20, 39), (28, 5), (30, 1)");
      if (*begin) exec(begin);
      // Earlier work of the transaction, which stays.
      if (*begin) exec("UPDATE t SET w = w + 100 WHERE id = 30");
      auto p = conn_->prepare(ended);
      auto f = conn_->prepare(failing);
      ASSERT_TRUE(p && f);
      for (const char* row : {"9|14", "16|36", "20|44"}) {
        ASSERT_EQ(*p->step(), vdbe::StepResult::Row);
        EXPECT_EQ(render_value(p->row_value(0)) + "|" + render_value(p->row_value(1)), row);
      }
      ASSERT_EQ(*f->step(), vdbe::StepResult::Row);
      EXPECT_EQ(render_value(f->row_value(1)), "45");
      ASSERT_EQ(*p->step(), vdbe::StepResult::Done);
      if (*between) {
        EXPECT_EQ(q(between).rfind("error", 0), std::string::npos);
      }
      EXPECT_NE(rendered(*f).find("NOT NULL constraint failed: t.w"), std::string::npos);
      const std::string kept = std::string("9|14;16|36;20|44;28|5;30|") + (*begin ? "101" : "1");
      EXPECT_EQ(q("SELECT * FROM t"), kept);
      if (*begin) exec(commit_of(begin));
      EXPECT_TRUE(conn_->auto_commit);
      auto other = db_->connect();
      ASSERT_TRUE(other);
      auto read = (*other)->prepare("SELECT * FROM t");
      ASSERT_TRUE(read);
      EXPECT_EQ(rendered(*read), kept);
      EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
    }
  }
}

}  // namespace
}  // namespace quern_core::engine_test
