/*
 * Runs a compiled program step by step and settles how each run ends. step() drives the program
 * and, on Done or an error, finishes or undoes the run; reset() and the destructor end one left
 * midway. They share running_, which is set by step() and cleared once the run is settled.
 * StatementRowSource offers the same stepping through the row source interface.
 */
#include "quern_core/statement.hpp"

#include <new>
#include <utility>

#include "quern_core/value_length.hpp"

namespace quern_core {

// The sizes are read from program before it is moved into program_. Members are initialised in the
// order of their declaration, so run_state_ must stay declared ahead of program_.
Statement::Statement(std::shared_ptr<const vdbe::Program> program, std::shared_ptr<mvcc::MvStore> mv_store,
                     PagerRef pager)
    : run_state_(program->register_count, program->cursor_table.size()),
      program_(std::move(program)),
      pager_(std::move(pager)),
      mv_store_(std::move(mv_store)) {}

Statement::~Statement() {
  if (!running_ || !program_) return;
  try {
    (void)program_->end_unfinished_run(pager_, run_state_);
  } catch (const std::exception&) {
    // Nothing can be reported from here; the connection's next rollback
    // or commit settles its state.
  }
}

// Ends this object's own unfinished run through the destructor, then builds the new one in its
// place. Without the early return, self-assignment would move from a destroyed object.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this == &other) return *this;
  this->~Statement();
  new (this) Statement(std::move(other));
  return *this;
}

QuernResult<vdbe::StepResult> Statement::step() {
  running_ = true;
  QuernResult<vdbe::StepResult> r;
  try {
    r = program_->step(run_state_, mv_store_.get(), pager_);
  } catch (const ValueTooBig&) {
    r = fail(too_big_error());
  } catch (const std::exception& e) {
    // A broken invariant ends this run only: the run is undone like any
    // failed one and the fault is the statement's error.
    r = fail(QuernError::internal(e.what()));
  }
  // A statement run by another one (a schema reload) leaves the outcome to
  // the statement that runs it.
  const bool outermost = !program_->connection || program_->connection->step_depth == 0;
  if (!r) {
    if (outermost) {
      try {
        program_->abort_run(pager_, run_state_);
      } catch (const std::exception& e) {
        // running_ is still set on this path, so a later reset() or the destructor tries again to
        // end the run.
        return fail(QuernError::internal(std::string("the connection could not undo a failed statement: ") +
                                         e.what()));
      }
    }
    running_ = false;
  } else if (*r == vdbe::StepResult::Done) {
    if (outermost) program_->finish_run(pager_, run_state_);
    running_ = false;
  }
  // A row or another pause leaves running_ set, and the cursors stay open for the next step.
  if (!running_) run_state_.close_cursors();
  return r;
}

// The run state is cleared even when ending the run fails; that failure is still returned.
QuernResult<void> Statement::reset() {
  QuernResult<void> ended;
  if (std::exchange(running_, false)) {
    try {
      ended = program_->end_unfinished_run(pager_, run_state_);
    } catch (const std::exception& e) {
      ended = fail(QuernError::internal(e.what()));
    }
  }
  run_state_.reset();
  // The change count belongs to one run.
  program_->change_count = 0;
  return ended;
}

QuernResult<void> Statement::run_once() { return pager_->io()->run_once(); }

void Statement::bind_at(std::size_t index, Value value) { run_state_.bind_at(index, std::move(value)); }

std::size_t Statement::num_columns() const noexcept {
  return program_->result_columns ? program_->result_columns->names.size() : 0;
}

std::string Statement::get_column_name(std::size_t index) const {
  if (index >= num_columns()) throw InternalFault("No column");
  return program_->result_columns->names[index];
}

std::optional<std::string> Statement::get_column_decl_type(std::size_t index) const {
  if (index >= num_columns()) return std::nullopt;
  return program_->result_columns->decl_types[index];
}

const Value& Statement::row_value(std::size_t index) {
  if (!run_state_.result_row || index >= run_state_.result_row->count)
    throw InternalFault("row value " + std::to_string(index) + " out of range");
  // The values of a row lie in consecutive registers: with start 5 and count 3, index 2 reads
  // register 7 and index 3 is refused.
  return run_state_.value(run_state_.result_row->start + index);
}

QuernResult<RowSource::Step> StatementRowSource::step() {
  const vdbe::StepResult r = TRY(statement_.step());
  row_ = r == vdbe::StepResult::Row;
  // The cast needs both enums to give the same number to the same outcome, so they must be changed
  // together.
  return static_cast<Step>(static_cast<std::uint8_t>(r));
}

bool StatementRowSource::has_row() const { return row_ && statement_.has_row(); }

const Value* StatementRowSource::column(std::size_t index) const {
  // Checked here because row_value throws on a bad index, while this method answers with null.
  if (!has_row() || index >= statement_.row_len()) return nullptr;
  return &statement_.row_value(index);
}

}  // namespace quern_core
