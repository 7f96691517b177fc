#pragma once
// The error of the JSON text reader.
//
// It carries the byte offset at which reading stopped, so that
// json_error_position can report where a text goes wrong. Every reader error
// has a position except the one for an empty text.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace quern_core::json::error {

struct Error {
  std::string message;
  std::optional<std::size_t> position;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace quern_core::json::error
