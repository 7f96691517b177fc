#include "quern_core/vdbe/parameters.hpp"

#include <algorithm>
#include <charconv>

namespace quern_core::vdbe {

namespace {

QuernResult<std::size_t> read_index(std::string_view digits, std::string_view whole) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n == 0)
    return fail(QuernError::internal("parameter index does not read: " + std::string(whole)));
  return n;
}

}  // namespace

QuernResult<std::size_t> Parameters::push(std::string_view name) {
  constexpr std::string_view kAnonymous = "__param_";
  std::size_t index = 0;
  if (name.empty()) {
    index = count_ + 1;
  } else if (name.starts_with(kAnonymous)) {
    index = TRY(read_index(name.substr(kAnonymous.size()), name));
  } else if (name.front() >= '0' && name.front() <= '9') {
    index = TRY(read_index(name, name));
  } else {
    if (std::size_t known = index_of(name); known != 0) return known;
    index = count_ + 1;
    named_.emplace_back(std::string(name), index);
  }
  count_ = std::max(count_, index);
  return index;
}

std::size_t Parameters::index_of(std::string_view name) const noexcept {
  for (const auto& [n, i] : named_)
    if (n == name) return i;
  return 0;
}

}  // namespace quern_core::vdbe
