#pragma once
// The error of the SQL access layer. Callers see only these kinds, never an
// engine's own error type.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace calvet_core {

class CalvetError {
 public:
  enum Kind : std::uint8_t {
    Engine,  // the engine reported a failure
    Other,   // any other failure of an adapter: a bad placeholder, opening or connecting
  };

  CalvetError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static CalvetError engine(std::string message) { return CalvetError(Engine, std::move(message)); }
  static CalvetError other(std::string message) { return CalvetError(Other, std::move(message)); }

  Kind kind() const noexcept { return kind_; }
  // The text the failure was reported with, unchanged.
  const std::string& message() const noexcept { return message_; }
  // The kind's name with the quoted message: Engine("no such table: t").
  std::string debug() const;

  friend bool operator==(const CalvetError&, const CalvetError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

std::ostream& operator<<(std::ostream& os, const CalvetError& e);

template <class T>
using CalvetResult = support::Result<T, CalvetError>;

}  // namespace calvet_core
