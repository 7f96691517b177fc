// A broken invariant met while a statement runs ends that statement only:
// it becomes the statement's error, what the statement wrote is undone, and
// the connection goes on in the state it had before the statement.
#include <gtest/gtest.h>

#include "quern_core/ext.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

// A function that breaks an invariant when given 0.
quern_ext::types::Value fragile(std::int32_t, const quern_ext::types::Value* argv) {
  if (argv[0].int_value == 0) throw InternalFault("fragile met zero");
  return quern_ext::types::Value::from_integer(argv[0].int_value);
}

class StatementFault : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    conn_->registry.add_function("fragile", ExtFunc{ExtFunc::Scalar{&fragile}});
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
    exec("CREATE INDEX tv ON t(v)");
    exec("INSERT INTO t VALUES (1, 10)");
  }
};

TEST_F(StatementFault, BecomesTheStatementsErrorAndUndoesIt) {
  const std::string fault = "error: Internal error: fragile met zero";
  // Autocommit: the rows written before the fault go with the statement.
  EXPECT_EQ(q("INSERT INTO t VALUES (2, fragile(2)), (3, fragile(0))"), fault);
  EXPECT_TRUE(conn_->auto_commit);
  EXPECT_EQ(q("UPDATE t SET v = fragile(id - 1)"), fault);
  EXPECT_EQ(q("SELECT id, v FROM t"), "1|10");

  // Inside a transaction: the transaction and its earlier work stay.
  exec("BEGIN");
  exec("INSERT INTO t VALUES (4, 40)");
  EXPECT_EQ(q("INSERT INTO t VALUES (5, fragile(5)), (6, fragile(0))"), fault);
  EXPECT_EQ(q("SELECT fragile(v - 40) FROM t WHERE id = 4"), fault);
  EXPECT_FALSE(conn_->auto_commit);
  exec("INSERT INTO t VALUES (7, 70)");
  exec("COMMIT");
  EXPECT_EQ(q("SELECT id FROM t ORDER BY v"), "1;4;7");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

}  // namespace
}  // namespace quern_core::engine_test
