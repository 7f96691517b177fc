/*
 * Keeps the in-memory catalogue: tables, views and virtual tables share one map, indexes are
 * listed per table in a second, and virtual tables that could not be made are noted in a third.
 * Map keys are normalized identifiers, so each method normalizes a table name before it looks it
 * up or stores it. The add methods for tables and views all go through file(), which keeps the
 * first and third maps consistent.
 */
#include "quern_core/schema/container.hpp"

#include <algorithm>

#include "quern_core/util.hpp"
#include "support/ascii.hpp"

namespace quern_core {
namespace {

Column schema_column(const char* name, Type ty, const char* ty_str) {
  Column c;
  c.name = name;
  c.ty = ty;
  c.ty_str = ty_str;
  return c;
}

}  // namespace

// A new schema already holds the schema table, rooted at page 1, so it can be queried before any
// stored row has been read.
Schema::Schema() {
  auto t = std::make_shared<BTreeTable>();
  t->root_page = 1;
  t->name = "sqlite_schema";
  t->columns = {schema_column("type", Type::Text, "TEXT"), schema_column("name", Type::Text, "TEXT"),
                schema_column("tbl_name", Type::Text, "TEXT"), schema_column("rootpage", Type::Integer, "INT"),
                schema_column("sql", Type::Text, "TEXT")};
  t->has_rowid = true;
  add_btree_table(std::move(t));
}

// Replaces whatever was filed under the same name, be it table, view or virtual table. A name that
// now resolves must no longer be reported as unavailable, so its entry there goes first, while key
// is still intact; the insertion moves it away.
void Schema::file(std::string_view name, Table table) {
  std::string key = normalize_ident(name);
  if (const auto it = unavailable_virtual_tables_.find(key); it != unavailable_virtual_tables_.end())
    unavailable_virtual_tables_.erase(it);
  tables_.insert_or_assign(std::move(key), std::make_shared<Table>(std::move(table)));
}

void Schema::add_unavailable_virtual_table(std::string_view name, std::string module_name) {
  unavailable_virtual_tables_.insert_or_assign(normalize_ident(name), std::move(module_name));
}

const std::string* Schema::unavailable_virtual_table(std::string_view name) const {
  std::string buf;
  const auto it = unavailable_virtual_tables_.find(normalized_ident(name, buf));
  return it == unavailable_virtual_tables_.end() ? nullptr : &it->second;
}

void Schema::add_btree_table(std::shared_ptr<BTreeTable> table) {
  // Only ever raised: removing the table later does not lower the recorded depth.
  deepest_nesting_ = std::max(deepest_nesting_, table->nesting);
  // Copied because the order in which call arguments are evaluated is unspecified: table->name
  // could be read after the pointer was moved from.
  const std::string name = table->name;
  file(name, Table(std::move(table)));
}

void Schema::add_view(std::shared_ptr<View> view) {
  deepest_nesting_ = std::max(deepest_nesting_, view->nesting);
  const std::string name = view->name;
  file(name, Table(std::move(view)));
}

void Schema::add_virtual_table(std::shared_ptr<VirtualTable> table) {
  const std::string name = table->name;
  file(name, Table(std::move(table)));
}

void Schema::add_index(std::shared_ptr<Index> index) {
  indexes_[normalize_ident(index->table_name)].push_back(std::move(index));
}

std::shared_ptr<Table> Schema::get_table(std::string_view name) const {
  std::string key = normalize_ident(name);
  // Both names of the schema table lead to the single entry filed by the constructor.
  if (support::ascii_iequals(key, "sqlite_master")) key = "sqlite_schema";
  const auto it = tables_.find(key);
  return it == tables_.end() ? nullptr : it->second;
}

std::shared_ptr<BTreeTable> Schema::get_btree_table(std::string_view name) const {
  std::string buf;
  const auto it = tables_.find(normalized_ident(name, buf));
  if (it == tables_.end()) return nullptr;
  // Views and virtual tables live in the same map, so a name that exists can still give null here.
  const auto* t = it->second->btree();
  return t ? *t : nullptr;
}

// The span looks straight into the stored vector; adding or removing an index of this table may
// leave it dangling.
std::span<const std::shared_ptr<Index>> Schema::get_indices(std::string_view table_name) const {
  std::string buf;
  const auto it = indexes_.find(normalized_ident(table_name, buf));
  if (it == indexes_.end()) return {};
  return it->second;
}

// Unlike the table name, index_name is compared as given, so it must already be in the normalized
// form that the index carries.
std::shared_ptr<Index> Schema::get_index(std::string_view table_name, std::string_view index_name) const {
  for (const auto& idx : get_indices(table_name))
    if (idx->name == index_name) return idx;
  return nullptr;
}

std::shared_ptr<Index> Schema::find_index(std::string_view name) const {
  for (const auto& [table, list] : indexes_)
    for (const auto& idx : list)
      if (idx->name == name) return idx;
  return nullptr;
}

// Leaves the table's indexes filed; remove_indices_for_table drops those.
void Schema::remove_table(std::string_view name) {
  const auto it = tables_.find(normalize_ident(name));
  if (it != tables_.end()) tables_.erase(it);
}

void Schema::remove_indices_for_table(std::string_view table_name) {
  const auto it = indexes_.find(normalize_ident(table_name));
  if (it != indexes_.end()) indexes_.erase(it);
}

// Throws when no index list was ever filed for the table. The list itself stays in the map, even
// once empty.
void Schema::remove_index(const Index& index) {
  const auto it = indexes_.find(normalize_ident(index.table_name));
  if (it == indexes_.end()) throw InternalFault("Must have the index");
  // Copied first: `index` may be one of the entries being removed.
  const std::string name = index.name;
  std::erase_if(it->second, [&](const std::shared_ptr<Index>& i) { return i->name == name; });
}

}  // namespace quern_core
