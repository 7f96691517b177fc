#pragma once
// The records of the virtual-table module interface, with the engine's
// owned form of an index choice. Layouts are fixed (64-bit little-endian).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_ext/types.hpp"
#include "support/result.hpp"

namespace quern_ext {

enum class VTabKind : std::int32_t { VirtualTable = 0, TableValuedFunction = 1 };

// "VirtualTable" or "TableValuedFunction".
std::string_view to_string(VTabKind kind) noexcept;

// What a module's create callback answers. schema (a NUL-terminated CREATE
// TABLE text, malloc'd) passes to the engine; table stays the module's.
struct VTabCreateResult {
  ResultCode code;
  char* schema;
  void* table;
};

// One WHERE constraint offered to best_idx. op uses the virtual-table
// operator codes (2 =, 4 >, 8 <=, 16 <, 32 >=, 68 !=); plan_info is the
// planner's cookie, passed through untouched.
struct ConstraintInfo {
  std::int32_t column_index;
  std::uint8_t op;
  std::uint8_t usable;
  std::uint32_t plan_info;
};

struct OrderByInfo {
  std::int32_t column_index;
  std::uint8_t desc;
};

// How the module uses one offered constraint, in the order offered.
struct ConstraintUsage {
  std::uint32_t has_argv_index;  // 0 absent, 1 present
  std::uint32_t argv_index;      // 1-based position among filter's arguments
  std::uint8_t omit;             // the engine need not test the constraint again

  std::optional<std::uint32_t> argv() const noexcept {
    return has_argv_index ? std::optional(argv_index) : std::nullopt;
  }
  friend bool operator==(const ConstraintUsage&, const ConstraintUsage&) = default;
};

// What best_idx answers; idx_str and constraint_usages (malloc'd) pass to
// the engine.
struct ExtIndexInfo {
  std::int32_t idx_num;
  char* idx_str;
  std::uint64_t reserved;
  std::uint8_t order_by_consumed;
  double estimated_cost;
  std::int32_t estimated_rows;
  ConstraintUsage* constraint_usages;
  std::uint64_t constraint_count;
};

struct Conn;
namespace vtabs {
struct Stmt;
}

extern "C" {
typedef VTabCreateResult (*VTabCreateFn)(const types::Value* argv, std::int32_t argc);
typedef void* (*VTabOpenFn)(void* table, Conn* conn);
typedef ResultCode (*VTabCloseFn)(void* cursor);
typedef ResultCode (*VTabFilterFn)(void* cursor, std::int32_t argc, const types::Value* argv, const char* idx_str,
                                   std::int32_t idx_num);
typedef types::Value (*VTabColumnFn)(void* cursor, std::uint32_t idx);
typedef ResultCode (*VTabNextFn)(void* cursor);
typedef bool (*VTabEofFn)(void* cursor);
typedef ResultCode (*VTabUpdateFn)(void* table, std::int32_t argc, const types::Value* argv, std::int64_t* rowid);
typedef std::int64_t (*VTabRowIdFn)(void* cursor);
typedef ResultCode (*VTabDestroyFn)(void* table);
typedef ExtIndexInfo (*VTabBestIdxFn)(const ConstraintInfo* constraints, std::int32_t n_constraints,
                                      const OrderByInfo* order_by, std::int32_t n_order_by);

typedef vtabs::Stmt* (*PrepareStmtFn)(void* ctx, const char* sql);
typedef ResultCode (*ExecuteFn)(void* ctx, const char* sql, const types::Value* args, std::int32_t argc,
                                std::int64_t* last_insert_rowid);
typedef void (*CloseConnFn)(void* ctx);

typedef ResultCode (*StmtBindArgsFn)(vtabs::Stmt* stmt, std::int32_t idx, types::Value arg);
typedef ResultCode (*StmtStepFn)(vtabs::Stmt* stmt);
typedef void (*StmtGetRowFn)(vtabs::Stmt* stmt);
typedef const char** (*StmtGetColumnNamesFn)(vtabs::Stmt* stmt, std::int32_t* count);
typedef void (*StmtFreeCurrentRowFn)(vtabs::Stmt* stmt);
typedef void (*StmtCloseFn)(vtabs::Stmt* stmt);
}

struct VTabModuleImpl {
  const char* name;
  VTabCreateFn create;
  VTabOpenFn open;
  VTabCloseFn close;
  VTabFilterFn filter;
  VTabColumnFn column;
  VTabNextFn next;
  VTabEofFn eof;
  VTabUpdateFn update;
  VTabRowIdFn rowid;
  VTabDestroyFn destroy;
  VTabBestIdxFn best_idx;
};

// The connection handle given to a module's open; ctx is null once closed.
struct Conn {
  void* ctx;
  PrepareStmtFn prepare_stmt;
  ExecuteFn execute;
  CloseConnFn close;
};

namespace vtabs {

// A statement prepared through Conn::prepare_stmt. current_row_len is -1
// while no row is loaded.
struct Stmt {
  void* conn;
  void* stmt;
  StmtBindArgsFn bind_args_fn;
  StmtStepFn step;
  StmtGetRowFn get_row;
  StmtGetColumnNamesFn get_column_names;
  StmtFreeCurrentRowFn free_current_row;
  StmtCloseFn close;
  types::Value* current_row;
  std::int32_t current_row_len;
};

// Releases a loaded current row through the handle's callback and marks the
// handle as holding none; does nothing when no row is loaded.
void free_current_row(Stmt& stmt) noexcept;

}  // namespace vtabs

// Calls the close callback once and clears ctx; a second call does nothing.
void close(Conn& conn) noexcept;

// The engine's owned form of an ExtIndexInfo.
struct IndexInfo {
  std::vector<ConstraintUsage> constraint_usages;
  std::optional<std::string> idx_str;
  double estimated_cost = 0.0;
  std::int32_t idx_num = 0;
  std::int32_t estimated_rows = 0;
  bool order_by_consumed = false;

  // Takes over the C record's array and string, releasing them.
  static IndexInfo from_ffi(ExtIndexInfo info);
};

// Runs the module's create with the argument values, releases them whatever
// the outcome, and answers the schema text (taken over from the C string)
// and the table pointer, or the module's non-zero code.
support::Result<std::pair<std::string, void*>, ResultCode> create_vtab(const VTabModuleImpl& module,
                                                                       std::vector<types::Value> args);

static_assert(sizeof(VTabModuleImpl) == 96);
static_assert(sizeof(VTabCreateResult) == 24 && offsetof(VTabCreateResult, schema) == 8);
static_assert(sizeof(ConstraintInfo) == 12 && offsetof(ConstraintInfo, op) == 4 &&
              offsetof(ConstraintInfo, usable) == 5 && offsetof(ConstraintInfo, plan_info) == 8);
static_assert(sizeof(OrderByInfo) == 8 && offsetof(OrderByInfo, desc) == 4);
static_assert(sizeof(ConstraintUsage) == 12 && alignof(ConstraintUsage) == 4 && offsetof(ConstraintUsage, omit) == 8);
static_assert(sizeof(ExtIndexInfo) == 64 && offsetof(ExtIndexInfo, idx_str) == 8 &&
              offsetof(ExtIndexInfo, order_by_consumed) == 24 && offsetof(ExtIndexInfo, estimated_cost) == 32 &&
              offsetof(ExtIndexInfo, estimated_rows) == 40 && offsetof(ExtIndexInfo, constraint_usages) == 48 &&
              offsetof(ExtIndexInfo, constraint_count) == 56);
static_assert(sizeof(Conn) == 32);
static_assert(sizeof(vtabs::Stmt) == 80 && offsetof(vtabs::Stmt, current_row) == 64 &&
              offsetof(vtabs::Stmt, current_row_len) == 72);

}  // namespace quern_ext
