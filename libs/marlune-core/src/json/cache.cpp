#include "quern_core/json/cache.hpp"

#include <cmath>

namespace quern_core::json::cache {
namespace {

// Whether a cached key stands for the same argument. Values of different
// kinds never do, even when SQL calls them equal: the integer 1 converts to
// the JSON integer 1 and the real 1.0 to the JSON real 1.0, and 0.0 and -0.0
// keep their signs. A NaN matches nothing.
bool same_key(const Value& a, const Value& b) noexcept {
  if (a.value_type() != b.value_type()) return false;
  if (a.is_float()) {
    const double x = a.as_float(), y = b.as_float();
    return x == y && std::signbit(x) == std::signbit(y);
  }
  return a == b;
}

}  // namespace

std::optional<Jsonb> JsonCache::lookup(const Value& key) {
  for (std::size_t i = used_; i-- > 0;) {
    if (!entries_[i] || !same_key(entries_[i]->first, key)) continue;
    age_[i] = counter_++;
    return entries_[i]->second;
  }
  return std::nullopt;
}

void JsonCache::insert(const Value& key, const Jsonb& value) {
  std::size_t slot = used_;
  if (used_ < kSlots) {
    ++used_;
  } else {
    slot = 0;
    for (std::size_t i = 1; i < kSlots; ++i)
      if (age_[i] < age_[slot]) slot = i;
  }
  entries_[slot].emplace(key, value);
  age_[slot] = counter_++;
}

QuernResult<Jsonb> JsonCacheCell::get_or_insert_with(const Value& key, JsonConversion mode) {
  if (in_use_) throw InternalFault("the JSON cache is already in use");
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  } guard(in_use_);

  if (!cache_) cache_.emplace();
  if (auto hit = cache_->lookup(key)) return std::move(*hit);
  Jsonb converted = TRY(convert_dbtype_to_jsonb(key, mode));
  cache_->insert(key, converted);
  return converted;
}

void JsonCacheCell::reset() {
  if (in_use_) throw InternalFault("the JSON cache is reset while in use");
  if (cache_) cache_->clear();
}

}  // namespace quern_core::json::cache
