// The virtual-table instructions: creating and destroying virtual tables,
// opening cursors on them, scans (filter, column, next) and row changes.

#include <string>
#include <utility>
#include <vector>

#include "ops.hpp"
#include "quern_core/vtab.hpp"

namespace quern_core::vdbe::execute {

namespace {

namespace ext = quern_ext::types;
using quern_ext::ResultCode;

// For instructions that need the connection's registry of virtual tables, where a program without
// a connection cannot go on.
Connection& connection_for(const Program& program) {
  if (!program.connection) throw InternalFault("virtual-table instruction in a program without a connection");
  return *program.connection;
}

// The virtual table behind a cursor-table entry; another kind of entry is
// an InternalFault with `what`.
const VirtualTable& virtual_table_of(const Program& program, std::size_t cursor_id, const char* what) {
  const auto* entry = std::get_if<CursorType::VirtualTable>(&cursor_type(program, cursor_id).repr);
  if (entry == nullptr || !entry->table) throw InternalFault(what);
  return *entry->table;
}

// The cursor in slot `cursor_id`, held apart from the slots: they are not
// held while the module runs, since its callbacks may run statements of
// their own on this connection.
std::shared_ptr<VirtualTableCursor> virtual_cursor(ProgramState& state, std::size_t cursor_id) {
  // Returning a copy of the shared pointer keeps the cursor alive while a module callback runs,
  // even if its slot is given another cursor in the meantime.
  CursorSlots slots = state.cursors();
  auto* v = std::get_if<std::shared_ptr<VirtualTableCursor>>(&slots.get(cursor_id).repr);
  if (v == nullptr || !*v) throw InternalFault("Cursor is not a virtual cursor");
  return *v;
}

// Copies the values so that a module call does not depend on registers that may change. A count of
// 0 gives an empty vector.
std::vector<Value> copy_registers(ProgramState& state, std::size_t start, std::size_t count) {
  std::vector<Value> out;
  out.reserve(count);
  for (std::size_t r = start; r < start + count; ++r) out.push_back(state.value(r));
  return out;
}

}  // namespace

// Reads both names and the optional arguments from registers, builds the table and registers it
// last. A failure while building leaves through TRY, so the registry gains no entry for a table
// that could not be made.
QUERN_OP(op_vcreate) {
  const auto& i = expect<insn::VCreate>(insn);
  const std::string module = state.value(i.module_name).to_string();
  const std::string name = state.value(i.table_name).to_string();
  std::vector<ext::Value> args;
  if (i.args_reg) {
    const auto* record = std::get_if<ImmutableRecord>(&state.reg(*i.args_reg).content);
    if (record == nullptr) return fail(QuernError::internal("VCreate: args_reg is not a record"));
    args.reserve(record->column_count());
    try {
      // Converted values hold memory that must be released by hand. If a later conversion throws,
      // the handler frees those already in `args` and passes the exception on.
      for (const RefValue& v : record->values()) args.push_back(v.to_ffi(record->payload()));
    } catch (...) {
      for (ext::Value& v : args) v.free_internal_type();
      throw;
    }
  }
  Connection& conn = connection_for(program);
  // The arguments are handed over with the move, and this function does not free them after this
  // point.
  std::shared_ptr<VirtualTable> table = TRY(VirtualTable::table(name, module, std::move(args), conn.registry));
  conn.registry.add_virtual_table(name, std::move(table));
  return advance(state);
}

QUERN_OP(op_vopen) {
  const auto& i = expect<insn::VOpen>(insn);
  const VirtualTable& table = virtual_table_of(program, i.cursor_id, "VOpen on non-virtual table cursor");
  std::shared_ptr<VirtualTableCursor> cursor;
  if (const ExtVirtualTable* external = table.external()) {
    if (!program.connection) throw InternalFault("VOpen in a program without a connection");
    const quern_ext::VTabModuleImpl& module = external->module();
    if (module.open == nullptr)
      return fail(QuernError(QuernError::ExtensionError, "virtual table module has no open callback"));
    quern_ext::Conn* conn = external->connection_handle(program.connection);
    void* handle = module.open(external->table_ptr(), conn);
    // A module that opens no cursor failed, as its other callbacks fail.
    if (handle == nullptr) return fail(QuernError(QuernError::ExtensionError, "VirtualTableCursor: cursor is null"));
    cursor = std::make_shared<VirtualTableCursor>(ExtVirtualTableCursor(handle, external->implementation()));
  } else {
    cursor = std::make_shared<VirtualTableCursor>(PragmaVirtualTableCursor(*table.pragma(), program.connection));
  }
  // The slots are fetched only after the module's open callback has returned, for the same reason
  // that virtual_cursor does not hold them.
  CursorSlots slots = state.cursors();
  slots.slot(i.cursor_id) = Cursor{std::move(cursor)};
  return advance(state);
}

// Starts a scan from copied arguments. A true result means the cursor stands on a first row and
// the loop body follows; otherwise control jumps past the loop to pc_if_empty.
QUERN_OP(op_vfilter) {
  const auto& i = expect<insn::VFilter>(insn);
  const std::vector<Value> args = copy_registers(state, i.args_reg, i.arg_count);
  // The string is kept in a local because filter receives only a view of it, which has to stay
  // valid for the whole call.
  std::optional<std::string> idx_str;
  if (i.idx_str) idx_str = state.value(*i.idx_str).to_string();
  const std::shared_ptr<VirtualTableCursor> cursor = virtual_cursor(state, i.cursor_id);
  const bool has_row =
      TRY(cursor->filter(args, idx_str ? std::optional<std::string_view>(*idx_str) : std::nullopt,
                         static_cast<std::int32_t>(i.idx_num)));
  if (has_row) return advance(state);
  return jump(state, i.pc_if_empty);
}

QUERN_OP(op_vcolumn) {
  const auto& i = expect<insn::VColumn>(insn);
  const std::shared_ptr<VirtualTableCursor> cursor = virtual_cursor(state, i.cursor_id);
  Value value = TRY(cursor->column(i.column));
  state.set_value(i.dest, std::move(value));
  return advance(state);
}

// Closes the scan loop that op_vfilter opened: it jumps back to pc_if_next while there is a row
// and falls through after the last one.
QUERN_OP(op_vnext) {
  const auto& i = expect<insn::VNext>(insn);
  const std::shared_ptr<VirtualTableCursor> cursor = virtual_cursor(state, i.cursor_id);
  if (TRY(cursor->next())) return jump(state, i.pc_if_next);
  return advance(state);
}

// Passes a run of registers to the module's update callback, with the two rowid arguments first.
// Tables that are not external, and modules without the callback, are reported as read-only.
QUERN_OP(op_vupdate) {
  const auto& i = expect<insn::VUpdate>(insn);
  const VirtualTable& table = virtual_table_of(program, i.cursor_id, "VUpdate on non-virtual table cursor");
  if (i.arg_count < 2)
    return fail(QuernError::internal("VUpdate: arg_count must be at least 2 (rowid and insert_rowid)"));
  std::vector<Value> values;
  values.reserve(i.arg_count);
  for (std::size_t r = i.start_reg; r < i.start_reg + i.arg_count; ++r) {
    // Each register is checked before it is read, so a run that goes past the register file ends
    // in an error. With 10 registers, a start of 8 and a count of 3 fails at register 10.
    if (r >= state.registers.size())
      return fail(QuernError::internal("VUpdate: register out of bounds at " + std::to_string(r)));
    values.push_back(state.value(r));
  }
  const auto failed = [](const QuernError& inner) {
    return fail(QuernError(QuernError::ExtensionError, "Virtual table update failed: " + inner.message()));
  };
  const ExtVirtualTable* external = table.external();
  if (external == nullptr) return failed(QuernError(QuernError::ReadOnly));
  const quern_ext::VTabModuleImpl& module = external->module();
  if (module.update == nullptr) return failed(QuernError(QuernError::ReadOnly));

  // The conversion waits until the early returns above are passed, so none of them has converted
  // values to release.
  std::vector<ext::Value> args;
  args.reserve(values.size());
  for (const Value& v : values) args.push_back(v.to_ffi());
  std::int64_t rowid = 0;
  const ResultCode code =
      module.update(external->table_ptr(), static_cast<std::int32_t>(args.size()), args.data(), &rowid);
  // Freed before the result code is looked at, so that success and failure share this one release.
  for (ext::Value& v : args) v.free_internal_type();
  if (code != ResultCode::OK && code != ResultCode::RowID)
    return failed(QuernError(QuernError::ExtensionError, std::string(quern_ext::to_string(code))));
  // RowID: the module wrote a new row under `rowid`, whatever the conflict
  // clause; last_insert_rowid() reports it like any other insert.
  if (code == ResultCode::RowID && program.connection) program.connection->last_insert_rowid = rowid;
  // One instruction counts as one change, whether the module answered OK or RowID.
  program.change_count += 1;
  return advance(state);
}

QUERN_OP(op_vdestroy) {
  const auto& i = expect<insn::VDestroy>(insn);
  Connection& conn = connection_for(program);
  std::shared_ptr<VirtualTable> table = conn.registry.take_virtual_table(i.table_name);
  if (!table) return fail(QuernError::internal("Could not find Virtual Table to Destroy"));
  if (ExtVirtualTable* external = table->external()) {
    // The destroy callback is called right here, where its result code can still be reported.
    // Turning the flag off first keeps the release of `table` from destroying it a second time.
    external->set_destroy_on_release(false);
    const quern_ext::VTabModuleImpl& module = external->module();
    // A module without a destroy callback has nothing to do here, and the instruction still
    // succeeds.
    if (module.destroy != nullptr) {
      const ResultCode code = module.destroy(external->table_ptr());
      if (code != ResultCode::OK)
        return fail(QuernError(QuernError::ExtensionError, std::string(quern_ext::to_string(code))));
    }
  }
  return advance(state);
}

}  // namespace quern_core::vdbe::execute
