#pragma once
// The instruction set of the interpreter.
//
// An Insn is one of 123 kinds; the kind's index in the variant is fixed (it
// selects the handler and is the order of the listing). Each kind is a plain
// struct of typed operands that owns everything it carries. Register and
// cursor operands are unsigned sizes; jump operands are BranchOffsets, which
// the builder rewrites from labels to addresses before a program runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/collate.hpp"
#include "quern_core/error.hpp"
#include "quern_core/function.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/storage/wal.hpp"
#include "quern_core/types.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

// Catalogue records named by instructions and cursor slots; the catalogue
// defines them.
struct BTreeTable;
struct Index;
struct PseudoTable;
struct VirtualTable;

namespace mvcc {
class MvStore;  // quern_core/mvcc/database.hpp
}

namespace vdbe {

using SortOrder = quern_sqlite3_parser::parser::ast::SortOrder;

// A jump target: a label of the builder until the program is built, then an
// instruction address. Placeholder marks a target that is filled in later.
class BranchOffset {
 public:
  enum class Tag : std::uint8_t { Label = 0, Offset = 1, Placeholder = 2 };

  constexpr BranchOffset() noexcept = default;  // Placeholder
  static constexpr BranchOffset label(std::uint32_t n) noexcept { return {Tag::Label, n}; }
  static constexpr BranchOffset offset(std::uint32_t n) noexcept { return {Tag::Offset, n}; }
  static constexpr BranchOffset placeholder() noexcept { return {}; }

  constexpr Tag tag() const noexcept { return tag_; }
  constexpr bool is_label() const noexcept { return tag_ == Tag::Label; }
  constexpr bool is_offset() const noexcept { return tag_ == Tag::Offset; }
  constexpr bool is_placeholder() const noexcept { return tag_ == Tag::Placeholder; }
  // The label number or address; 0 for a Placeholder.
  constexpr std::uint32_t value() const noexcept { return value_; }

  // The number shown in listings: the payload, or the largest signed 32-bit
  // integer for a Placeholder.
  constexpr std::int64_t to_debug_int() const noexcept {
    return tag_ == Tag::Placeholder ? std::int64_t{2147483647} : std::int64_t{value_};
  }
  // The address a handler jumps to; a label or placeholder left in a running
  // program is an InternalFault ("Unresolved label: {}", "Unresolved
  // placeholder").
  std::uint32_t as_offset_int() const;

  // "Label(3)", "Offset(3)", "Placeholder".
  std::string debug() const;

  friend constexpr bool operator==(BranchOffset, BranchOffset) noexcept = default;

 private:
  constexpr BranchOffset(Tag t, std::uint32_t v) noexcept : tag_(t), value_(v) {}
  Tag tag_ = Tag::Placeholder;
  std::uint32_t value_ = 0;
};

// The root page operand of OpenWrite: a register that holds it, or the page
// number itself. Both display as the bare number.
struct RegisterOrLiteral {
  enum class Tag : std::uint8_t { Register = 0, Literal = 1 };
  Tag tag = Tag::Literal;
  std::size_t value = 0;

  static RegisterOrLiteral reg(std::size_t r) noexcept { return {Tag::Register, r}; }
  static RegisterOrLiteral literal(std::size_t v) noexcept { return {Tag::Literal, v}; }
  std::string to_string() const { return std::to_string(value); }
  friend bool operator==(const RegisterOrLiteral&, const RegisterOrLiteral&) = default;
};

// Flags of the six comparison kinds: an affinity letter in mask 0x47 ("A"
// BLOB to "E" REAL, 0 for none), jump-if-NULL 0x10, NULL-equality 0x80.
struct CmpInsFlags {
  static constexpr std::size_t kAffinityMask = 0x47;
  static constexpr std::size_t kJumpIfNull = 0x10;
  static constexpr std::size_t kNullEq = 0x80;

  std::size_t bits = 0;

  CmpInsFlags& with_affinity(char letter) noexcept {
    bits |= static_cast<std::size_t>(static_cast<unsigned char>(letter));
    return *this;
  }
  CmpInsFlags& jump_if_null() noexcept {
    bits |= kJumpIfNull;
    return *this;
  }
  CmpInsFlags& null_eq() noexcept {
    bits |= kNullEq;
    return *this;
  }
  // The affinity letter, or 0 when none is set.
  char affinity() const noexcept { return static_cast<char>(bits & kAffinityMask); }
  bool has_jump_if_null() const noexcept { return (bits & kJumpIfNull) != 0; }
  bool has_null_eq() const noexcept { return (bits & kNullEq) != 0; }
  friend bool operator==(const CmpInsFlags&, const CmpInsFlags&) = default;
};

// Insert: bit 0x01 marks a write that inserts no row of the statement's own
// (a buffer, a row an update moves, the sequence of an AUTOINCREMENT
// table): it is left out of the change count and last_insert_rowid stays.
struct InsertFlags {
  static constexpr std::uint8_t kNoChangeCount = 0x01;
  std::uint8_t bits = 0;
  friend bool operator==(const InsertFlags&, const InsertFlags&) = default;
};

// IdxInsert: bit 0x04 tells that the cursor already stands where the key
// belongs, so the insert makes no seek of its own.
struct IdxInsertFlags {
  // The entry is a row (of a table without rowid): it counts as a change.
  static constexpr std::uint8_t kCountChange = 0x01;
  static constexpr std::uint8_t kUseSeek = 0x04;
  std::uint8_t bits = 0;
  friend bool operator==(const IdxInsertFlags&, const IdxInsertFlags&) = default;
};

// A database-header field read by ReadCookie and written by SetCookie.
enum class Cookie : std::uint8_t {
  SchemaVersion = 1,
  DatabaseFormat = 2,
  DefaultPageCacheSize = 3,
  LargestRootPageNumber = 4,
  DatabaseTextEncoding = 5,
  UserVersion = 6,
  IncrementalVacuum = 7,
  ApplicationId = 8,
};

enum class SavepointOp : std::uint8_t { Begin = 0, Release = 1, RollbackTo = 2 };

// What a Halt or HaltIfNull that fails undoes: the statement (ABORT), nothing
// of what the statement wrote before it (OR FAIL), or the whole transaction
// (OR ROLLBACK).
enum class HaltUndo : std::uint8_t { Statement = 0, KeepChanges = 1, Transaction = 2 };

// What one handler run tells the step loop.
enum class InsnFunctionStepResult : std::uint8_t {
  Done = 0,
  IO = 1,
  Row = 2,
  Interrupt = 3,
  Busy = 4,
  Step = 5,
};

// Each kind lists its operands once, in declaration order, through
// QUERN_INSN_FIELDS; the debug rendering, the label resolution and the tests
// walk them by that list.
#define QUERN_INSN_F1(f, x) f(#x, self.x);
#define QUERN_INSN_F2(f, x, ...) f(#x, self.x); QUERN_INSN_F1(f, __VA_ARGS__)
#define QUERN_INSN_F3(f, x, ...) f(#x, self.x); QUERN_INSN_F2(f, __VA_ARGS__)
#define QUERN_INSN_F4(f, x, ...) f(#x, self.x); QUERN_INSN_F3(f, __VA_ARGS__)
#define QUERN_INSN_F5(f, x, ...) f(#x, self.x); QUERN_INSN_F4(f, __VA_ARGS__)
#define QUERN_INSN_F6(f, x, ...) f(#x, self.x); QUERN_INSN_F5(f, __VA_ARGS__)
#define QUERN_INSN_PICK(_1, _2, _3, _4, _5, _6, N, ...) N
#define QUERN_INSN_FIELDS(...)                                                                        \
  template <class Self, class F>                                                                       \
  static void for_each_field(Self& self, F&& f) {                                                      \
    QUERN_INSN_PICK(__VA_ARGS__, QUERN_INSN_F6, QUERN_INSN_F5, QUERN_INSN_F4, QUERN_INSN_F3,          \
                    QUERN_INSN_F2, QUERN_INSN_F1, unused)(f, __VA_ARGS__)                              \
  }

namespace insn {

using reg_t = std::size_t;
using cursor_t = std::size_t;
using std::size_t;

#define QUERN_INSN_BINARY(Name)        \
  struct Name {                        \
    reg_t lhs = 0;                     \
    reg_t rhs = 0;                     \
    reg_t dest = 0;                    \
    QUERN_INSN_FIELDS(lhs, rhs, dest)  \
  };
#define QUERN_INSN_COMPARISON(Name)                                   \
  struct Name {                                                       \
    reg_t lhs = 0;                                                    \
    reg_t rhs = 0;                                                    \
    BranchOffset target_pc;                                           \
    CmpInsFlags flags;                                                \
    std::optional<CollationSeq> collation;                            \
    QUERN_INSN_FIELDS(lhs, rhs, target_pc, flags, collation)          \
  };
#define QUERN_INSN_CURSOR_TARGET(Name, target)  \
  struct Name {                                 \
    cursor_t cursor_id = 0;                     \
    BranchOffset target;                        \
    QUERN_INSN_FIELDS(cursor_id, target)        \
  };
#define QUERN_INSN_SEEK(Name)                                                  \
  struct Name {                                                                \
    bool is_index = false;                                                     \
    cursor_t cursor_id = 0;                                                    \
    reg_t start_reg = 0;                                                       \
    size_t num_regs = 0;                                                       \
    BranchOffset target_pc;                                                    \
    bool eq_only = false;                                                      \
    QUERN_INSN_FIELDS(is_index, cursor_id, start_reg, num_regs, target_pc, eq_only) \
  };
#define QUERN_INSN_SEEK_STRICT(Name)                                     \
  struct Name {                                                          \
    bool is_index = false;                                               \
    cursor_t cursor_id = 0;                                              \
    reg_t start_reg = 0;                                                 \
    size_t num_regs = 0;                                                 \
    BranchOffset target_pc;                                              \
    QUERN_INSN_FIELDS(is_index, cursor_id, start_reg, num_regs, target_pc) \
  };
#define QUERN_INSN_IDX_CMP(Name)                                   \
  struct Name {                                                    \
    cursor_t cursor_id = 0;                                        \
    reg_t start_reg = 0;                                           \
    size_t num_regs = 0;                                           \
    BranchOffset target_pc;                                        \
    QUERN_INSN_FIELDS(cursor_id, start_reg, num_regs, target_pc)   \
  };
#define QUERN_INSN_FOUND(Name)                                     \
  struct Name {                                                    \
    cursor_t cursor_id = 0;                                        \
    BranchOffset target_pc;                                        \
    reg_t record_reg = 0;                                          \
    size_t num_regs = 0;                                           \
    QUERN_INSN_FIELDS(cursor_id, target_pc, record_reg, num_regs)  \
  };
#define QUERN_INSN_ONE(Name, T, a) \
  struct Name {                    \
    T a{};                         \
    QUERN_INSN_FIELDS(a)           \
  };
#define QUERN_INSN_TWO(Name, T1, a, T2, b) \
  struct Name {                            \
    T1 a{};                                \
    T2 b{};                                \
    QUERN_INSN_FIELDS(a, b)                \
  };
#define QUERN_INSN_THREE(Name, T1, a, T2, b, T3, c) \
  struct Name {                                     \
    T1 a{};                                         \
    T2 b{};                                         \
    T3 c{};                                         \
    QUERN_INSN_FIELDS(a, b, c)                      \
  };
#define QUERN_INSN_FOUR(Name, T1, a, T2, b, T3, c, T4, d) \
  struct Name {                                           \
    T1 a{};                                               \
    T2 b{};                                               \
    T3 c{};                                               \
    T4 d{};                                               \
    QUERN_INSN_FIELDS(a, b, c, d)                         \
  };

using OptReg = std::optional<reg_t>;
using Text = std::string;

QUERN_INSN_ONE(Init, BranchOffset, target_pc)
QUERN_INSN_TWO(Null, reg_t, dest, OptReg, dest_end)
QUERN_INSN_TWO(BeginSubrtn, reg_t, dest, OptReg, dest_end)
QUERN_INSN_ONE(NullRow, cursor_t, cursor_id)
QUERN_INSN_BINARY(Add)
QUERN_INSN_BINARY(Subtract)
QUERN_INSN_BINARY(Multiply)
QUERN_INSN_BINARY(Divide)
QUERN_INSN_FOUR(Compare, reg_t, start_reg_a, reg_t, start_reg_b, size_t, count, std::optional<CollationSeq>,
                collation)
QUERN_INSN_BINARY(BitAnd)
QUERN_INSN_BINARY(BitOr)
QUERN_INSN_TWO(BitNot, reg_t, reg, reg_t, dest)
QUERN_INSN_THREE(Checkpoint, size_t, database, CheckpointMode, checkpoint_mode, reg_t, dest)
QUERN_INSN_BINARY(Remainder)
QUERN_INSN_THREE(Jump, BranchOffset, target_pc_lt, BranchOffset, target_pc_eq, BranchOffset, target_pc_gt)
QUERN_INSN_THREE(Move, reg_t, source_reg, reg_t, dest_reg, size_t, count)
QUERN_INSN_THREE(IfPos, reg_t, reg, BranchOffset, target_pc, size_t, decrement_by)
QUERN_INSN_TWO(NotNull, reg_t, reg, BranchOffset, target_pc)
QUERN_INSN_COMPARISON(Eq)
QUERN_INSN_COMPARISON(Ne)
QUERN_INSN_COMPARISON(Lt)
QUERN_INSN_COMPARISON(Le)
QUERN_INSN_COMPARISON(Gt)
QUERN_INSN_COMPARISON(Ge)
QUERN_INSN_THREE(If, reg_t, reg, BranchOffset, target_pc, bool, jump_if_null)
QUERN_INSN_THREE(IfNot, reg_t, reg, BranchOffset, target_pc, bool, jump_if_null)
QUERN_INSN_TWO(OpenRead, cursor_t, cursor_id, size_t, root_page)
QUERN_INSN_ONE(VOpen, cursor_t, cursor_id)
QUERN_INSN_THREE(VCreate, reg_t, module_name, reg_t, table_name, OptReg, args_reg)
struct VFilter {
  cursor_t cursor_id = 0;
  BranchOffset pc_if_empty;
  size_t arg_count = 0;
  reg_t args_reg = 0;
  OptReg idx_str;
  size_t idx_num = 0;
  QUERN_INSN_FIELDS(cursor_id, pc_if_empty, arg_count, args_reg, idx_str, idx_num)
};
QUERN_INSN_THREE(VColumn, cursor_t, cursor_id, size_t, column, reg_t, dest)
QUERN_INSN_FOUR(VUpdate, cursor_t, cursor_id, size_t, arg_count, reg_t, start_reg, std::uint16_t, conflict_action)
QUERN_INSN_CURSOR_TARGET(VNext, pc_if_next)
QUERN_INSN_TWO(VDestroy, Text, table_name, size_t, db)
QUERN_INSN_THREE(OpenPseudo, cursor_t, cursor_id, reg_t, content_reg, size_t, num_fields)
QUERN_INSN_CURSOR_TARGET(Rewind, pc_if_empty)
QUERN_INSN_CURSOR_TARGET(Last, pc_if_empty)
QUERN_INSN_FOUR(Column, cursor_t, cursor_id, size_t, column, reg_t, dest, std::optional<Value>, default_)
QUERN_INSN_FOUR(TypeCheck, reg_t, start_reg, size_t, count, bool, check_generated, std::shared_ptr<const BTreeTable>,
                table_reference)
QUERN_INSN_FOUR(MakeRecord, reg_t, start_reg, size_t, count, reg_t, dest_reg, std::optional<Text>, index_name)
QUERN_INSN_TWO(ResultRow, reg_t, start_reg, size_t, count)
QUERN_INSN_CURSOR_TARGET(Next, pc_if_next)
QUERN_INSN_CURSOR_TARGET(Prev, pc_if_prev)
QUERN_INSN_THREE(Halt, size_t, err_code, Text, description, HaltUndo, undo)
QUERN_INSN_FOUR(HaltIfNull, reg_t, target_reg, Text, description, size_t, err_code, HaltUndo, undo)
QUERN_INSN_TWO(Transaction, bool, write, std::uint32_t, schema_cookie)
QUERN_INSN_TWO(AutoCommit, bool, auto_commit, bool, rollback)
QUERN_INSN_ONE(Goto, BranchOffset, target_pc)
QUERN_INSN_TWO(Gosub, BranchOffset, target_pc, reg_t, return_reg)
QUERN_INSN_TWO(Return, reg_t, return_reg, bool, can_fallthrough)
QUERN_INSN_TWO(Integer, std::int64_t, value, reg_t, dest)
QUERN_INSN_TWO(Real, double, value, reg_t, dest)
QUERN_INSN_ONE(RealAffinity, reg_t, register_)
QUERN_INSN_TWO(String8, Text, value, reg_t, dest)
QUERN_INSN_TWO(Blob, std::vector<std::uint8_t>, value, reg_t, dest)
QUERN_INSN_TWO(RowId, cursor_t, cursor_id, reg_t, dest)
QUERN_INSN_TWO(IdxRowId, cursor_t, cursor_id, reg_t, dest)
QUERN_INSN_THREE(SeekRowid, cursor_t, cursor_id, reg_t, src_reg, BranchOffset, target_pc)
QUERN_INSN_ONE(SeekEnd, cursor_t, cursor_id)
QUERN_INSN_TWO(DeferredSeek, cursor_t, index_cursor_id, cursor_t, table_cursor_id)
QUERN_INSN_SEEK(SeekGE)
QUERN_INSN_SEEK_STRICT(SeekGT)
struct IdxInsert {
  cursor_t cursor_id = 0;
  reg_t record_reg = 0;
  OptReg unpacked_start;
  std::optional<std::uint16_t> unpacked_count;
  IdxInsertFlags flags;
  QUERN_INSN_FIELDS(cursor_id, record_reg, unpacked_start, unpacked_count, flags)
};
QUERN_INSN_SEEK(SeekLE)
QUERN_INSN_SEEK_STRICT(SeekLT)
QUERN_INSN_IDX_CMP(IdxGE)
QUERN_INSN_IDX_CMP(IdxGT)
QUERN_INSN_IDX_CMP(IdxLE)
QUERN_INSN_IDX_CMP(IdxLT)
QUERN_INSN_TWO(DecrJumpZero, reg_t, reg, BranchOffset, target_pc)
// One row into an aggregate's accumulator; min and max compare texts under
// `collation` (absent: Binary).
struct AggStep {
  reg_t acc_reg = 0;
  reg_t col = 0;
  reg_t delimiter = 0;
  AggFunc func{};
  std::optional<CollationSeq> collation;
  QUERN_INSN_FIELDS(acc_reg, col, delimiter, func, collation)
};
QUERN_INSN_TWO(AggFinal, reg_t, register_, AggFunc, func)
QUERN_INSN_FOUR(SorterOpen, cursor_t, cursor_id, size_t, columns, std::vector<SortOrder>, order,
                std::vector<std::optional<CollationSeq>>, collations)
QUERN_INSN_TWO(SorterInsert, cursor_t, cursor_id, reg_t, record_reg)
QUERN_INSN_CURSOR_TARGET(SorterSort, pc_if_empty)
QUERN_INSN_THREE(SorterData, cursor_t, cursor_id, reg_t, dest_reg, cursor_t, pseudo_cursor)
QUERN_INSN_CURSOR_TARGET(SorterNext, pc_if_next)
struct Function {
  std::int32_t constant_mask = 0;
  reg_t start_reg = 0;
  reg_t dest = 0;
  FuncCtx func{ScalarFunc::Abs, 0};
  QUERN_INSN_FIELDS(constant_mask, start_reg, dest, func)
};
QUERN_INSN_THREE(InitCoroutine, reg_t, yield_reg, BranchOffset, jump_on_definition, BranchOffset, start_offset)
QUERN_INSN_ONE(EndCoroutine, reg_t, yield_reg)
QUERN_INSN_TWO(Yield, reg_t, yield_reg, BranchOffset, end_offset)
struct Insert {
  cursor_t cursor = 0;
  reg_t key_reg = 0;
  reg_t record_reg = 0;
  InsertFlags flag;
  Text table_name;
  QUERN_INSN_FIELDS(cursor, key_reg, record_reg, flag, table_name)
};
QUERN_INSN_FOUR(Int64, size_t, _p1, reg_t, out_reg, size_t, _p3, std::int64_t, value)
QUERN_INSN_ONE(Delete, cursor_t, cursor_id)
QUERN_INSN_THREE(IdxDelete, reg_t, start_reg, size_t, num_regs, cursor_t, cursor_id)
QUERN_INSN_THREE(NewRowid, cursor_t, cursor, reg_t, rowid_reg, reg_t, prev_largest_reg)
// The register must hold an integer: a float or a numeric text counts as
// the integer it equals exactly, anywhere in the 64-bit range; any other
// value fails with "datatype mismatch" (a rowid is never another number
// than the one given, nor a LIMIT).
QUERN_INSN_ONE(MustBeInt, reg_t, reg)
QUERN_INSN_ONE(SoftNull, reg_t, reg)
QUERN_INSN_FOUND(NoConflict)
QUERN_INSN_THREE(NotExists, cursor_t, cursor, reg_t, rowid_reg, BranchOffset, target_pc)
QUERN_INSN_THREE(OffsetLimit, reg_t, limit_reg, reg_t, combined_reg, reg_t, offset_reg)
QUERN_INSN_THREE(OpenWrite, cursor_t, cursor_id, RegisterOrLiteral, root_page, Text, name)
QUERN_INSN_THREE(Copy, reg_t, src_reg, reg_t, dst_reg, size_t, amount)
QUERN_INSN_THREE(CreateBtree, size_t, db, reg_t, root, CreateBTreeFlags, flags)
QUERN_INSN_THREE(Destroy, size_t, root, reg_t, former_root_reg, size_t, is_temp)
QUERN_INSN_FOUR(DropTable, size_t, db, size_t, _p2, size_t, _p3, Text, table_name)
QUERN_INSN_TWO(DropIndex, size_t, db, std::shared_ptr<const Index>, index)
QUERN_INSN_ONE(Close, cursor_t, cursor_id)
QUERN_INSN_TWO(IsNull, reg_t, reg, BranchOffset, target_pc)
QUERN_INSN_TWO(ParseSchema, size_t, db, std::optional<Text>, where_clause)
QUERN_INSN_BINARY(ShiftRight)
QUERN_INSN_BINARY(ShiftLeft)
QUERN_INSN_TWO(Variable, size_t, index, reg_t, dest)
QUERN_INSN_THREE(ZeroOrNull, reg_t, rg1, reg_t, rg2, reg_t, dest)
QUERN_INSN_TWO(Not, reg_t, reg, reg_t, dest)
QUERN_INSN_BINARY(Concat)
QUERN_INSN_BINARY(And)
QUERN_INSN_BINARY(Or)
struct Noop {
  template <class Self, class F>
  static void for_each_field(Self&, F&&) {}
};
QUERN_INSN_TWO(PageCount, size_t, db, reg_t, dest)
QUERN_INSN_THREE(ReadCookie, size_t, db, reg_t, dest, Cookie, cookie)
QUERN_INSN_FOUR(SetCookie, size_t, db, Cookie, cookie, std::int32_t, value, std::uint16_t, p5)
QUERN_INSN_TWO(OpenEphemeral, cursor_t, cursor_id, bool, is_table)
QUERN_INSN_ONE(OpenAutoindex, cursor_t, cursor_id)
QUERN_INSN_ONE(Once, BranchOffset, target_pc_when_reentered)
QUERN_INSN_FOUND(Found)
QUERN_INSN_FOUND(NotFound)
QUERN_INSN_THREE(Affinity, reg_t, start_reg, size_t, count, Text, affinities)
QUERN_INSN_THREE(Count, cursor_t, cursor_id, reg_t, target_reg, bool, exact)
QUERN_INSN_THREE(IdxStat, cursor_t, cursor_id, size_t, num_cols, reg_t, dest)
QUERN_INSN_THREE(IntegrityCk, size_t, max_errors, std::vector<size_t>, roots, reg_t, message_register)
// With `of_statement`, the savepoint of the statement that runs it (named
// "_stmt"): its run opens, releases and rolls back to that savepoint alone,
// whatever other savepoints bear the name.
QUERN_INSN_THREE(Savepoint, SavepointOp, op, Text, name, bool, of_statement)
// Fails with "database table is locked" while another statement of the
// connection is part-way through the tree rooted at `root`: a cursor stands
// on it, or the statement's program names it. With `writers`, only a
// statement that writes counts. `name` is the tree's table, for listings.
// A program that rewrites a tree's entries, or adds an index to them that
// a writer part-way would not keep, runs it before it opens the tree.
QUERN_INSN_THREE(TreeIdle, size_t, root, bool, writers, Text, name)

#undef QUERN_INSN_BINARY
#undef QUERN_INSN_COMPARISON
#undef QUERN_INSN_CURSOR_TARGET
#undef QUERN_INSN_SEEK
#undef QUERN_INSN_SEEK_STRICT
#undef QUERN_INSN_IDX_CMP
#undef QUERN_INSN_FOUND
#undef QUERN_INSN_ONE
#undef QUERN_INSN_TWO
#undef QUERN_INSN_THREE
#undef QUERN_INSN_FOUR

}  // namespace insn

// The kinds in kind order; the alternative index is the kind number.
using InsnVariant = std::variant<
    insn::Init, insn::Null, insn::BeginSubrtn, insn::NullRow, insn::Add, insn::Subtract, insn::Multiply,
    insn::Divide, insn::Compare, insn::BitAnd, insn::BitOr, insn::BitNot, insn::Checkpoint, insn::Remainder,
    insn::Jump, insn::Move, insn::IfPos, insn::NotNull, insn::Eq, insn::Ne, insn::Lt, insn::Le, insn::Gt,
    insn::Ge, insn::If, insn::IfNot, insn::OpenRead, insn::VOpen, insn::VCreate, insn::VFilter, insn::VColumn,
    insn::VUpdate, insn::VNext, insn::VDestroy, insn::OpenPseudo, insn::Rewind, insn::Last, insn::Column,
    insn::TypeCheck, insn::MakeRecord, insn::ResultRow, insn::Next, insn::Prev, insn::Halt, insn::HaltIfNull,
    insn::Transaction, insn::AutoCommit, insn::Goto, insn::Gosub, insn::Return, insn::Integer, insn::Real,
    insn::RealAffinity, insn::String8, insn::Blob, insn::RowId, insn::IdxRowId, insn::SeekRowid, insn::SeekEnd,
    insn::DeferredSeek, insn::SeekGE, insn::SeekGT, insn::IdxInsert, insn::SeekLE, insn::SeekLT, insn::IdxGE,
    insn::IdxGT, insn::IdxLE, insn::IdxLT, insn::DecrJumpZero, insn::AggStep, insn::AggFinal, insn::SorterOpen,
    insn::SorterInsert, insn::SorterSort, insn::SorterData, insn::SorterNext, insn::Function,
    insn::InitCoroutine, insn::EndCoroutine, insn::Yield, insn::Insert, insn::Int64, insn::Delete,
    insn::IdxDelete, insn::NewRowid, insn::MustBeInt, insn::SoftNull, insn::NoConflict, insn::NotExists,
    insn::OffsetLimit, insn::OpenWrite, insn::Copy, insn::CreateBtree, insn::Destroy, insn::DropTable,
    insn::DropIndex, insn::Close, insn::IsNull, insn::ParseSchema, insn::ShiftRight, insn::ShiftLeft,
    insn::Variable, insn::ZeroOrNull, insn::Not, insn::Concat, insn::And, insn::Or, insn::Noop, insn::PageCount,
    insn::ReadCookie, insn::SetCookie, insn::OpenEphemeral, insn::OpenAutoindex, insn::Once, insn::Found,
    insn::NotFound, insn::Affinity, insn::Count, insn::IdxStat, insn::IntegrityCk, insn::Savepoint, insn::TreeIdle>;

inline constexpr std::size_t kInsnKindCount = 123;
static_assert(std::variant_size_v<InsnVariant> == kInsnKindCount);

class Program;
class ProgramState;
using mvcc::MvStore;
struct Insn;

// The handler of one kind. It runs the instruction against the program's
// state and either moves the program counter and returns Step, or returns
// another outcome for the step loop.
using InsnFunction = QuernResult<InsnFunctionStepResult> (*)(const Program& program, ProgramState& state,
                                                              const Insn& insn,
                                                              const std::shared_ptr<Pager>& pager,
                                                              MvStore* mv_store);

struct Insn : InsnVariant {
  using InsnVariant::InsnVariant;

  std::size_t kind() const noexcept { return index(); }
  // The kind's name, as declared.
  std::string_view kind_name() const noexcept;
  // The handler table's entry for this kind.
  InsnFunction to_function() const noexcept;
  // "Add { lhs: 1, rhs: 2, dest: 3 }"; "Noop" alone.
  std::string debug() const;
};

// The kind's name by kind number (below kInsnKindCount).
std::string_view insn_kind_name(std::size_t kind) noexcept;

// Calls f(name, operand) for every operand of the instruction in
// declaration order; f must accept every operand type (a generic lambda).
template <class F>
void for_each_operand(const Insn& insn, F&& f) {
  std::visit([&](const auto& k) { std::remove_cvref_t<decltype(k)>::for_each_field(k, f); },
             static_cast<const InsnVariant&>(insn));
}
template <class F>
void for_each_operand(Insn& insn, F&& f) {
  std::visit([&](auto& k) { std::remove_cvref_t<decltype(k)>::for_each_field(k, f); },
             static_cast<InsnVariant&>(insn));
}

}  // namespace vdbe
}  // namespace quern_core
