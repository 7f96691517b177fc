/*
 * Lets extension modules prepare and run SQL on a connection through a table of C-style function
 * pointers. make_vtab_conn wraps a weak reference in a heap-allocated holder, which prepare_stmt
 * and execute lock again for the length of each call. A prepared Stmt is then bound, stepped and
 * read through its own pointers until stmt_close destroys it, while execute does the whole job in
 * one call. Failures come back as null or a result code, with C++ exceptions caught and logged
 * where the work that may throw is done.
 */
#include "quern_core/vtab_xconnect.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quern_core/ext.hpp"
#include "quern_core/statement.hpp"
#include "quern_core/storage/diagnostics.hpp"

namespace quern_core {
namespace {

using quern_ext::ResultCode;
using quern_ext::vtabs::Stmt;
namespace ext = quern_ext::types;

// What a Conn's context points at. The reference is weak: a handle lives as
// long as the virtual table it was made for, and the table may be held by
// the connection itself (its own virtual tables, the schema), which a
// strong reference would keep alive for ever. While a module runs, the
// statement that called it holds the connection.
struct ConnHolder {
  std::weak_ptr<Connection> connection;
};

// The connection behind a Conn, or null for a null or closed handle and
// for a connection that is gone.
ConnectionRef connection_of(void* conn) noexcept {
  // lock() yields a strong reference, so the connection stays alive for as long as the caller
  // keeps the result.
  auto* c = static_cast<quern_ext::Conn*>(conn);
  if (!c || !c->ctx) return nullptr;
  return static_cast<ConnHolder*>(c->ctx)->connection.lock();
}

// The SQL text handed in, when it is well-formed UTF-8.
std::optional<std::string_view> sql_text(const char* sql) noexcept {
  // The view borrows the caller's buffer and ends at the first NUL byte, so the buffer must
  // outlive its use.
  if (!sql) return std::nullopt;
  const std::string_view s(sql);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

// The caller must have checked stmt for null. The result can still be null when the handle carries
// no statement.
Statement* statement_of(const Stmt* stmt) noexcept { return static_cast<Statement*>(stmt->stmt); }

// Steps until the statement reports something other than pending I/O.
QuernResult<vdbe::StepResult> step_through_io(Statement& statement) {
  for (;;) {
    // TRY hands a step error straight back to the caller. On IO the loop runs the pending work
    // once and steps again, so callers of this function never see IO.
    const vdbe::StepResult r = TRY(statement.step());
    if (r != vdbe::StepResult::IO) return r;
    (void)statement.run_once();
  }
}

// Call this only from inside a catch block: it rethrows the exception in flight to learn its type
// and text.
void log_fault(std::string_view where) noexcept {
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    QUERN_DIAG(Error, where, ": ", e.what());
  } catch (...) {
    QUERN_DIAG(Error, where, ": unknown fault");
  }
}

}  // namespace

quern_ext::Conn make_vtab_conn(const ConnectionRef& conn) {
  auto holder = std::make_unique<ConnHolder>(ConnHolder{conn});
  // Ownership of the holder passes to the returned Conn here. It is freed by passing ctx to close,
  // and copies of the Conn share the one holder.
  return quern_ext::Conn{holder.release(), &vtab_xconnect::prepare_stmt, &vtab_xconnect::execute,
                         &vtab_xconnect::close};
}

bool vtab_conn_belongs_to(const quern_ext::Conn& conn, const Connection& connection) noexcept {
  if (!conn.ctx) return false;
  // If the connection is gone, held is null and cannot equal the address of a live connection, so
  // the answer is false.
  const ConnectionRef held = static_cast<ConnHolder*>(conn.ctx)->connection.lock();
  return held.get() == &connection;
}

// A handle without a context counts as expired, the same as one whose connection has been
// destroyed.
bool vtab_conn_expired(const quern_ext::Conn& conn) noexcept {
  return !conn.ctx || static_cast<ConnHolder*>(conn.ctx)->connection.expired();
}

namespace vtab_xconnect {

void close(void* ctx) { delete static_cast<ConnHolder*>(ctx); }

// Returns a heap-allocated Stmt that the caller must give to stmt_close, or null on any failure.
Stmt* prepare_stmt(void* conn, const char* sql) {
  const std::optional<std::string_view> text = sql_text(sql);
  if (!text) {
    QUERN_DIAG(Error, "prepare_stmt: failed to convert sql to string");
    return nullptr;
  }
  const ConnectionRef connection = connection_of(conn);
  if (!connection) {
    QUERN_DIAG(Error, "prepare_stmt: null connection");
    return nullptr;
  }
  try {
    QuernResult<Statement> prepared = connection->prepare(*text);
    if (!prepared) {
      QUERN_DIAG(Error, "prepare_stmt: failed to prepare statement: ", prepared.error().debug());
      return nullptr;
    }
    // The unique_ptr keeps the statement until the Stmt exists. If allocating the Stmt throws, the
    // statement is destroyed on the way to the catch block, and release() runs only once the Stmt
    // holds the pointer.
    auto statement = std::make_unique<Statement>(std::move(*prepared));
    // The Stmt stores the connection's holder pointer without owning it, and stmt_close does not
    // free it. The last two values mean that no row has been fetched yet: a null row and a length
    // of -1, where stmt_get_row sets 0 when it finds nothing.
    auto* out = new Stmt{static_cast<quern_ext::Conn*>(conn)->ctx,
                         statement.get(),
                         &stmt_bind_args_fn,
                         &stmt_step,
                         &stmt_get_row,
                         &stmt_get_column_names,
                         &stmt_free_current_row,
                         &stmt_close,
                         nullptr,
                         -1};
    statement.release();
    return out;
  } catch (...) {
    log_fault("prepare_stmt");
    return nullptr;
  }
}

// Runs one statement that must finish without giving a row. last_insert_rowid may be null and is
// written only on success.
ResultCode execute(void* conn, const char* sql, const ext::Value* args, std::int32_t argc,
                              std::int64_t* last_insert_rowid) {
  // The argument slots are taken over whatever happens next.
  std::vector<Value> bound;
  auto* slots = const_cast<ext::Value*>(args);
  try {
    if (slots && argc > 0) {
      bound.reserve(static_cast<std::size_t>(argc));
      for (std::int32_t i = 0; i < argc; ++i) {
        const ext::Value v = slots[i];
        // The slot is set to null before the conversion, so the caller's array no longer refers to
        // a value that from_ffi has been given.
        slots[i] = ext::Value::null();
        QuernResult<Value> converted = Value::from_ffi(v);
        // An argument that cannot be converted is bound as a default Value instead of being
        // dropped, so later arguments keep their positions.
        bound.push_back(converted ? std::move(*converted) : Value());
      }
    }
  } catch (...) {
    log_fault("query");
    return ResultCode::Error;
  }
  const std::optional<std::string_view> text = sql_text(sql);
  if (!text) {
    QUERN_DIAG(Error, "query: failed to convert sql to string");
    return ResultCode::Error;
  }
  const ConnectionRef connection = connection_of(conn);
  if (!connection) {
    QUERN_DIAG(Error, "query: null connection");
    return ResultCode::Error;
  }
  try {
    QuernResult<std::optional<Statement>> queried = connection->query(*text);
    if (!queried) {
      QUERN_DIAG(Error, "query: failed to execute query: ", queried.error().debug());
      return ResultCode::Error;
    }
    if (!*queried) {
      QUERN_DIAG(Error, "query: no statement returned");
      return ResultCode::Error;
    }
    Statement& statement = **queried;
    // Parameters count from 1: bound[0] goes to parameter 1, bound[1] to parameter 2.
    for (std::size_t i = 0; i < bound.size(); ++i) statement.bind_at(i + 1, std::move(bound[i]));
    const QuernResult<vdbe::StepResult> r = step_through_io(statement);
    if (!r) {
      QUERN_DIAG(Error, "execute: failed to execute query: ", r.error().debug());
      return ResultCode::Error;
    }
    switch (*r) {
      case vdbe::StepResult::Done:
        if (last_insert_rowid) *last_insert_rowid = connection->last_insert_rowid;
        return ResultCode::OK;
      // The statement has already run up to its first row by now, so this result does not mean
      // that nothing happened.
      case vdbe::StepResult::Row:
        QUERN_DIAG(Error, "execute used for query returning a row");
        return ResultCode::Error;
      case vdbe::StepResult::Interrupt: return ResultCode::Interrupt;
      case vdbe::StepResult::Busy: return ResultCode::Busy;
      // step_through_io has consumed every IO result, so this case only completes the switch.
      case vdbe::StepResult::IO: break;
    }
    return ResultCode::Error;
  } catch (...) {
    log_fault("execute");
    return ResultCode::Error;
  }
}

ResultCode stmt_bind_args_fn(Stmt* stmt, std::int32_t idx, ext::Value arg) {
  if (!stmt) {
    // The argument belongs to this function even when there is no statement to bind it to, so it
    // is released here.
    arg.free_internal_type();
    QUERN_DIAG(Error, "prepare_stmt: null stmt pointer");
    return ResultCode::Error;
  }
  try {
    // The conversion comes before the index check so that the argument is taken over for a bad
    // index as well.
    QuernResult<Value> value = Value::from_ffi(arg);
    if (!value) {
      QUERN_DIAG(Error, "stmt_bind_args_fn: failed to convert arg to Value");
      return ResultCode::Error;
    }
    if (idx <= 0 || !stmt->stmt) {
      QUERN_DIAG(Error, "stmt_bind_args_fn: invalid index");
      return ResultCode::Error;
    }
    statement_of(stmt)->bind_at(static_cast<std::size_t>(idx), std::move(*value));
    return ResultCode::OK;
  } catch (...) {
    log_fault("stmt_bind_args_fn");
    return ResultCode::Error;
  }
}

// Moves to the next row or the end: Row means stmt_get_row can fetch values, Eof that the
// statement is done.
ResultCode stmt_step(Stmt* stmt) {
  if (!stmt) {
    QUERN_DIAG(Error, "stmt_step: failed to convert stmt to Stmt");
    return ResultCode::Error;
  }
  if (!stmt->conn || !stmt->stmt) {
    QUERN_DIAG(Error, "stmt_step: null connection or context");
    return ResultCode::Error;
  }
  try {
    const QuernResult<vdbe::StepResult> r = step_through_io(*statement_of(stmt));
    if (!r) return ResultCode::Error;
    switch (*r) {
      case vdbe::StepResult::Done: return ResultCode::Eof;
      case vdbe::StepResult::Row: return ResultCode::Row;
      case vdbe::StepResult::Interrupt: return ResultCode::Interrupt;
      case vdbe::StepResult::Busy: return ResultCode::Busy;
      case vdbe::StepResult::IO: break;
    }
    return ResultCode::Error;
  } catch (...) {
    log_fault("stmt_step");
    return ResultCode::Error;
  }
}

void stmt_get_row(Stmt* stmt) {
  if (!stmt) {
    QUERN_DIAG(Error, "stmt_get_row: failed to convert stmt to Stmt");
    return;
  }
  // The previous row is let go first, since the pointer to it is overwritten below.
  quern_ext::vtabs::free_current_row(*stmt);
  Statement* statement = statement_of(stmt);
  const std::size_t n = statement && statement->has_row() ? statement->row_len() : 0;
  if (n == 0) {
    stmt->current_row_len = 0;
    return;
  }
  ext::Value* row = nullptr;
  std::size_t made = 0;
  try {
    row = new ext::Value[n];
    // made counts the finished values, so the handler frees just those. If the third conversion
    // throws, made is 2 and slots 0 and 1 are released before the array.
    for (; made < n; ++made) row[made] = statement->row_value(made).to_ffi();
  } catch (...) {
    log_fault("stmt_get_row");
    for (std::size_t i = 0; i < made; ++i) row[i].free_internal_type();
    delete[] row;
    stmt->current_row_len = 0;
    return;
  }
  // The row is published only when every value has been converted, so a failure never exposes a
  // half-filled one.
  stmt->current_row = row;
  stmt->current_row_len = static_cast<std::int32_t>(n);
}

const char** stmt_get_column_names(Stmt* stmt, std::int32_t* count) {
  if (count) *count = 0;
  if (!stmt) {
    QUERN_DIAG(Error, "stmt_get_column_names: null Stmt pointer");
    return nullptr;
  }
  Statement* statement = statement_of(stmt);
  const std::size_t n = statement ? statement->num_columns() : 0;
  if (n == 0) {
    QUERN_DIAG(Error, "stmt_get_column_names: no columns");
    return nullptr;
  }
  // calloc leaves unfilled entries null, which free accepts, so release works at any point of the
  // loop. The array and each name come from the C allocator and must be released with free.
  auto** names = static_cast<char**>(std::calloc(n, sizeof(char*)));
  if (!names) return nullptr;
  auto release = [&] {
    for (std::size_t i = 0; i < n; ++i) std::free(names[i]);
    std::free(names);
  };
  try {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = statement->get_column_name(i);
      // A C string would end at the embedded NUL and give a shortened name, so the whole call
      // fails instead.
      if (name.find('\0') != std::string::npos) {
        release();
        return nullptr;
      }
      names[i] = static_cast<char*>(std::malloc(name.size() + 1));
      if (!names[i]) {
        release();
        return nullptr;
      }
      std::memcpy(names[i], name.c_str(), name.size() + 1);
    }
  } catch (...) {
    log_fault("stmt_get_column_names");
    release();
    return nullptr;
  }
  // The count stays 0 on every failing path and is set only together with a valid array.
  if (count) *count = static_cast<std::int32_t>(n);
  return const_cast<const char**>(names);
}

void stmt_free_current_row(Stmt* stmt) {
  // A null row pointer ends the call before the length is read, so the initial -1 does no harm.
  if (!stmt || !stmt->current_row) return;
  const std::int32_t n = stmt->current_row_len;
  for (std::int32_t i = 0; i < n; ++i) stmt->current_row[i].free_internal_type();
  delete[] stmt->current_row;
}

void stmt_close(Stmt* stmt) {
  if (!stmt) return;
  if (Statement* statement = statement_of(stmt)) {
    // The row goes first, then the statement is reset and deleted, and the Stmt itself last,
    // because the steps before still read its fields.
    quern_ext::vtabs::free_current_row(*stmt);
    (void)statement->reset();
    delete statement;
  }
  delete stmt;
}

}  // namespace vtab_xconnect

}  // namespace quern_core
