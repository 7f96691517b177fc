#pragma once
// The logical clock of the multi-version store.

#include <atomic>
#include <cstdint>

namespace quern_core::mvcc {

// A counter that hands out strictly increasing timestamps, starting at 0.
// Safe to share between threads.
class LocalClock {
 public:
  LocalClock() = default;
  LocalClock(const LocalClock&) = delete;
  LocalClock& operator=(const LocalClock&) = delete;

  // The next timestamp; no two calls answer the same value.
  std::uint64_t get_timestamp() noexcept { return ts_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<std::uint64_t> ts_{0};
};

}  // namespace quern_core::mvcc
