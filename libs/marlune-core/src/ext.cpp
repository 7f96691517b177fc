/*
 * Lets extensions add functions, virtual-table modules and file-system modules to the engine, and
 * converts values across that C boundary. make_extension_api hands out a SymbolTable as an opaque
 * context along with the C callbacks; each callback checks its pointers, turns exceptions into a
 * ResultCode and passes the entry on. Functions and table modules land in that SymbolTable,
 * whereas file-system modules go to one process-wide list under a mutex. register_builtins sends
 * the uuid and time extensions down the same path. to_ffi and from_ffi carry values out to an
 * extension and back.
 */
#include "quern_core/ext.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "quern_core/types.hpp"
#include "quern_time/functions.hpp"
#include "quern_uuid/uuid.hpp"
#include "support/unicode.hpp"

namespace quern_core {

// The code point is tested before length is used to step on, since a bad sequence is reported
// through it. An empty string is valid.
bool is_valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const support::Utf8Char c = support::utf8_char_at(s, i);
    if (c.code_point == support::kInvalidCodePoint) return false;
    i += c.length;
  }
  return true;
}

namespace {

using quern_ext::ResultCode;
namespace ext = quern_ext::types;

SymbolTable* symbols_of(void* ctx) noexcept { return static_cast<SymbolTable*>(ctx); }

// An exception must not cross into the C caller, so whatever is thrown inside becomes Error. The
// name stays the caller's: it is copied and not freed, unlike the names given to the table and
// file-system callbacks.
extern "C" ResultCode register_scalar_function_cb(void* ctx, const char* name, quern_ext::ScalarFunction func) {
  if (!name || !is_valid_utf8(name)) return ResultCode::InvalidArgument;
  if (!ctx) return ResultCode::Error;
  try {
    symbols_of(ctx)->add_function(name, ExtFunc{ExtFunc::Scalar{func}});
  } catch (...) {
    return ResultCode::Error;
  }
  return ResultCode::OK;
}

extern "C" ResultCode register_aggregate_function_cb(void* ctx, const char* name, std::int32_t argc,
                                                      quern_ext::AggInitFunction init,
                                                      quern_ext::AggStepFunction step,
                                                      quern_ext::AggFinalizeFunction finalize) {
  if (!name || !is_valid_utf8(name)) return ResultCode::InvalidArgument;
  if (!ctx) return ResultCode::Error;
  try {
    symbols_of(ctx)->add_function(name, ExtFunc{ExtFunc::Aggregate{argc, init, step, finalize}});
  } catch (...) {
    return ResultCode::Error;
  }
  return ResultCode::OK;
}

extern "C" ResultCode register_vtab_module_cb(void* ctx, char* name, const quern_ext::VTabModuleImpl* module,
                                               quern_ext::VTabKind kind) {
  if (!ctx || !name || !module) return ResultCode::Error;
  // The name is ours from here on.
  const std::unique_ptr<char, decltype(&std::free)> owned(name, &std::free);
  if (!is_valid_utf8(name)) return ResultCode::Error;
  try {
    // Any kind number but 0 registers a table-valued function.
    const auto normalized = static_cast<std::int32_t>(kind) == 0 ? quern_ext::VTabKind::VirtualTable
                                                                 : quern_ext::VTabKind::TableValuedFunction;
    // The module struct is copied, so the caller's own may go away after the call, but whatever it
    // points at must stay alive.
    symbols_of(ctx)->add_vtab_module(name, VTabImpl{std::make_shared<const quern_ext::VTabModuleImpl>(*module),
                                                    normalized});
  } catch (...) {
    return ResultCode::Error;
  }
  return ResultCode::OK;
}

// The process-wide list of file-system modules registered by extensions.
struct VfsList {
  std::mutex lock;
  std::vector<VfsModule> modules;
};

VfsList& vfs_list() {
  static VfsList list;
  return list;
}

// There is no context argument, which is why the module goes to the process-wide list. Once both
// pointers pass the null test, name is freed on return and so must come from malloc. vfs is passed
// on as a bare pointer and has to outlive its use through the list.
extern "C" ResultCode register_vfs_cb(char* name, const void* vfs) {
  if (!name || !vfs) return ResultCode::Error;
  const std::unique_ptr<char, decltype(&std::free)> owned(name, &std::free);
  if (!is_valid_utf8(name)) return ResultCode::Error;
  try {
    add_vfs_module(name, std::make_shared<const VfsMod>(VfsMod{vfs}));
  } catch (...) {
    return ResultCode::Error;
  }
  return ResultCode::OK;
}

}  // namespace

void SymbolTable::add_function(std::string name, ExtFunc func) {
  // name is copied into the entry before it is moved into the key; the other order would give the
  // entry a moved-from name. A second registration under one name replaces the first, while a
  // pointer already obtained from resolve_function keeps the old entry alive.
  auto entry = std::make_shared<const ExternalFunc>(
      ExternalFunc{name, std::make_shared<const ExtFunc>(std::move(func))});
  functions_.insert_or_assign(std::move(name), std::move(entry));
}

void SymbolTable::add_vtab_module(std::string name, VTabImpl module) {
  vtab_modules_.insert_or_assign(std::move(name), std::move(module));
}

void SymbolTable::add_virtual_table(std::string name, std::shared_ptr<VirtualTable> table) {
  // The entry replaced is released after the map is consistent again: its
  // release may call back into the module.
  std::shared_ptr<VirtualTable> old;
  if (auto it = virtual_tables_.find(name); it != virtual_tables_.end()) {
    old = std::move(it->second);
    it->second = std::move(table);
    return;
  }
  virtual_tables_.emplace(std::move(name), std::move(table));
}

std::shared_ptr<VirtualTable> SymbolTable::virtual_table(std::string_view name) const {
  const auto it = virtual_tables_.find(name);
  return it == virtual_tables_.end() ? nullptr : it->second;
}

// Hands the map's own reference to the caller, so erasing the entry does not destroy the table. An
// unknown name gives null.
std::shared_ptr<VirtualTable> SymbolTable::take_virtual_table(std::string_view name) {
  const auto it = virtual_tables_.find(name);
  if (it == virtual_tables_.end()) return nullptr;
  std::shared_ptr<VirtualTable> out = std::move(it->second);
  virtual_tables_.erase(it);
  return out;
}

std::shared_ptr<const ExternalFunc> SymbolTable::resolve_function(std::string_view name) const {
  const auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : it->second;
}

// The pointer leads into the map itself, so a later add_vtab_module under the same name changes
// what it points at.
const VTabImpl* SymbolTable::vtab_module(std::string_view name) const {
  const auto it = vtab_modules_.find(name);
  return it == vtab_modules_.end() ? nullptr : &it->second;
}

// symbols is kept by address and comes back to the callbacks as ctx, so it must outlive the use of
// the returned struct. The null and 0 stand for an empty builtin list, which
// add_builtin_vfs_extensions takes as nothing to add.
quern_ext::ExtensionApi make_extension_api(SymbolTable& symbols) noexcept {
  return quern_ext::ExtensionApi{&symbols,       register_scalar_function_cb, register_aggregate_function_cb,
                                 register_vtab_module_cb, register_vfs_cb,             nullptr,
                                 0};
}

void add_vfs_module(std::string name, std::shared_ptr<const VfsMod> module) {
  VfsList& list = vfs_list();
  std::lock_guard guard(list.lock);
  // The first registration wins, the opposite of SymbolTable: a duplicate name is dropped without
  // an error, so running register_builtins again does not pile up entries.
  for (const VfsModule& entry : list.modules)
    if (entry.first == name) return;
  list.modules.emplace_back(std::move(name), std::move(module));
}

std::vector<VfsModule> registered_vfs_modules() {
  VfsList& list = vfs_list();
  std::lock_guard guard(list.lock);
  // The copy is made before guard unlocks, so callers walk a snapshot that later registrations
  // don't touch.
  return list.modules;
}

// Collects modules without registering them. Null entries are skipped, but one bad name fails the
// whole call and discards those gathered so far.
QuernResult<std::vector<VfsModule>> add_builtin_vfs_extensions(const quern_ext::ExtensionApi* api) {
  std::vector<VfsModule> out;
  if (api == nullptr || api->builtin_vfs == nullptr || api->builtin_vfs_count <= 0) return out;
  const auto* entries = static_cast<const void* const*>(api->builtin_vfs);
  for (std::int32_t k = 0; k < api->builtin_vfs_count; ++k) {
    const void* record = entries[k];
    if (record == nullptr) continue;
    // The record's first field is its name, which passes to us.
    char* name = nullptr;
    // memcpy reads the pointer without needing the record's struct type. The name is freed at the
    // end of the iteration, so the record's first field must not be read again.
    std::memcpy(&name, record, sizeof name);
    const std::unique_ptr<char, decltype(&std::free)> owned(name, &std::free);
    if (name == nullptr || !is_valid_utf8(name))
      return fail(QuernError(QuernError::ExtensionError, "unable to register vfs extension"));
    out.emplace_back(std::string(name), std::make_shared<const VfsMod>(VfsMod{record}));
  }
  return out;
}

// Stops at the first failure, and functions registered by then stay in symbols. api is local, so
// an extension must not keep its address past the registration call.
QuernResult<void> register_builtins(SymbolTable& symbols) {
  const quern_ext::ExtensionApi api = make_extension_api(symbols);
  if (quern_uuid::register_extension_static(&api) != ResultCode::OK)
    return fail(QuernError(QuernError::ExtensionError, "Failed to register uuid extension"));
  if (quern_time::register_extension_static(&api) != ResultCode::OK)
    return fail(QuernError(QuernError::ExtensionError, "Failed to register time extension"));
  auto vfs = add_builtin_vfs_extensions(&api);
  if (!vfs) return fail(QuernError(QuernError::ExtensionError, vfs.error().message()));
  for (VfsModule& module : *vfs) add_vfs_module(std::move(module.first), std::move(module.second));
  return {};
}

// ---------------------------------------------------------------------------
// Value conversions

ext::Value Value::to_ffi() const {
  switch (value_type()) {
    case ValueType::Integer: return ext::Value::from_integer(as_integer());
    case ValueType::Float: return ext::Value::from_float(as_float());
    case ValueType::Text: return ext::Value::from_text(text_view());
    case ValueType::Blob: return ext::Value::from_blob(as_blob());
    default: return ext::Value::null();
  }
}

ext::Value RefValue::to_ffi(std::span<const std::uint8_t> payload) const {
  switch (value_type()) {
    case ValueType::Integer: return ext::Value::from_integer(as_integer());
    case ValueType::Float: return ext::Value::from_float(as_float());
    case ValueType::Text: {
      const std::string_view s = text_in(payload);
      // Bad bytes here mean the engine broke its own rule, so this throws, whereas from_ffi
      // repairs text that comes from an extension.
      if (!is_valid_utf8(s)) throw InternalFault("invariant: text values are valid UTF-8");
      return ext::Value::from_text(s);
    }
    case ValueType::Blob: {
      const auto b = blob_in(payload);
      return ext::Value::from_blob(b.data(), b.size());
    }
    default: return ext::Value::null();
  }
}

QuernResult<Value> Value::from_ffi(ext::Value v) {
  // Released on every path, whatever the kind.
  struct Release {
    // The destructor runs after the return value has been built, so the branches below may copy
    // out of v but must not return views into it.
    ext::Value& v;
    ~Release() { v.free_internal_type(); }
  } release{v};
  switch (v.value_type) {
    case ext::ExtValueType::Null: return Value::null();
    case ext::ExtValueType::Integer: {
      const auto i = v.to_integer();
      return i ? Value::from_i64(*i) : Value::null();
    }
    case ext::ExtValueType::Float: {
      const auto f = v.to_float();
      return f ? Value::from_f64(*f) : Value::null();
    }
    case ext::ExtValueType::Text: {
      if (!v.text_payload) return Value::null();
      // The engine keeps text valid UTF-8; an extension's bytes are checked.
      std::string bytes;
      append_utf8_lossy(bytes, std::span(reinterpret_cast<const std::uint8_t*>(v.text_payload->view().data()),
                                         v.text_payload->view().size()));
      // Kind 0 is plain text, and any other number is taken as JSON.
      const TextSubtype subtype = v.text_payload->kind == 0 ? TextSubtype::Text : TextSubtype::Json;
      return Value::from_text(Text{std::move(bytes), subtype});
    }
    case ext::ExtValueType::Blob: {
      auto bytes = v.to_blob();
      return bytes ? Value::from_blob(std::move(*bytes)) : Value::null();
    }
    // The remaining kinds end as a failed result when details exist. The extension's own message
    // wins; without one, the name of the result code is used.
    default: {
      auto details = v.to_error_details();
      if (!details) return Value::null();
      std::string message = details->second ? std::move(*details->second)
                                            : std::string(quern_ext::to_string(details->first));
      return fail(QuernError(QuernError::ExtensionError, std::move(message)));
    }
  }
}

}  // namespace quern_core
