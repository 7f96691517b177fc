#pragma once
// The public client interface of the SQL engine. Callers never see engine
// registers or the engine's error type: they open a database from a byte
// image, prepare statements on a shared connection, bind by position or by
// name, and read owned rows and column descriptions.
//
// Connections and statements are shared handles: copies share one engine
// object and the mutex that serialises its use. Every operation runs on the
// calling thread and completes before it returns. Locks are plain mutexes
// released on every path, so the MutexLock kind is never produced here.
// No exception leaves these operations: a fault inside the engine is an
// ExecutionFailure, and a statement that fails has changed nothing (inside
// an explicit transaction, the transaction's earlier work stays).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/types.hpp"
#include "support/result.hpp"

namespace quern_core {
class Database;
class Connection;
class QuernError;
}  // namespace quern_core

namespace quern {

class Error {
 public:
  enum class Kind : std::uint8_t { ConversionFailure = 0, MutexLock = 1, ExecutionFailure = 2, SchemaChanged = 3 };

  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  // SchemaChanged for the engine's schema-changed error; every other engine
  // error becomes ExecutionFailure with the engine's message.
  static Error from_engine(const quern_core::QuernError& e);

  Kind kind() const noexcept { return kind_; }
  // "SQL conversion failure: `{}`", "Mutex lock error: {}", "SQL execution
  // failure: `{}`" or "database schema has changed".
  std::string message() const;

 private:
  Kind kind_;
  std::string text_;
};

template <class T>
using Result = support::Result<T, Error>;

// A value as callers give and receive it.
struct Value {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  std::variant<Null, std::int64_t, double, std::string, std::vector<std::uint8_t>> repr;

  bool operator==(const Value&) const = default;
};

// The parameters of one execution: none, by position (bound to 1, 2, ...),
// or by name (prefix character included, as written in the SQL text).
struct Params {
  struct None {};
  using Positional = std::vector<Value>;
  using Named = std::vector<std::pair<std::string, Value>>;
  std::variant<None, Positional, Named> repr;
};

struct Column {
  std::string name;
  // The declared type of the table column read; absent for expressions.
  std::optional<std::string> decl_type;
};

// The owned values of one result row.
class Row {
 public:
  explicit Row(std::vector<quern_core::Value> values) : values_(std::move(values)) {}
  std::size_t size() const noexcept { return values_.size(); }
  // The value at `index`, which must be below size().
  Value get_value(std::size_t index) const;

 private:
  std::vector<quern_core::Value> values_;
};

namespace detail {
struct StatementCell;
struct ConnectionCell;
}  // namespace detail

// The row reader of one execution; it keeps its statement alive.
class Rows {
 public:
  explicit Rows(std::shared_ptr<detail::StatementCell> cell) : cell_(std::move(cell)) {}
  // The next row; none at the end (also when the program is interrupted).
  // A statement that cannot have the lock it needs fails with
  // ExecutionFailure ("Database is busy") and has done nothing. After an
  // error the reader is not used again.
  Result<std::optional<Row>> next();

 private:
  std::shared_ptr<detail::StatementCell> cell_;
};

class Statement {
 public:
  explicit Statement(std::shared_ptr<detail::StatementCell> cell) : cell_(std::move(cell)) {}
  std::vector<Column> columns() const;
  // Binds each pair at the index of the first parameter of that exact name;
  // a name the statement does not have stops with ExecutionFailure ("no
  // bind parameter named `{}` in this prepared statement"), the pairs
  // before it staying bound. Bindings count for the next execution.
  Result<void> bind_named_params(const Params::Named& params);
  // Binds the parameters and gives a reader over the statement, which runs
  // from its start. A statement may be executed any number of times: each
  // execution sees the values bound for it (by bind_named_params since the
  // previous execution, and by `params`), the others reading NULL, and a
  // previous run that was not read to its end is given up first.
  Result<Rows> query(const Params& params);

 private:
  std::shared_ptr<detail::StatementCell> cell_;
};

class Connection {
 public:
  explicit Connection(std::shared_ptr<detail::ConnectionCell> cell) : cell_(std::move(cell)) {}
  Result<Statement> prepare(std::string_view sql);
  // True while no explicit transaction is open on the connection.
  bool is_autocommit() const;

 private:
  std::shared_ptr<detail::ConnectionCell> cell_;
};

class Database {
 public:
  // Opens a copy of the image; the caller may release the bytes afterwards.
  // Its connections, used from one thread, each read the committed state
  // as of their transaction's first statement (outside a transaction, that
  // of their open statements, or else the newest), and one at a time writes.
  static Result<Database> open_from_bytes(std::span<const std::uint8_t> bytes);
  // Opens an image in constant memory without copying it. The bytes must
  // stay, unchanged, as long as the database or a connection to it lives.
  // Its connections read the pages in place and refuse every write with
  // ExecutionFailure ("Database Connection is read-only"); connections may
  // be used on different threads at once, each by one thread at a time.
  static Result<Database> open_read_only(std::span<const std::uint8_t> bytes);
  Result<Connection> connect();

 private:
  explicit Database(std::shared_ptr<quern_core::Database> db) : db_(std::move(db)) {}
  std::shared_ptr<quern_core::Database> db_;
};

}  // namespace quern
