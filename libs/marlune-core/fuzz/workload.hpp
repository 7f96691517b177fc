#pragma once
// A seeded random workload of writes, run side by side on the engine and on
// a plain in-memory model of the same tables. Among them are statements
// that must be refused and change nothing: writes to the schema table, the
// rowid of a WITHOUT ROWID table or of a subquery, values past the longest
// a statement makes. After every batch the tables are read back (full
// scans, scans through each index, point lookups and counts) and compared
// with the model, and the integrity check must pass; outside a transaction
// a second connection must read what the model holds. A statement that
// fails with "Internal error" is a failure of the run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quern_core::workload {

struct Options {
  std::uint64_t seed = 1;
  std::size_t statements = 2000;
  // Statements between two comparisons with the model.
  std::size_t batch = 20;
  // BEGIN, COMMIT, ROLLBACK and savepoints among the statements.
  bool transactions = true;
  // Statements that fail on purpose also inside explicit transactions (the
  // failing statement alone is undone, the transaction stays open), not
  // only in autocommit.
  bool errors_in_transactions = true;
  // Also change a table's integer primary key and update WITHOUT ROWID rows.
  bool key_updates = true;
  // Now and then a write runs with the page cache at its smallest, which
  // must not change its outcome.
  bool cache_pressure = true;
};

struct Result {
  std::size_t statements_run = 0;
  // What went wrong, with the statement or check that showed it; absent
  // when the whole run matched the model.
  std::optional<std::string> failure;
  // Every statement run, in order: replayed on a fresh database they lead
  // to the failure.
  std::vector<std::string> script;
};

Result run(const Options& options);

}  // namespace quern_core::workload
