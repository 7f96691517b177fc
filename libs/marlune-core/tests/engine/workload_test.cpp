// A short run of the model-based workload; scripts/workload.sh runs it long.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quern_core::workload
