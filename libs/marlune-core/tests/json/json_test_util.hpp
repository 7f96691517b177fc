#pragma once
// Helpers shared by the JSON tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quern_core/json/jsonb.hpp"

namespace quern_core::json::testing {

using Bytes = std::vector<std::uint8_t>;

// The value read from `text`; a reader error fails the test.
inline Jsonb parse(std::string_view text) {
  auto r = Jsonb::from_str(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : Jsonb();
}

// Compact text of a value, or "error: <message>".
inline std::string render(const Jsonb& v) {
  auto r = v.to_string();
  return r ? *r : "error: " + r.error().message();
}

// One element with the smallest header for `payload`.
inline Bytes element(ElementType type, std::string_view payload) {
  const auto [h, n] = JsonbHeader{type, payload.size()}.into_bytes();
  Bytes b(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Jsonb of(Bytes b) { return Jsonb(std::move(b)); }

}  // namespace quern_core::json::testing
