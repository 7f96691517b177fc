// ON CONFLICT chains checked against a table.
#include "quern_core/translate/upsert.hpp"

#include <gtest/gtest.h>

#include <string>

#include "planner_fixture.hpp"

namespace quern_core {
namespace {

using planner_test::make_schema;

// The static is built on the first call and shared by the tests that follow, so nothing may alter
// it. Column c carries both a plain index, t_c, and a unique one, t_c2, with the plain one
// declared first, so a lookup that ignored uniqueness could pick the wrong one.
const Schema& upsert_schema() {
  static const Schema schema =
      make_schema({"CREATE TABLE t(id INTEGER PRIMARY KEY, a, b, c)", "CREATE UNIQUE INDEX t_ab ON t(a, b)",
                   "CREATE INDEX t_c ON t(c)", "CREATE UNIQUE INDEX t_c2 ON t(c)"});
  return schema;
}

// The statement text, the parser and the syntax tree all die when this returns, yet the tests go
// on to read the plan's updates, so the plan must not point into them.
QuernResult<UpsertPlan> resolve(std::string_view conflict_clauses) {
  const std::string sql = "INSERT INTO t VALUES (1, 2, 3, 4) " + std::string(conflict_clauses);
  quern_sqlite3_parser::lexer::sql::Parser parser(sql);
  auto cmd = parser.next();
  // Two failures are caught here: a parse error, and input that yields no statement. Either fails
  // the test at once, so a typo in a clause is not taken for a refusal by the resolver.
  if (!cmd || !*cmd) {
    ADD_FAILURE() << "does not parse: " << sql;
    return fail(QuernError::internal("parse"));
  }
  const auto& insert = std::get<ast::Stmt::Insert>((*cmd)->stmt.node);
  const auto& body = std::get<ast::InsertBody::Select>(insert.body.value);
  if (!body.upsert) return fail(QuernError::internal("no ON CONFLICT clause"));
  const Schema& schema = upsert_schema();
  return resolve_upsert_targets(*body.upsert, *schema.get_btree_table("t"), schema);
}

TEST(UpsertTargets, MatchesUniqueIndexInAnyColumnOrderAndTheRowid) {
  auto plan = resolve("ON CONFLICT(b, \"A\") DO NOTHING ON CONFLICT(Id) DO UPDATE SET a = excluded.a");
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->by_index.size(), 1u);
  EXPECT_EQ(plan->by_index[0].first, "t_ab");
  EXPECT_TRUE(plan->skips_index("t_ab"));
  EXPECT_EQ(plan->update_for_index("t_ab"), nullptr);
  EXPECT_FALSE(plan->skips_rowid());
  ASSERT_NE(plan->update_for_rowid(), nullptr);
  EXPECT_EQ(plan->update_for_rowid()->sets.size(), 1u);
  // No clause names t_c2 and there is no catch-all, so the plan does not skip its conflicts.
  EXPECT_FALSE(plan->skips_index("t_c2"));
}

TEST(UpsertTargets, UniqueIndexChosenOverPlainIndexOnSameColumn) {
  auto plan = resolve("ON CONFLICT(c) DO UPDATE SET a = 1 WHERE b > 0");
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->by_index.size(), 1u);
  EXPECT_EQ(plan->by_index[0].first, "t_c2");
  const UpsertAction::Update* update = plan->update_for_index("t_c2");
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->where_clause.has_value());
}

// The clause that names a constraint decides its conflicts; the one
// without a target takes the conflicts no clause names.
TEST(UpsertTargets, TrailingCatchAllSkipsOnlyTheConflictsNoClauseNames) {
  // Named targets win over the catch-all: t_ab and the rowid keep their updates, and only t_c2 is
  // left for the final DO NOTHING.
  auto plan = resolve("ON CONFLICT(a, b) DO UPDATE SET c = 1 ON CONFLICT(id) DO UPDATE SET a = 2 ON CONFLICT DO NOTHING");
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_TRUE(plan->catch_all);
  EXPECT_FALSE(plan->skips_index("t_ab"));
  EXPECT_NE(plan->update_for_index("t_ab"), nullptr);
  EXPECT_FALSE(plan->skips_rowid());
  EXPECT_NE(plan->update_for_rowid(), nullptr);
  EXPECT_TRUE(plan->skips_index("t_c2"));
  EXPECT_EQ(plan->update_for_index("t_c2"), nullptr);

  // Here the rowid is the constraint left unnamed, so the catch-all must reach it as well as
  // indexes.
  plan = resolve("ON CONFLICT(c) DO UPDATE SET c = 1 ON CONFLICT DO NOTHING");
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_TRUE(plan->skips_rowid());
  EXPECT_EQ(plan->update_for_rowid(), nullptr);
}

TEST(UpsertTargets, RefusedChains) {
  // Duplicates are judged by the constraint reached, not by spelling: (a, b) and (B, a) both land
  // on t_ab. A target must also cover a unique index exactly, so (a) is too short for t_ab and (a,
  // b, c) too long.
  const struct {
    const char* clauses;
    const char* message;
  } cases[] = {
      {"ON CONFLICT DO UPDATE SET a = 1", "ON CONFLICT DO UPDATE requires a conflict target"},
      {"ON CONFLICT(a, b) WHERE a > 0 DO NOTHING", "partial-index ON CONFLICT target is not supported"},
      {"ON CONFLICT(id) DO NOTHING ON CONFLICT(id) DO UPDATE SET a = 1",
       "multiple ON CONFLICT clauses for the same target"},
      {"ON CONFLICT(a, b) DO NOTHING ON CONFLICT(B, a) DO NOTHING",
       "multiple ON CONFLICT clauses for the same target"},
      {"ON CONFLICT(a) DO NOTHING", "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint"},
      {"ON CONFLICT(a, b, c) DO NOTHING", "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint"},
  };
  for (const auto& c : cases) {
    auto plan = resolve(c.clauses);
    ASSERT_FALSE(plan) << c.clauses;
    EXPECT_EQ(plan.error().message(), std::string("Parse error: ") + c.message) << c.clauses;
  }
}

TEST(UpsertTargets, ExpressionTargetRefusedWithItsDebugText) {
  auto plan = resolve("ON CONFLICT(lower(a)) DO NOTHING");
  ASSERT_FALSE(plan);
  const std::string message = plan.error().message();
  // Finding the prefix at position 0 makes this a starts-with check. The debug text after it is
  // only required to mention the function name, so its exact layout may change.
  EXPECT_EQ(message.rfind("Parse error: unsupported ON CONFLICT target expression: ", 0), 0u) << message;
  EXPECT_NE(message.find("lower"), std::string::npos) << message;
}

}  // namespace
}  // namespace quern_core
