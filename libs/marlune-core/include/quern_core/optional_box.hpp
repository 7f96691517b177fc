#pragma once
// An optional value kept out of line.

#include <memory>
#include <optional>
#include <utility>

namespace quern_core {

// An optional value kept out of line: a member that few of its holders
// fill (a plan's LIMIT expression, a register's aggregate state) costs a
// pointer in each instead of its whole size, which counts when a statement
// holds thousands of them. Used like std::optional; a copy copies the value.
template <class T>
class OptionalBox {
 public:
  OptionalBox() noexcept = default;
  OptionalBox(std::nullopt_t) noexcept {}
  OptionalBox(T value) : p_(std::make_unique<T>(std::move(value))) {}
  OptionalBox(std::optional<T> value) {
    if (value) p_ = std::make_unique<T>(std::move(*value));
  }
  OptionalBox(const OptionalBox& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  OptionalBox& operator=(T value) {
    if (p_) *p_ = std::move(value);
    else p_ = std::make_unique<T>(std::move(value));
    return *this;
  }

  template <class... A>
  T& emplace(A&&... args) {
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_.get(); }
  const T* operator->() const noexcept { return p_.get(); }
  // The value, or nullptr.
  T* get() noexcept { return p_.get(); }
  const T* get() const noexcept { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace quern_core
