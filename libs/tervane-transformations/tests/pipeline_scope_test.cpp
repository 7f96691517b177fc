#include "tervane_transformations/pipeline_scope.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tervane_transformations {
namespace {

TEST(PipelineScope, FramesNestAndDiscardTheirValues) {
  ASSERT_EQ(coord_frame_count(), 1u);
  top_coord_frame().stacks[2].push_back(7.0);  // on the base frame
  {
    auto outer = enter_pipeline_scope();
    EXPECT_EQ(coord_frame_count(), 2u);
    EXPECT_TRUE(top_coord_frame().stacks[2].empty());
    top_coord_frame().stacks[0].push_back(1.0);
    {
      auto inner = enter_pipeline_scope();
      EXPECT_EQ(coord_frame_count(), 3u);
      EXPECT_TRUE(top_coord_frame().stacks[0].empty());
      top_coord_frame().stacks[0].push_back(2.0);
    }
    ASSERT_EQ(top_coord_frame().stacks[0].size(), 1u);
    EXPECT_EQ(top_coord_frame().stacks[0].back(), 1.0);
  }
  EXPECT_EQ(coord_frame_count(), 1u);
  // The base frame keeps its values from one call to the next.
  ASSERT_EQ(top_coord_frame().stacks[2].size(), 1u);
  top_coord_frame().stacks[2].clear();

  // A frame reopened after a close starts empty although its storage is reused.
  {
    auto again = enter_pipeline_scope();
    EXPECT_TRUE(top_coord_frame().stacks[0].empty());
  }
}

TEST(PipelineScope, EachThreadHasItsOwnFrames) {
  auto scope = enter_pipeline_scope();
  top_coord_frame().stacks[1].push_back(3.0);
  std::size_t other_count = 0;
  bool other_empty = false;
  std::thread([&] {
    other_count = coord_frame_count();
    other_empty = top_coord_frame().stacks[1].empty();
  }).join();
  EXPECT_EQ(other_count, 1u);
  EXPECT_TRUE(other_empty);
  EXPECT_EQ(coord_frame_count(), 2u);
}

}  // namespace
}  // namespace tervane_transformations
