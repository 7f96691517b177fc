// Push, pop, set and no-op.

#include <gtest/gtest.h>

#include "step_params.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/pipeline_scope.hpp"

namespace tervane_transformations {
namespace {

using internal::Xyzt;
using testing::build_step;

// GoogleTest builds a fresh fixture for each test, so values a test leaves pushed go away with
// scope_ and cannot reach the next test.
class PushPop : public ::testing::Test {
 protected:
  // Every test runs inside its own frame, as a pipeline run would.
  PipelineStackScope scope_ = enter_pipeline_scope();
};

TEST_F(PushPop, PushedHeightSurvivesAChangeAndComesBack) {
  auto push = build_step("push", "v_3");
  auto pop = build_step("pop", "v_3");
  auto set = build_step("set", "v_3=0");
  ASSERT_TRUE(push && pop && set);
  Xyzt c{1, 2, 345.5, 2020};
  c = *push->op->forward_4d(c);
  c = *set->op->forward_4d(c);
  EXPECT_EQ(c[2], 0);
  c = *pop->op->forward_4d(c);
  EXPECT_EQ(c, (Xyzt{1, 2, 345.5, 2020}));
}

// With no v_ flags the pop applies to all four components, so this checks four empty stacks at
// once.
TEST_F(PushPop, PopWithNothingPushedKeepsTheValue) {
  auto pop = build_step("pop", "");
  EXPECT_EQ(*pop->op->forward_4d({1, 2, 3, 4}), (Xyzt{1, 2, 3, 4}));
}

TEST_F(PushPop, ValuesComeBackInReverseOrder) {
  auto push = build_step("push", "v_1");
  auto pop = build_step("pop", "v_1");
  (void)push->op->forward_4d({10, 0, 0, 0});
  (void)push->op->forward_4d({20, 0, 0, 0});
  // Push and pop are separate steps that share nothing but the stacks of the current frame; the
  // last value pushed, 20, comes off first.
  EXPECT_EQ((*pop->op->forward_4d({0, 0, 0, 0}))[0], 20);
  EXPECT_EQ((*pop->op->forward_4d({0, 0, 0, 0}))[0], 10);
}

TEST_F(PushPop, ComponentsChosenByFlags) {
  auto all = build_step("push", "");
  auto only_y = build_step("push", "v_2");
  auto pop_all = build_step("pop", "");
  (void)all->op->forward_4d({1, 2, 3, 4});
  (void)only_y->op->forward_4d({5, 6, 7, 8});
  // The y of the second push, then the rest of the first.
  EXPECT_EQ(*pop_all->op->forward_4d({0, 0, 0, 0}), (Xyzt{1, 6, 3, 4}));
  // Only y was pushed twice, as 2 and then 6. The first pop took the 6, so the 2 is left, while
  // the other stacks are empty and keep 9.
  EXPECT_EQ(*pop_all->op->forward_4d({9, 9, 9, 9}), (Xyzt{9, 2, 9, 9}));
}

// Either step can undo the other in an inverted pipeline: the inverse of pop saves 2021.5 and the
// inverse of push restores it.
TEST_F(PushPop, InverseSwapsPushAndPop) {
  auto push = build_step("push", "v_4");
  auto pop = build_step("pop", "v_4");
  (void)pop->op->inverse_4d({0, 0, 0, 2021.5});
  EXPECT_EQ((*push->op->inverse_4d({0, 0, 0, 0}))[3], 2021.5);
  EXPECT_EQ(push->op->forward_3d({0, 0, 0}).error(), ProjError::InvalidOperation);
}

TEST_F(PushPop, ValuesDoNotOutliveTheirFrame) {
  auto push = build_step("push", "v_1");
  auto pop = build_step("pop", "v_1");
  {
    // Opened on top of the fixture's frame and closed with this block, which drops the 42.
    auto run = enter_pipeline_scope();
    (void)push->op->forward_4d({42, 0, 0, 0});
  }
  {
    auto next_run = enter_pipeline_scope();
    EXPECT_EQ((*pop->op->forward_4d({7, 0, 0, 0}))[0], 7);
  }
}

// A bare v_1 and the unreadable v_2=abc are ignored rather than rejected, so those components pass
// through and only t is set.
TEST(Set, SetsGivenComponentsBothWays) {
  auto set = build_step("set", "v_4=2020.25 v_1 v_2=abc");
  ASSERT_TRUE(set);
  EXPECT_EQ(*set->op->forward_4d({1, 2, 3, 4}), (Xyzt{1, 2, 3, 2020.25}));
  EXPECT_EQ(*set->op->inverse_4d({1, 2, 3, 4}), (Xyzt{1, 2, 3, 2020.25}));
  EXPECT_EQ(set->op->debug(), "Set { v: [None, None, None, Some(2020.25)] }");
}

TEST(Noop, PassesThrough) {
  auto noop = build_step("noop", "");
  ASSERT_TRUE(noop);
  EXPECT_EQ(*noop->op->forward_4d({1, 2, 3, 4}), (Xyzt{1, 2, 3, 4}));
  EXPECT_EQ(*noop->op->inverse_4d({1, 2, 3, 4}), (Xyzt{1, 2, 3, 4}));
  EXPECT_EQ(noop->op->debug(), "Noop");
}

}  // namespace
}  // namespace tervane_transformations
