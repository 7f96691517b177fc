/*
 * Puts a client interface over the engine, turning its values, errors and step results into the
 * client's own. A prepared statement lives in a cell that Statement shares with the Rows it hands
 * out: query binds and marks the cell, and the engine runs only as Rows::next steps it. Since they
 * share one engine statement, a new query or binding resets the run an earlier Rows was reading.
 * Each cell's mutex is held for single calls, not for a whole iteration. Fallible operations
 * return a Result, with engine errors and escaped exceptions both turned into Error.
 */
#include "quern/quern.hpp"

#include <mutex>
#include <utility>

#include "quern_core/database.hpp"
#include "quern_core/statement.hpp"

namespace quern {

namespace detail {
// The lock covers both the engine statement and the executed flag, which must change together.
struct StatementCell {
  explicit StatementCell(quern_core::Statement s) : statement(std::move(s)) {}
  std::mutex lock;
  quern_core::Statement statement;
  // A reader was handed out since the statement was last made ready: the
  // next binding or execution starts from a reset statement.
  bool executed = false;
};
// This lock is separate from those of the statements: preparing takes it, stepping a statement
// does not.
struct ConnectionCell {
  std::mutex lock;
  quern_core::ConnectionRef connection;
};
}  // namespace detail

namespace {

// The visitor sees each alternative as a const reference, so decay_t is needed for the type tests
// to match. The last branch takes what remains, the blob; an alternative added to the variant
// would land there too.
quern_core::Value to_engine(const Value& v) {
  return std::visit(
      [](const auto& x) -> quern_core::Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Value::Null>) return quern_core::Value();
        else if constexpr (std::is_same_v<T, std::int64_t>) return quern_core::Value::from_i64(x);
        else if constexpr (std::is_same_v<T, double>) return quern_core::Value::from_f64(x);
        else if constexpr (std::is_same_v<T, std::string>) return quern_core::Value::build_text(x);
        else return quern_core::Value::from_blob(x);
      },
      v.repr);
}

support::Unexpected<Error> engine_failure(const quern_core::QuernError& e) {
  return support::Unexpected<Error>(Error::from_engine(e));
}

// Runs `body`; a fault that escapes the engine (a broken invariant, memory
// exhausted) becomes the operation's error instead of leaving the caller.
// The engine has already undone a failed statement's run.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    // Unwinding has already released any lock_guard taken inside body, so the cell is not left
    // locked when the error is returned.
    return support::Unexpected<Error>(Error(Error::Kind::ExecutionFailure, std::string("Internal error: ") + e.what()));
  }
}

// Makes an executed statement ready for its next execution: the run is
// reset (ending what an unfinished run left open) and the bindings of the
// last execution are cleared. The caller holds the cell's lock.
Result<void> make_ready(detail::StatementCell& cell) {
  // The flag is read and cleared at once, so only the first call after an execution resets. After
  // a query, bind_named_params resets and binds; the next query finds the flag false and keeps
  // those bindings.
  if (!std::exchange(cell.executed, false)) return {};
  if (auto r = cell.statement.reset(); !r) return engine_failure(r.error());
  return {};
}

Result<void> bind_named(detail::StatementCell& cell, const Params::Named& params) {
  quern_core::Statement& s = cell.statement;
  for (const auto& [name, value] : params) {
    // Parameter indexes start at 1, and 0 means the name is unknown. Names bound before an unknown
    // one stay bound.
    const std::size_t index = s.parameters().index_of(name);
    if (index == 0)
      return support::Unexpected<Error>(Error(Error::Kind::ExecutionFailure,
                                              "no bind parameter named `" + name + "` in this prepared statement"));
    s.bind_at(index, to_engine(value));
  }
  return {};
}

}  // namespace

Error Error::from_engine(const quern_core::QuernError& e) {
  // A changed schema gets its own kind, so a caller can recognise it without reading the message;
  // message() has fixed wording for it and needs no text.
  if (e == quern_core::QuernError::SchemaChanged) return Error(Kind::SchemaChanged, {});
  return Error(Kind::ExecutionFailure, e.message());
}

// Tests compare these strings exactly, backquotes included.
std::string Error::message() const {
  switch (kind_) {
    case Kind::ConversionFailure: return "SQL conversion failure: `" + text_ + "`";
    case Kind::MutexLock: return "Mutex lock error: " + text_;
    case Kind::ExecutionFailure: return "SQL execution failure: `" + text_ + "`";
    case Kind::SchemaChanged: return "database schema has changed";
  }
  return text_;
}

// The index counts from zero. One out of range throws InternalFault rather than returning an
// error, as there is no Result here to carry it.
Value Row::get_value(std::size_t index) const {
  if (index >= values_.size()) throw quern_core::InternalFault("row value index out of range");
  const quern_core::Value& v = values_[index];
  switch (v.value_type()) {
    case quern_core::ValueType::Integer: return Value{v.as_integer()};
    case quern_core::ValueType::Float: return Value{v.as_float()};
    case quern_core::ValueType::Text: return Value{std::string(v.text_view())};
    case quern_core::ValueType::Blob: {
      const auto b = v.as_blob();
      return Value{std::vector<std::uint8_t>(b.begin(), b.end())};
    }
    default: return Value{Value::Null{}};
  }
}

Result<std::optional<Row>> Rows::next() {
  return guarded([&]() -> Result<std::optional<Row>> {
    for (;;) {
      // The guard lives for one turn of the loop, so the lock is released and taken again between
      // an I/O round and the next step.
      std::lock_guard guard(cell_->lock);
      quern_core::Statement& s = cell_->statement;
      auto step = s.step();
      if (!step) return engine_failure(step.error());
      switch (*step) {
        case quern_core::vdbe::StepResult::IO:
          // The step could not finish without I/O: this drives it, and the loop then steps again,
          // so the caller never sees the wait.
          if (auto io = s.run_once(); !io) return engine_failure(io.error());
          continue;
        case quern_core::vdbe::StepResult::Row: {
          if (!s.has_row())
            return support::Unexpected<Error>(
                Error(Error::Kind::ExecutionFailure, "row unavailable after Row step result"));
          // The row is gathered while the lock is held, because another step would move the
          // statement on.
          std::vector<quern_core::Value> values;
          values.reserve(s.row_len());
          for (std::size_t i = 0; i < s.row_len(); ++i) values.push_back(s.row_value(i));
          return std::optional<Row>(Row(std::move(values)));
        }
        case quern_core::vdbe::StepResult::Busy:
          // Another connection holds the write lock, or committed after
          // this one's snapshot: the statement did nothing.
          return engine_failure(quern_core::QuernError(quern_core::QuernError::Busy));
        // An empty optional is the normal end of the rows, not a failure.
        default: return std::optional<Row>();
      }
    }
  });
}

std::vector<Column> Statement::columns() const {
  std::lock_guard guard(cell_->lock);
  const quern_core::Statement& s = cell_->statement;
  std::vector<Column> out;
  out.reserve(s.num_columns());
  for (std::size_t i = 0; i < s.num_columns(); ++i) out.push_back(Column{s.get_column_name(i), s.get_column_decl_type(i)});
  return out;
}

// Calls made between two executions add up: binding one name, then another, leaves both set for
// the next query.
Result<void> Statement::bind_named_params(const Params::Named& params) {
  return guarded([&]() -> Result<void> {
    std::lock_guard guard(cell_->lock);
    if (auto ready = make_ready(*cell_); !ready) return ready;
    return bind_named(*cell_, params);
  });
}

Result<Rows> Statement::query(const Params& params) {
  return guarded([&]() -> Result<Rows> {
    std::lock_guard guard(cell_->lock);
    // Bindings made since the last execution belong to this one.
    if (auto ready = make_ready(*cell_); !ready) return support::Unexpected<Error>(ready.error());
    if (const auto* positional = std::get_if<Params::Positional>(&params.repr)) {
      // Positional values count from 0 and parameters from 1. Parameters beyond the values given
      // keep what was bound since the last execution.
      for (std::size_t i = 0; i < positional->size(); ++i) cell_->statement.bind_at(i + 1, to_engine((*positional)[i]));
    } else if (const auto* named = std::get_if<Params::Named>(&params.repr)) {
      if (auto bound = bind_named(*cell_, *named); !bound) return support::Unexpected<Error>(bound.error());
    }
    // Set only once every binding has succeeded: after a failed one the flag stays false, and the
    // next call does not reset. Nothing has run yet at this point.
    cell_->executed = true;
    return Rows(cell_);
  });
}

Result<Statement> Connection::prepare(std::string_view sql) {
  return guarded([&]() -> Result<Statement> {
    std::lock_guard guard(cell_->lock);
    auto s = cell_->connection->prepare(sql);
    if (!s) return engine_failure(s.error());
    // A cell holds a mutex and cannot be moved, so it is built in place and shared by pointer.
    return Statement(std::make_shared<detail::StatementCell>(std::move(*s)));
  });
}

bool Connection::is_autocommit() const {
  // Reads the flag under the same lock that prepare holds.
  std::lock_guard guard(cell_->lock);
  return cell_->connection->auto_commit;
}

Result<Database> Database::open_read_only(std::span<const std::uint8_t> bytes) {
  return guarded([&]() -> Result<Database> {
    auto db = quern_core::Database::open_read_only(bytes);
    if (!db) return engine_failure(db.error());
    return Database(std::move(*db));
  });
}

Result<Database> Database::open_from_bytes(std::span<const std::uint8_t> bytes) {
  return guarded([&]() -> Result<Database> {
    auto db = quern_core::Database::open_from_bytes(bytes, false);
    if (!db) return engine_failure(db.error());
    return Database(std::move(*db));
  });
}

Result<Connection> Database::connect() {
  return guarded([&]() -> Result<Connection> {
    auto conn = db_->connect();
    if (!conn) return engine_failure(conn.error());
    // Each call makes a new cell with its own lock. It is filled before anyone else can see it, so
    // no locking is needed here.
    auto cell = std::make_shared<detail::ConnectionCell>();
    cell->connection = std::move(*conn);
    return Connection(std::move(cell));
  });
}

}  // namespace quern
