/*
 * Gives test tables a compact way to write argument and result values, and a comparison that
 * reports both sides when they differ. The helpers are stateless and inline, so several test
 * sources can include them.
 */
#pragma once
// Short spellings of values for tables of function calls, and strict
// comparison: same kind, same bytes, a float equal to the last bit.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "quern_core/types.hpp"

namespace quern_core::testing {

inline Value N() { return Value::null(); }
inline Value I(std::int64_t v) { return Value::from_i64(v); }
inline Value F(double v) { return Value::from_f64(v); }
inline Value T(std::string_view s) { return Value::build_text(s); }
inline Value B(std::initializer_list<std::uint8_t> b) { return Value::from_blob(Blob(b)); }

// The kinds are compared first because the typed getters below suit only their own kind.
inline ::testing::AssertionResult Same(const Value& got, const Value& want) {
  bool same = got.value_type() == want.value_type();
  if (same) {
    switch (got.value_type()) {
      case ValueType::Integer: same = got.as_integer() == want.as_integer(); break;
      case ValueType::Float:
        // Comparing bit patterns tells 0.0 from -0.0 and lets a NaN equal a NaN with the same
        // bits, which == would not.
        same = std::bit_cast<std::uint64_t>(got.as_float()) == std::bit_cast<std::uint64_t>(want.as_float());
        break;
      case ValueType::Text: same = got.text_view() == want.text_view(); break;
      case ValueType::Blob: same = got.as_blob() == want.as_blob(); break;
      // A kind without a case here matches on kind alone.
      default: break;
    }
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.debug() << ", want " << want.debug();
}

}  // namespace quern_core::testing
