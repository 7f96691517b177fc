#include "quern_core/vdbe/parameters.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "quern_core/storage/diagnostics.hpp"

namespace quern_core::vdbe {

namespace {

// Reads a nonzero unsigned 64-bit decimal number, with the integer
// reader's reasons for a text that is none. The digits of ?NNN are the
// statement's own text, so a number that cannot be an index is the
// statement's error (`kind` ParseError); the numbers the optimiser wrote
// after "__param_" are the engine's own.
QuernResult<std::size_t> read_index(std::string_view digits, QuernError::Kind kind) {
  const auto failure = [&](std::string_view reason) {
    return fail(
        QuernError(kind, "failed to parse parameter index '" + std::string(digits) + "': " + std::string(reason)));
  };
  if (digits.empty()) return failure("cannot parse integer from empty string");
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) return failure("number too large to fit in target type");
  if (ec != std::errc() || end != digits.data() + digits.size()) return failure("invalid digit found in string");
  if (n == 0) return failure("number would be zero for non-zero type");
  if (n > std::numeric_limits<std::size_t>::max()) return failure("number too large to fit in target type");
  return static_cast<std::size_t>(n);
}

bool is_name_prefix(char c) noexcept { return c == '#' || c == '$' || c == ':' || c == '@'; }

constexpr std::string_view kAnonymous = "__param_";

}  // namespace

QuernResult<std::size_t> Parameters::push(std::string_view name) {
  // The next fresh index; it stays at the largest value rather than wrap.
  const std::size_t next = count_ == std::numeric_limits<std::size_t>::max() ? count_ : count_ + 1;
  Parameter entry;
  if (name.empty()) {
    entry.index = next;
  } else if (name.starts_with(kAnonymous)) {
    entry.index = TRY(read_index(name.substr(kAnonymous.size()), QuernError::InternalError));
  } else if (is_name_prefix(name.front())) {
    entry.kind = Parameter::Kind::Named;
    entry.name = std::string(name);
    const std::size_t known = index_of(name);
    entry.index = known != 0 ? known : next;
  } else {
    entry.kind = Parameter::Kind::Indexed;
    entry.index = TRY(read_index(name, QuernError::ParseError));
  }
  if (entry.kind == Parameter::Kind::Named) named_.emplace(entry.name, entry.index);
  QUERN_DIAG(Trace, "parameter ", name, " -> ", entry.index);
  count_ = std::max(count_, entry.index);
  const std::size_t index = entry.index;
  entries_.push_back(std::move(entry));
  return index;
}

QuernResult<std::size_t> Parameters::index_for(std::string_view name) {
  if (name.empty()) return push(name);
  if (is_name_prefix(name.front())) {
    if (const std::size_t known = index_of(name); known != 0) return known;
    return push(name);
  }
  const std::string_view digits = name.starts_with(kAnonymous) ? name.substr(kAnonymous.size()) : name;
  if (const auto n = read_index(digits, QuernError::ParseError); n && *n <= count_) return *n;
  return push(name);
}

std::size_t Parameters::index_of(std::string_view name) const noexcept {
  const auto it = named_.find(name);
  return it == named_.end() ? 0 : it->second;
}

}  // namespace quern_core::vdbe
