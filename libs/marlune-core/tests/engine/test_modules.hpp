#pragma once
// Virtual-table modules for the tests, registered through the extension
// interface as an extension would register them:
//
// - "kv": a created table of (key TEXT, value INTEGER) rows kept in memory.
//   Its best_idx uses key = ? (omitted, argument 1) and value > ?
//   (re-checked by the engine) and delivers ORDER BY key; it inserts,
//   updates and deletes rows. Any callback can be told to fail, and the
//   schema text it declares can be replaced.
// - "series": a table-valued function series(start, stop) of the integers
//   from start to stop, without best_idx and update.
// - "mirror": a created table whose cursors read the ordinary table t(a, b)
//   through the connection handle, and log each open into log(msg).
//
// Tables live in the module state (freed with it), so that a table the
// engine never destroys (one still in the schema at the end of a test) is
// not a leak.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quern_core/ext.hpp"
#include "quern_ext/types.hpp"
#include "quern_ext/vtabs.hpp"

namespace quern_core::engine_test {

namespace ext = quern_ext::types;
using quern_ext::ResultCode;

struct KvRow {
  std::int64_t rowid;
  std::string key;
  std::int64_t value;
};

struct KvTable {
  std::vector<std::string> args;
  std::vector<KvRow> rows;
  std::int64_t next_rowid = 1;
};

struct KvCursor {
  KvTable* table;
  std::vector<KvRow> rows;
  std::size_t pos = 0;
};

// What the modules saw and what they are told to do.
struct ModuleState {
  std::vector<std::unique_ptr<KvTable>> tables;
  std::string fail;  // the callback that fails: "create", "open", "filter", ...
  std::string schema = "CREATE TABLE x(key TEXT, value INTEGER)";
  bool null_schema = false;
  // A wrong answer of best_idx: "past" (an argument position past the
  // arguments), "twice" (position 1 for every constraint), "unusable"
  // (position 1 for the first constraint, usable or not), "zero" (position
  // 0 for every constraint), "no array" (a count without an array).
  std::string best_idx_fault;
  int destroys = 0;
  int closes = 0;
  std::vector<quern_ext::ConstraintInfo> constraints;
  std::vector<quern_ext::OrderByInfo> order_by;
  std::vector<std::string> filter_args;
  std::string idx_str;
  std::int32_t idx_num = -1;
  std::vector<std::string> series_create_args;
  int series_destroys = 0;
};

inline ModuleState& modules() {
  static ModuleState state;
  return state;
}

inline std::string text_of(const ext::Value& v) {
  switch (v.value_type) {
    case ext::ExtValueType::Null: return "NULL";
    case ext::ExtValueType::Integer: return std::to_string(v.int_value);
    case ext::ExtValueType::Float: return std::to_string(v.float_value);
    case ext::ExtValueType::Text: return std::string(v.text_view().value_or(""));
    default: return "?";
  }
}

inline char* c_string(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

extern "C" {

inline quern_ext::VTabCreateResult kv_create(const ext::Value* argv, std::int32_t argc) {
  ModuleState& m = modules();
  if (m.fail == "create") return {ResultCode::Error, nullptr, nullptr};
  auto table = std::make_unique<KvTable>();
  for (std::int32_t i = 0; i < argc; ++i) table->args.push_back(text_of(argv[i]));
  KvTable* t = table.get();
  m.tables.push_back(std::move(table));
  return {ResultCode::OK, m.null_schema ? nullptr : c_string(m.schema), t};
}

inline void* kv_open(void* table, quern_ext::Conn*) {
  if (modules().fail == "open") return nullptr;
  return new KvCursor{static_cast<KvTable*>(table), {}, 0};
}

inline ResultCode kv_close(void* cursor) {
  delete static_cast<KvCursor*>(cursor);
  modules().closes += 1;
  return modules().fail == "close" ? ResultCode::Error : ResultCode::OK;
}

inline ResultCode kv_filter(void* cursor, std::int32_t argc, const ext::Value* argv, const char* idx_str,
                            std::int32_t idx_num) {
  ModuleState& m = modules();
  if (m.fail == "filter") return ResultCode::InvalidArgument;
  m.filter_args.clear();
  for (std::int32_t i = 0; i < argc; ++i) m.filter_args.push_back(text_of(argv[i]));
  m.idx_str = idx_str ? idx_str : "";
  m.idx_num = idx_num;
  auto* c = static_cast<KvCursor*>(cursor);
  c->rows.clear();
  c->pos = 0;
  std::int32_t arg = 0;
  const bool by_key = (idx_num & 1) != 0;
  const bool by_value = (idx_num & 2) != 0;
  const std::string key = by_key ? text_of(argv[arg++]) : "";
  const std::int64_t above = by_value ? argv[arg++].to_integer().value_or(0) : 0;
  for (const KvRow& row : c->table->rows)
    if ((!by_key || row.key == key) && (!by_value || row.value > above)) c->rows.push_back(row);
  std::stable_sort(c->rows.begin(), c->rows.end(), [](const KvRow& a, const KvRow& b) { return a.key < b.key; });
  return c->rows.empty() ? ResultCode::Eof : ResultCode::OK;
}

inline ext::Value kv_column(void* cursor, std::uint32_t idx) {
  if (modules().fail == "column") return ext::Value::error_with_message("column broke");
  const KvRow& row = static_cast<KvCursor*>(cursor)->rows.at(static_cast<KvCursor*>(cursor)->pos);
  if (idx == 0) return ext::Value::from_text(row.key);
  if (idx == 1) return ext::Value::from_integer(row.value);
  return ext::Value::null();  // a hidden column a test declares
}

inline ResultCode kv_next(void* cursor) {
  if (modules().fail == "next") return ResultCode::Corrupt;
  auto* c = static_cast<KvCursor*>(cursor);
  return ++c->pos < c->rows.size() ? ResultCode::OK : ResultCode::Eof;
}

inline bool kv_eof(void* cursor) {
  auto* c = static_cast<KvCursor*>(cursor);
  return c->pos >= c->rows.size();
}

inline std::int64_t kv_rowid(void* cursor) {
  auto* c = static_cast<KvCursor*>(cursor);
  return c->rows.at(c->pos).rowid;
}

// Two arguments delete the row args[0]; a NULL args[0] inserts; otherwise
// the row args[0] gets the values args[2..].
inline ResultCode kv_update(void* table, std::int32_t argc, const ext::Value* argv, std::int64_t* rowid) {
  if (modules().fail == "update") return ResultCode::PermissionDenied;
  auto* t = static_cast<KvTable*>(table);
  const auto find = [t](std::int64_t id) {
    return std::find_if(t->rows.begin(), t->rows.end(), [id](const KvRow& r) { return r.rowid == id; });
  };
  if (argc == 2) {
    if (auto it = find(argv[0].to_integer().value_or(-1)); it != t->rows.end()) t->rows.erase(it);
    return ResultCode::OK;
  }
  if (argc < 4) return ResultCode::InvalidArgument;  // hidden columns may follow
  if (argv[0].value_type == ext::ExtValueType::Null) {
    const std::int64_t id = t->next_rowid++;
    t->rows.push_back(KvRow{id, text_of(argv[2]), argv[3].to_integer().value_or(0)});
    *rowid = id;
    return ResultCode::RowID;
  }
  auto it = find(argv[0].to_integer().value_or(-1));
  if (it == t->rows.end()) return ResultCode::NotFound;
  it->key = text_of(argv[2]);
  it->value = argv[3].to_integer().value_or(0);
  return ResultCode::OK;
}

inline ResultCode kv_destroy(void* table) {
  ModuleState& m = modules();
  m.destroys += 1;
  if (m.fail == "destroy") return ResultCode::Busy;
  std::erase_if(m.tables, [table](const std::unique_ptr<KvTable>& t) { return t.get() == table; });
  return ResultCode::OK;
}

inline quern_ext::ExtIndexInfo kv_best_idx(const quern_ext::ConstraintInfo* constraints, std::int32_t n,
                                           const quern_ext::OrderByInfo* order_by, std::int32_t n_order) {
  ModuleState& m = modules();
  m.constraints.assign(constraints, constraints + n);
  m.order_by.assign(order_by, order_by + n_order);
  quern_ext::ExtIndexInfo out{};
  out.estimated_cost = 10.0;
  if (n == 0) {
    out.order_by_consumed = n_order == 1 && order_by[0].column_index == 0 && !order_by[0].desc;
    return out;
  }
  auto* usages = static_cast<quern_ext::ConstraintUsage*>(std::calloc(n, sizeof(quern_ext::ConstraintUsage)));
  std::uint32_t next = 1;
  int key_at = -1, value_at = -1;
  for (std::int32_t i = 0; i < n; ++i) {
    if (!constraints[i].usable) continue;
    if (constraints[i].column_index == 0 && constraints[i].op == 2 && key_at < 0) key_at = i;
    if (constraints[i].column_index == 1 && constraints[i].op == 4 && value_at < 0) value_at = i;
  }
  // filter reads the key first, then the value.
  if (key_at >= 0) {
    usages[key_at] = {1, next++, 1};
    out.idx_num |= 1;
  }
  if (value_at >= 0) {
    usages[value_at] = {1, next++, 0};
    out.idx_num |= 2;
  }
  const std::string& fault = m.best_idx_fault;
  if (fault == "past") usages[0] = {1, 7, 0};
  if (fault == "unusable") usages[0] = {1, 1, 0};
  if (fault == "twice" || fault == "zero")
    for (std::int32_t i = 0; i < n; ++i) usages[i] = {1, fault == "twice" ? 1u : 0u, 1};
  if (fault == "zero" || fault == "no array") out.idx_num = 0;
  if (fault == "no array") {
    std::free(usages);
    usages = nullptr;
  }
  out.constraint_usages = usages;
  out.constraint_count = static_cast<std::uint64_t>(n);
  if (out.idx_num != 0) out.idx_str = c_string("kv-index");
  out.order_by_consumed = n_order == 1 && order_by[0].column_index == 0 && !order_by[0].desc;
  return out;
}

struct SeriesCursor {
  std::int64_t start = 0;
  std::int64_t value = 0;
  std::int64_t stop = -1;
};

inline quern_ext::VTabCreateResult series_create(const ext::Value* argv, std::int32_t argc) {
  ModuleState& m = modules();
  m.series_create_args.clear();
  for (std::int32_t i = 0; i < argc; ++i) m.series_create_args.push_back(text_of(argv[i]));
  static int table_tag = 0;
  return {ResultCode::OK, c_string("CREATE TABLE x(value INTEGER, start HIDDEN, stop HIDDEN)"), &table_tag};
}

inline void* series_open(void*, quern_ext::Conn*) { return new SeriesCursor; }

inline ResultCode series_close(void* cursor) {
  delete static_cast<SeriesCursor*>(cursor);
  return ResultCode::OK;
}

inline ResultCode series_filter(void* cursor, std::int32_t argc, const ext::Value* argv, const char*, std::int32_t) {
  auto* c = static_cast<SeriesCursor*>(cursor);
  c->value = argc > 0 ? argv[0].to_integer().value_or(0) : 0;
  c->start = c->value;
  c->stop = argc > 1 ? argv[1].to_integer().value_or(0) : c->value;
  return c->value <= c->stop ? ResultCode::OK : ResultCode::Eof;
}

// Columns: value, then the hidden start and stop.
inline ext::Value series_column(void* cursor, std::uint32_t idx) {
  const auto* c = static_cast<SeriesCursor*>(cursor);
  return ext::Value::from_integer(idx == 1 ? c->start : idx == 2 ? c->stop : c->value);
}

inline ResultCode series_next(void* cursor) {
  auto* c = static_cast<SeriesCursor*>(cursor);
  return ++c->value <= c->stop ? ResultCode::OK : ResultCode::Eof;
}

inline std::int64_t series_rowid(void* cursor) { return static_cast<SeriesCursor*>(cursor)->value; }

inline ResultCode series_destroy(void*) {
  modules().series_destroys += 1;
  return ResultCode::OK;
}

// The mirror's cursor: the rows of t read through the connection handle.
struct MirrorCursor {
  quern_ext::Conn* conn;
  std::vector<std::pair<std::int64_t, std::string>> rows;
  std::size_t pos = 0;
};

inline quern_ext::VTabCreateResult mirror_create(const ext::Value*, std::int32_t) {
  static int table_tag = 0;
  return {ResultCode::OK, c_string("CREATE TABLE x(a INTEGER, b TEXT)"), &table_tag};
}

inline void* mirror_open(void*, quern_ext::Conn* conn) {
  ext::Value arg = ext::Value::from_text("opened");
  std::int64_t rowid = 0;
  if (conn->execute(conn, "INSERT INTO log(msg) VALUES (?1)", &arg, 1, &rowid) != ResultCode::OK) return nullptr;
  return new MirrorCursor{conn, {}, 0};
}

inline ResultCode mirror_close(void* cursor) {
  delete static_cast<MirrorCursor*>(cursor);
  return ResultCode::OK;
}

inline ResultCode mirror_filter(void* cursor, std::int32_t, const ext::Value*, const char*, std::int32_t) {
  auto* c = static_cast<MirrorCursor*>(cursor);
  c->rows.clear();
  c->pos = 0;
  quern_ext::vtabs::Stmt* stmt = c->conn->prepare_stmt(c->conn, "SELECT a, b FROM t ORDER BY a");
  if (stmt == nullptr) return ResultCode::Error;
  ResultCode code;
  while ((code = stmt->step(stmt)) == ResultCode::Row) {
    stmt->get_row(stmt);
    if (stmt->current_row_len != 2) break;
    c->rows.emplace_back(stmt->current_row[0].to_integer().value_or(0), text_of(stmt->current_row[1]));
  }
  stmt->close(stmt);
  if (code != ResultCode::Eof) return ResultCode::Error;
  return c->rows.empty() ? ResultCode::Eof : ResultCode::OK;
}

inline ext::Value mirror_column(void* cursor, std::uint32_t idx) {
  const auto* c = static_cast<MirrorCursor*>(cursor);
  const auto& row = c->rows.at(c->pos);
  return idx == 0 ? ext::Value::from_integer(row.first) : ext::Value::from_text(row.second);
}

inline ResultCode mirror_next(void* cursor) {
  auto* c = static_cast<MirrorCursor*>(cursor);
  return ++c->pos < c->rows.size() ? ResultCode::OK : ResultCode::Eof;
}

}  // extern "C"

inline const quern_ext::VTabModuleImpl& kv_module() {
  static const quern_ext::VTabModuleImpl m{"kv",       kv_create, kv_open,   kv_close,   kv_filter,  kv_column,
                                           kv_next,    kv_eof,    kv_update, kv_rowid,   kv_destroy, kv_best_idx};
  return m;
}

inline const quern_ext::VTabModuleImpl& series_module() {
  static const quern_ext::VTabModuleImpl m{"series",      series_create, series_open, series_close,
                                           series_filter, series_column, series_next, nullptr,
                                           nullptr,       series_rowid,  series_destroy, nullptr};
  return m;
}

inline const quern_ext::VTabModuleImpl& mirror_module() {
  static const quern_ext::VTabModuleImpl m{"mirror",      mirror_create, mirror_open, mirror_close,
                                           mirror_filter, mirror_column, mirror_next, nullptr,
                                           nullptr,       nullptr,       nullptr,     nullptr};
  return m;
}

// Registers the three modules the way an extension does, through the
// registration record of the connection's symbol table.
inline void register_test_modules(SymbolTable& symbols) {
  const quern_ext::ExtensionApi api = make_extension_api(symbols);
  api.register_vtab_module(api.ctx, c_string("kv"), &kv_module(), quern_ext::VTabKind::VirtualTable);
  api.register_vtab_module(api.ctx, c_string("series"), &series_module(), quern_ext::VTabKind::TableValuedFunction);
  api.register_vtab_module(api.ctx, c_string("mirror"), &mirror_module(), quern_ext::VTabKind::VirtualTable);
}

// Fresh module state for each test.
inline void reset_modules() { modules() = ModuleState{}; }

}  // namespace quern_core::engine_test
