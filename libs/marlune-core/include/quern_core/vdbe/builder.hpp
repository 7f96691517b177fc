#pragma once
// The program builder: the compiler's only way to write a program.
//
// It appends instructions (each with its handler, fetched once), hands out
// registers, cursor slots and labels, records which instructions compute
// constants, and finally closes a top-level program: Init jumps past Halt to
// the Transaction instruction and the hoisted constants, and a last Goto
// returns to the body, so constants are computed once before the body runs.
// Every misuse is an InternalFault: it is a defect of the compiler, never an
// error of the user's SQL.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/vdbe/insn.hpp"
#include "quern_core/vdbe/parameters.hpp"
#include "quern_core/vdbe/program.hpp"

namespace quern_core::vdbe {

enum class CompileMode : std::uint8_t { Normal = 0, Explain = 1 };

struct ProgramBuilderOptions {
  std::size_t cursor_hint = 0;
  std::size_t instruction_hint = 0;
  std::size_t label_hint = 0;
  CompileMode mode = CompileMode::Normal;
};

// Where a bound label points relative to the instruction it is bound to.
enum class JumpTarget : std::uint8_t { AtInstruction = 0, AfterInstruction = 1 };

enum class EpilogueTransaction : std::uint8_t { NoTransaction = 0, Read = 1, Write = 2 };

// The source of table-reference ids of one statement, so that the tables of
// every query level (subqueries, views and CTEs included) get distinct ids,
// and the depth of views being planned inside each other.
struct TableRefIdCounter {
  std::uint64_t next = 0;
  std::uint32_t view_depth = 0;

  quern_sqlite3_parser::parser::ast::TableReferenceId next_id() noexcept { return {next++}; }
};

class ProgramBuilder {
 public:
  explicit ProgramBuilder(ProgramBuilderOptions options);

  // Reserves room for that many more instructions, cursors and labels.
  void extend(const ProgramBuilderOptions& options);
  // Makes room for at least that many more instructions, still growing
  // geometrically: a long list translated item by item then fills memory
  // taken once instead of copying the program each time it doubles.
  void reserve_instructions(std::size_t more);

  // Program start and nesting. begin_program emits Init; it does nothing
  // while a nested part is compiled.
  void begin_program();
  void enter_nested() noexcept { ++nesting_depth_; }
  void leave_nested() noexcept { --nesting_depth_; }
  // The schema the program is compiled against, as the header names it:
  // Transaction checks both, and a schema change writes the cookie plus one.
  void set_schema(const DatabaseHeader& header) noexcept {
    schema_cookie_ = header.schema_cookie;
    schema_generation_ = header.schema_generation;
  }
  std::uint32_t schema_cookie() const noexcept { return schema_cookie_; }

  // Instructions.
  void emit_insn(Insn insn);
  std::size_t allocate_register() noexcept { return next_register_++; }
  std::size_t allocate_registers(std::size_t n) noexcept {
    std::size_t first = next_register_;
    next_register_ += n;
    return first;
  }
  // Allocates n registers and emits one Null over them; returns the first.
  std::size_t alloc_registers_and_init_w_null(std::size_t n);
  // Column of a cursor's column into a register, carrying the column's
  // DEFAULT as the value for records too short to hold the column, when
  // that default is a plain literal.
  void emit_column(std::size_t cursor_id, std::size_t column, std::size_t dest);
  // SetCookie of the schema version to the compiled-against cookie plus one.
  void emit_schema_change();
  // In Explain mode the text annotates the next instruction emitted.
  void add_comment(std::string_view text);

  // Constants.
  void mark_last_insn_constant();
  // The position of a newly opened span; none when one is already open.
  std::optional<std::size_t> open_constant_span();
  void close_constant_span(std::size_t position);
  // Closes the open span, if any, at the last instruction emitted.
  void close_open_constant_span();
  bool constant_span_open() const noexcept;
  // The number of spans recorded; cutting back to an earlier number forgets
  // the later spans, so their instructions stay where they are.
  std::size_t constant_span_count() const noexcept { return constant_spans_.size(); }
  void truncate_constant_spans(std::size_t count);

  // Labels.
  BranchOffset allocate_label();
  // Binds the label after the last emitted instruction, so it follows that
  // instruction wherever the epilogue moves it.
  void preassign_label_to_next_insn(BranchOffset label);
  void resolve_label(BranchOffset label, BranchOffset to, JumpTarget target);

  // Cursors.
  std::size_t alloc_cursor_id(CursorType type);
  std::size_t alloc_cursor_id_keyed(CursorKey key, CursorType type);
  std::size_t resolve_cursor_id(const CursorKey& key) const;
  // The cursor allocated first under `key`, if any.
  std::optional<std::size_t> find_cursor_id(const CursorKey& key) const;
  // The cursors allocated with a key of that table reference, in order.
  const std::vector<std::size_t>& cursors_of_table(TableReferenceId table_reference_id) const;

  // The statement's parameter references.
  Parameters& parameters() noexcept { return parameters_; }
  const Parameters& parameters() const noexcept { return parameters_; }

  // Closes a top-level program (see the file comment); nested parts are left
  // open.
  void epilogue(EpilogueTransaction txn);
  // Resolves every label operand and hands the program over.
  Program build(SharedDatabaseHeader header, bool counts_changes) &&;

  // Inspection, for the compiler and tests.
  std::size_t instruction_count() const noexcept { return instructions_.size(); }
  std::size_t label_count() const noexcept { return labels_.size(); }
  const Insn& insn_at(std::size_t position) const { return instructions_.at(position).first; }
  std::size_t next_register() const noexcept { return next_register_; }
  const std::vector<CursorTableEntry>& cursor_table() const noexcept { return cursor_table_; }
  std::size_t nesting_depth() const noexcept { return nesting_depth_; }

  // The statement's table-reference ids; planning takes them from here.
  TableRefIdCounter& table_ref_counter() noexcept { return table_ref_counter_; }

  // Replaces the instruction emitted at `position` (an instruction_count()
  // taken before it was emitted), before the program is built.
  void replace_insn(std::size_t position, Insn insn);

  // Subqueries being emitted, innermost last. A subquery's own tables, and
  // those of everything planned inside it, take ids from `first_table_id`
  // on; a read of a table with a smaller id while it is open makes it read
  // its surroundings, which note_table_read records for every open
  // subquery the table lies outside of. close_subquery tells whether the
  // innermost one did.
  void open_subquery(std::uint64_t first_table_id) { subqueries_.push_back({first_table_id, false}); }
  bool close_subquery();
  void note_table_read(std::uint64_t table_id) noexcept;

 private:
  static constexpr std::size_t kOpenSpan = std::numeric_limits<std::size_t>::max();

  struct BoundLabel {
    std::uint32_t offset;
    JumpTarget target;
  };

  static std::uint32_t label_number(BranchOffset label);
  void hoist_constants();
  // The position of each instruction, indexed by its emission index;
  // kNoPosition where no instruction has that index.
  std::vector<std::uint32_t> positions_by_emission() const;
  static constexpr std::uint32_t kNoPosition = std::numeric_limits<std::uint32_t>::max();
  void resolve_labels();

  // The instructions the closed constant spans cover, as maximal runs of
  // emission indices, so that binding a label finds the last instruction
  // that stays in place without going through every span. Each span
  // records how it changed the runs (the runs it merged with are kept in
  // `merged_runs_`), so that forgetting spans restores the runs before them.
  struct Run {
    std::size_t first;
    std::size_t last;
  };
  struct SpanCover {
    bool covers = false;        // added a run (closed and not empty)
    std::size_t merged_from = 0;  // its merged runs start here in merged_runs_
  };
  void cover_span(std::size_t position);
  void uncover_last_span();

  // The instructions as the program holds them, each with its handler, and
  // the order each was emitted in, which moving constants behind the body
  // changes: labels and comments are bound to that order.
  std::vector<std::pair<Insn, InsnFunction>> instructions_;
  std::vector<std::size_t> emission_index_;
  std::vector<std::pair<std::size_t, std::size_t>> constant_spans_;
  std::vector<SpanCover> span_cover_;
  std::vector<Run> covered_runs_;
  std::vector<Run> merged_runs_;
  std::vector<CursorTableEntry> cursor_table_;
  // The keyed entries of cursor_table_ by table reference.
  std::unordered_map<TableReferenceId, std::vector<std::size_t>> keyed_cursors_;
  std::vector<std::optional<BoundLabel>> labels_;
  std::optional<std::vector<Comment>> comments_;
  BranchOffset init_label_;
  BranchOffset start_offset_;
  std::size_t next_register_ = 1;
  std::size_t next_cursor_ = 0;
  std::size_t nesting_depth_ = 0;
  std::uint32_t schema_cookie_ = 0;
  std::uint64_t schema_generation_ = 0;
  TableRefIdCounter table_ref_counter_;
  struct OpenSubquery {
    std::uint64_t first_table_id;
    bool reads_outside;
  };
  std::vector<OpenSubquery> subqueries_;
  Parameters parameters_;
};

}  // namespace quern_core::vdbe
