#pragma once
// Hash maps keyed by owned text that are looked up with views, without
// building a string per look-up.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quern_core {

struct StringViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringViewHash, std::equal_to<>>;

}  // namespace quern_core
