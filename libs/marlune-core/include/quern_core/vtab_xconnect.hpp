#pragma once
// The connection handle handed to an extension module when a cursor opens on
// one of its tables: through it the module runs SQL on the very connection
// that runs the outer statement, in one call (execute) or as a prepared
// statement (prepare_stmt, then the callbacks of the statement handle).
//
// The callbacks are C entry points: no failure unwinds into the extension.
// Each is reported as a null result or a ResultCode (1 for an error, 15 at
// the end of a statement, 18 for a row, 19 interrupted, 20 busy), mostly with
// an error event in the diagnostic log.
//
// The first argument of prepare_stmt and execute is the Conn itself. execute
// takes the argument values over: every slot up to the count is left holding
// a null value. The column-name array of a statement handle and its strings
// are malloc'd and belong to the caller (release each string, then the array,
// with free).

#include "quern_core/connection.hpp"
#include "quern_ext/vtabs.hpp"

namespace quern_core {

// A new handle on `conn`; quern_ext::close releases it. The handle does not
// keep the connection alive: once the connection is gone, the callbacks
// refuse the handle as they refuse a closed one.
quern_ext::Conn make_vtab_conn(const ConnectionRef& conn);

// Whether the handle was made for `connection`, which is still alive.
bool vtab_conn_belongs_to(const quern_ext::Conn& conn, const Connection& connection) noexcept;
// Whether the handle is closed or its connection is gone.
bool vtab_conn_expired(const quern_ext::Conn& conn) noexcept;

namespace vtab_xconnect {

// The callbacks behind the handles (C-compatible signatures, C++ names).
void close(void* ctx);
quern_ext::vtabs::Stmt* prepare_stmt(void* conn, const char* sql);
quern_ext::ResultCode execute(void* conn, const char* sql, const quern_ext::types::Value* args, std::int32_t argc,
                              std::int64_t* last_insert_rowid);
quern_ext::ResultCode stmt_bind_args_fn(quern_ext::vtabs::Stmt* stmt, std::int32_t idx, quern_ext::types::Value arg);
quern_ext::ResultCode stmt_step(quern_ext::vtabs::Stmt* stmt);
void stmt_get_row(quern_ext::vtabs::Stmt* stmt);
const char** stmt_get_column_names(quern_ext::vtabs::Stmt* stmt, std::int32_t* count);
void stmt_free_current_row(quern_ext::vtabs::Stmt* stmt);
void stmt_close(quern_ext::vtabs::Stmt* stmt);

}  // namespace vtab_xconnect

}  // namespace quern_core
