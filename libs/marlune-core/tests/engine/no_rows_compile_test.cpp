// A statement is refused for what it names whatever rows are due: a LIMIT
// 0, a WHERE that a constant term decides (0 AND x, 1 OR x, x IN ()) or the
// ORDER BY of the one row of an aggregate leave no part of it uncompiled,
// as SELECT, INSERT ... SELECT, CREATE TABLE ... AS, UPDATE and DELETE
// alike. What is compiled for that alone is never run: no row is read and
// no constant of it computed.
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Named {
  const char* expr;  // a one-column value
  const char* error;  // the error it gives, or null for one naming `name`
  const char* name = nullptr;
};

// Each form holds @E where the value stands; FROM r AS a throughout.
constexpr const char* kForms[] = {
    "SELECT @E FROM r AS a",
    "SELECT @E FROM r AS a LIMIT 0",
    "SELECT @E FROM r AS a LIMIT 0 OFFSET 1",
    "SELECT 1 FROM r AS a WHERE @E LIMIT 0",
    "SELECT 1 FROM r AS a WHERE 0 AND @E",
    "SELECT 1 FROM r AS a WHERE @E AND 0",
    "SELECT 1 FROM r AS a WHERE 1 OR @E",
    "SELECT 1 FROM r AS a WHERE NOT (0 AND @E)",
    "SELECT 1 FROM r AS a WHERE (@E) IN ()",
    "SELECT (@E) NOT IN () FROM r AS a",
    "SELECT 1 FROM r AS a WHERE 0 ORDER BY @E",
    "SELECT count(*) FROM r AS a ORDER BY @E",
    "SELECT count(*) FROM r AS a WHERE 0 GROUP BY a.b HAVING count(*) > @E",
    "SELECT 1 FROM r AS a JOIN r AS b ON 0 AND @E",
    "SELECT 1 FROM r AS a LEFT JOIN r AS b ON 1 OR @E",
    "SELECT 1 FROM r AS a UNION ALL SELECT @E FROM r AS a LIMIT 0",
    "SELECT * FROM (SELECT @E FROM r AS a LIMIT 0)",
    "SELECT (SELECT @E FROM r AS a LIMIT 0)",
};

std::string with(const char* form, const char* expr) {
  std::string s = form;
  const std::size_t at = s.find("@E");
  return s.replace(at, 2, expr);
}

class NoRowsCompile : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    exec("CREATE TABLE r(a, b); INSERT INTO r VALUES (1, 'x'), (2, NULL); CREATE TABLE tgt(p)");
  }
};

TEST_F(NoRowsCompile, WhatASelectNamesMustExistWhateverRowsAreDue) {
  const Named bad[] = {
      {"(SELECT 1 FROM missing)", "Parse error: Table missing not found"},
      // A subquery's FROM does not take an enclosing query's FROM items.
      {"a.a IN (SELECT 1 FROM a)", "Parse error: Table a not found"},
      {"EXISTS (SELECT 1 FROM a AS s WHERE s.a = a.a)", "Parse error: Table a not found"},
      {"(SELECT (SELECT 1 FROM missing))", "Parse error: Table missing not found"},
      {"(SELECT 1 FROM (SELECT 1 FROM missing))", "Parse error: Table missing not found"},
      // Refused where its call is bound ("no such function: ...") or, in a
      // WHERE, HAVING or ORDER BY term, where it is compiled.
      {"nosuchfunc(a.a)", nullptr, "nosuchfunc"},
      {"like(a.b, 'x', 'y', 'z')", "Parse error: like function called with more than 3 arguments"},
  };
  for (const char* form : kForms)
    for (const Named& n : bad) {
      const std::string select = with(form, n.expr);
      const std::string got = q(select);
      if (n.error != nullptr) {
        EXPECT_EQ(got, std::string("error: ") + n.error) << select;
      } else {
        EXPECT_EQ(got.rfind("error: Parse error: ", 0), 0u) << select << ": " << got;
        EXPECT_NE(got.find(n.name), std::string::npos) << select << ": " << got;
      }
      // Stored, the SELECT is refused as it is.
      EXPECT_EQ(q("INSERT INTO tgt " + select), got) << select;
      EXPECT_EQ(q("CREATE TABLE made AS " + select), got) << select;
    }
  EXPECT_EQ(q("SELECT count(*) FROM tgt"), "0");
}

// The same forms naming what exists: each is accepted, and INSERT ...
// SELECT stores as many rows as the SELECT returns.
TEST_F(NoRowsCompile, TheSameFormsNamingWhatExistsRunAsBefore) {
  const char* good[] = {"(SELECT 1 FROM r)", "a.a IN (SELECT a FROM r)", "coalesce(a.b, 'n')", "like(a.b, 'x')"};
  for (const char* form : kForms)
    for (const char* e : good) {
      const std::string select = with(form, e);
      const std::string rows = q("SELECT count(*) FROM (" + select + ")");
      ASSERT_EQ(rows.find("error"), std::string::npos) << select << ": " << rows;
      exec("DELETE FROM tgt");
      EXPECT_EQ(q("INSERT INTO tgt " + select), "") << select;
      EXPECT_EQ(q("SELECT count(*) FROM tgt"), rows) << select;
    }
}

TEST_F(NoRowsCompile, UpdateAndDeleteAreRefusedAlike) {
  const char* statements[] = {
      "DELETE FROM r WHERE (SELECT 1 FROM missing) LIMIT 0",
      "DELETE FROM r WHERE 0 AND (SELECT 1 FROM missing)",
      "DELETE FROM r WHERE 1 OR (SELECT 1 FROM missing)",
      "UPDATE r SET a = 1 WHERE (SELECT 1 FROM missing) LIMIT 0",
      "UPDATE r SET a = (SELECT 1 FROM missing) LIMIT 0",
      "UPDATE r SET a = 1 WHERE 0 AND (SELECT 1 FROM missing)",
      "UPDATE r SET a = 1 WHERE (SELECT 1 FROM missing) IN ()",
  };
  for (const char* sql : statements) EXPECT_EQ(q(sql), "error: Parse error: Table missing not found") << sql;
  EXPECT_EQ(q("SELECT * FROM r ORDER BY rowid"), "1|'x';2|NULL");
}

// Compiled, never run: nothing is read or changed, and a constant that
// cannot be computed is not computed.
TEST_F(NoRowsCompile, WhatIsCompiledForItsNamesAloneDoesNoWork) {
  const char* statements[] = {
      "SELECT zeroblob(2000000000) FROM r LIMIT 0",
      "SELECT 1 FROM r WHERE 0 AND length(zeroblob(2000000000))",
      "SELECT 1 FROM r WHERE (abs(-9223372036854775807 - 1)) IN ()",
      "SELECT 1 FROM r UNION ALL SELECT zeroblob(2000000000) LIMIT 0",
      "INSERT INTO tgt SELECT zeroblob(2000000000) FROM r LIMIT 0",
      "UPDATE r SET b = zeroblob(2000000000) LIMIT 0",
      "DELETE FROM r WHERE length(zeroblob(2000000000)) LIMIT 0",
      "DELETE FROM r WHERE 0 AND length(zeroblob(2000000000))",
  };
  for (const char* sql : statements) EXPECT_EQ(q(sql), "") << sql;
  EXPECT_EQ(q("SELECT * FROM r ORDER BY rowid"), "1|'x';2|NULL");
  EXPECT_EQ(q("SELECT count(*) FROM tgt"), "0");
  // With no LIMIT 0 the same statements still do their work.
  EXPECT_EQ(q("SELECT 1 FROM r WHERE 1 OR (SELECT 1 FROM r AS s WHERE s.a = r.a)"), "1;1");
  EXPECT_EQ(q("UPDATE r SET b = 'y' WHERE 1 OR (SELECT 1 FROM r AS s WHERE s.a = r.a)"), "");
  EXPECT_EQ(q("SELECT * FROM r ORDER BY rowid"), "1|'y';2|'y'");
}

}  // namespace
}  // namespace quern_core::engine_test
