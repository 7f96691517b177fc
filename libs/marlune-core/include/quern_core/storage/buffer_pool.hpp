#pragma once
// The page-buffer pool of one connection.
//
// Page buffers are recycled instead of being freed and allocated for every
// read: a buffer made by pool_buffer gives its bytes back to the pool when it
// is released. A vector taken from the pool is not cleared. The pool keeps
// at most `capacity` vectors, what its connection's page cache can hold;
// a vector given back beyond that is freed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quern_core/io.hpp"

namespace quern_core {

class BufferPool {
 public:
  static constexpr std::size_t kDefaultCapacity = 2000;

  explicit BufferPool(std::size_t page_size, std::size_t capacity = kDefaultCapacity)
      : page_size_(page_size), capacity_(capacity) {}

  std::size_t page_size() const noexcept { return page_size_; }
  std::size_t free_count() const noexcept { return free_buffers_.size(); }
  std::size_t capacity() const noexcept { return capacity_; }
  // Keeps at most `capacity` vectors from now on, freeing those beyond it.
  void set_capacity(std::size_t capacity);

  // The vector given back last, with whatever bytes it holds, or a new
  // zero-filled one of page_size bytes.
  std::vector<std::uint8_t> get();
  void put(std::vector<std::uint8_t> buf);

 private:
  std::vector<std::vector<std::uint8_t>> free_buffers_;
  std::size_t page_size_;
  std::size_t capacity_;
};

using BufferPoolRef = std::shared_ptr<BufferPool>;

// A buffer around a vector from `pool`, handed back to it on release.
BufferRef pool_buffer(const BufferPoolRef& pool);

}  // namespace quern_core
