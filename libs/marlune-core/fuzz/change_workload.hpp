#pragma once
// A seeded random workload of writes and schema changes, run side by side on
// the engine and on a plain model of the same tables, indexes and views.
//
// The writes: INSERT of one or several rows under every conflict resolution
// (none, ABORT, FAIL, IGNORE, REPLACE, ROLLBACK), upserts with one or several
// ON CONFLICT clauses whose DO UPDATE reads the proposed row (excluded) and
// the existing one (its key by name, by the table-qualified name and as
// rowid), UPDATE under every resolution with and without RETURNING (among
// them UPDATE OR REPLACE of every row of a table without rowid, each row
// taking the unique values one row holds or its key moving up by one, so
// that a REPLACE deletes rows the statement has still to visit), and
// DELETE, on tables with an INTEGER PRIMARY KEY, with an implicit rowid and
// WITHOUT ROWID. The schema changes, among the data: ADD, DROP and RENAME
// COLUMN, RENAME TO, CREATE and DROP INDEX (automatic indexes included),
// CREATE and DROP VIEW, inside transactions and savepoints that are committed
// or rolled back.
//
// Now and then, drawn apart from the rest, a write to the schema table
// under one of its names, which must be refused.
//
// After every statement its success or failure, its RETURNING rows and
// changes() / total_changes() must be what the model says. Every few
// statements each table is read back in full (each value with its kind),
// through each of its indexes and by point lookups, every view is read (its
// rowid refused, DISTINCT over its count, a subquery naming it by an alias
// refused), and PRAGMA integrity_check must answer ok.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quern_core::change_workload {

struct Options {
  std::uint64_t seed = 1;
  std::size_t statements = 2000;
  // Statements between two full comparisons with the model.
  std::size_t batch = 6;
  // BEGIN, COMMIT, ROLLBACK and savepoints among the statements.
  bool transactions = true;
};

struct Result {
  std::size_t statements_run = 0;
  // What went wrong, with the statement or check that showed it; absent
  // when the whole run matched the model.
  std::optional<std::string> failure;
  // Every statement run, in order: replayed on a fresh database they lead
  // to the failure.
  std::vector<std::string> script;
  // How often each form of statement ran, by a short name ("update or fail
  // returning", "rename column", ...), with ": error" for the runs the
  // model expected to fail.
  std::map<std::string, std::size_t> forms;
};

Result run(const Options& options);

}  // namespace quern_core::change_workload
