/*
 * Keeps a stack of coordinate frames for each thread, above a base frame that stays open. Entering
 * a scope raises the depth and its destructor lowers it, so a scope has to end on the thread that
 * opened it.
 */
#include "tervane_transformations/pipeline_scope.hpp"

namespace tervane_transformations {
namespace {

// Frames [0, depth) are open; frames beyond are closed, emptied and kept
// only for their capacity.
struct CoordStackFrames {
  std::vector<CoordStackFrame> frames = std::vector<CoordStackFrame>(1);
  std::size_t depth = 1;
};

CoordStackFrames& thread_frames() noexcept {
  thread_local CoordStackFrames frames;
  return frames;
}

}  // namespace

PipelineStackScope enter_pipeline_scope() noexcept {
  CoordStackFrames& t = thread_frames();
  // Growth can move the frames, so no reference from top_coord_frame() may be held across this
  // call.
  if (t.depth == t.frames.size()) t.frames.emplace_back();
  ++t.depth;
  return PipelineStackScope();
}

PipelineStackScope::~PipelineStackScope() {
  CoordStackFrames& t = thread_frames();
  if (t.depth <= 1) return;
  --t.depth;
  for (auto& s : t.frames[t.depth].stacks) s.clear();
}

CoordStackFrame& top_coord_frame() noexcept {
  CoordStackFrames& t = thread_frames();
  return t.frames[t.depth - 1];
}

std::size_t coord_frame_count() noexcept { return thread_frames().depth; }

}  // namespace tervane_transformations
