#pragma once
// A compiled statement ready to run: the shared program with its own run
// state. Callers bind values, then step; when a step reports IO they run
// the back-end once (run_once) and step again.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quern_core/error.hpp"
#include "quern_core/schema/loading.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/types.hpp"
#include "quern_core/vdbe/program.hpp"

namespace quern_core {

class Statement {
 public:
  Statement(std::shared_ptr<const vdbe::Program> program, std::shared_ptr<mvcc::MvStore> mv_store, PagerRef pager);
  // A run that has not reached its end is given up as by reset().
  ~Statement();
  Statement(Statement&& other) noexcept
      : run_state_(std::move(other.run_state_)),
        program_(std::move(other.program_)),
        pager_(std::move(other.pager_)),
        mv_store_(std::move(other.mv_store_)),
        running_(std::exchange(other.running_, false)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Runs the program until a row is ready, I/O must wait, the program is
  // done, or it is interrupted or busy. Busy comes before the program has
  // done anything: another connection holds the write lock, or committed
  // after the snapshot of this connection's transaction. The connection's
  // transaction is then as it was, and a later step asks again.
  QuernResult<vdbe::StepResult> step();
  // Completes the I/O started so far.
  QuernResult<void> run_once();

  // Interrupts every run of the statement once it has executed `count`
  // instructions: the step then reports Interrupt, and so does every later
  // step until reset(). For callers that run statements they do not trust
  // to end.
  void set_instruction_limit(std::uint64_t count) noexcept {
    run_state_.instruction_limit = count;
    run_state_.instructions_left = count;
  }

  // Binds a value to a 1-based parameter index, replacing an earlier one.
  // Indexes the program never reads are accepted and ignored.
  void bind_at(std::size_t index, Value value);
  // The parameter references of the statement, for binding by name.
  const vdbe::Parameters& parameters() const noexcept { return program_->parameters; }

  // The number of result columns.
  std::size_t num_columns() const noexcept;
  // The name of a result column: its alias, the referenced column's name,
  // else the expression's text. An index past the columns is an
  // InternalFault ("No column").
  std::string get_column_name(std::size_t index) const;
  // The declared type text of the table column a result column reads
  // (possibly empty); none for an expression or an index out of range.
  std::optional<std::string> get_column_decl_type(std::size_t index) const;

  // The current row, valid after a Row step until the next step: its
  // length, and the value at a position below it.
  bool has_row() const noexcept { return run_state_.result_row.has_value(); }
  std::size_t row_len() const noexcept { return run_state_.result_row ? run_state_.result_row->count : 0; }
  const Value& row_value(std::size_t index);

  // Makes the statement ready to run again from the start; bound values
  // are cleared. A run that had not reached its end first gives up the
  // transaction it opened on an auto-commit connection (see
  // Program::end_unfinished_run); that failure is returned, the statement
  // being reset all the same.
  QuernResult<void> reset();

  const vdbe::Program& program() const noexcept { return *program_; }

 private:
  vdbe::ProgramState run_state_;
  std::shared_ptr<const vdbe::Program> program_;
  PagerRef pager_;
  std::shared_ptr<mvcc::MvStore> mv_store_;
  // A run has started and not reached its end (an error or an abandoned
  // reader leaves it set).
  bool running_ = false;
};

// A statement seen one row at a time, for the schema and statistics loaders.
class StatementRowSource final : public RowSource {
 public:
  explicit StatementRowSource(Statement statement) : statement_(std::move(statement)) {}
  QuernResult<Step> step() override;
  bool has_row() const override;
  const Value* column(std::size_t index) const override;

 private:
  mutable Statement statement_;
  bool row_ = false;
};

}  // namespace quern_core
