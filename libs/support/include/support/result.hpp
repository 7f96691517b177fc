/*
 * Stores either outcome in a union, with ok_ recording which member is alive. Each constructor
 * sets the flag and builds the matching member in place, and destroy() reads the flag to end it.
 * Failures come in through unexpected(), whose wrapper type selects the error constructors even
 * when T and E are the same type. The accessors do not test the flag, so callers check has_value()
 * first; TRY and TRY_VOID make that check and return early on an error.
 */
#pragma once
// A value or an error: the return type of every fallible function.
//
// Result<T, E> holds exactly one of a T or an E. It is a small stand-in for
// std::expected (C++23), with the subset of its interface this code base uses.
// Result<void, E> holds nothing or an E.

#include <new>
#include <type_traits>
#include <utility>

namespace support {

// Marks a value as an error, so that Result<int, int> can tell a failure from a success.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E e) : error_(std::move(e)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// Decay drops references and const and turns a string literal into const char*, so the wrapper
// holds an object of its own; Result then builds its E from that.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // A default Result is a success holding a value-initialised T, for example 0 for int, not an
  // error.
  Result() requires std::is_default_constructible_v<T> : ok_(true) { new (&value_) T(); }
  Result(const T& v) : ok_(true) { new (&value_) T(v); }
  Result(T&& v) : ok_(true) { new (&value_) T(std::move(v)); }
  // Lets a function return anything T can be built from, such as a literal for std::string. Result
  // itself is excluded so this template does not compete with the copy and move constructors, and
  // E so that it does not take a bare error as a value.
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, E>)
  Result(U&& v) : ok_(true) {
    new (&value_) T(std::forward<U>(v));
  }
  // G may differ from E as long as E can be constructed from it, which lets TRY pass an error on
  // to a function with another error type.
  template <class G>
  Result(const Unexpected<G>& u) : ok_(false) { new (&error_) E(u.error()); }
  template <class G>
  Result(Unexpected<G>&& u) : ok_(false) { new (&error_) E(std::move(u).error()); }

  Result(const Result& o) : ok_(o.ok_) {
    if (ok_) new (&value_) T(o.value_);
    else new (&error_) E(o.error_);
  }
  // The source keeps its flag and a moved-from member, which its own destructor still ends. The
  // conditional noexcept lets containers such as std::vector move elements when they reallocate.
  Result(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T> &&
                              std::is_nothrow_move_constructible_v<E>)
      : ok_(o.ok_) {
    if (ok_) new (&value_) T(std::move(o.value_));
    else new (&error_) E(std::move(o.error_));
  }
  Result& operator=(const Result& o) {
    if (this != &o) {
      // The copy is made before anything is destroyed, so if copying throws, the old content is
      // still in place.
      Result tmp(o);
      destroy();
      new (this) Result(std::move(tmp));
    }
    return *this;
  }
  Result& operator=(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                         std::is_nothrow_move_constructible_v<E>) {
    if (this != &o) {
      // The two sides may hold different members, so the old one is ended and the object rebuilt
      // rather than assigned. Without the self check the source would be destroyed before it is
      // read.
      destroy();
      new (this) Result(std::move(o));
    }
    return *this;
  }
  ~Result() { destroy(); }

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }

  // Precondition for all the value accessors: has_value() is true. The rvalue forms hand out a
  // reference to move from and leave the flag unchanged.
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }
  T& operator*() & { return value_; }
  const T& operator*() const& { return value_; }
  T&& operator*() && { return std::move(value_); }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

  // Precondition: has_value() is false.
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

  // Copies the stored value; the fallback argument is evaluated by the caller even when it is not
  // needed.
  template <class U>
  T value_or(U&& fallback) const& {
    return ok_ ? value_ : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  // Leaves ok_ as it was, so a caller other than the destructor must build a new object here
  // straight away.
  void destroy() noexcept {
    if (ok_) value_.~T();
    else error_.~E();
  }

  bool ok_;
  // An anonymous union neither constructs nor destroys its members, hence the placement new in the
  // constructors and the explicit destructor calls.
  union {
    T value_;
    E error_;
  };
};

// void cannot be a union member, so success is the flag alone and only an error is ever
// constructed, copied or destroyed.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() : ok_(true) {}
  template <class G>
  Result(const Unexpected<G>& u) : ok_(false) { new (&error_) E(u.error()); }
  template <class G>
  Result(Unexpected<G>&& u) : ok_(false) { new (&error_) E(std::move(u).error()); }
  Result(const Result& o) : ok_(o.ok_) {
    if (!ok_) new (&error_) E(o.error_);
  }
  Result(Result&& o) noexcept(std::is_nothrow_move_constructible_v<E>) : ok_(o.ok_) {
    if (!ok_) new (&error_) E(std::move(o.error_));
  }
  Result& operator=(const Result& o) {
    if (this != &o) {
      Result tmp(o);
      destroy();
      new (this) Result(std::move(tmp));
    }
    return *this;
  }
  Result& operator=(Result&& o) noexcept(std::is_nothrow_move_constructible_v<E>) {
    if (this != &o) {
      destroy();
      new (this) Result(std::move(o));
    }
    return *this;
  }
  ~Result() { destroy(); }

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  // Does nothing, but lets generic code call value() whatever T is.
  void value() const {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  void destroy() noexcept {
    if (!ok_) error_.~E();
  }
  bool ok_;
  union {
    E error_;
  };
};

}  // namespace support

// Propagates the error of a Result-valued expression out of the enclosing
// function, which must itself return a Result with a compatible error type.
// Usage: auto v = TRY(parse(x));  (GNU statement expression)
#define TRY(expr)                                                        \
  __extension__({                                                                   \
    auto&& try_result_ = (expr);                                         \
    if (!try_result_.has_value())                                        \
      return ::support::unexpected(std::move(try_result_).error());      \
    std::move(try_result_).value();                                      \
  })

// For Result<void, E> expressions.
#define TRY_VOID(expr)                                                   \
  do {                                                                   \
    auto&& try_result_ = (expr);                                         \
    if (!try_result_.has_value())                                        \
      return ::support::unexpected(std::move(try_result_).error());      \
  } while (0)
