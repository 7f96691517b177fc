#pragma once
// The error value of the coordinate side.
//
// Every fallible function of the geodetic core, the engine, the projections
// and the transformations returns ProjResult<T>: a T or a ProjError. A
// ProjError is one of 23 kinds with a fixed display text; three kinds carry
// text of their own, an illegal parameter value may name its parameter, and
// a file with invalid content may say which file and what in it.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tervane_core {

class ProjError {
 public:
  // Numbered 0 to 22 in declaration order.
  enum Kind : std::uint8_t {
    InvalidOperation = 0,
    InvalidSyntax = 1,
    MissingParameter = 2,
    IllegalParameterValue = 3,
    MutuallyExclusiveArguments = 4,
    FileNotFoundOrInvalid = 5,
    UnknownEllipsoid = 6,
    GenericTransformError = 7,
    InvalidCoordinate = 8,
    OutsideProjectionDomain = 9,
    NoMatchingOperation = 10,
    OutsideGrid = 11,
    GridNodata = 12,
    NoConvergence = 13,
    MissingTime = 14,
    InvalidCrs = 15,             // optional detail + text
    CoordinateOutOfBounds = 16,  // optional detail + text
    ProjectionFailed = 17,       // text
    NotSupported = 18,
    Other = 19,
    ApiMisuse = 20,
    NoInverse = 21,
    NetworkFailure = 22,
  };
  static constexpr int kKindCount = 23;

  // Implicit so that a bare kind can be returned where a ProjError is
  // expected. For the three text-carrying kinds the texts are empty.
  ProjError(Kind kind) noexcept : kind_(kind) {}  // NOLINT(google-explicit-constructor)

  static ProjError invalid_crs(std::optional<std::string> detail, std::string text);
  static ProjError coordinate_out_of_bounds(std::optional<std::string> detail, std::string text);
  static ProjError projection_failed(std::string text);
  // IllegalParameterValue naming the parameter whose value is refused; the
  // name follows the fixed message.
  static ProjError illegal_parameter_value(std::string key);
  // FileNotFoundOrInvalid saying which file is refused and why (its name
  // and the field that cannot be used); the text follows the fixed message.
  static ProjError invalid_file(std::string text);
  // FileNotFoundOrInvalid for a file that was found and read but whose
  // content cannot be used: the text is "<file>: <why>", and detail() holds
  // the file's name, which tells this refusal from a file that is not there.
  static ProjError refused_file(std::string file, std::string_view why);
  // InvalidOperation saying what names no operation ("+proj=utn names no
  // operation"); the text follows the fixed message.
  static ProjError invalid_operation(std::string text);

  Kind kind() const noexcept { return kind_; }
  // The carried text of kinds 15 to 17 (the second text of 15 and 16), the
  // parameter named by an illegal value, the reason an invalid file gives
  // and what an invalid operation names; empty otherwise.
  std::string_view text() const noexcept;
  // The optional first text of kinds 15 and 16, or the name of a refused
  // file; it is never displayed.
  const std::optional<std::string>& detail() const noexcept;

  // The display form shown to users.
  std::string message() const;

  friend bool operator==(const ProjError& e, Kind k) noexcept { return e.kind_ == k; }
  friend bool operator==(const ProjError& a, const ProjError& b) noexcept;

 private:
  struct Texts {
    std::optional<std::string> detail;
    std::string text;
  };
  ProjError(Kind kind, std::shared_ptr<const Texts> texts) noexcept
      : kind_(kind), texts_(std::move(texts)) {}

  Kind kind_;
  // Only for kinds 15 to 17, a named illegal value, an invalid or refused
  // file and a named operation.
  std::shared_ptr<const Texts> texts_;
};

// The fixed message of a kind; for 15 to 17 the prefix before the carried text.
std::string_view kind_message(ProjError::Kind kind) noexcept;

std::ostream& operator<<(std::ostream& os, const ProjError& e);

template <class T>
using ProjResult = support::Result<T, ProjError>;

// `return fail(ProjError::NoInverse);`
inline support::Unexpected<ProjError> fail(ProjError e) { return support::Unexpected<ProjError>(std::move(e)); }

}  // namespace tervane_core
