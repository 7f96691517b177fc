#pragma once
// The per-thread push and pop stack that pipelines share with the push and
// pop conversions.
//
// Each thread holds a list of frames; each frame holds four stacks of
// doubles, one per coordinate component (x, y, z, t). A thread starts with
// one base frame. Every pipeline run opens a frame of its own with
// `enter_pipeline_scope` and closes it when the returned guard ends, so
// values pushed in one run are never seen by another run, also when a run
// ends with an error. Push and pop work on the top frame only.
//
// Closed frames keep their storage for the next run on the thread, so
// running a pipeline allocates nothing once the thread has warmed up.

#include <array>
#include <cstddef>
#include <vector>

namespace tervane_transformations {

// One frame: a stack per coordinate component.
struct CoordStackFrame {
  std::array<std::vector<double>, 4> stacks;
};

// The guard of one open frame. When it ends, the top frame of the thread
// that ends it is removed with whatever it still holds; the base frame is
// never removed.
class [[nodiscard]] PipelineStackScope {
 public:
  PipelineStackScope(const PipelineStackScope&) = delete;
  PipelineStackScope& operator=(const PipelineStackScope&) = delete;
  ~PipelineStackScope();

 private:
  friend PipelineStackScope enter_pipeline_scope() noexcept;
  PipelineStackScope() = default;
};

// Opens a frame with four empty stacks on the calling thread.
PipelineStackScope enter_pipeline_scope() noexcept;

// The top frame of the calling thread (the base frame outside any pipeline).
CoordStackFrame& top_coord_frame() noexcept;

// The number of frames of the calling thread, the base frame included.
std::size_t coord_frame_count() noexcept;

}  // namespace tervane_transformations
