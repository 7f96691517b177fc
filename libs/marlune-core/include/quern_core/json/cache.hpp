#pragma once
// The per-statement cache of converted JSON arguments.
//
// A JSON argument that stays the same from row to row (a constant, or a
// column read by several calls) is converted once. The cache holds four
// entries, keyed by the argument value alone: the conversion mode is not part
// of the key. Both hits and insertions copy the JSONB, so callers own what
// they get and may edit it.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "quern_core/error.hpp"
#include "quern_core/json/json.hpp"
#include "quern_core/json/jsonb.hpp"
#include "quern_core/types.hpp"

namespace quern_core::json::cache {

class JsonCache {
 public:
  static constexpr std::size_t kSlots = 4;

  // A copy of the JSONB cached for a value equal to `key`, the most recently
  // filled slot first. NULL matches NULL, integers and reals match their own
  // kind by value (a real's sign included; a NaN matches nothing), texts
  // match by their bytes whatever their subtype, blobs by their bytes. A hit
  // refreshes the slot's stamp.
  std::optional<Jsonb> lookup(const Value& key);
  // Stores copies of both, in the next free slot or, once all are used, in
  // the least recently stamped one (the lowest on a tie).
  void insert(const Value& key, const Jsonb& value);
  // Forgets every entry; the slots are refilled from the first.
  void clear() noexcept {
    used_ = 0;
    counter_ = 0;
  }

 private:
  std::array<std::optional<std::pair<Value, Jsonb>>, kSlots> entries_;
  std::array<std::size_t, kSlots> age_{};
  std::size_t used_ = 0;
  std::size_t counter_ = 0;
};

// The cache of one statement run, made on first use.
class JsonCacheCell {
 public:
  // A copy of the JSONB of `key`, converted in `mode` and cached when it is
  // not cached yet. A failed conversion is returned and caches nothing.
  // Re-entering the cache is an InternalFault.
  QuernResult<Jsonb> get_or_insert_with(const Value& key, JsonConversion mode);

  // For a new run of the statement. Called while an operation is using the
  // cache it is an InternalFault.
  void reset();

 private:
  std::optional<JsonCache> cache_;
  bool in_use_ = false;
};

}  // namespace quern_core::json::cache
