// The automaton alone, driven by a recognizer that builds no values: which
// texts the grammar accepts, and where it stops on the ones it refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "lexer/context_keywords.hpp"
#include "parser/engine.hpp"
#include "parser/generated/parse_rules.hpp"
#include "quern_sqlite3_parser/lexer/scan.hpp"

namespace {

using namespace quern_sqlite3_parser;
using dialect::TokenType;
using parser::LalrEngine;
using parser::ParserError;

// The policy type that LalrEngine is instantiated with. Its semantic value is empty or a plain
// token, so the tests exercise the tables and the stack without building any syntax tree.
struct Recognizer {
  using Minor = std::variant<std::monostate, dialect::Token>;
  // The channel from the engine back to recognize(), which reads both fields after each token. The
  // context outlives a single command: done is cleared for each one, while error needs no clearing
  // because the first error ends the run.
  struct Context {
    std::optional<ParserError> error;
    bool done = false;
    void record_error(ParserError e) { error = std::move(e); }
  };
  static support::Result<void, ParserError> reduce(LalrEngine<Recognizer>& p, std::uint16_t rule) {
    // The rule is identified by its text, so this string must match the generated rule name
    // exactly. If it did not, done would stay false and tokens of the next command would be fed
    // into the current one. The string_view makes this a comparison of contents, not of pointers.
    if (std::string_view(parser::tables::yyRuleName[rule]) == "finished_command ::= statement") p.ctx().done = true;
    return {};
  }
};

// Feeds every command of `sql` as the front end does; returns the first
// syntax error, or nothing when every command was accepted.
std::optional<ParserError> recognize(std::string_view sql) {
  // One engine and one scanner serve the whole text. The scanner keeps its position between calls,
  // so each round of the outer loop continues where the previous command ended.
  LalrEngine<Recognizer> p(Recognizer::Context{});
  lexer::Scanner scanner;
  for (;;) {
    p.ctx().done = false;
    // The last token kind of this command, used for settling context keywords and for deciding
    // whether a semicolon is still owed at the end.
    std::optional<TokenType> last;
    bool fed = false;
    for (;;) {
      auto t = scanner.scan(sql);
      EXPECT_TRUE(t) << sql;
      // Returning nothing looks like acceptance to the caller, but the failed expectation above
      // has already marked the test as failed.
      if (!t) return std::nullopt;
      // A result without a token means the end of the text, as opposed to a scan error.
      if (!t->token) break;
      TokenType kind = t->token->kind;
      EXPECT_NE(kind, TokenType::ILLEGAL);
      // These three words may be keywords or ordinary names depending on their surroundings:
      // "SELECT window FROM t" must pass just as "WINDOW w AS (...)" does. They are settled before
      // feeding, because the automaton sees only the final kind.
      if (kind == TokenType::WINDOW || kind == TokenType::OVER || kind == TokenType::FILTER) {
        auto k = lexer::settle_context_keyword(scanner, sql, kind, last ? &*last : nullptr);
        kind = *k;
      }
      // A refused token is not expected to show in the result of feed(); the syntax error is read
      // from the context below.
      EXPECT_TRUE(p.feed(dialect::to_u16(kind), dialect::Token(t->token->text)));
      fed = true;
      // The settled kind is remembered, not the scanned one, so a later context keyword is judged
      // by what the parser really received.
      last = kind;
      // Stopping at done leaves the following tokens in the scanner for the next command.
      if (p.ctx().done || p.ctx().error) break;
    }
    // Nothing was read in this round, so the text is exhausted and all earlier commands were
    // accepted. For "SELECT 1;" this happens in the second round, for "" in the first.
    if (!fed) return std::nullopt;
    if (!p.ctx().done && !p.ctx().error) {
      // The text ended inside a command. Token 1 is fed only if the last token was not a
      // semicolon, which lets "SELECT 1" pass like "SELECT 1;", and token 0 then marks the end of
      // input. Cut-off texts such as "SELECT * FROM" get their error at this stage.
      if (last != TokenType::SEMICOLON) {
        EXPECT_TRUE(p.feed(1, dialect::Token()));
      }
      EXPECT_TRUE(p.feed(0, dialect::Token()));
    }
    // The stack is cleared before the context is examined, so the next command starts from the
    // initial state.
    p.reset_stack();
    if (p.ctx().error) return p.ctx().error;
  }
}

TEST(Engine, TableShape) {
  using namespace parser::tables;
  // These sizes pin the generated tables. A grammar change that adds or removes a token, rule or
  // symbol shifts them, and the numbers must then be updated along with the tables.
  EXPECT_EQ(YYNTOKEN, 168);
  EXPECT_EQ(YYNRULE, 405);
  EXPECT_EQ(YYNSYMBOL, 294);
  // A nonzero fallback lets a keyword be retried as another token where it does not fit; zero
  // means there is none. That is why "SELECT 1 AS key" is accepted below while "SELECT 1 AS
  // select" is refused.
  EXPECT_EQ(yyFallback[dialect::to_u16(TokenType::KEY)], 60);
  EXPECT_EQ(yyFallback[dialect::to_u16(TokenType::SELECT)], 0);
}

TEST(Engine, AcceptsEveryStatementKind) {
  // Only acceptance is checked here, not the resulting structure. Several entries use keywords as
  // names, such as a table called left or indexed, and so depend on the fallback table.
  const char* accepted[] = {
      "", ";;", "SELECT 1", "SELECT 1;", "EXPLAIN SELECT 1", "EXPLAIN QUERY PLAN SELECT 1",
      "BEGIN", "BEGIN IMMEDIATE TRANSACTION t", "COMMIT TRANSACTION x", "END", "ROLLBACK",
      "ROLLBACK TRANSACTION TO SAVEPOINT s", "ROLLBACK TO s", "SAVEPOINT s", "RELEASE SAVEPOINT s", "RELEASE s",
      "CREATE TABLE t(a INT PRIMARY KEY DESC ON CONFLICT ABORT AUTOINCREMENT, b TEXT NOT NULL UNIQUE, "
      "c UNSIGNED BIG INT DEFAULT -1 CHECK (c > 0) REFERENCES p(x) ON DELETE CASCADE MATCH FULL "
      "DEFERRABLE INITIALLY DEFERRED, d DECIMAL(10, -2) COLLATE nocase GENERATED ALWAYS AS (a * 2) STORED, "
      "CONSTRAINT pk PRIMARY KEY (a, b) ON CONFLICT FAIL, UNIQUE (c), CHECK (d), "
      "FOREIGN KEY (a) REFERENCES p (x) ON UPDATE SET NULL NOT DEFERRABLE) WITHOUT ROWID, STRICT",
      "CREATE TEMPORARY TABLE IF NOT EXISTS main.t AS SELECT 1",
      "CREATE TABLE indexed(a)", "CREATE TABLE left(a)", "SELECT * FROM left",
      "CREATE VIEW v (a, b) AS SELECT 1, 2", "CREATE TEMP VIEW IF NOT EXISTS v AS VALUES (1)",
      "CREATE UNIQUE INDEX IF NOT EXISTS i ON t (a COLLATE x DESC, b) WHERE a > 0",
      "DROP TABLE IF EXISTS t", "DROP VIEW v", "DROP INDEX main.i", "DROP TRIGGER tr",
      "ALTER TABLE t RENAME TO u", "ALTER TABLE t ADD COLUMN c INT NOT NULL", "ALTER TABLE t ADD c",
      "ALTER TABLE t RENAME COLUMN a TO b", "ALTER TABLE t RENAME a TO b", "ALTER TABLE t DROP COLUMN a",
      "PRAGMA foreign_keys = ON", "PRAGMA cache_size = -2000", "PRAGMA table_info(t)", "PRAGMA main.user_version",
      "PRAGMA x = 'abc'", "PRAGMA x(-1)", "PRAGMA journal_mode = DELETE", "PRAGMA x = DEFAULT",
      "ATTACH DATABASE 'f.db' AS aux KEY 'k'", "ATTACH 'f.db' AS aux", "DETACH DATABASE aux", "DETACH aux",
      "VACUUM", "VACUUM INTO 'x.db'", "VACUUM main INTO 'x'", "REINDEX", "REINDEX t", "ANALYZE", "ANALYZE main.t",
      "CREATE VIRTUAL TABLE t USING m", "CREATE VIRTUAL TABLE t USING m()",
      "CREATE VIRTUAL TABLE IF NOT EXISTS t USING m(a b + 'c', (x, y), select from where)",
      "CREATE TRIGGER tr AFTER UPDATE OF a, b ON t FOR EACH ROW WHEN new.a > 0 BEGIN UPDATE u SET x = 1; "
      "SELECT 1; INSERT INTO u SELECT 1 RETURNING *; REPLACE INTO u VALUES(1); DELETE FROM u WHERE 1; END",
      "CREATE TEMP TRIGGER IF NOT EXISTS tr INSTEAD OF DELETE ON v BEGIN SELECT 1; END",
      "WITH RECURSIVE c(n) AS MATERIALIZED (SELECT 1) SELECT n FROM c",
      "WITH a AS NOT MATERIALIZED (SELECT 1), b AS (SELECT 2) SELECT * FROM a, b",
      "SELECT DISTINCT a FROM t GROUP BY a HAVING count(*) > 1 ORDER BY a DESC NULLS LAST LIMIT 10, 5",
      "SELECT a x, b AS y, 'c' FROM t", "SELECT 1 'c'", "SELECT *, t.* FROM t", "VALUES (1, 2), (3, 4)",
      "SELECT a FROM t UNION ALL SELECT b FROM u EXCEPT SELECT 1 INTERSECT SELECT 2 ORDER BY 1 LIMIT 2 OFFSET 1",
      "SELECT * FROM a, b JOIN c ON x LEFT OUTER JOIN d USING (y) NATURAL LEFT OUTER JOIN e CROSS JOIN f",
      "SELECT * FROM (a JOIN b) AS s", "SELECT * FROM generate_series(1, 10) g", "SELECT * FROM f()",
      "SELECT * FROM t INDEXED BY i", "SELECT * FROM t NOT INDEXED", "SELECT * FROM (SELECT 1) AS s",
      "SELECT query, plan FROM explain", "SELECT 1 AS key", "SELECT filter FROM t", "SELECT window FROM t",
      "SELECT over FROM t", "SELECT x FROM t WINDOW w AS (ORDER BY x)",
      "SELECT sum(x) OVER w FROM t WINDOW w AS (PARTITION BY a), v AS (w ORDER BY b)",
      "SELECT sum(x) FILTER (WHERE x > 0) OVER (PARTITION BY a ORDER BY b ROWS BETWEEN UNBOUNDED PRECEDING AND "
      "CURRENT ROW EXCLUDE TIES) FROM t",
      "SELECT sum(x) OVER (), count(*) OVER w, count(*) FILTER (WHERE 1), f(DISTINCT a ORDER BY b) FROM t",
      "SELECT sum(x) OVER (RANGE 5 PRECEDING EXCLUDE NO OTHERS), sum(y) OVER (GROUPS BETWEEN 1 FOLLOWING AND "
      "UNBOUNDED FOLLOWING EXCLUDE GROUP), sum(z) OVER (w ROWS CURRENT ROW EXCLUDE CURRENT ROW) FROM t",
      "DELETE FROM t WHERE a RETURNING * ORDER BY a LIMIT 1",
      "WITH c AS (SELECT 1) DELETE FROM main.t AS x INDEXED BY i",
      "UPDATE OR IGNORE t AS x INDEXED BY i SET a = 1, (b, c) = (2, 3) FROM u WHERE x.id = u.id RETURNING a "
      "ORDER BY a LIMIT 5",
      "INSERT INTO t(a, b) VALUES (1, 2) ON CONFLICT (a) WHERE a > 0 DO UPDATE SET b = 3 WHERE b < 0 "
      "ON CONFLICT DO NOTHING RETURNING *",
      "INSERT INTO t SELECT * FROM u WHERE 1 ON CONFLICT DO NOTHING", "REPLACE INTO t VALUES (1)",
      "INSERT OR REPLACE INTO t DEFAULT VALUES RETURNING *", "INSERT INTO main.t AS x VALUES (1)",
      "SELECT NOT a = b, a || b * c, a LIKE b ESCAPE c < d, a IS NOT DISTINCT FROM b, a IS DISTINCT FROM b",
      "SELECT a NOT NULL AND b, x IN t, x IN f(1, 2), x IN (), x NOT IN (SELECT 1), (1, 2), CAST(a AS INT)",
      "SELECT EXISTS (SELECT 1), (SELECT 2), CASE a WHEN 1 THEN 2 ELSE 3 END, CASE WHEN 1 THEN 2 END",
      "SELECT RAISE(IGNORE), RAISE(ROLLBACK, 'x'), RAISE(ABORT, 'x'), RAISE(FAIL, 'x'), a -> b, a ->> 'c'",
      "SELECT ?, ?1, :a, @b, $c, x'0A', 1.5, NULL, CURRENT_TIMESTAMP, -a, +a, ~a, a COLLATE x, s.t.c",
      "SELECT a ISNULL, a NOTNULL, a NOT BETWEEN 1 AND 2, a GLOB b, a NOT REGEXP b, a MATCH b, a <> b, a != b",
      "SELECT a & b | c << d >> e % f / g, a == b, a >= b, a <= b",
      "SELECT count(*) FILTER (WHERE 1) FROM t",
  };
  for (const char* sql : accepted) {
    auto err = recognize(sql);
    // The streamed text is evaluated only when the expectation fails, so err is dereferenced only
    // when it holds an error.
    EXPECT_FALSE(err) << sql << " -> " << err->message();
  }
}

TEST(Engine, RejectsWithTheOffendingToken) {
  struct Case {
    const char* sql;
    std::string message;
  };
  // The reported token is where the automaton gets stuck, which may come later than the apparent
  // mistake. In "FROM t left" the last word can still begin a join, so the end of input is blamed.
  // In "SELECT * FROM u ON CONFLICT DO NOTHING" the ON is read as a join constraint with CONFLICT
  // as its expression, so DO is blamed; the accepted variant avoids this with "WHERE 1".
  const Case cases[] = {
      {"SELECT * FROM", "unexpected end of input"},
      {"SELECT * FROM t WHERE", "unexpected end of input"},
      {"select from", "near \"from\": syntax error"},
      {"SELECT 1 2", "near \"2\": syntax error"},
      {"SELECT a FROM t left", "unexpected end of input"},
      {"CREATE TABLE t(a) STRICT STRICT", "near \"STRICT\": syntax error"},
      {"CREATE TABLE t()", "near \")\": syntax error"},
      {"CREATE TABLE t(a,)", "near \")\": syntax error"},
      {"SELECT 1 UNION SELECT 2 ORDER BY 1 UNION SELECT 3", "near \"UNION\": syntax error"},
      {"SELECT * FROM (SELECT 1) INDEXED BY i", "near \"INDEXED\": syntax error"},
      {"DELETE FROM t WHERE a ORDER BY a LIMIT 1 RETURNING *", "near \"RETURNING\": syntax error"},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING ON CONFLICT DO NOTHING", "near \"ON\": syntax error"},
      {"INSERT INTO t SELECT * FROM u ON CONFLICT DO NOTHING", "near \"DO\": syntax error"},
      {"CREATE TRIGGER tr DELETE ON t BEGIN END", "near \"END\": syntax error"},
      {"CREATE TRIGGER tr DELETE ON t BEGIN INSERT INTO u DEFAULT VALUES; END", "near \"DEFAULT\": syntax error"},
      {"CREATE TRIGGER tr DELETE ON t BEGIN DELETE FROM u WHERE 1 LIMIT 1; END", "near \"LIMIT\": syntax error"},
      {"CREATE TRIGGER tr DELETE ON t BEGIN WITH c AS (SELECT 1) INSERT INTO u SELECT 1; END",
       "near \"INSERT\": syntax error"},
      {"SELECT sum(x) OVER (ORDER BY b PARTITION BY a) FROM t", "near \"PARTITION\": syntax error"},
      {"SELECT sum(x) OVER (ROWS BETWEEN CURRENT ROW AND UNBOUNDED PRECEDING) FROM t",
       "near \"PRECEDING\": syntax error"},
      {"CREATE VIRTUAL TABLE t USING m(a", "unexpected end of input"},
      {"SELECT 1 AS select", "near \"select\": syntax error"},
  };
  for (const auto& c : cases) {
    auto err = recognize(c.sql);
    // An assertion rather than an expectation, because the next line dereferences err. A wrongly
    // accepted text ends the test, whereas a wrong message lets the remaining cases run.
    ASSERT_TRUE(err) << c.sql;
    EXPECT_EQ(err->message(), c.message) << c.sql;
  }
}

TEST(Engine, DeepNestingParsesWithinTheBound) {
  // No bracket can be reduced before its partner arrives, so all 1000 opening ones are on the
  // stack when the digit is read. The stack limit must leave room for at least this depth.
  std::string sql = "SELECT " + std::string(1000, '(') + "1" + std::string(1000, ')');
  EXPECT_FALSE(recognize(sql));
}

}  // namespace
