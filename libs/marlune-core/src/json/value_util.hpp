#pragma once
// Helpers shared by the JSON function bodies.

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "quern_core/error.hpp"
#include "quern_core/json/jsonb.hpp"
#include "quern_core/types.hpp"

namespace quern_core::json::detail {

inline Value json_text(std::string s) { return Value::from_text(Text{std::move(s), TextSubtype::Json}); }

inline QuernError constraint(std::string text) { return QuernError(QuernError::Constraint, std::move(text)); }

// The bytes of the top-level element of a value that passed is_valid or came
// from the reader. A blob taken as JSONB may carry bytes after its element;
// copying those into another value would corrupt it.
inline std::span<const std::uint8_t> top_element(const Jsonb& v) {
  const auto h = v.read_header(0);
  const std::span<const std::uint8_t> all(v.data());
  if (!h) return all;
  return all.first(std::min(all.size(), h->header_size + h->payload_size));
}

}  // namespace quern_core::json::detail
