/*
 * Builds the table that gives, for each instruction kind, the function that executes it. Handlers
 * are tied to instruction types by specializations of one template, and kinds that behave alike
 * are first reduced to a single owner kind whose handler they share. The table is then generated
 * by walking all kind indexes: each index goes to its owner, the owner to its instruction type,
 * and the type to its handler. A type without a mapping still gets an entry, one that throws when
 * run, so no slot is left null.
 */
#include "quern_core/vdbe/execute/handlers.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "quern_core/vdbe/program.hpp"
#include "ops.hpp"

namespace quern_core::vdbe::execute {

namespace {

// The kind whose handler serves kind k: the first kind of its sharing group.
constexpr std::size_t handler_owner(std::size_t k) noexcept {
  // The numbers are kind indexes, that is, positions in InsnVariant, and must be changed together
  // with it. Kind 21, for example, resolves to 18, so only the type at 18 needs a mapping; one
  // given to a sharing kind would never be looked up. An owner must map to itself, because the
  // lookup is done only once.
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
  // Owner is the first kind of a sharing group, so the name may differ from the instruction that
  // ran; the debug text added after it describes the actual one.
  throw InternalFault("no handler for instruction " + std::string(insn_kind_name(Owner)) + ": " + insn.debug());
}

// The handler of each kind that has one; every other kind stops the
// statement through op_unavailable.
template <class T>
struct OpFor {
  // There is deliberately no kHandler member here, so code must test kMapped before naming it.
  static constexpr bool kMapped = false;
};

// Each use is a full specialization, so mapping the same kind twice fails to compile, as does a
// function whose signature differs from InsnFunction. The mappings must stand before the table is
// generated, since a specialization has to be declared before its first use.
#define QUERN_MAP(Kind, fn)                            \
  template <>                                          \
  struct OpFor<insn::Kind> {                           \
    static constexpr bool kMapped = true;              \
    static constexpr InsnFunction kHandler = &fn;      \
  };

QUERN_MAP(Noop, op_noop)
// Constants, moves, arithmetic, comparison and control flow.
QUERN_MAP(Init, op_init)
QUERN_MAP(Null, op_null)
QUERN_MAP(NullRow, op_null_row)
QUERN_MAP(Add, op_add)
QUERN_MAP(Subtract, op_subtract)
QUERN_MAP(Multiply, op_multiply)
QUERN_MAP(Divide, op_divide)
QUERN_MAP(Compare, op_compare)
QUERN_MAP(BitAnd, op_bit_and)
QUERN_MAP(BitOr, op_bit_or)
QUERN_MAP(BitNot, op_bit_not)
QUERN_MAP(Remainder, op_remainder)
QUERN_MAP(Jump, op_jump)
QUERN_MAP(Move, op_move)
QUERN_MAP(IfPos, op_if_pos)
QUERN_MAP(NotNull, op_not_null)
QUERN_MAP(Eq, op_comparison)
QUERN_MAP(If, op_if)
QUERN_MAP(IfNot, op_if_not)
QUERN_MAP(Goto, op_goto)
QUERN_MAP(Gosub, op_gosub)
QUERN_MAP(Return, op_return)
QUERN_MAP(Integer, op_integer)
QUERN_MAP(Real, op_real)
QUERN_MAP(RealAffinity, op_real_affinity)
QUERN_MAP(String8, op_string8)
QUERN_MAP(Blob, op_blob)
QUERN_MAP(DecrJumpZero, op_decr_jump_zero)
QUERN_MAP(Int64, op_int64)
QUERN_MAP(MustBeInt, op_must_be_int)
QUERN_MAP(SoftNull, op_soft_null)
QUERN_MAP(OffsetLimit, op_offset_limit)
QUERN_MAP(Copy, op_copy)
QUERN_MAP(IsNull, op_is_null)
QUERN_MAP(ShiftRight, op_shift_right)
QUERN_MAP(ShiftLeft, op_shift_left)
QUERN_MAP(Variable, op_variable)
QUERN_MAP(ZeroOrNull, op_zero_or_null)
QUERN_MAP(Not, op_not)
QUERN_MAP(Concat, op_concat)
QUERN_MAP(And, op_and)
QUERN_MAP(Or, op_or)
QUERN_MAP(Affinity, op_affinity)
// Opening, closing, moving and seeking cursors.
QUERN_MAP(OpenRead, op_open_read)
QUERN_MAP(OpenWrite, op_open_write)
QUERN_MAP(OpenEphemeral, op_open_ephemeral)
QUERN_MAP(OpenPseudo, op_open_pseudo)
QUERN_MAP(Close, op_close)
QUERN_MAP(Once, op_once)
QUERN_MAP(Rewind, op_rewind)
QUERN_MAP(Last, op_last)
QUERN_MAP(Next, op_next)
QUERN_MAP(Prev, op_prev)
QUERN_MAP(SeekEnd, op_seek_end)
QUERN_MAP(SeekRowid, op_seek_rowid)
QUERN_MAP(SeekGE, op_seek)
QUERN_MAP(NotExists, op_not_exists)
QUERN_MAP(Found, op_found)
QUERN_MAP(NoConflict, op_no_conflict)
QUERN_MAP(IdxGE, op_idx_ge)
QUERN_MAP(IdxGT, op_idx_gt)
QUERN_MAP(IdxLE, op_idx_le)
QUERN_MAP(IdxLT, op_idx_lt)
QUERN_MAP(DeferredSeek, op_deferred_seek)
QUERN_MAP(Count, op_count)
// Columns, rowids, records and result rows.
QUERN_MAP(Column, op_column)
QUERN_MAP(RowId, op_row_id)
QUERN_MAP(IdxRowId, op_idx_row_id)
QUERN_MAP(MakeRecord, op_make_record)
QUERN_MAP(ResultRow, op_result_row)
QUERN_MAP(TypeCheck, op_type_check)
// Transactions and halting.
QUERN_MAP(Transaction, op_transaction)
QUERN_MAP(AutoCommit, op_auto_commit)
QUERN_MAP(Savepoint, op_savepoint)
QUERN_MAP(Checkpoint, op_checkpoint)
QUERN_MAP(Halt, op_halt)
QUERN_MAP(HaltIfNull, op_halt_if_null)
// Row and index changes, b-trees and dropped schema objects.
QUERN_MAP(Insert, op_insert)
QUERN_MAP(Delete, op_delete)
QUERN_MAP(IdxInsert, op_idx_insert)
QUERN_MAP(IdxDelete, op_idx_delete)
QUERN_MAP(NewRowid, op_new_rowid)
QUERN_MAP(CreateBtree, op_create_btree)
QUERN_MAP(Destroy, op_destroy)
QUERN_MAP(DropTable, op_drop_table)
QUERN_MAP(DropIndex, op_drop_index)
QUERN_MAP(TreeIdle, op_tree_idle)
// The schema, header cookies and maintenance.
QUERN_MAP(ParseSchema, op_parse_schema)
QUERN_MAP(ReadCookie, op_read_cookie)
QUERN_MAP(SetCookie, op_set_cookie)
QUERN_MAP(PageCount, op_page_count)
QUERN_MAP(IntegrityCk, op_integrity_ck)
QUERN_MAP(IdxStat, op_idx_stat)
// Function calls.
QUERN_MAP(Function, op_function)
// Virtual tables.
QUERN_MAP(VCreate, op_vcreate)
QUERN_MAP(VOpen, op_vopen)
QUERN_MAP(VFilter, op_vfilter)
QUERN_MAP(VColumn, op_vcolumn)
QUERN_MAP(VNext, op_vnext)
QUERN_MAP(VUpdate, op_vupdate)
QUERN_MAP(VDestroy, op_vdestroy)
// Sorter, aggregates and coroutines.
QUERN_MAP(SorterOpen, op_sorter_open)
QUERN_MAP(SorterInsert, op_sorter_insert)
QUERN_MAP(SorterSort, op_sorter_sort)
QUERN_MAP(SorterData, op_sorter_data)
QUERN_MAP(SorterNext, op_sorter_next)
QUERN_MAP(AggStep, op_agg_step)
QUERN_MAP(AggFinal, op_agg_final)
QUERN_MAP(InitCoroutine, op_init_coroutine)
QUERN_MAP(Yield, op_yield)
QUERN_MAP(EndCoroutine, op_end_coroutine)

#undef QUERN_MAP

template <std::size_t K>
constexpr InsnFunction handler_of() noexcept {
  // The owner is worked out during compilation, as it selects a type from the variant. For K = 63
  // it is 60, so the handler comes from the type at position 60.
  constexpr std::size_t owner = handler_owner(K);
  using Op = OpFor<std::variant_alternative_t<owner, InsnVariant>>;
  // This has to be if constexpr: for an unmapped type the first branch would not compile, because
  // the general template has no kHandler.
  if constexpr (Op::kMapped) {
    return Op::kHandler;
  } else {
    return &op_unavailable<owner>;
  }
}

template <std::size_t... K>
constexpr std::array<InsnFunction, kInsnKindCount> make_table(std::index_sequence<K...>) noexcept {
  // The pack expands in ascending order, so the entry at position n belongs to kind n. An index
  // beyond the variant's last alternative would stop compilation in handler_of.
  return {handler_of<K>()...};
}

}  // namespace

QuernResult<InsnFunctionStepResult> op_noop(const Program&, ProgramState& state, const Insn&,
                                            const std::shared_ptr<Pager>&, MvStore*) {
  // The handler moves the program counter itself; returning Step without this would leave the
  // state at the same instruction.
  state.pc += 1;
  return InsnFunctionStepResult::Step;
}

// Must be indexed by the instruction's kind, in the order of InsnVariant. The initializer can be
// evaluated at compile time, so the entries do not depend on the order in which other globals are
// set up.
const std::array<InsnFunction, kInsnKindCount> kHandlerTable = make_table(std::make_index_sequence<kInsnKindCount>{});

}  // namespace quern_core::vdbe::execute
