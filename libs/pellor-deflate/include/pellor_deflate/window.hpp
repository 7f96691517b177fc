#pragma once
// The output of one inflate run and the history back-references may reach.
//
// The output holds everything decoded so far and never slides; history is
// data that logically precedes it (a preset dictionary; empty for plain
// streams). An optional output limit bounds the memory a stream can claim
// (DEFLATE expands up to about 1,000 times, so a small stream could otherwise
// demand gigabytes).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "pellor_core/error.hpp"

namespace pellor_deflate {

using pellor_core::PellorError;
using pellor_core::PellorResult;

// The largest single back-reference length accepted, and the budget reported
// when the output cannot grow.
inline constexpr std::size_t kMatchLengthBudget = std::size_t{1} << 28;

class InflateWindow {
 public:
  explicit InflateWindow(std::size_t initial_capacity,
                         std::size_t output_limit = std::numeric_limits<std::size_t>::max());

  // Appends one byte / n bytes.
  PellorResult<void> push(std::uint8_t byte) {
    if (len_ == cap_) {
      auto r = grow(1);
      if (!r) return r;
    }
    buf_[len_++] = byte;
    return {};
  }
  PellorResult<void> append(const std::uint8_t* src, std::size_t n);
  // Appends n bytes for the caller to fill and returns where they start.
  PellorResult<std::uint8_t*> extend(std::size_t n);
  // Appends length bytes starting distance bytes back (distance 1 repeats
  // the last byte); InvalidDistance when that reaches before the history.
  PellorResult<void> copy_match_impl(std::size_t distance, std::size_t length);

  std::size_t size() const noexcept { return len_; }
  std::span<const std::uint8_t> output() const noexcept { return {buf_.get(), len_}; }
  std::vector<std::uint8_t> take_output() const { return {buf_.get(), buf_.get() + len_}; }
  void set_history(std::vector<std::uint8_t> history) { history_ = std::move(history); }

 private:
  // Makes room for n more bytes: the capacity doubles, at least to the size
  // needed and at least to 8; MemoryBudgetExceeded when it cannot.
  PellorResult<void> grow(std::size_t n);
  // The part of a reference that lies in the output: a byte-wise copy in
  // which the source may overlap what the same reference writes.
  void copy_within_output(std::size_t distance, std::size_t length) noexcept;

  std::vector<std::uint8_t> history_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
  std::size_t limit_;
};

}  // namespace pellor_deflate
