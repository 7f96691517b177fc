/*
 * Keeps released page buffers for reuse, up to a capacity.
 */
#include "quern_core/storage/buffer_pool.hpp"

namespace quern_core {

std::vector<std::uint8_t> BufferPool::get() {
  // Just a new vector is zeroed; a reused one still holds its old bytes.
  if (free_buffers_.empty()) return std::vector<std::uint8_t>(page_size_, 0);
  std::vector<std::uint8_t> v = std::move(free_buffers_.back());
  free_buffers_.pop_back();
  return v;
}

void BufferPool::put(std::vector<std::uint8_t> buf) {
  // A vector of another length (a page of another size) is never handed out.
  if (free_buffers_.size() >= capacity_ || buf.size() != page_size_) return;
  free_buffers_.push_back(std::move(buf));
}

void BufferPool::set_capacity(std::size_t capacity) {
  capacity_ = capacity;
  if (free_buffers_.size() > capacity_) {
    free_buffers_.resize(capacity_);
    free_buffers_.shrink_to_fit();
  }
}

BufferRef pool_buffer(const BufferPoolRef& pool) {
  // The release callback holds the pool, so it outlives its buffers.
  return Buffer::make(pool->get(), [pool](std::vector<std::uint8_t>&& v) { pool->put(std::move(v)); });
}

}  // namespace quern_core
