#pragma once
// A built program and the cursor table it names its cursors by.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/connection.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/types.hpp"
#include "quern_core/vdbe/insn.hpp"
#include "quern_core/vdbe/likeop.hpp"
#include "quern_core/vdbe/parameters.hpp"

namespace quern_core::vdbe {

// The names of a program's result columns, and the declared type of the
// table column each reads, if it reads one.
struct ResultColumnNames {
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> decl_types;
};

// Identifies one table reference of a statement.
using TableReferenceId = std::size_t;

// What a cursor slot stands for: a table reference, and the index through
// which it is read when there is one. Two keys are equal when their
// references are equal and both name no index or indexes of the same name.
struct CursorKey {
  TableReferenceId table_reference_id = 0;
  std::shared_ptr<const Index> index;

  // "CursorKey { table_reference_id: 1, index: None }"
  std::string debug() const;
  friend bool operator==(const CursorKey& a, const CursorKey& b) noexcept;
};

// What a cursor slot is for; the alternative index is the fixed value
// (BTreeTable 0 .. VirtualTable 4).
struct CursorType {
  struct BTreeTable {
    std::shared_ptr<const quern_core::BTreeTable> table;
    // For a table without rowid, its key B-tree seen as an index: the
    // builder works it out once, for every run to open the table by. Null
    // in a program made without the builder; the table's own is then made
    // when the cursor opens.
    std::shared_ptr<const quern_core::Index> key = nullptr;
  };
  struct BTreeIndex {
    std::shared_ptr<const quern_core::Index> index;
  };
  struct Pseudo {
    std::shared_ptr<const quern_core::PseudoTable> table;
  };
  struct Sorter {};
  struct VirtualTable {
    std::shared_ptr<const quern_core::VirtualTable> table;
  };
  std::variant<BTreeTable, BTreeIndex, Pseudo, Sorter, VirtualTable> repr;
};

// Names read from the catalogue records for listings and cursor keys.
std::string_view object_name(const BTreeTable& table) noexcept;
std::string_view object_name(const Index& index) noexcept;
std::string_view object_name(const VirtualTable& table) noexcept;
// The name of the column at a position; none past the end or when the
// column has no name.
std::optional<std::string_view> column_name(const BTreeTable& table, std::size_t i) noexcept;
std::optional<std::string_view> column_name(const Index& index, std::size_t i) noexcept;
std::optional<std::string_view> column_name(const PseudoTable& table, std::size_t i) noexcept;
std::optional<std::string_view> column_name(const VirtualTable& table, std::size_t i) noexcept;

using CursorTableEntry = std::pair<std::optional<CursorKey>, CursorType>;

// One listing annotation: the address it belongs to and its text. The
// compiler passes texts that live as long as the program (literals).
using Comment = std::pair<std::uint32_t, std::string_view>;

// What one call of Program::step ends with.
enum class StepResult : std::uint8_t { Done = 0, IO = 1, Row = 2, Interrupt = 3, Busy = 4 };

// A result row: `count` consecutive registers from `start`. It is a view of
// the registers and stays valid until the state is stepped again.
struct Row {
  std::size_t start = 0;
  std::size_t count = 0;
};

// Progress of the commit a halting instruction started.
enum class CommitState : std::uint8_t { Ready = 0, Committing = 1 };

// Progress of one IdxDelete across I/O waits: seeking the key record (kept
// in ProgramState::idx_delete_key), verifying that the cursor found an
// entry, deleting it.
enum class OpIdxDeleteState : std::uint8_t { Seeking = 0, Verifying = 1, Deleting = 2 };

// Progress of one IntegrityCk over its list of roots: absent before the
// first root is set up (Start).
struct OpIntegrityCheckState {
  IntegrityCheckState check;
  std::size_t current_root = 0;
  std::vector<IntegrityCheckError> errors;
  std::size_t root_index = 0;
  // The entries each root's tree held, by root page.
  std::vector<std::pair<std::size_t, std::uint64_t>> entries;
};

class Sorter;
class VirtualTableCursor;

// A pseudo cursor: one record handed to it by the sorter, read by Column.
struct PseudoCursor {
  std::optional<ImmutableRecord> record;
};

// One cursor slot of a running program. The sorter and virtual-table kinds
// are held through handles so that their classes stay their own modules'.
struct Cursor {
  std::variant<BTreeCursor, PseudoCursor, std::shared_ptr<Sorter>, std::shared_ptr<VirtualTableCursor>> repr;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Cursor>)
  Cursor(T&& content) : repr(std::forward<T>(content)) {}
  // Made in place: a B-tree cursor is large, and a statement opens its
  // cursors on every run.
  template <class T, class... A>
  explicit Cursor(std::in_place_type_t<T> kind, A&&... args) : repr(kind, std::forward<A>(args)...) {}

  // The content of one kind; another kind is an InternalFault ("Cursor is
  // not a btree", "... a pseudo cursor", "... a sorter cursor", "... a
  // virtual cursor").
  BTreeCursor& as_btree();
  PseudoCursor& as_pseudo();
  Sorter& as_sorter();
  VirtualTableCursor& as_virtual();
};

class ProgramState;
class Program;

// A run of a program from its Transaction instruction to its end, known to
// its pager's cursor registry meanwhile. The run may still open a cursor on
// any tree its program names (a subquery's, once it first gets there): a
// statement of the same connection that would free such a tree, or rewrite
// its entries, waits until the run has ended.
class OpenRun final : public CursorLink {
 public:
  OpenRun(std::shared_ptr<CursorRegistry> registry, const Program& program)
      : CursorLink(std::move(registry)), program_(&program) {}
  OpenRun(OpenRun&&) noexcept = default;
  OpenRun& operator=(OpenRun&&) noexcept = default;
  ~OpenRun() = default;

  QuernResult<void> save_position() override { return {}; }
  void trees_removed(std::uint32_t database_size, std::span<const std::uint32_t> roots) noexcept override;
  bool reads_tree(std::size_t root) const noexcept override;
  bool writes_tree(std::size_t root) const noexcept override { return writes && reads_tree(root); }

  // The run writes (an UPDATE whose rows are returned as it goes).
  bool writes = false;

 private:
  const Program* program_;
  // An undo gave these trees' pages back, and every page past
  // `database_size_`: the program's roots there may name other trees now.
  std::uint32_t database_size_ = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> removed_;
};

// The JSON functions' cache of parsed arguments; their module defines it.
class JsonCache;

// Holder of a statement's JSON cache: empty until a JSON function creates
// the cache, lent to one function at a time, emptied by ProgramState::reset.
class JsonCacheCell {
 public:
  class Borrow {
   public:
    explicit Borrow(JsonCacheCell& cell);
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { cell_.borrowed_ = false; }
    // The cache; empty until the borrower creates it.
    std::shared_ptr<JsonCache>& cache() noexcept { return cell_.cache_; }

   private:
    JsonCacheCell& cell_;
  };

  // Lends the cache; a second loan while one is out is an InternalFault
  // ("already borrowed").
  Borrow borrow() { return Borrow(*this); }
  // Drops the cache; an InternalFault while it is lent.
  void clear();
  bool borrowed() const noexcept { return borrowed_; }
  bool empty() const noexcept { return cache_ == nullptr; }

 private:
  std::shared_ptr<JsonCache> cache_;
  bool borrowed_ = false;
};

// Exclusive access to a state's cursor slots for the duration of one
// instruction. A second access while one is held is an InternalFault
// ("already borrowed").
class CursorSlots {
 public:
  explicit CursorSlots(ProgramState& state);
  CursorSlots(const CursorSlots&) = delete;
  CursorSlots& operator=(const CursorSlots&) = delete;
  ~CursorSlots();

  // The slot itself, to fill or empty; a number past the slots is an
  // InternalFault ("cursor id {} out of bounds").
  std::optional<Cursor>& slot(std::size_t id);
  // The cursor in a slot; an empty slot is an InternalFault ("cursor id {}
  // is None").
  Cursor& get(std::size_t id);

 private:
  ProgramState& state_;
};

// A compiled statement. The step loop and its state are the interpreter's;
// the builder fills every field here.
class Program {
 public:
  std::vector<std::pair<Insn, InsnFunction>> instructions;
  std::vector<CursorTableEntry> cursor_table;
  std::optional<std::vector<Comment>> comments;
  SharedDatabaseHeader header;
  // The generation of the schema the program was compiled against (see
  // DatabaseHeader::schema_generation); its Transaction instruction holds
  // the cookie.
  std::uint64_t schema_generation = 0;
  // The connection the program was prepared on; programs built without one
  // cannot open index cursors or take part in transactions.
  ConnectionRef connection;
  std::size_t register_count = 0;
  // The names and declared types of the result columns of the top-level
  // query; null for statements without a query. Worked out when the
  // program is built, so that a program keeps no syntax tree.
  std::shared_ptr<const ResultColumnNames> result_columns;
  // The statement's parameter references, for binding by name.
  Parameters parameters;
  // Rows changed by the current run; the only field a run changes.
  mutable std::int64_t change_count = 0;
  bool counts_changes = false;

  // The comment of an address, if any.
  std::optional<std::string_view> comment_at(std::uint32_t address) const noexcept;
  // Whether a cursor of the program may stand on the tree rooted at `root`
  // (a table's or an index's as the program was compiled).
  bool names_tree(std::size_t root) const noexcept;

  // Runs instructions from the state's program counter until one hands back
  // a row, waits for I/O, reports busy, is interrupted or halts. Errors of
  // instructions come back unchanged; broken invariants of the program
  // throw InternalFault.
  QuernResult<StepResult> step(ProgramState& state, MvStore* mv_store, const std::shared_ptr<Pager>& pager) const;

  // Finishes the connection's transaction work at the end of a statement:
  // nothing inside an explicit transaction (but the change counters), the
  // read lock released after a read, the commit of a write. IO while the
  // commit waits; the state then remembers that a commit is under way.
  QuernResult<StepResult> commit_txn(const std::shared_ptr<Pager>& pager, ProgramState& state,
                                     MvStore* mv_store) const;
  // Ends the transaction that a run stopped before its end left behind on
  // an auto-commit connection: the read lock is released, a write is rolled
  // back. Inside an explicit transaction the run's own changes are undone
  // and the transaction goes on.
  QuernResult<void> end_unfinished_run(const std::shared_ptr<Pager>& pager, ProgramState& state) const;
  // Undoes a run that failed: inside a transaction its own changes (the
  // transaction's earlier work stays), on an auto-commit connection the
  // transaction it opened. The connection is left as it was before the run.
  void abort_run(const std::shared_ptr<Pager>& pager, ProgramState& state) const;
  // A run reached its end: the changes it made inside a transaction stay.
  void finish_run(const std::shared_ptr<Pager>& pager, ProgramState& state) const;
  // The run no longer reads the connection's snapshot (see
  // Connection::snapshot_holders); the caller ends the connection's read
  // transaction when it was the last.
  void release_snapshot(ProgramState& state) const noexcept;
};

enum class SnapshotHold : std::uint8_t { None, Reads, Writes };

// The running state of one execution of a program: program counter,
// registers (numbered from 1; register 0 is never handed out), cursor
// slots, bound parameters and the progress of instructions that span
// several steps.
class ProgramState {
 public:
  explicit ProgramState(std::size_t register_count, std::size_t cursor_count = 0);
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;
  // A state moves with its statement; it must not be moved while one of its
  // instructions runs.
  ProgramState(ProgramState&&) noexcept = default;
  ProgramState& operator=(ProgramState&&) noexcept = default;

  std::uint32_t pc = 0;
  std::vector<Register> registers;
  std::optional<Row> result_row;
  // Left by Compare, taken by Jump.
  std::optional<std::strong_ordering> last_comparison;
  // Per table cursor: the (index cursor, table cursor) pair whose seek waits
  // for the next read of the table cursor.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> deferred_seeks;
  // Per cursor: a Delete moved it since it last wrote. A delete leaves the
  // cursor on the entry before the deleted one, possibly on another leaf,
  // so the next Insert on it finds its place afresh.
  std::vector<bool> moved_by_delete;
  // Entry n: the coroutine whose yield register is n has ended. One entry per
  // register, so a coroutine may use any register the program has.
  std::vector<bool> ended_coroutines;
  // Once instructions already passed in this run.
  std::vector<std::uint32_t> once_done;
  bool interrupted = false;
  // The instructions a run may execute before it is interrupted (set by
  // Statement::set_instruction_limit; unlimited by default), and what is
  // left of them in the current run.
  std::uint64_t instruction_limit = UINT64_MAX;
  std::uint64_t instructions_left = UINT64_MAX;
  CommitState commit_state = CommitState::Ready;
  // The pager's statement mark of this run (a write inside a transaction,
  // or beside another statement's write), or 0: the run closes it when it
  // ends, or undoes its changes by it on failure.
  std::uint64_t statement_mark = 0;
  // The number of the statement savepoint this run opened (0 for none), and
  // whether the run began the transaction.
  std::uint64_t statement_savepoint = 0;
  bool run_began_transaction = false;
  // The run is counted in its connection's snapshot_holders, and in its
  // writing_holders once it writes.
  SnapshotHold snapshot_hold = SnapshotHold::None;
  // The connection's rollbacks when the run began to write, and the
  // number of the newest savepoint opened by then.
  std::uint64_t rollbacks_seen = 0;
  std::uint64_t savepoint_when_writing = 0;
  // Known to the pager's registry while the run is counted in
  // snapshot_holders.
  std::optional<OpenRun> open_run;
  JsonCacheCell json_cache;
  // Compiled LIKE, GLOB and REGEXP patterns of literal pattern arguments.
  RegexCache pattern_cache;
  // The key record that seeks and index comparisons build from registers,
  // kept for its storage.
  ImmutableRecord scratch_key;
  // A DeferredSeek into a table without rowid seeks the row by its primary
  // key, taken from the index entry: where entries of the index cursor hold
  // it, per (index cursor, table cursor) pair, worked out on the run's first
  // such seek; and the key, built in registers and a record kept for their
  // storage.
  struct DeferredKeyColumns {
    std::size_t index_cursor = 0;
    std::size_t table_cursor = 0;
    std::vector<std::size_t> positions;
  };
  std::vector<DeferredKeyColumns> deferred_key_columns;
  std::vector<Register> deferred_key_registers;
  ImmutableRecord deferred_key;
  // An IdxDelete waiting for I/O (or left by a failed one), and its key,
  // whose storage is kept from one IdxDelete to the next.
  std::optional<OpIdxDeleteState> idx_delete_state;
  ImmutableRecord idx_delete_key;
  // The key columns an IdxInsert into a unique index looks for, kept the
  // same way.
  ImmutableRecord idx_insert_probe;
  // The cursor of a Destroy waiting for I/O, resumed by the next run of the
  // instruction.
  std::optional<BTreeCursor> destroy_cursor;
  // An IntegrityCk between its roots or waiting for I/O.
  std::optional<OpIntegrityCheckState> integrity_check_state;

  // Makes the state ready to run the program again from the start: cursors
  // closed, registers NULL, comparison, deferred seeks, coroutine ends,
  // Once passages, parameters, the JSON cache, the interrupt request and the
  // progress of IdxDelete, Destroy and IntegrityCk cleared. A commit in progress is kept. Resetting while the cursor slots
  // or the JSON cache are borrowed is an InternalFault.
  void reset();
  // Closes every cursor of a run that has ended, so that nothing of the
  // connection's trees stays held by a statement kept only to be reset.
  void close_cursors();

  // Binds a value to a parameter index (from 1).
  void bind_at(std::size_t index, Value value);
  // A copy of the value bound to `index`; NULL when nothing is bound.
  Value get_parameter(std::size_t index) const;

  std::size_t cursor_count() const noexcept { return cursors_.size(); }
  // Exclusive access to the cursor slots (see CursorSlots).
  CursorSlots cursors() { return CursorSlots(*this); }

  // The register of a number; past the register file is an InternalFault.
  Register& reg(std::size_t r) {
    if (r >= registers.size()) [[unlikely]] register_out_of_range(r);
    return registers[r];
  }
  // The value a register holds; a register of another kind is an
  // InternalFault.
  const Value& value(std::size_t r) {
    const Value* v = std::get_if<Value>(&reg(r).content);
    if (v == nullptr) [[unlikely]] not_a_value(r);
    return *v;
  }
  // Replaces register r with a value register.
  void set_value(std::size_t r, Value v) {
    Register& dest = reg(r);
    if (Value* old = std::get_if<Value>(&dest.content)) {
      *old = std::move(v);
    } else {
      dest.content = std::move(v);
    }
  }

 private:
  friend class CursorSlots;
  [[noreturn]] void register_out_of_range(std::size_t r) const;
  [[noreturn]] static void not_a_value(std::size_t r);

  std::vector<std::optional<Cursor>> cursors_;
  bool cursors_borrowed_ = false;
  std::vector<std::pair<std::size_t, Value>> parameters_;
};

}  // namespace quern_core::vdbe
