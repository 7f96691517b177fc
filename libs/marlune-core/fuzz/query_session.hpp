#pragma once
// One in-memory database driven by SQL text: statements run to their end,
// every outcome (rows, a statement error, or an internal fault) kept apart so
// that callers can compare them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quern_core/connection.hpp"
#include "quern_core/database.hpp"

namespace quern_core::query_fuzz {

// A value in a form that compares across equivalent queries: integers and
// floats of the same number render alike, texts and blobs keep every byte.
std::string canonical(const Value& v);
// A value as an SQL literal that reads back as the same value: NULL, an
// integer, a real in full precision, a quoted text, or a blob.
std::string literal(const Value& v);

struct Outcome {
  std::vector<std::vector<std::string>> rows;  // canonical values
  std::optional<std::string> error;            // a statement error
  // An internal fault: an exception that escaped the engine, or a statement
  // that failed with "Internal error: ...", the engine's own broken
  // invariant, which no SQL text should reach.
  std::optional<std::string> fault;
  bool too_long = false;                       // the step budget ran out
  std::size_t columns = 0;                     // result columns of the statement

  bool ok() const { return !error && !fault && !too_long; }
};

// What the engine answered, for a failure report: the fault or error with
// its text, "did not finish", or the count of rows.
std::string describe(const Outcome& o);

class Session {
 public:
  // A new empty database; throws std::runtime_error when it cannot open.
  Session();

  // Runs the first statement of `sql` to its end, stepping at most
  // `max_steps` times.
  Outcome run(std::string_view sql, std::size_t max_steps = 200000);
  // The same with `params` bound to the parameters ?1, ?2, ... in order.
  Outcome run(std::string_view sql, const std::vector<Value>& params, std::size_t max_steps = 200000);
  // The same with each value as its literal(): 1 and 1.0 apart, reals in
  // full precision.
  Outcome run_literals(std::string_view sql, std::size_t max_steps = 200000);
  // The first value of the first row of `sql` as a literal; nothing when
  // the statement fails or gives no row.
  std::optional<std::string> first_literal(std::string_view sql);
  // Runs each statement of a script separated by ';' (quotes respected).
  std::vector<std::pair<std::string, Outcome>> run_script(std::string_view script);
  // The program listing of a statement, for reading what a finding ran.
  std::string listing(std::string_view sql);
  // Another connection to the same database.
  Session another_connection() const;

 private:
  explicit Session(std::shared_ptr<Database> db);
  // run(), with `first` (when given) set to the literal of the first value
  // of the first row.
  Outcome run_keeping(std::string_view sql, std::size_t max_steps, std::optional<std::string>* first,
                      const std::vector<Value>* params = nullptr, bool literals = false);

  std::shared_ptr<Database> db_;
  ConnectionRef conn_;
};

// The statements of a script: split at ';' outside quotes and comments.
std::vector<std::string> split_statements(std::string_view script);

// Text forms for messages.
std::string render(const Outcome& o);

}  // namespace quern_core::query_fuzz
