#pragma once
// The parameters of one statement: each reference in the SQL text gets a
// 1-based index, the index the caller binds a value to.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"

namespace quern_core::vdbe {

class Parameters {
 public:
  // The index of a reference as the tokenizer wrote it: a bare ? (empty
  // text) takes the next index; ?NNN (its digits) is NNN; a name beginning
  // with #, $, : or @ keeps the index it got first; "__param_N" is N.
  // A number that does not read is an InternalError.
  QuernResult<std::size_t> push(std::string_view name);

  // The highest index handed out so far.
  std::size_t count() const noexcept { return count_; }
  // The index of a named parameter, 0 when it was never pushed.
  std::size_t index_of(std::string_view name) const noexcept;

 private:
  std::vector<std::pair<std::string, std::size_t>> named_;
  std::size_t count_ = 0;
};

}  // namespace quern_core::vdbe
