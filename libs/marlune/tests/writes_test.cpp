// Writes through the client interface: every statement is all or nothing,
// a failure leaves the connection as it was before the statement, and what
// one connection wrote is what every connection reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "client_rows.hpp"
#include "empty_database.hpp"
#include "quern/quern.hpp"

namespace quern {
namespace {

bool failed(const std::string& r) { return r.rfind("error: ", 0) == 0; }

class Writes : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenedDatabase opened = open_empty_database();
    db_.emplace(std::move(opened.db));
    conn_.emplace(std::move(opened.conn));
  }
  Connection other() {
    auto c = db_->connect();
    if (!c) throw std::runtime_error(c.error().message());
    return std::move(*c);
  }
  std::string q(std::string_view sql) { return quern::q(*conn_, sql); }
  void exec(std::string_view sql) { ASSERT_FALSE(failed(q(sql))) << sql << ": " << q(sql); }

  std::optional<Database> db_;
  std::optional<Connection> conn_;
};

TEST_F(Writes, ConstantsBesideAnAggregate) {
  exec("CREATE TABLE t(a)");
  exec("INSERT INTO t VALUES(1), (2)");
  EXPECT_EQ(q("SELECT 'u', count(*) FROM t"), "'u'|2");
  EXPECT_EQ(q("SELECT 'u', sum(a) FROM t"), "'u'|3");
  EXPECT_EQ(q("SELECT count(*), 1 FROM t"), "2|1");
  EXPECT_EQ(q("SELECT 'u', count(*) FROM t WHERE a > 5"), "'u'|0");
}

TEST_F(Writes, ScalarSubqueryAsFirstReadAfterAWrite) {
  exec("CREATE TABLE t(a)");
  exec("INSERT INTO t VALUES(1), (2)");
  EXPECT_EQ(q("SELECT 5, (SELECT count(*) FROM t)"), "5|2");
  EXPECT_EQ(q("SELECT a FROM t"), "1;2");
  exec("INSERT INTO t VALUES(3)");
  EXPECT_EQ(q("SELECT a FROM t"), "1;2;3");
  Connection c2 = other();
  EXPECT_EQ(quern::q(c2, "SELECT a FROM t"), "1;2;3");
}

// "(row), (row), ..." for i from `from` to `to`, every '#' in `row` being i.
std::string values(int from, int to, std::string_view row) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (i > from) out += ", ";
    for (const char ch : row) out += ch == '#' ? std::to_string(i) : std::string(1, ch);
  }
  return out;
}

TEST_F(Writes, AFailedStatementLeavesItsTransactionAsItWas) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, u UNIQUE, v)");
  exec("CREATE INDEX tv ON t(v)");
  exec("INSERT INTO t VALUES (1, 'a', 10)");

  // Inside BEGIN: the third row collides; the first two of that statement go,
  // the transaction's earlier work stays and COMMIT keeps it.
  exec("BEGIN");
  exec("INSERT INTO t VALUES (2, 'b', 20)");
  EXPECT_TRUE(failed(q("INSERT INTO t VALUES (3, 'c', 30), (4, 'd', 40), (5, 'a', 50)")));
  EXPECT_FALSE(conn_->is_autocommit());
  EXPECT_EQ(q("SELECT id FROM t ORDER BY id"), "1;2");
  // An UPDATE that fails on its second row, after changing the first.
  EXPECT_TRUE(failed(q("UPDATE t SET u = 'z' WHERE id IN (1, 2)")));
  EXPECT_EQ(q("SELECT id, u, v FROM t ORDER BY id"), "1|'a'|10;2|'b'|20");
  exec("INSERT INTO t VALUES (6, 'f', 60)");
  EXPECT_EQ(q("COMMIT"), "");
  EXPECT_TRUE(conn_->is_autocommit());
  EXPECT_EQ(q("SELECT id, u FROM t ORDER BY id"), "1|'a';2|'b';6|'f'");
  EXPECT_EQ(q("SELECT id FROM t WHERE v = 60"), "6");

  // The same without a transaction: nothing of the statement stays and the
  // connection is in autocommit mode afterwards.
  EXPECT_TRUE(failed(q("INSERT INTO t VALUES (7, 'g', 70), (8, 'h', 80), (9, 'b', 90)")));
  EXPECT_TRUE(conn_->is_autocommit());
  EXPECT_TRUE(failed(q("UPDATE t SET u = 'y'")));
  EXPECT_TRUE(conn_->is_autocommit());
  Connection c2 = other();
  for (Connection* c : {&*conn_, &c2}) {
    EXPECT_EQ(quern::q(*c, "SELECT id, u, v FROM t ORDER BY id"), "1|'a'|10;2|'b'|20;6|'f'|60");
    EXPECT_EQ(quern::q(*c, "SELECT id FROM t WHERE v > 0 ORDER BY v"), "1;2;6");
    EXPECT_EQ(quern::q(*c, "PRAGMA integrity_check"), "'ok'");
  }
  // A failed statement inside a savepoint keeps the savepoint.
  exec("SAVEPOINT s");
  exec("INSERT INTO t VALUES (10, 'j', 100)");
  EXPECT_TRUE(failed(q("INSERT INTO t VALUES (11, 'k', 110), (12, 'j', 120)")));
  exec("ROLLBACK TO s");
  exec("INSERT INTO t VALUES (13, 'm', 130)");
  exec("RELEASE s");
  EXPECT_EQ(quern::q(c2, "SELECT id FROM t ORDER BY id"), "1;2;6;13");
}

TEST_F(Writes, AWriteGivenUpBeforeItsEndIsUndone) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
  exec("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)");
  const auto read_one_row = [&] {
    auto stmt = conn_->prepare("UPDATE t SET v = v + 1 RETURNING id");
    ASSERT_TRUE(stmt);
    auto rows = stmt->query(Params{});
    ASSERT_TRUE(rows);
    auto row = rows->next();
    ASSERT_TRUE(row && *row);
  };
  read_one_row();
  EXPECT_TRUE(conn_->is_autocommit());
  EXPECT_EQ(q("SELECT v FROM t"), "10;20;30");
  exec("BEGIN");
  exec("INSERT INTO t VALUES (4, 40)");
  read_one_row();
  EXPECT_FALSE(conn_->is_autocommit());
  exec("COMMIT");
  EXPECT_EQ(quern::q(*conn_, "SELECT v FROM t"), "10;20;30;40");
}

TEST_F(Writes, AFailedStatementInATransactionUndoesItsPagesOnly) {
  // Enough rows that the failing statement splits pages the transaction
  // had already changed, and allocates new ones.
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, u UNIQUE, pad)");
  exec("BEGIN");
  exec("INSERT INTO t VALUES " + values(1, 60, "(#, 'k#', zeroblob(200))"));
  const std::string before = q("SELECT count(*), sum(id), max(u) FROM t");
  EXPECT_TRUE(failed(q("INSERT INTO t VALUES " + values(61, 400, "(#, 'n#', zeroblob(300))") + ", (999, 'k5', 1)")));
  EXPECT_TRUE(failed(q("UPDATE t SET pad = zeroblob(900), u = CASE WHEN id = 50 THEN 'k60' ELSE u || 'x' END")));
  EXPECT_EQ(q("SELECT count(*), sum(id), max(u) FROM t"), before);
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
  exec("COMMIT");
  exec("INSERT INTO t VALUES " + values(61, 300, "(#, 'n#', zeroblob(100))"));
  EXPECT_EQ(q("SELECT count(*), count(DISTINCT u) FROM t"), "300|300");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

TEST_F(Writes, RollbackAfterACommittedWriteKeepsIt) {
  exec("CREATE TABLE t(a)");
  exec("SAVEPOINT s");
  exec("INSERT INTO t VALUES (1), (2)");
  exec("RELEASE s");
  exec("DELETE FROM t WHERE a = 1");
  exec("BEGIN");
  exec("ROLLBACK");
  Connection c2 = other();
  EXPECT_EQ(q("SELECT a FROM t"), "2");
  EXPECT_EQ(quern::q(c2, "SELECT a FROM t"), "2");
  // A rolled-back transaction that grew the file leaves no unused pages.
  exec("BEGIN");
  exec("INSERT INTO t VALUES " + values(1, 300, "(zeroblob(500) || #)"));
  exec("ROLLBACK");
  exec("INSERT INTO t VALUES (3)");
  EXPECT_EQ(quern::q(c2, "SELECT a FROM t"), "2;3");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

// A statement that changes many more pages than the page cache holds runs
// to its end, in autocommit mode and inside a transaction; one that fails
// there takes back its own rows only.
TEST_F(Writes, AStatementBeyondThePageCacheRunsToItsEnd) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, pad)");
  exec("INSERT INTO t VALUES (1, 'kept')");
  exec("PRAGMA cache_size = 10");
  EXPECT_EQ(q("INSERT INTO t VALUES " + values(2, 200, "(#, zeroblob(1000))")), "");
  EXPECT_TRUE(conn_->is_autocommit());
  EXPECT_EQ(q("SELECT count(*), sum(length(pad)) FROM t"), "200|199004");
  exec("BEGIN");
  exec("INSERT INTO t VALUES (201, 'three')");
  EXPECT_EQ(q("INSERT INTO t VALUES " + values(202, 400, "(#, zeroblob(1000))")), "");
  // Its last row takes an id the table holds.
  EXPECT_EQ(q("INSERT INTO t VALUES " + values(401, 600, "(#, zeroblob(1000))") + ", (3, 'again')"),
            "error: SQL execution failure: `Runtime error: UNIQUE constraint failed: t.id (19)`");
  EXPECT_FALSE(conn_->is_autocommit());
  exec("COMMIT");
  Connection c2 = other();
  EXPECT_EQ(quern::q(c2, "SELECT count(*), max(id), sum(length(pad)) FROM t"), "400|400|398009");
  exec("PRAGMA cache_size = 2000");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

TEST_F(Writes, ChangingTheIntegerPrimaryKeyMovesIndexEntries) {
  exec("CREATE TABLE t1(id INTEGER PRIMARY KEY, s TEXT)");
  exec("CREATE INDEX t1s ON t1(s)");
  exec("INSERT INTO t1 VALUES (1, 'a'), (2, 'b')");
  exec("UPDATE t1 SET id = 100 WHERE id = 1");
  EXPECT_EQ(q("SELECT id FROM t1 WHERE s = 'a'"), "100");
  exec("UPDATE t1 SET id = id + 10");
  EXPECT_EQ(q("SELECT id, s FROM t1 ORDER BY s"), "110|'a';12|'b'");
  EXPECT_EQ(q("SELECT s FROM t1 WHERE s >= 'a' ORDER BY s"), "'a';'b'");
  exec("DELETE FROM t1 WHERE id = 110");
  EXPECT_EQ(q("SELECT id FROM t1 WHERE s = 'b'"), "12");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

TEST_F(Writes, UpdateOfATableWithoutRowid) {
  exec("CREATE TABLE w(k TEXT PRIMARY KEY, n INTEGER) WITHOUT ROWID");
  exec("INSERT INTO w VALUES ('a', 1), ('b', 2), ('c', 3)");
  exec("UPDATE w SET n = 44 WHERE k = 'a'");
  EXPECT_EQ(q("SELECT k, n FROM w"), "'a'|44;'b'|2;'c'|3");
  exec("UPDATE w SET n = n + 1");
  EXPECT_EQ(q("SELECT k, n FROM w"), "'a'|45;'b'|3;'c'|4");
  // A key that moves past rows still to be visited is updated once.
  exec("UPDATE w SET k = k || 'z' WHERE k < 'c'");
  EXPECT_EQ(q("SELECT k, n FROM w"), "'az'|45;'bz'|3;'c'|4");
  EXPECT_EQ(q("SELECT n FROM w WHERE k = 'bz'"), "3");
  const std::string collision = q("UPDATE w SET k = 'c' WHERE k = 'bz'");
  EXPECT_EQ(collision, "error: SQL execution failure: `Runtime error: UNIQUE constraint failed: w.k (19)`");
  EXPECT_EQ(q("SELECT k, n FROM w"), "'az'|45;'bz'|3;'c'|4");
  exec("UPDATE OR REPLACE w SET k = 'c' WHERE k = 'bz'");
  EXPECT_EQ(q("SELECT k, n FROM w"), "'az'|45;'c'|3");
  EXPECT_EQ(q("UPDATE w SET n = 0 WHERE k = 'c' RETURNING k, n"), "'c'|0");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

// An UPDATE that changes the INTEGER PRIMARY KEY moves each row it reaches;
// every matched row is changed once, whatever the loop reads through, and
// a collision on the way undoes the whole statement.
TEST_F(Writes, UpdatesThatMoveRowsChangeEveryMatchedRowOnce) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT UNIQUE, c INTEGER)");
  exec("CREATE INDEX tc ON t(c)");
  const std::string base = "1|'a';2|'b';3|'c';20|'d'";
  struct Case {
    const char* sql;
    const char* rows;  // id|s after the statement, in s order
  };
  const Case cases[] = {
      {"UPDATE t SET id = id + 10", "11|'a';12|'b';13|'c';30|'d'"},
      {"UPDATE t SET id = id + 10 WHERE rowid BETWEEN 1 AND 3", "11|'a';12|'b';13|'c';20|'d'"},
      {"UPDATE t SET id = id + 100 WHERE c < 40", "101|'a';102|'b';103|'c';20|'d'"},
      {"UPDATE t SET id = id + 100 WHERE s BETWEEN 'a' AND 'c'", "101|'a';102|'b';103|'c';20|'d'"},
      {"UPDATE t SET id = -id WHERE id > 1 LIMIT 2", "1|'a';-2|'b';-3|'c';20|'d'"},
      // Each row may take a rowid that a row before it left.
      {"UPDATE t SET id = CASE id WHEN 1 THEN 5 ELSE id - 1 END WHERE id < 4", "5|'a';1|'b';2|'c';20|'d'"},
      // 20 -> 1 collides after 3 -> 18 moved: nothing stays.
      {"UPDATE t SET id = 21 - id WHERE c > 20", nullptr},
      {"UPDATE t SET id = id + 1", nullptr},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM t");
    exec("INSERT INTO t VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (20, 'd', 40)");
    const std::string r = q(c.sql);
    if (c.rows == nullptr) {
      EXPECT_EQ(r, "error: SQL execution failure: `Runtime error: UNIQUE constraint failed: t.id (19)`") << c.sql;
      EXPECT_EQ(q("SELECT id, s FROM t ORDER BY s"), base) << c.sql;
    } else {
      EXPECT_EQ(r, "") << c.sql;
      EXPECT_EQ(q("SELECT id, s FROM t ORDER BY s"), c.rows) << c.sql;
    }
    // Every index entry names its row's new rowid.
    EXPECT_EQ(q("SELECT count(*) FROM t WHERE c >= 10"), "4") << c.sql;
    EXPECT_EQ(q("SELECT s FROM t WHERE c = 20"), "'b'") << c.sql;
    EXPECT_EQ(q("SELECT c FROM t WHERE s = 'c'"), "30") << c.sql;
    EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'") << c.sql;
  }
  EXPECT_EQ(q("UPDATE t SET id = id + 100 WHERE s < 'd' RETURNING id"), "101;102;103");
  Connection c2 = other();
  EXPECT_EQ(quern::q(c2, "SELECT id, c FROM t ORDER BY c"), "101|10;102|20;103|30;20|40");
}

// A WHERE clause that is never true runs no row and is no error, in and
// out of a transaction.
TEST_F(Writes, AnUpdateThatReachesNoRowSucceeds) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
  exec("INSERT INTO t VALUES (1, 10)");
  for (const char* sql :
       {"UPDATE t SET v = 0 WHERE 0", "UPDATE t SET id = 5 WHERE 1 = 2", "UPDATE t SET v = 0 LIMIT 0"}) {
    EXPECT_EQ(q(sql), "") << sql;
    EXPECT_TRUE(conn_->is_autocommit()) << sql;
    exec("BEGIN");
    EXPECT_EQ(q(sql), "") << sql;
    exec("COMMIT");
  }
  EXPECT_EQ(q("SELECT id, v FROM t"), "1|10");
}

// Statements that fail part-way, for every kind of failure, leave the
// database and the connection as they were before them: in autocommit
// mode, inside BEGIN after earlier work, and inside a savepoint.
TEST_F(Writes, EveryKindOfFailureUndoesItsStatementOnly) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, u UNIQUE, nn NOT NULL, c CHECK (c < 100), v)");
  exec("CREATE INDEX tv ON t(v)");
  exec("CREATE TABLE w(k TEXT PRIMARY KEY, n NOT NULL, v) WITHOUT ROWID");
  exec("INSERT INTO t VALUES (1, 'a', 1, 1, 10), (2, 'b', 1, 2, zeroblob(6000)), (3, 'c', 1, 3, 30)");
  exec("INSERT INTO w VALUES ('a', 1, zeroblob(5000)), ('b', 2, 2), ('c', 3, 3)");
  const char* failing[] = {
      // UNIQUE, NOT NULL, CHECK and a text rowid, after rows already written.
      "INSERT INTO t VALUES (10, 'x', 1, 1, zeroblob(5000)), (11, 'a', 1, 1, 1)",
      "INSERT INTO t VALUES (10, 'x', 1, 1, 1), (11, 'y', NULL, 1, 1)",
      "INSERT INTO t VALUES (10, 'x', 1, 1, 1), (11, 'y', 1, 100, 1)",
      "INSERT INTO t VALUES (10, 'x', 1, 1, 1), ('eleven', 'y', 1, 1, 1)",
      "INSERT INTO t SELECT id + 10, CASE WHEN id = 3 THEN 'a' ELSE u || 'z' END, nn, c, v FROM t",
      // A function that fails on the third row, after two were rewritten.
      "UPDATE t SET v = CASE WHEN id = 3 THEN json('{bad') ELSE zeroblob(3000) END",
      "UPDATE t SET c = c + 97",
      "UPDATE t SET nn = CASE WHEN id = 2 THEN NULL ELSE 5 END",
      "UPDATE t SET id = id + 1",
      "DELETE FROM t WHERE CASE WHEN id = 3 THEN json('{bad') ELSE 1 END",
      "INSERT INTO w VALUES ('x', 1, zeroblob(5000)), ('a', 2, 2)",
      "INSERT INTO w VALUES ('x', 1, 1), ('y', NULL, 2)",
      "UPDATE w SET n = CASE WHEN k = 'c' THEN NULL ELSE n + 1 END",
      "UPDATE w SET k = 'c' WHERE k < 'c'",
      "DELETE FROM w WHERE CASE WHEN k = 'c' THEN json('{bad') ELSE 1 END",
  };
  const auto snapshot = [&](Connection& c) {
    return quern::q(c, "SELECT id, u, nn, c, length(v) FROM t") + " / " +
           quern::q(c, "SELECT id FROM t WHERE v IS NOT NULL ORDER BY v") + " / " +
           quern::q(c, "SELECT id FROM t WHERE u >= 'a' ORDER BY u") + " / " +
           quern::q(c, "SELECT k, n, length(v) FROM w");
  };
  enum Mode { Autocommit, InTransaction, InSavepoint };
  for (const char* sql : failing) {
    for (const Mode mode : {Autocommit, InTransaction, InSavepoint}) {
      if (mode == InTransaction) exec("BEGIN");
      if (mode == InSavepoint) exec("SAVEPOINT s");
      if (mode != Autocommit) exec("INSERT INTO t VALUES (7, 'g', 1, 7, 70)");
      const std::string before = snapshot(*conn_);
      EXPECT_TRUE(failed(q(sql))) << sql << " " << mode;
      EXPECT_EQ(conn_->is_autocommit(), mode == Autocommit) << sql << " " << mode;
      EXPECT_EQ(snapshot(*conn_), before) << sql << " " << mode;
      if (mode == InTransaction) exec("COMMIT");
      if (mode == InSavepoint) exec("RELEASE s");
      EXPECT_TRUE(conn_->is_autocommit()) << sql << " " << mode;
      Connection c2 = other();
      EXPECT_EQ(snapshot(c2), before) << sql << " " << mode;
      EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'") << sql << " " << mode;
      if (mode != Autocommit) exec("DELETE FROM t WHERE id = 7");
    }
  }
}

// Deleting rows of a table without rowid removes their entries from its
// indexes, which end with the primary key instead of a rowid.
TEST_F(Writes, DeletesFromATableWithoutRowidKeepItsIndexesInStep) {
  exec("CREATE TABLE w(k TEXT PRIMARY KEY, a INTEGER, b TEXT) WITHOUT ROWID");
  exec("INSERT INTO w VALUES " + values(1, 40, "('k#', # % 5, 'b' || (# % 3))"));
  exec("CREATE INDEX wa ON w(a)");
  exec("CREATE INDEX wbk ON w(b, k)");
  exec("DELETE FROM w WHERE k = 'k7'");
  exec("DELETE FROM w WHERE a = 3");
  exec("DELETE FROM w WHERE b = 'b1' AND k > 'k3'");
  EXPECT_EQ(q("SELECT count(*) FROM w"), "26");
  EXPECT_EQ(q("SELECT k FROM w WHERE a = 1 ORDER BY k"), "'k1';'k11';'k16';'k21';'k26';'k36';'k6'");
  EXPECT_EQ(q("SELECT k FROM w WHERE b = 'b1' ORDER BY k"), "'k1';'k10';'k16';'k19';'k22';'k25'");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
  exec("DELETE FROM w");
  EXPECT_EQ(q("SELECT count(*) FROM w WHERE a >= 0"), "0");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

// Random writes inside and outside transactions, many of them failing on a
// UNIQUE key part-way, checked after every statement against a plain model
// of the rows: a failed statement changes nothing, ROLLBACK returns to the
// state before BEGIN, COMMIT keeps what the transaction did.
TEST_F(Writes, RandomStatementsFailingPartWayMatchAModel) {
  struct Row {
    std::int64_t u;
    std::int64_t pad;
  };
  using Model = std::map<std::int64_t, Row>;
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, u INTEGER UNIQUE, w INTEGER, pad BLOB)");
  exec("CREATE INDEX tw ON t(w)");
  Model model, committed;
  bool in_transaction = false;
  // WRITES_SEED runs another sequence.
  const char* seed = std::getenv("WRITES_SEED");
  std::mt19937 rng(seed ? static_cast<unsigned>(std::atoi(seed)) : 2024u);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto render_model = [](const Model& m) {
    std::string out;
    for (const auto& [id, row] : m)
      out += (out.empty() ? "" : ";") + std::to_string(id) + "|" + std::to_string(row.u) + "|" +
             std::to_string(row.pad) + "|" + std::to_string(row.pad);
    return out;
  };
  const auto u_taken = [](const Model& m, std::int64_t u, std::int64_t except) {
    for (const auto& [id, row] : m)
      if (row.u == u && id != except) return true;
    return false;
  };
  for (int step = 0; step < 600; ++step) {
    const int what = pick(0, 9);
    std::string sql;
    Model after = model;
    bool fails = false;
    if (what == 0 && !in_transaction) {
      sql = "BEGIN";
      committed = model;
      in_transaction = true;
    } else if (what == 0) {
      sql = pick(0, 1) ? "COMMIT" : "ROLLBACK";
      if (sql == "ROLLBACK") after = committed;
      in_transaction = false;
    } else if (what <= 4) {
      const int n = pick(1, 8);
      sql = "INSERT INTO t VALUES ";
      for (int i = 0; i < n; ++i) {
        const std::int64_t id = pick(1, 300), u = pick(1, 600), pad = pick(0, 3) == 0 ? pick(500, 1500) : pick(0, 60);
        sql += (i ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(u) + ", " + std::to_string(pad) +
               ", zeroblob(" + std::to_string(pad) + "))";
        fails = fails || after.contains(id) || u_taken(after, u, -1);
        after[id] = Row{u, pad};
      }
    } else if (what <= 7) {
      const std::int64_t lo = pick(1, 300), hi = lo + pick(0, 40), pad = pick(0, 1200);
      const bool set_u = pick(0, 2) == 0;
      const std::int64_t u = pick(1, 600);
      sql = "UPDATE t SET w = " + std::to_string(pad) + ", pad = zeroblob(" + std::to_string(pad) + ")" +
            (set_u ? ", u = " + std::to_string(u) : "") +
            " WHERE id BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      int matched = 0;
      std::int64_t first = 0;
      for (auto& [id, row] : after) {
        if (id < lo || id > hi) continue;
        if (matched++ == 0) first = id;
        row.pad = pad;
        if (set_u) row.u = u;
      }
      fails = set_u && (matched > 1 || (matched == 1 && u_taken(model, u, first)));
    } else {
      const std::int64_t lo = pick(1, 300), hi = lo + pick(0, 30);
      sql = "DELETE FROM t WHERE id BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      for (auto it = after.lower_bound(lo); it != after.end() && it->first <= hi;) it = after.erase(it);
    }
    const std::string r = q(sql);
    if (std::getenv("WRITES_TRACE")) std::printf("%d %s -> %s\n", step, sql.c_str(), r.substr(0, 80).c_str());
    ASSERT_EQ(failed(r), fails) << step << ": " << sql << ": " << r;
    if (!fails) model = std::move(after);
    ASSERT_EQ(conn_->is_autocommit(), !in_transaction) << step << ": " << sql;
    ASSERT_EQ(q("SELECT id, u, w, length(pad) FROM t ORDER BY id"), render_model(model)) << step << ": " << sql;
    if (!model.empty()) {
      // A point lookup through the table and one through the UNIQUE index.
      auto it = model.begin();
      std::advance(it, pick(0, static_cast<int>(model.size()) - 1));
      const std::string expected = std::to_string(it->first) + "|" + std::to_string(it->second.u);
      ASSERT_EQ(q("SELECT id, u FROM t WHERE id = " + std::to_string(it->first)), expected) << step << ": " << sql;
      ASSERT_EQ(q("SELECT id, u FROM t WHERE u = " + std::to_string(it->second.u)), expected) << step << ": " << sql;
    }
    if (what == 0 || step % 50 == 0 || std::getenv("WRITES_CHECK_ALL")) {
      ASSERT_EQ(q("SELECT count(*) FROM t WHERE u > 0"), std::to_string(model.size())) << step;
      ASSERT_EQ(q("SELECT count(*) FROM t WHERE w >= 0"), std::to_string(model.size())) << step;
      ASSERT_EQ(q("PRAGMA integrity_check"), "'ok'") << step << ": " << sql;
    }
  }
  if (in_transaction) exec("COMMIT");
  Connection c2 = other();
  EXPECT_EQ(quern::q(c2, "SELECT id, u, w, length(pad) FROM t ORDER BY id"), render_model(model));
}

}  // namespace
}  // namespace quern
