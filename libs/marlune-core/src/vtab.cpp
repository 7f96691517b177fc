#include "quern_core/vtab.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/util.hpp"
#include "quern_core/vtab_xconnect.hpp"
#include "schema/sql_reader.hpp"

namespace quern_core {
namespace {

namespace ext = quern_ext::types;
using quern_ext::ResultCode;
using quern_ext::VTabKind;

QuernError extension_error(std::string text) { return QuernError(QuernError::ExtensionError, std::move(text)); }

QuernError code_error(ResultCode code) { return extension_error(std::string(quern_ext::to_string(code))); }

// A module's callback that the engine needs and the module left out.
QuernError missing_callback(std::string_view which) {
  return extension_error("virtual table module has no " + std::string(which) + " callback");
}

// Frees what the values hold and then empties the vector, so that a second call finds nothing to
// free.
void release_values(std::vector<ext::Value>& values) noexcept {
  for (ext::Value& v : values) v.free_internal_type();
  values.clear();
}

// The pragmas with a table form: result columns and hidden argument columns.
struct PragmaShape {
  std::string_view name;
  std::initializer_list<std::string_view> columns;
  // Counts the schema argument as well: table_info takes 2, its own argument and a schema, while
  // cache_size takes 1, which can only be a schema.
  std::size_t max_arg_count;
  bool has_pragma_arg;
};

const std::array<PragmaShape, 12>& pragma_shapes() {
  static const std::array<PragmaShape, 12> shapes{{
      {"application_id", {"application_id"}, 0, false},
      {"auto_vacuum", {"auto_vacuum"}, 0, false},
      {"cache_size", {"cache_size"}, 1, false},
      {"foreign_key_list", {"id", "seq", "table", "from", "to", "on_update", "on_delete", "match"}, 2, true},
      {"integrity_check", {"message"}, 0, false},
      {"journal_mode", {"journal_mode"}, 1, false},
      {"page_count", {"page_count"}, 1, false},
      {"page_size", {"page_size"}, 1, false},
      {"schema_version", {"schema_version"}, 0, false},
      {"synchronous", {"synchronous"}, 0, false},
      {"table_info", {"cid", "name", "type", "notnull", "dflt_value", "pk"}, 2, true},
      {"user_version", {"user_version"}, 0, false},
  }};
  return shapes;
}

// Used in the error for a module of the wrong kind, where it names the kind that was requested.
std::string kind_text(VTabKind kind) {
  return kind == VTabKind::VirtualTable ? "virtual table" : "table-valued function";
}

std::string pointer_text(const void* p) {
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%p", p);
  return buf.data();
}

}  // namespace

// ---------------------------------------------------------------------------
// Pragma tables

QuernResult<std::pair<PragmaVirtualTable, std::string>> PragmaVirtualTable::create(std::string_view name) {
  for (const PragmaShape& shape : pragma_shapes()) {
    if (shape.name != name) continue;
    std::string sql = "CREATE TABLE x(";
    bool first = true;
    for (std::string_view column : shape.columns) {
      if (!first) sql += ", ";
      first = false;
      // Column names are quoted because some of them, such as "table" and "from", are SQL
      // keywords.
      sql += '"';
      sql += column;
      sql += '"';
    }
    // The hidden columns follow the visible ones, argument before schema. The cursor's column
    // method relies on this when it returns the argument at the first index after the visible
    // columns. For page_count the text is CREATE TABLE x("page_count", schema HIDDEN).
    if (shape.has_pragma_arg) sql += ", arg HIDDEN";
    if (shape.max_arg_count >= 1) sql += ", schema HIDDEN";
    sql += ')';
    PragmaVirtualTable table{std::string(name), shape.columns.size(), shape.max_arg_count, shape.has_pragma_arg};
    return std::pair{std::move(table), std::move(sql)};
  }
  return fail(QuernError::parse("No such table-valued function: pragma_" + std::string(name)));
}

// ---------------------------------------------------------------------------
// Extension tables

ExtVirtualTable::ExtVirtualTable(ExtVirtualTable&& o) noexcept
    : implementation_(std::move(o.implementation_)),
      table_ptr_(std::exchange(o.table_ptr_, nullptr)),
      connections_(std::move(o.connections_)),
      destroy_on_release_(std::exchange(o.destroy_on_release_, false)) {}

// Releases its own instance before taking over the other's. The source is left with a null pointer
// and a cleared flag, so its destructor cannot destroy the table a second time; the
// self-assignment test keeps release from dropping the object's own state.
ExtVirtualTable& ExtVirtualTable::operator=(ExtVirtualTable&& o) noexcept {
  if (this != &o) {
    release();
    implementation_ = std::move(o.implementation_);
    table_ptr_ = std::exchange(o.table_ptr_, nullptr);
    connections_ = std::move(o.connections_);
    destroy_on_release_ = std::exchange(o.destroy_on_release_, false);
  }
  return *this;
}

ExtVirtualTable::~ExtVirtualTable() { release(); }

// Closes the connection handles before the table is destroyed. The instance itself is destroyed
// only if the flag is set and the module has a destroy callback. Clearing the pointer and flag
// makes a repeated call harmless, and a failed destroy is only logged because the function is
// noexcept.
void ExtVirtualTable::release() noexcept {
  for (auto& conn : connections_) quern_ext::close(*conn);
  connections_.clear();
  if (destroy_on_release_ && implementation_ && implementation_->destroy && table_ptr_) {
    if (implementation_->destroy(table_ptr_) != ResultCode::OK)
      QUERN_DIAG(Error, "Failed to destroy table-valued function instance");
  }
  table_ptr_ = nullptr;
  destroy_on_release_ = false;
}

// Makes an instance through the module's create callback and returns the schema text with it. This
// function takes over the arguments, so each early failure has to release them before returning;
// otherwise whatever they hold would leak.
QuernResult<std::pair<std::string, ExtVirtualTable>> ExtVirtualTable::create(std::string_view module_name,
                                                                            const VTabImpl* module,
                                                                            std::vector<ext::Value> args,
                                                                            VTabKind kind) {
  if (module == nullptr || !module->module) {
    release_values(args);
    return fail(extension_error("Virtual table module not found: " + std::string(module_name)));
  }
  if (module->kind != kind) {
    release_values(args);
    return fail(extension_error(std::string(module_name) + " is not a " + kind_text(kind) + " module"));
  }
  if (module->module->create == nullptr) {
    release_values(args);
    return fail(missing_callback("create"));
  }
  // The arguments are handed on here, which is why the failure path below does not release them.
  auto created = quern_ext::create_vtab(*module->module, std::move(args));
  if (!created) return fail(code_error(created.error()));
  return std::pair{std::move(created->first), ExtVirtualTable(module->module, created->second)};
}

// Returns the handle that stands for this connection, making one on first use and reusing it
// afterwards. Handles of expired connections are closed and removed on the way, so the list does
// not grow with connections that are gone.
quern_ext::Conn* ExtVirtualTable::connection_handle(const ConnectionRef& connection) const {
  std::erase_if(connections_, [](const std::unique_ptr<quern_ext::Conn>& c) {
    if (!vtab_conn_expired(*c)) return false;
    quern_ext::close(*c);
    return true;
  });
  for (const auto& c : connections_)
    if (vtab_conn_belongs_to(*c, *connection)) return c.get();
  // Each handle is allocated separately, so pointers given out earlier stay valid when the vector
  // grows or other entries are erased.
  connections_.push_back(std::make_unique<quern_ext::Conn>(make_vtab_conn(connection)));
  return connections_.back().get();
}

std::string ExtVirtualTable::debug() const {
  std::string out = "ExtVirtualTable { implementation: ";
  out += pointer_text(implementation_.get());
  out += ", table_ptr: ";
  out += pointer_text(table_ptr_);
  out += ", connection_ptr: ";
  // Shows only the most recently added handle, even when several connections use the table.
  if (connections_.empty()) {
    out += "None";
  } else {
    out += "Some(";
    out += pointer_text(connections_.back().get());
    out += ')';
  }
  out += " }";
  return out;
}

// ---------------------------------------------------------------------------
// Virtual tables

QuernResult<std::vector<Column>> VirtualTable::resolve_columns(std::string_view schema) {
  std::optional<ast::Stmt> stmt = TRY(schema_detail::first_plain_statement(schema));
  const auto* create = stmt ? std::get_if<ast::Stmt::CreateTable>(&stmt->node) : nullptr;
  if (create == nullptr) return fail(QuernError::parse("Failed to parse schema from virtual table module"));
  const auto* body = std::get_if<ast::CreateTableBody::ColumnsAndConstraints>(&create->body.value);
  if (body == nullptr) return fail(QuernError::parse("CREATE TABLE body must contain columns and constraints"));
  return columns_from_create_table_body(body->columns);
}

QuernResult<std::shared_ptr<VirtualTable>> VirtualTable::table(std::optional<std::string_view> table_name,
                                                               std::string_view module_name,
                                                               std::vector<ext::Value> args,
                                                               const SymbolTable& symbols) {
  auto [schema, implementation] =
      TRY(ExtVirtualTable::create(module_name, symbols.vtab_module(module_name), std::move(args),
                                  VTabKind::VirtualTable));
  auto out = std::make_shared<VirtualTable>();
  // Without a table name of its own, the table goes by the name of its module.
  out->name = std::string(table_name.value_or(module_name));
  out->kind = VTabKind::VirtualTable;
  out->vtab_type = std::make_shared<ExtVirtualTable>(std::move(implementation));
  // Runs before the destroy flag is cleared, so an instance whose schema does not parse is still
  // released under the flag it was constructed with.
  out->columns = TRY(resolve_columns(schema));
  // A created table outlives this instance: only VDestroy destroys it.
  out->external()->set_destroy_on_release(false);
  return out;
}

QuernResult<std::shared_ptr<VirtualTable>> VirtualTable::function(std::string_view name,
                                                                  const std::optional<std::vector<ast::Expr>>& args,
                                                                  const SymbolTable& symbols) {
  auto out = std::make_shared<VirtualTable>();
  std::string schema;
  if (const VTabImpl* module = symbols.vtab_module(name)) {
    std::vector<ext::Value> values = args ? vtable_args(*args) : std::vector<ext::Value>{};
    auto [text, implementation] =
        TRY(ExtVirtualTable::create(name, module, std::move(values), VTabKind::TableValuedFunction));
    schema = std::move(text);
    out->vtab_type = std::make_shared<ExtVirtualTable>(std::move(implementation));
  } else if (name.size() > 6 && name.substr(0, 7) == "pragma_") {
    auto [pragma, text] = TRY(PragmaVirtualTable::create(name.substr(7)));
    schema = std::move(text);
    out->vtab_type = std::move(pragma);
  } else {
    return fail(QuernError::parse("No such table-valued function: " + std::string(name)));
  }
  out->columns = TRY(resolve_columns(schema));
  out->name = std::string(name);
  out->args = args;
  out->kind = VTabKind::TableValuedFunction;
  return out;
}

// ---------------------------------------------------------------------------
// Pragma cursors

QuernResult<bool> PragmaVirtualTableCursor::filter(std::span<const Value> args) {
  if (args.size() > table_.max_arg_count)
    return fail(QuernError::parse("Too many arguments for pragma " + table_.pragma_name + ": expected at most " +
                                  std::to_string(table_.max_arg_count) + ", got " + std::to_string(args.size())));
  // Gives nothing for a value that is not text, so such an argument is treated as if it had been
  // left out.
  const auto text_of = [](const Value& v) -> std::optional<std::string> {
    if (!v.is_text()) return std::nullopt;
    return std::string(v.text_view());
  };
  std::optional<std::string> pragma_arg;
  std::optional<std::string> schema_arg;
  if (args.size() == 1) {
    (table_.has_pragma_arg ? pragma_arg : schema_arg) = text_of(args[0]);
  } else if (args.size() == 2) {
    pragma_arg = text_of(args[0]);
    schema_arg = text_of(args[1]);
  }
  pragma_arg_ = pragma_arg;
  if (schema_arg) return fail(QuernError::parse("Schema argument is not supported yet (got schema: '" + *schema_arg + "')"));

  std::string sql = "PRAGMA " + table_.pragma_name;
  if (pragma_arg) {
    // The argument is a name in double quotes; a quote inside it is doubled
    // so that it stays part of the name.
    sql += "=\"";
    for (const char c : *pragma_arg) {
      if (c == '"') sql += '"';
      sql += c;
    }
    sql += '"';
  }
  if (!connection_) throw InternalFault("pragma cursor without a connection");
  Statement prepared = TRY(connection_->prepare(sql));
  // Replaces the statement of an earlier filter call, so the counter and row flag must start over
  // too. The call to next then loads the first row, and its result tells whether there is one.
  statement_.emplace(std::move(prepared));
  row_counter_ = 0;
  has_row_ = false;
  return next();
}

QuernResult<bool> PragmaVirtualTableCursor::next() {
  if (!statement_) return fail(QuernError::internal("Statement is missing"));
  // Steps until there is an outcome to report. On IO the pending work is run and the statement
  // stepped again, so callers never see that state.
  for (;;) {
    const vdbe::StepResult r = TRY(statement_->step());
    switch (r) {
      case vdbe::StepResult::IO:
        TRY_VOID(statement_->run_once());
        continue;
      case vdbe::StepResult::Row:
        has_row_ = true;
        ++row_counter_;
        return true;
      case vdbe::StepResult::Busy:
        // Cleared before the error is returned, so that column cannot read a row the failed step
        // did not deliver.
        has_row_ = false;
        return fail(QuernError(QuernError::Busy));
      case vdbe::StepResult::Done:
      case vdbe::StepResult::Interrupt:
        has_row_ = false;
        return false;
    }
  }
}

QuernResult<Value> PragmaVirtualTableCursor::column(std::size_t index) {
  if (index < table_.visible_column_count) {
    if (!statement_) return fail(QuernError::internal("Statement is missing"));
    if (!has_row_ || !statement_->has_row()) return fail(QuernError::internal("No row available"));
    if (index >= statement_->row_len()) return Value::null();
    return statement_->row_value(index);
  }
  // Reads back the hidden argument column. For table_info, with six visible columns, index 6 gives
  // the argument and index 7, the schema, gives NULL.
  if (index == table_.visible_column_count && pragma_arg_) return Value::build_text(*pragma_arg_);
  return Value::null();
}

// ---------------------------------------------------------------------------
// Extension cursors

ExtVirtualTableCursor::~ExtVirtualTableCursor() {
  // Nothing to close without a cursor or a module. A failure can only be logged, since a
  // destructor has no way to return it.
  if (!cursor_ || !implementation_) return;
  if (!implementation_->close || implementation_->close(cursor_) != ResultCode::OK)
    QUERN_DIAG(Error, "Failed to close virtual table cursor");
}

QuernResult<bool> ExtVirtualTableCursor::filter(std::span<const Value> args, std::optional<std::string_view> idx_str,
                                                std::int32_t idx_num) {
  std::string idx_text;
  if (idx_str) {
    // The module receives a C string, which would end at the first nul and silently lose the rest.
    // For "ab", a nul and "c", the reported position is 2.
    if (const std::size_t nul = idx_str->find('\0'); nul != std::string_view::npos)
      return fail(QuernError::internal("invalid idx_str for CString: nul byte found in provided data at position: " +
                                       std::to_string(nul)));
    // Copied because a string_view need not end in a nul; the copy lives until the callback has
    // returned.
    idx_text = std::string(*idx_str);
  }
  // Tested before the arguments are converted, so this return leaves no values to release.
  if (!implementation_->filter) return fail(missing_callback("filter"));
  std::vector<ext::Value> values;
  values.reserve(args.size());
  for (const Value& v : args) values.push_back(v.to_ffi());
  // The module gets a null pointer when there is no index string, which keeps that case apart from
  // an empty one. The argument values stay owned by this function and are released right after the
  // call, whatever code it returned.
  const ResultCode code = implementation_->filter(cursor_, static_cast<std::int32_t>(values.size()), values.data(),
                                                  idx_str ? idx_text.c_str() : nullptr, idx_num);
  release_values(values);
  if (code == ResultCode::OK) return true;
  if (code == ResultCode::Eof) return false;
  return fail(code_error(code));
}

// OK means that the cursor stands on a row and Eof that the rows have ended. Any other code
// becomes one fixed message, unlike in filter, where the code's own text is reported.
QuernResult<bool> ExtVirtualTableCursor::next() {
  if (!implementation_->next) return fail(missing_callback("next"));
  const ResultCode code = implementation_->next(cursor_);
  if (code == ResultCode::OK) return true;
  if (code == ResultCode::Eof) return false;
  return fail(extension_error("Next failed"));
}

QuernResult<Value> ExtVirtualTableCursor::column(std::size_t index) {
  if (!implementation_->column) return fail(missing_callback("column"));
  return Value::from_ffi(implementation_->column(cursor_, static_cast<std::uint32_t>(index)));
}

// The rowid callback is optional, so its absence is no error; VirtualTableCursor::rowid turns the
// missing id into NULL.
std::optional<std::int64_t> ExtVirtualTableCursor::rowid() {
  if (!implementation_->rowid) return std::nullopt;
  return implementation_->rowid(cursor_);
}

// ---------------------------------------------------------------------------
// Makers

QuernResult<std::shared_ptr<VirtualTable>> ConnectionTableFunctions::function(
    std::string_view name, const std::optional<std::vector<ast::Expr>>& args, const SymbolTable* functions) const {
  // Stands in when the caller passes no symbol table, since VirtualTable::function takes a
  // reference.
  static const SymbolTable kEmpty;
  return VirtualTable::function(name, args, functions ? *functions : kEmpty);
}

const TableValuedFunctions* connection_table_functions() noexcept {
  // One shared object for the life of the program; callers receive a pointer to it and must not
  // delete it.
  static const ConnectionTableFunctions kFunctions;
  return &kFunctions;
}

std::shared_ptr<VirtualTable> SymbolTableVirtualTables::registered(std::string_view name) const {
  return symbols_.virtual_table(name);
}

QuernResult<std::shared_ptr<VirtualTable>> SymbolTableVirtualTables::create(std::string_view name,
                                                                           std::string_view module_name,
                                                                           std::vector<ext::Value> args) {
  // Creates the table and registers it under its name. If the module cannot make it, a held table
  // of the same name is returned in its place. This fallback covers extension errors only, such as
  // a missing module or a failed create callback; a schema that does not parse is still reported.
  QuernResult<std::shared_ptr<VirtualTable>> made = VirtualTable::table(name, module_name, std::move(args), symbols_);
  if (!made) {
    if (made.error() == QuernError::ExtensionError)
      for (const std::shared_ptr<VirtualTable>& table : held_)
        if (table->name == name) return table;
    return made;
  }
  symbols_.add_virtual_table(std::string(name), *made);
  return made;
}

// Collects the schema's virtual tables and leaves out ordinary tables, empty entries and
// table-valued functions.
std::vector<std::shared_ptr<VirtualTable>> virtual_tables_of(const Schema& schema) {
  std::vector<std::shared_ptr<VirtualTable>> out;
  for (const auto& [key, table] : schema.tables()) {
    const std::shared_ptr<VirtualTable>* v = table ? table->virtual_table() : nullptr;
    if (v != nullptr && *v && (*v)->kind == VTabKind::VirtualTable) out.push_back(*v);
  }
  return out;
}

}  // namespace quern_core

namespace quern_core::vdbe {

QuernResult<bool> VirtualTableCursor::filter(std::span<const Value> args, std::optional<std::string_view> idx_str,
                                             std::int32_t idx_num) {
  // Moving the cursor ends the null-row state, in which column and rowid answer NULL without
  // asking the implementation. next does the same.
  null_row = false;
  if (auto* pragma = std::get_if<PragmaVirtualTableCursor>(&impl)) return pragma->filter(args);
  return std::get<ExtVirtualTableCursor>(impl).filter(args, idx_str, idx_num);
}

QuernResult<bool> VirtualTableCursor::next() {
  null_row = false;
  if (auto* pragma = std::get_if<PragmaVirtualTableCursor>(&impl)) return pragma->next();
  return std::get<ExtVirtualTableCursor>(impl).next();
}

QuernResult<Value> VirtualTableCursor::column(std::size_t index) {
  if (null_row) return Value::null();
  if (auto* pragma = std::get_if<PragmaVirtualTableCursor>(&impl)) return pragma->column(index);
  return std::get<ExtVirtualTableCursor>(impl).column(index);
}

Value VirtualTableCursor::rowid() {
  if (null_row) return Value::null();
  std::optional<std::int64_t> id;
  if (auto* pragma = std::get_if<PragmaVirtualTableCursor>(&impl)) id = pragma->rowid();
  else id = std::get<ExtVirtualTableCursor>(impl).rowid();
  // An id of 0 reads as NULL, the same as no id at all.
  if (!id || *id == 0) return Value::null();
  return Value::from_i64(*id);
}

}  // namespace quern_core::vdbe
