/*
 * Stores decoded bytes in a single buffer and resolves back-references against it and the history
 * before it. Every writer checks the free capacity and calls grow when short, which keeps len_ <=
 * cap_ <= limit_. The output limit is therefore tested only on growth. Growing replaces the
 * buffer, so pointers into it do not survive.
 */
#include "pellor_deflate/window.hpp"

#include <algorithm>
#include <new>

namespace pellor_deflate {
namespace {
using pellor_core::pellor_fail;
}  // namespace

InflateWindow::InflateWindow(std::size_t initial_capacity, std::size_t output_limit) : limit_(output_limit) {
  cap_ = std::min(initial_capacity, output_limit);
  buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(cap_);
}

PellorResult<void> InflateWindow::grow(std::size_t n) {
  // Subtracting avoids the overflow that len_ + n could have.
  if (n > limit_ - len_) {
    const bool limited = limit_ != std::numeric_limits<std::size_t>::max();
    return pellor_fail(PellorError::MemoryBudgetExceeded{limited ? limit_ : kMatchLengthBudget, n});
  }
  const std::size_t needed = len_ + n;
  // Comparing with half the limit keeps the doubling from overflowing: capacity 100 under limit
  // 150 goes straight to 150.
  std::size_t want = cap_ > limit_ / 2 ? limit_ : cap_ * 2;
  want = std::max({want, needed, std::size_t{8}});
  // A limit below 8 overrides the minimum of 8.
  want = std::min(want, std::max(limit_, needed));
  // A failed allocation becomes an error result and leaves the old buffer in place.
  std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[want]);
  if (!bigger) return pellor_fail(PellorError::MemoryBudgetExceeded{kMatchLengthBudget, n});
  if (len_ > 0) std::memcpy(bigger.get(), buf_.get(), len_);
  buf_ = std::move(bigger);
  cap_ = want;
  return {};
}

PellorResult<void> InflateWindow::append(const std::uint8_t* src, std::size_t n) {
  if (n > cap_ - len_) {
    auto r = grow(n);
    if (!r) return r;
  }
  if (n > 0) std::memcpy(buf_.get() + len_, src, n);
  len_ += n;
  return {};
}

PellorResult<std::uint8_t*> InflateWindow::extend(std::size_t n) {
  if (n > cap_ - len_) {
    auto r = grow(n);
    if (!r) return pellor_fail(std::move(r).error());
  }
  std::uint8_t* start = buf_.get() + len_;
  len_ += n;
  return start;
}

PellorResult<void> InflateWindow::copy_match_impl(std::size_t distance, std::size_t length) {
  const std::size_t reach = history_.size() + len_;
  if (distance == 0 || distance > reach) return pellor_fail(PellorError::InvalidDistance{distance, reach});
  if (length > kMatchLengthBudget) return pellor_fail(PellorError::MemoryBudgetExceeded{kMatchLengthBudget, length});
  // Room for the whole length is made before the first byte is written, since neither copy below
  // checks capacity.
  if (length > cap_ - len_) {
    auto r = grow(length);
    if (!r) return r;
  }
  if (distance > len_) {
    // Starts in the history: copy that part first; the rest continues in the
    // output and cannot overlap what this reference writes.
    const std::size_t from = history_.size() - (distance - len_);
    // With 10 history bytes, 4 output bytes, distance 6 and length 5, from is 8 and n is 2; the
    // other 3 bytes come from output byte 0.
    const std::size_t n = std::min(length, history_.size() - from);
    std::memcpy(buf_.get() + len_, history_.data() + from, n);
    len_ += n;
    length -= n;
    if (length == 0) return {};
    distance = len_;  // the remaining source starts at output byte 0
  }
  copy_within_output(distance, length);
  return {};
}

void InflateWindow::copy_within_output(std::size_t distance, std::size_t length) noexcept {
  std::uint8_t* const dst = buf_.get() + len_;
  const std::uint8_t* const src = dst - distance;
  if (distance >= length) {
    std::memcpy(dst, src, length);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    // The source repeats with period `distance`, so each pass may copy all the
    // bytes already laid down since src without overlapping its own target.
    std::size_t done = 0;
    // Distance 3 and length 10 take passes of 3, 6 and 1 bytes.
    while (done < length) {
      const std::size_t n = std::min(length - done, distance + done);
      std::memcpy(dst + done, src, n);
      done += n;
    }
  }
  len_ += length;
}

}  // namespace pellor_deflate
