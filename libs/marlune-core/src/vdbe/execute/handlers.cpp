#include "quern_core/vdbe/execute/handlers.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "quern_core/vdbe/program.hpp"

namespace quern_core::vdbe::execute {

namespace {

// The kind whose handler serves kind k: the first kind of its sharing group.
constexpr std::size_t handler_owner(std::size_t k) noexcept {
  switch (k) {
    case 2:  // BeginSubrtn
      return 1;
    case 19: case 20: case 21: case 22: case 23:  // Ne .. Ge
      return 18;
    case 61: case 63: case 64:  // SeekGT, SeekLE, SeekLT
      return 60;
    case 113:  // OpenAutoindex
      return 112;
    case 116:  // NotFound
      return 115;
    default:
      return k;
  }
}

// The handler of a kind whose execution is not part of this build: running
// it stops the statement instead of doing something else silently.
template <std::size_t Owner>
QuernResult<InsnFunctionStepResult> op_unavailable(const Program&, ProgramState&, const Insn& insn,
                                                   const std::shared_ptr<Pager>&, MvStore*) {
  throw InternalFault("no handler for instruction " + std::string(insn_kind_name(Owner)) + ": " + insn.debug());
}

template <std::size_t K>
constexpr InsnFunction handler_of() noexcept {
  constexpr std::size_t owner = handler_owner(K);
  if constexpr (owner == 108) {
    return &op_noop;
  } else {
    return &op_unavailable<owner>;
  }
}

template <std::size_t... K>
constexpr std::array<InsnFunction, kInsnKindCount> make_table(std::index_sequence<K...>) noexcept {
  return {handler_of<K>()...};
}

}  // namespace

QuernResult<InsnFunctionStepResult> op_noop(const Program&, ProgramState& state, const Insn&,
                                            const std::shared_ptr<Pager>&, MvStore*) {
  state.pc += 1;
  return InsnFunctionStepResult::Step;
}

const std::array<InsnFunction, kInsnKindCount> kHandlerTable = make_table(std::make_index_sequence<kInsnKindCount>{});

}  // namespace quern_core::vdbe::execute
