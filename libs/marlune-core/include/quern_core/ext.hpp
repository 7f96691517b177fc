#pragma once
// The engine side of the extension boundary: conversions of values to and
// from extension values live with Value (types.hpp); this header holds the
// registry of extension functions a connection keeps and the registration
// callbacks behind the ExtensionApi handed to extensions.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_ext/types.hpp"
#include "quern_ext/vtabs.hpp"

namespace quern_core {

// The kind of an extension function: a scalar, or an aggregate with its
// argument count and entry points.
struct ExtFunc {
  struct Scalar {
    quern_ext::ScalarFunction func;
  };
  struct Aggregate {
    std::int32_t argc;
    quern_ext::AggInitFunction init;
    quern_ext::AggStepFunction step;
    quern_ext::AggFinalizeFunction finalize;
  };
  std::variant<Scalar, Aggregate> kind;
};

// An extension function registered on a connection. Its text form is its name.
struct ExternalFunc {
  std::string name;
  std::shared_ptr<const ExtFunc> func;
};

// A virtual-table module registered on a connection: a copy of the module's
// table of callbacks and the kind it was registered as.
struct VTabImpl {
  std::shared_ptr<const quern_ext::VTabModuleImpl> module;
  quern_ext::VTabKind kind = quern_ext::VTabKind::VirtualTable;
};

struct VirtualTable;

// The extension functions and modules registered on one connection, keyed by
// the exact name given at registration, and the virtual tables the
// connection made with CREATE VIRTUAL TABLE, keyed by their names as written.
class SymbolTable {
 public:
  void add_function(std::string name, ExtFunc func);
  void add_vtab_module(std::string name, VTabImpl module);

  // The function registered under `name` (the compiler passes it lower-cased).
  std::shared_ptr<const ExternalFunc> resolve_function(std::string_view name) const;
  const VTabImpl* vtab_module(std::string_view name) const;

  // The connection's virtual tables: entering one replaces (and releases) an
  // entry of the same name; taking one out answers null when there is none.
  void add_virtual_table(std::string name, std::shared_ptr<VirtualTable> table);
  std::shared_ptr<VirtualTable> virtual_table(std::string_view name) const;
  std::shared_ptr<VirtualTable> take_virtual_table(std::string_view name);

 private:
  std::map<std::string, std::shared_ptr<const ExternalFunc>, std::less<>> functions_;
  std::map<std::string, VTabImpl, std::less<>> vtab_modules_;
  std::map<std::string, std::shared_ptr<VirtualTable>, std::less<>> virtual_tables_;
};

// Whether `s` is well-formed UTF-8 (the texts extensions hand in).
bool is_valid_utf8(std::string_view s) noexcept;

// A file-system module an extension registered: its implementation record,
// which stays the extension's (its name field is not read again: the name
// was taken over when the module was registered).
struct VfsMod {
  const void* vfs = nullptr;
};

using VfsModule = std::pair<std::string, std::shared_ptr<const VfsMod>>;

// Adds a module to the process-wide list of file-system modules. Names are
// unique there: the first module registered under a name stays, a later one
// is dropped. Safe to call from any thread.
void add_vfs_module(std::string name, std::shared_ptr<const VfsMod> module);

// A copy of the process-wide list, in registration order.
std::vector<VfsModule> registered_vfs_modules();

// The modules of `api`'s list of built-in file systems (none without a
// record), null entries skipped, each name taken over from its record.
// ExtensionError "unable to register vfs extension" for a name that is not
// UTF-8; the names of the entries after it stay with their records.
QuernResult<std::vector<VfsModule>> add_builtin_vfs_extensions(const quern_ext::ExtensionApi* api);

// The registration record for a connection's symbol table: ctx points at
// `symbols`, the four callbacks are the engine's, no built-in VFS.
quern_ext::ExtensionApi make_extension_api(SymbolTable& symbols) noexcept;

// Registers the built-in extensions on a new connection, UUID first, then
// time, then the built-in file systems of the registration record; a
// failing registration fails the connection with ExtensionError ("Failed to
// register uuid extension", "Failed to register time extension", or the
// full text of the file-system list's error).
QuernResult<void> register_builtins(SymbolTable& symbols);

}  // namespace quern_core
