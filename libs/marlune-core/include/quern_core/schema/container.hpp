#pragma once
// The in-memory catalogue of one database: tables, views and virtual tables
// in one name space, the indexes of each table, and the statistics.
//
// Every name given to a look-up and every name an entry is filed under is
// taken in key form (normalize_ident), so Users, users and "USERS" name the
// same entry. Index names inside a table's list are compared as exact bytes.
// The schema has no lock of its own: the connection keeps it behind a
// reader-writer lock. Handles are shared so that a compiled program may keep
// an entry after the lock is released.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "quern_core/schema/index.hpp"
#include "quern_core/schema/string_map.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/statistics.hpp"

namespace quern_core {

class Schema {
 public:
  // Holds only the built-in schema table, under "sqlite_schema".
  Schema();

  // Filing replaces whatever entry the key held, of whatever kind.
  void add_btree_table(std::shared_ptr<BTreeTable> table);
  void add_view(std::shared_ptr<View> view);
  void add_virtual_table(std::shared_ptr<VirtualTable> table);
  // Appended to its table's list; the same index added twice is listed twice.
  void add_index(std::shared_ptr<Index> index);

  // "sqlite_master" is a second name of the schema table here.
  std::shared_ptr<Table> get_table(std::string_view name) const;
  // Null unless the entry is a B-tree table.
  std::shared_ptr<BTreeTable> get_btree_table(std::string_view name) const;
  // Valid until the schema changes; empty for an unknown table.
  std::span<const std::shared_ptr<Index>> get_indices(std::string_view table_name) const;
  // The first index of the table's list named exactly `index_name`.
  std::shared_ptr<Index> get_index(std::string_view table_name, std::string_view index_name) const;
  // The index named exactly `name` (its key form) on any table, or null.
  std::shared_ptr<Index> find_index(std::string_view name) const;

  // A stored virtual table that could not be made when its row was read
  // (its module is not registered): it is no table of this schema, but its
  // name stays taken, and statements naming it learn which module is
  // missing. Filing a table of that name clears the entry.
  void add_unavailable_virtual_table(std::string_view name, std::string module_name);
  // The missing module of such a table, or null.
  const std::string* unavailable_virtual_table(std::string_view name) const;

  void remove_table(std::string_view name);
  void remove_indices_for_table(std::string_view table_name);
  // Removes every index of that name from its table's list; the list stays,
  // possibly empty. The table must have a list (InternalFault otherwise).
  void remove_index(const Index& index);

  const StringMap<std::shared_ptr<Table>>& tables() const noexcept { return tables_; }
  const StringMap<std::vector<std::shared_ptr<Index>>>& indexes() const noexcept { return indexes_; }
  // The deepest nesting of the stored statements of the tables and views
  // filed so far: what a statement that reads them may add to its own.
  std::uint32_t deepest_nesting() const noexcept { return deepest_nesting_; }

  const SchemaStats& stats() const noexcept { return stats_; }
  SchemaStats& stats() noexcept { return stats_; }

 private:
  void file(std::string_view name, Table table);

  StringMap<std::shared_ptr<Table>> tables_;
  StringMap<std::string> unavailable_virtual_tables_;
  std::uint32_t deepest_nesting_ = 0;
  StringMap<std::vector<std::shared_ptr<Index>>> indexes_;
  SchemaStats stats_;
};

}  // namespace quern_core
