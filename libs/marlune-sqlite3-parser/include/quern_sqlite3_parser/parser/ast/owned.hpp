#pragma once
// An exclusively owning pointer with value semantics: copying it copies the
// pointee, comparing it compares the pointees. Syntax-tree nodes hold their
// recursive parts through it, so that the node types keep the compiler's
// memberwise copy and equality.

#include <memory>
#include <utility>

namespace quern_sqlite3_parser::parser::ast {

// How an Owned gives up its pointee. The node kinds through which a tree
// nests without a bound of their own (subqueries, FROM items) specialise it
// to hand the pointee to a teardown that works through a list instead of
// recursing along the nesting; anything else is simply deleted.
template <class T>
struct OwnedRelease {
  static void release(std::unique_ptr<T>& p) noexcept { p.reset(); }
};

template <class T>
class Owned {
 public:
  Owned() noexcept = default;
  Owned(std::nullptr_t) noexcept {}
  // Takes the value over into a new allocation.
  // (Copies and moves of Owned itself are excluded first, so that the
  // constraint is never evaluated while T is still incomplete.)
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Owned> && !std::is_same_v<std::remove_cvref_t<U>, std::nullptr_t> &&
             std::is_constructible_v<T, U &&>)
  explicit Owned(U&& value) : p_(std::make_unique<T>(std::forward<U>(value))) {}
  explicit Owned(std::unique_ptr<T> p) noexcept : p_(std::move(p)) {}

  Owned(const Owned& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Owned(Owned&& other) noexcept = default;
  Owned& operator=(const Owned& other) {
    if (this != &other) {
      std::unique_ptr<T> old = std::exchange(p_, other.p_ ? std::make_unique<T>(*other.p_) : nullptr);
      if (old) OwnedRelease<T>::release(old);
    }
    return *this;
  }
  // Safe when the source is owned by the current pointee: it is taken over
  // before the old pointee goes.
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      std::unique_ptr<T> old = std::exchange(p_, std::move(other.p_));
      if (old) OwnedRelease<T>::release(old);
    }
    return *this;
  }
  ~Owned() {
    if (p_) OwnedRelease<T>::release(p_);
  }

  explicit operator bool() const noexcept { return p_ != nullptr; }
  T* get() const noexcept { return p_.get(); }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_.get(); }
  void reset() noexcept {
    std::unique_ptr<T> old = std::move(p_);
    if (old) OwnedRelease<T>::release(old);
  }
  std::unique_ptr<T> release_unique() noexcept { return std::move(p_); }

  // Both absent, or both present with equal values.
  friend bool operator==(const Owned& a, const Owned& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

template <class T, class... Args>
Owned<T> make_owned(Args&&... args) {
  return Owned<T>(std::make_unique<T>(std::forward<Args>(args)...));
}

}  // namespace quern_sqlite3_parser::parser::ast
