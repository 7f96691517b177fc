#pragma once
// The parameters of one statement: each reference in the SQL text gets a
// 1-based index, the index the caller binds a value to.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"

namespace quern_core::vdbe {

// One parameter reference as it was pushed: anonymous (a bare ? or one the
// optimiser numbered), numbered (?NNN) or named (with its prefix character).
struct Parameter {
  enum class Kind : std::uint8_t { Anonymous = 0, Indexed = 1, Named = 2 };
  Kind kind = Kind::Anonymous;
  std::string name;  // empty unless named
  std::size_t index = 0;
};

class Parameters {
 public:
  // The index of a reference as the tokenizer wrote it: a bare ? (empty
  // text) takes the next index; ?NNN (its digits) is NNN; a name beginning
  // with #, $, : or @ keeps the index it got first; "__param_N" is N. An
  // index never goes below one handed out before, so the next fresh index
  // follows the highest so far. A number that does not read as a nonzero
  // 64-bit integer is an InternalError ("failed to parse parameter index
  // '{}': {}").
  QuernResult<std::size_t> push(std::string_view name);

  // The index of a reference met again once the statement was numbered
  // (number_parameters), without a new entry: a named reference pushed
  // before keeps its index, "__param_N" and ?NNN within the indexes handed
  // out are N. Any other reference (a bare ?, or one in a tree that was not
  // numbered) is pushed.
  QuernResult<std::size_t> index_for(std::string_view name);

  // The highest index handed out so far.
  std::size_t count() const noexcept { return count_; }
  // The index of a named parameter (prefix included, exact bytes), 0 when
  // it was never pushed.
  std::size_t index_of(std::string_view name) const noexcept;
  // Every reference pushed, in push order; named references repeat.
  const std::vector<Parameter>& entries() const noexcept { return entries_; }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };

  std::vector<Parameter> entries_;
  // The index of each name, as the first reference to it got it.
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> named_;
  std::size_t count_ = 0;
};

}  // namespace quern_core::vdbe
