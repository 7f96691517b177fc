#pragma once
// The page-buffer pool of one connection.
//
// Page buffers are recycled instead of being freed and allocated for every
// read: a buffer made by pool_buffer gives its bytes back to the pool when it
// is released. A vector taken from the pool is not cleared. The pool has no
// upper bound; every vector given back stays until the pool ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quern_core/io.hpp"

namespace quern_core {

class BufferPool {
 public:
  explicit BufferPool(std::size_t page_size) : page_size_(page_size) {}

  std::size_t page_size() const noexcept { return page_size_; }
  std::size_t free_count() const noexcept { return free_buffers_.size(); }

  // The vector given back last, with whatever bytes it holds, or a new
  // zero-filled one of page_size bytes.
  std::vector<std::uint8_t> get();
  void put(std::vector<std::uint8_t> buf);

 private:
  std::vector<std::vector<std::uint8_t>> free_buffers_;
  std::size_t page_size_;
};

using BufferPoolRef = std::shared_ptr<BufferPool>;

// A buffer around a vector from `pool`, handed back to it on release.
BufferRef pool_buffer(const BufferPoolRef& pool);

}  // namespace quern_core
