/*
 * Tests the deferred query protocol against a fake connection that counts its steps. Creating a
 * query runs nothing; each poll runs one step, and run() repeats steps until there is an outcome.
 * The error texts are checked along the way.
 */
#include "calvet_core/traits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace calvet_core {
namespace {

// A connection that answers every query with one row echoing the SQL text
// and the parameters, after a given number of unfinished steps; "fail"
// gives an engine error.
class EchoConnection {
 public:
  explicit EchoConnection(int pending_steps) : pending_steps_(pending_steps) {}

  Deferred<traits::QueryOutcome> query(std::string_view sql, std::span<const traits::SqlParam* const> params) {
    // The closure holds this and views of sql and params, so the connection, the text and the
    // parameter array must outlive the query. It is mutable because left counts down between
    // polls.
    return Deferred<traits::QueryOutcome>([this, sql, params, left = pending_steps_]() mutable
                                          -> std::optional<traits::QueryOutcome> {
      ++steps_run;
      // With 2 pending steps, left goes 2, 1, 0: two polls return nullopt and the third answers.
      if (left-- > 0) return std::nullopt;
      if (sql == "fail") return traits::QueryOutcome(support::unexpected(CalvetError::engine("boom")));
      std::vector<Value> values{Value::text(std::string(sql))};
      std::vector<std::string> names{"sql"};
      for (std::size_t i = 0; i < params.size(); ++i) {
        values.push_back(params[i]->to_value());
        names.push_back("$" + std::to_string(i + 1));
      }
      return std::vector<Row>{Row(std::move(names), std::move(values))};
    });
  }

  int steps_run = 0;

 private:
  int pending_steps_;
};

static_assert(traits::Connection<EchoConnection>);
// Shows that the concept can reject a type; otherwise the assertion above would prove little.
static_assert(!traits::Connection<int>);

TEST(CalvetConnection, QueryRunsOnlyWhenDriven) {
  EchoConnection conn(2);
  const ValueParam one(Value::i64(1)), name(Value::text("WGS 84"));
  const traits::SqlParam* params[] = {&one, &name};
  // A named string, because the deferred query keeps only a view of it.
  const std::string sql = "SELECT $1, $2";
  Deferred<traits::QueryOutcome> q = conn.query(sql, params);
  EXPECT_EQ(conn.steps_run, 0);
  EXPECT_FALSE(q.poll());
  EXPECT_FALSE(q.poll());
  std::optional<traits::QueryOutcome> done = q.poll();
  ASSERT_TRUE(done);
  EXPECT_TRUE(q.finished());
  // The outcome is handed out once; polling a finished query is a logic error.
  EXPECT_THROW((void)q.poll(), std::logic_error);
  ASSERT_TRUE(done->has_value());
  const std::vector<Row>& rows = **done;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values(), (std::vector<Value>{Value::text(sql), Value::i64(1), Value::text("WGS 84")}));
  EXPECT_EQ(*rows[0].get("$2"), Value::text("WGS 84"));
}

TEST(CalvetConnection, RunDrivesToTheError) {
  EchoConnection conn(1);
  const traits::QueryOutcome r = conn.query("fail", {}).run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CalvetError::engine("boom"));
  EXPECT_EQ(r.error().message(), "boom");
  EXPECT_EQ(r.error().debug(), "Engine(\"boom\")");
  // One unfinished step plus the one that returns the error.
  EXPECT_EQ(conn.steps_run, 2);
  EXPECT_EQ(CalvetError::other("parameter $3 is out of range (have 2 params)").debug(),
            "Other(\"parameter $3 is out of range (have 2 params)\")");
}

}  // namespace
}  // namespace calvet_core
