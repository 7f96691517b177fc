#pragma once
// The instruction handlers of the interpreter, by module, and the helpers
// they share. Only the handler table maps kinds to these functions.

#include <compare>
#include <memory>
#include <span>
#include <string>

#include "quern_core/vdbe/insn.hpp"
#include "quern_core/vdbe/program.hpp"

namespace quern_core::vdbe::execute {

#define QUERN_OP(name)                                                                                   \
  QuernResult<InsnFunctionStepResult> name(                                                              \
      [[maybe_unused]] const Program& program, [[maybe_unused]] ProgramState& state,                      \
      [[maybe_unused]] const Insn& insn, [[maybe_unused]] const std::shared_ptr<Pager>& pager,           \
      [[maybe_unused]] MvStore* mv_store)

// The operands of an instruction of kind T; another kind is an
// InternalFault ("unexpected Insn {:?}").
template <class T>
const T& expect(const Insn& insn) {
  if (const T* k = std::get_if<T>(&static_cast<const InsnVariant&>(insn))) return *k;
  throw InternalFault("unexpected Insn " + insn.debug());
}

inline InsnFunctionStepResult advance(ProgramState& state) noexcept {
  state.pc += 1;
  return InsnFunctionStepResult::Step;
}

inline InsnFunctionStepResult jump(ProgramState& state, BranchOffset target) {
  state.pc = target.as_offset_int();
  return InsnFunctionStepResult::Step;
}

// Registers start .. start+count-1; a range past the register file is an
// InternalFault.
std::span<Register> register_range(ProgramState& state, std::size_t start, std::size_t count);

[[noreturn]] void cursor_not_in_table(std::size_t id);

// The kind of slot `id` in the program's cursor table; past its end is an
// InternalFault.
inline const CursorType& cursor_type(const Program& program, std::size_t id) {
  if (id >= program.cursor_table.size()) [[unlikely]] cursor_not_in_table(id);
  return program.cursor_table[id].second;
}

// ---- arith_logic: constants, moves, arithmetic, comparison, control flow.
QUERN_OP(op_integer);
QUERN_OP(op_int64);
QUERN_OP(op_real);
QUERN_OP(op_string8);
QUERN_OP(op_blob);
QUERN_OP(op_null);
QUERN_OP(op_soft_null);
QUERN_OP(op_variable);
QUERN_OP(op_move);
QUERN_OP(op_copy);
QUERN_OP(op_add);
QUERN_OP(op_subtract);
QUERN_OP(op_multiply);
QUERN_OP(op_divide);
QUERN_OP(op_remainder);
QUERN_OP(op_bit_and);
QUERN_OP(op_bit_or);
QUERN_OP(op_bit_not);
QUERN_OP(op_shift_left);
QUERN_OP(op_shift_right);
QUERN_OP(op_and);
QUERN_OP(op_or);
QUERN_OP(op_not);
QUERN_OP(op_concat);
QUERN_OP(op_is_null);
QUERN_OP(op_not_null);
QUERN_OP(op_zero_or_null);
QUERN_OP(op_comparison);
QUERN_OP(op_compare);
QUERN_OP(op_jump);
QUERN_OP(op_goto);
QUERN_OP(op_init);
QUERN_OP(op_gosub);
QUERN_OP(op_return);
QUERN_OP(op_if);
QUERN_OP(op_if_not);
QUERN_OP(op_if_pos);
QUERN_OP(op_decr_jump_zero);
QUERN_OP(op_offset_limit);
QUERN_OP(op_must_be_int);
QUERN_OP(op_affinity);
QUERN_OP(op_real_affinity);
QUERN_OP(op_null_row);

// ---- cursor: opening, closing, moving and seeking.
QUERN_OP(op_open_read);
QUERN_OP(op_open_write);
QUERN_OP(op_open_ephemeral);
QUERN_OP(op_open_pseudo);
QUERN_OP(op_close);
QUERN_OP(op_once);
QUERN_OP(op_rewind);
QUERN_OP(op_last);
QUERN_OP(op_next);
QUERN_OP(op_prev);
QUERN_OP(op_seek_end);
QUERN_OP(op_seek_rowid);
QUERN_OP(op_seek);
QUERN_OP(op_not_exists);
QUERN_OP(op_found);
QUERN_OP(op_no_conflict);
QUERN_OP(op_idx_ge);
QUERN_OP(op_idx_gt);
QUERN_OP(op_idx_le);
QUERN_OP(op_idx_lt);
QUERN_OP(op_deferred_seek);
QUERN_OP(op_count);

// ---- cursor: reading columns and rowids, records, result rows.
QUERN_OP(op_column);
QUERN_OP(op_row_id);
QUERN_OP(op_idx_row_id);
QUERN_OP(op_make_record);
QUERN_OP(op_result_row);
QUERN_OP(op_type_check);

// ---- txn_schema: transactions and halting.
QUERN_OP(op_transaction);
QUERN_OP(op_auto_commit);
QUERN_OP(op_savepoint);
QUERN_OP(op_checkpoint);
QUERN_OP(op_halt);
QUERN_OP(op_halt_if_null);

// ---- txn_schema: the schema, header cookies and maintenance.
QUERN_OP(op_parse_schema);
QUERN_OP(op_read_cookie);
QUERN_OP(op_set_cookie);
QUERN_OP(op_page_count);
QUERN_OP(op_integrity_ck);
QUERN_OP(op_idx_stat);

// ---- mutate: row and index changes, new rowids, b-trees, dropped objects.
QUERN_OP(op_insert);
QUERN_OP(op_delete);
QUERN_OP(op_idx_insert);
QUERN_OP(op_idx_delete);
QUERN_OP(op_new_rowid);
QUERN_OP(op_create_btree);
QUERN_OP(op_destroy);
QUERN_OP(op_tree_idle);
QUERN_OP(op_drop_table);
QUERN_OP(op_drop_index);

// A rowid for a new row of the cursor's table: 1 in an empty table, else
// the largest rowid + 1; when the largest possible rowid is taken, a free
// one drawn at random. Leaves the cursor where the new row belongs.
QuernResult<IoOutcome<std::int64_t>> get_new_rowid(BTreeCursor& cursor);

// ---- virtual_table: virtual tables and their cursors.
QUERN_OP(op_vcreate);
QUERN_OP(op_vopen);
QUERN_OP(op_vfilter);
QUERN_OP(op_vcolumn);
QUERN_OP(op_vnext);
QUERN_OP(op_vupdate);
QUERN_OP(op_vdestroy);

// ---- function: calls of non-aggregate SQL functions.
QUERN_OP(op_function);

// ---- aggregate: the sorter, aggregate accumulation and coroutines.
QUERN_OP(op_sorter_open);
QUERN_OP(op_sorter_insert);
QUERN_OP(op_sorter_sort);
QUERN_OP(op_sorter_data);
QUERN_OP(op_sorter_next);
QUERN_OP(op_agg_step);
QUERN_OP(op_agg_final);
QUERN_OP(op_init_coroutine);
QUERN_OP(op_yield);
QUERN_OP(op_end_coroutine);

}  // namespace quern_core::vdbe::execute
