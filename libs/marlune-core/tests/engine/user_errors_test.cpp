// SQL that heads for one of the engine's own invariants (the argument count
// of a function, the number of tables a plan can hold, the kind of table a
// statement writes, the names only the compiler calls, a parameter number,
// a value an instruction reads) is refused before it gets there with the
// error a user can act on, or answered. None of it may end in an internal
// fault.
#include <string>
#include <vector>

#include "quern_core/ext.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  std::string sql;
  std::string want;
};

class UserErrors : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    exec("CREATE TABLE r(a, b); INSERT INTO r VALUES (1, 2), (1, 3), (2, 4); CREATE INDEX rb ON r(b);"
         "CREATE VIEW v AS SELECT a FROM r;"
         "CREATE TABLE w(k PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO w VALUES (1, 'one');"
         "CREATE TABLE t(id INTEGER PRIMARY KEY, x INT); INSERT INTO t VALUES (1, 10);"
         "CREATE TABLE s(i INT, r REAL) STRICT");
  }

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
  }

  // Runs `sql` with `params` bound to ?1, ?2, ...
  std::string q_bound(std::string_view sql, const std::vector<Value>& params) {
    try {
      auto s = conn_->prepare(sql);
      if (!s) return "error: " + s.error().message();
      for (std::size_t k = 0; k < params.size(); ++k) s->bind_at(k + 1, params[k]);
      return rendered(*s);
    } catch (const std::exception& e) {
      return std::string("fault: ") + e.what();
    }
  }
};

// A join of `tables` copies of the one-row table t.
// Extension aggregates: total_of(x) sums its integers, rows_seen() counts
// its rows.
quern_ext::AggCtx* total_init() { return reinterpret_cast<quern_ext::AggCtx*>(new std::int64_t(0)); }
void total_step(quern_ext::AggCtx* ctx, std::int32_t argc, const quern_ext::types::Value* argv) {
  *reinterpret_cast<std::int64_t*>(ctx) += argc > 0 ? argv[0].to_integer().value_or(0) : 1;
}
quern_ext::types::Value total_final(quern_ext::AggCtx* ctx) {
  const std::int64_t total = *reinterpret_cast<std::int64_t*>(ctx);
  delete reinterpret_cast<std::int64_t*>(ctx);
  return quern_ext::types::Value::from_integer(total);
}

std::string join_of(std::size_t tables) {
  std::string sql = "SELECT count(*) FROM t AS t0";
  for (std::size_t i = 1; i < tables; ++i) sql += ", t AS t" + std::to_string(i);
  return sql;
}

TEST_F(UserErrors, CompilationRefusesWhatItCannotPlan) {
  const std::string compound_order =
      "error: Parse error: ORDER BY terms in a compound SELECT must be a result column name or an ordinal position";
  check({
      // A DISTINCT aggregate keeps one value per row in its set.
      {"SELECT count(DISTINCT a, b) FROM r",
       "error: Parse error: DISTINCT aggregate functions must have exactly one argument"},
      {"SELECT group_concat(DISTINCT a, '-') FROM r",
       "error: Parse error: DISTINCT aggregate functions must have exactly one argument"},
      // A plan numbers its tables in a mask of 127 bits.
      {join_of(126), "1"},
      {join_of(127), "error: Parse error: at most 126 tables can be joined"},
      // A compound sorts by the position of a result column only.
      {"SELECT a FROM r UNION SELECT b FROM r ORDER BY a + 1", compound_order},
      {"SELECT a FROM r UNION SELECT b FROM r ORDER BY -1", compound_order},
      {"SELECT a FROM r UNION SELECT b FROM r ORDER BY ?", compound_order},
      {"SELECT a FROM r UNION SELECT b FROM r ORDER BY 0", "error: Parse error: invalid column index: 0"},
      {"SELECT a FROM r UNION SELECT b FROM r ORDER BY 2", "error: Parse error: invalid column index: 2"},
      {"SELECT a FROM r UNION SELECT b FROM r ORDER BY b",
       "error: Parse error: ORDER BY term does not match any column in the result set: b"},
      {"SELECT a FROM r UNION SELECT b FROM r ORDER BY 1 DESC", "4;3;2;1"},
      // Writes go to stored tables only.
      {"UPDATE v SET a = 1", "error: Parse error: cannot modify v because it is a view"},
      {"DELETE FROM v", "error: Parse error: cannot modify v because it is a view"},
      {"INSERT INTO v VALUES (1)", "error: Parse error: cannot modify v because it is a view"},
      {"WITH c AS (SELECT 1 AS x) UPDATE c SET x = 1", "error: Parse error: WITH clause is not supported"},
      {"DROP TABLE sqlite_schema", "error: Parse error: table sqlite_schema may not be dropped"},
      {"CREATE INDEX vi ON v(a)", "error: Parse error: cannot create an index on v: not a table"},
      // The functions that only the compiler calls have no name in SQL.
      {"SELECT \"cast\"(1, 'INTEGER')", "error: Parse error: no such function: cast"},
      {"SELECT \"->\"('[1]', '$[0]')", "error: Parse error: no such function: ->"},
      {"SELECT \"->>\"('[1]', '$[0]')", "error: Parse error: no such function: ->>"},
      {"SELECT quern_rename_table('a', 'b', 'c')", "error: Parse error: no such function: quern_rename_table"},
      {"SELECT quern_rename_column('a', 'b')", "error: Parse error: no such function: quern_rename_column"},
      // Every name is bound to a table or refused before translation.
      {"SELECT raise(IGNORE)", "error: Parse error: RAISE is only allowed inside a trigger"},
      {"SELECT x.r.a FROM r", "error: Parse error: unknown database x"},
      {"SELECT b FROM r WHERE main.r.a = 2 AND main.r.b IS NOT NULL", "4"},
      {"SELECT sum(sum(a)) FROM r", "error: Parse error: aggregation function in non-aggregation context"},
      {"SELECT a FROM r WHERE a IN (SELECT a, b FROM r)",
       "error: Parse error: subquery on the right-hand side of IN must return one column"},
      // A pragma is one the engine knows, and set only where it can be.
      {"PRAGMA no_such_pragma", "error: Parse error: Not a valid pragma name"},
      {"PRAGMA integrity_check = r", "error: Parse error: integrity_check cannot be set"},
      {"PRAGMA table_info = w", "0|'k'|''|0|NULL|1;1|'v'|''|0|NULL|0"},
      // The keywords a pragma takes as its value are read by the pragma,
      // never translated as an expression.
      {"PRAGMA user_version = ON",
       "error: Invalid argument supplied: signed-number must follow the format: ([+|-] numeric-literal)"},
      {"PRAGMA cache_size = DEFAULT", "error: Parse error: Invalid value for cache size pragma"},
      {"PRAGMA table_info(DELETE)", ""},
      {"INSERT INTO w VALUES (1, 'x') ON CONFLICT DO UPDATE SET v = 'y'",
       "error: Parse error: ON CONFLICT DO UPDATE requires a conflict target"},
      // last_insert_rowid() reads none of its arguments: it gave them no
      // registers, and the call read past the register file.
      {"SELECT last_insert_rowid(1, 2, 3) = last_insert_rowid()", "1"},
      {"SELECT last_insert_rowid(a, b) = last_insert_rowid() FROM r WHERE a = 2", "1"},
      // A parameter number is written in the statement: one beyond 64 bits
      // is the statement's error.
      {"SELECT ?18446744073709551616",
       "error: Parse error: failed to parse parameter index '18446744073709551616': number too large to fit in "
       "target type"},
      {"SELECT ?18446744073709551615", "NULL"},
  });
}

TEST_F(UserErrors, FunctionArgumentCountsAreRefusedWhenCompiled) {
  // The bodies that read a fixed number of arguments hold that count as an
  // invariant: the compiler refuses every other count first.
  check({
      {"SELECT round(1, 2, 3)", "error: Parse error: round function called with more than 2 arguments"},
      {"SELECT replace('a', 'b')", "error: Parse error: function replace() requires exactly 3 arguments"},
      {"SELECT likelihood(1)", "error: Parse error: likelihood() function must have exactly 2 arguments"},
      {"SELECT substr('a', 1, 2, 3)", "error: Parse error: substr function with wrong number of arguments"},
      {"SELECT log(1, 2, 3)", "error: Parse error: log function called with more than 2 arguments"},
      {"SELECT atan2(1)", "error: Parse error: atan2 function called with not exactly 2 arguments"},
      {"SELECT sqrt(1, 2)", "error: Parse error: sqrt function called with not exactly 1 arguments"},
      {"SELECT pi(1)", "error: Parse error: pi function with arguments"},
      {"SELECT json_patch('{}')", "error: Parse error: json_patch function called with not exactly 2 arguments"},
      {"SELECT json_quote(1, 2)", "error: Parse error: json_quote function called with not exactly 1 arguments"},
      {"SELECT vector(1, 2)", "error: Parse error: vector function called with not exactly 1 arguments"},
      {"SELECT timediff(1)", "error: Parse error: wrong number of arguments to function timediff()"},
      {"SELECT log(100), round(2.5), substr('abc', 2)", "2.0|3.0|'bc'"},
  });
}

TEST_F(UserErrors, ExtensionAggregatesAreAggregatesWhereverTheyAreCalled) {
  conn_->registry.add_function("total_of", ExtFunc{ExtFunc::Aggregate{1, &total_init, &total_step, &total_final}});
  conn_->registry.add_function("rows_seen", ExtFunc{ExtFunc::Aggregate{0, &total_init, &total_step, &total_final}});
  const std::string not_here = "error: Parse error: aggregation function in non-aggregation context";
  const std::string count = "error: Parse error: External aggregate function called with wrong number of arguments";
  check({
      {"SELECT total_of(a), rows_seen() FROM r", "4|3"},
      {"SELECT a, total_of(b), rows_seen() FROM r GROUP BY a", "1|5|2;2|4|1"},
      {"SELECT total_of(DISTINCT a) FROM r", "3"},
      {"SELECT rows_seen() + 1 FROM r WHERE a = 1", "3"},
      {"SELECT total_of(a, b) FROM r", count},
      {"SELECT rows_seen(a) FROM r", count},
      {"SELECT rows_seen(*) FROM r", "error: Parse error: Invalid aggregate function: rows_seen"},
      // Where no rows are aggregated, an aggregate is refused as the
      // built-in ones are: it was run as a scalar function and failed.
      {"SELECT a FROM r WHERE total_of(a) > 0", not_here},
      {"UPDATE r SET b = total_of(a)", not_here},
      {"DELETE FROM r WHERE rows_seen() > 0", not_here},
      {"SELECT a FROM r WHERE sum(a) > 0", not_here},
  });
}

TEST_F(UserErrors, SchemaStatementsRefuseColumnsNoTableHas) {
  check({
      // Keys name columns of their table: a stored definition that did not
      // would fail to load.
      {"CREATE TABLE p(a, PRIMARY KEY(b))", "error: Parse error: No such column: b"},
      {"CREATE TABLE p(a, UNIQUE(b))", "error: Parse error: No such column: b"},
      {"CREATE TABLE p(a, b, PRIMARY KEY(a, c)) WITHOUT ROWID",
       "error: Parse error: WITHOUT ROWID table 'p': PRIMARY KEY column 'c' not found"},
      {"CREATE INDEX ri ON r(c)", "error: Parse error: no such column: c"},
      {"CREATE INDEX ri ON r(rowid)", "error: Parse error: no such column: rowid"},
      {"ALTER TABLE r RENAME COLUMN c TO d", "error: Parse error: no such column: \"c\""},
      {"ALTER TABLE r RENAME COLUMN a TO B", "error: Parse error: duplicate column name: \"B\""},
  });
  // The engine writes its own tables past any index on them: the index
  // went out of step with the table at the next write.
  exec("CREATE TABLE ai(id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO ai(v) VALUES (1); ANALYZE;"
       "CREATE TABLE sqlite_own(a)");
  check({
      {"CREATE INDEX si ON sqlite_schema(name)", "error: Parse error: table sqlite_schema may not be indexed"},
      {"CREATE INDEX si ON sqlite_master(type, name)", "error: Parse error: table sqlite_master may not be indexed"},
      {"CREATE INDEX si ON sqlite_sequence(seq)", "error: Parse error: table sqlite_sequence may not be indexed"},
      {"CREATE INDEX si ON sqlite_stat1(tbl)", "error: Parse error: table sqlite_stat1 may not be indexed"},
      {"CREATE INDEX si ON sqlite_own(a)", ""},
      {"INSERT INTO ai(v) VALUES (2)", ""},
      {"ANALYZE", ""},
      {"PRAGMA integrity_check", "'ok'"},
  });
  // Names that are reserved words are quoted in the statements the engine
  // stores: written bare, the stored text did not parse and the statement
  // failed with a syntax error in text the user never wrote.
  check({
      {"CREATE TABLE \"table\"(\"order\", \"group\", key)", ""},
      {"CREATE INDEX \"from\" ON \"table\"(\"order\", key)", ""},
      {"CREATE UNIQUE INDEX ti ON \"table\"(\"group\")", ""},
      {"CREATE TABLE c AS SELECT 1 AS \"select\", NULL, 2 AS key", ""},
      {"INSERT INTO \"table\" VALUES (1, 2, 3)", ""},
      {"SELECT sql FROM sqlite_schema WHERE name IN ('from', 'c')",
       "'CREATE INDEX \"from\" ON \"table\" (\"order\", key)';'CREATE TABLE c ( \"select\", \"null\", key )'"},
  });
  // A table without rowid keeps its key and its index through renames,
  // and another connection loads them again from their stored text.
  exec("CREATE TABLE p(a PRIMARY KEY, b UNIQUE, c) WITHOUT ROWID; CREATE INDEX pc ON p(c);"
       "INSERT INTO p VALUES (1, 2, 3), (4, 5, 6);"
       "ALTER TABLE p RENAME COLUMN a TO k; ALTER TABLE p RENAME COLUMN c TO cc; ALTER TABLE p RENAME TO p2");
  auto other = db_->connect();
  ASSERT_TRUE(other);
  conn_ = *other;
  check({
      {"SELECT \"group\" FROM \"table\" INDEXED BY \"from\" WHERE \"order\" = 1", "2"},
      {"SELECT \"select\", \"null\" FROM c", "1|NULL"},
      {"SELECT k FROM p2 WHERE cc = 6", "4"},
      {"SELECT k FROM p2 WHERE b = 2", "1"},
      {"DROP INDEX pc", ""},
      {"PRAGMA integrity_check", "'ok'"},
  });
}

TEST_F(UserErrors, BoundValuesMeetTheStatementsErrors) {
  const Value text = Value::build_text("x");
  const Value real = Value::from_f64(1.5);
  const Value blob = Value::from_blob(std::vector<std::uint8_t>{0});
  const std::string mismatch = "error: Parse error: datatype mismatch";
  struct BoundCase {
    const char* sql;
    Value value;
    std::string want;
  };
  const std::vector<BoundCase> cases = {
      // A LIMIT or OFFSET counter is an integer before the loop counts with it.
      {"SELECT a FROM r LIMIT ?", text, mismatch},
      {"SELECT a FROM r LIMIT ?", blob, mismatch},
      {"SELECT a FROM r ORDER BY b LIMIT 1 OFFSET ?", real, mismatch},
      {"SELECT a, count(*) FROM r GROUP BY a LIMIT ?", real, mismatch},
      {"SELECT a FROM r LIMIT ?", Value::build_text(" 2"), "1;1"},
      {"SELECT a FROM r UNION SELECT b FROM r LIMIT ?", Value::from_i64(1),
       "error: Parse error: Invalid LIMIT clause"},
      // A rowid key that is no integer finds no row; as a new row's rowid it
      // is refused.
      {"SELECT x FROM t WHERE id = ?", text, ""},
      {"SELECT x FROM t WHERE rowid = ?", real, ""},
      {"UPDATE t SET x = 0 WHERE id = ?", blob, ""},
      {"INSERT INTO t(id, x) VALUES (?, 0)", text, mismatch},
      {"INSERT INTO t(id, x) VALUES (?, 0)", real, mismatch},
      {"UPDATE t SET id = ? WHERE id = 1", text, mismatch},
      // A STRICT column takes its own type only.
      {"INSERT INTO s(i) VALUES (?)", text, "error: Runtime error: cannot store TEXT value in INT column s.i (19)"},
      {"INSERT INTO s(i, r) VALUES (0, ?)", blob,
       "error: Runtime error: cannot store BLOB value in REAL column s.r (19)"},
      // An empty text fails at its first character, where a value should
      // start; the position was missing and the call failed.
      {"SELECT json_error_position(?)", Value::build_text(""), "1"},
      {"SELECT json_error_position(?)", Value::build_text("  "), "3"},
      {"SELECT json_error_position(?)", Value::build_text("[1,"), "4"},
  };
  for (const BoundCase& c : cases) EXPECT_EQ(q_bound(c.sql, {c.value}), c.want) << c.sql << " with " << c.value.debug();
}

}  // namespace
}  // namespace quern_core::engine_test
