// Short runs of the model-based workloads; scripts/workload.sh runs them
// long.
#include <gtest/gtest.h>

#include "../../fuzz/change_workload.hpp"
#include "../../fuzz/workload.hpp"

namespace quern_core::workload {
namespace {

TEST(Workload, RandomWritesMatchTheModel) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    Options o;
    o.seed = seed;
    o.statements = 1500;
    const Result r = run(o);
    ASSERT_FALSE(r.failure) << "seed " << seed << ": " << *r.failure;
    EXPECT_EQ(r.statements_run, o.statements);
  }
}

// Writes under every conflict resolution, upserts and RETURNING among ADD,
// DROP and RENAME COLUMN, RENAME TO, indexes, views and rolled-back
// transactions, UPDATE OR REPLACE of tables without rowid that delete rows
// not yet visited among them: 15000 statements.
TEST(Workload, WritesAndSchemaChangesMatchTheModel) {
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    change_workload::Options o;
    o.seed = seed;
    o.statements = 3000;
    const change_workload::Result r = change_workload::run(o);
    ASSERT_FALSE(r.failure) << "seed " << seed << ": " << *r.failure;
    EXPECT_EQ(r.statements_run, o.statements);
  }
}

// Seed 7104 updates a table without rowid under OR FAIL where visiting the
// rows by an index sets one row to what it held before the failing one:
// both orders leave the same table, and only changes() tells them apart.
TEST(Workload, ChangesCountPicksAmongVisitingOrders) {
  change_workload::Options o;
  o.seed = 7104;
  o.statements = 2000;
  const change_workload::Result r = change_workload::run(o);
  ASSERT_FALSE(r.failure) << *r.failure;
  EXPECT_EQ(r.statements_run, o.statements);
}

}  // namespace
}  // namespace quern_core::workload
