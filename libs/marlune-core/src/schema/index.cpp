/*
 * Builds the Index descriptions the schema holds, from three sources: a stored CREATE INDEX text,
 * the PRIMARY KEY and UNIQUE constraints of a table, and the primary key of a table without rowid.
 * The first two resolve column names through index_column, which fixes each column's position,
 * collation, default and affinity. Constraint indexes are first planned by automatic_plans and
 * then paired by order with the stored rows that give their names and root pages. The last
 * functions tell which indexes need separate upkeep and which key columns an index entry still
 * lacks.
 */
#include "quern_core/schema/index.hpp"

#include <algorithm>

#include "quern_core/util.hpp"
#include "schema/sql_reader.hpp"

namespace quern_core {
namespace {

QuernError column_not_found(std::string_view column, std::string_view index, std::string_view table) {
  return QuernError::internal("Column " + std::string(column) + " is in index " + std::string(index) +
                              " but not found in table " + std::string(table));
}

// The index column of a table column looked up by name.
QuernResult<IndexColumn> index_column(const BTreeTable& table, std::string_view index_name, std::string_view column,
                                      ast::SortOrder order) {
  // The key is moved into the result only after the lookup and the error text have used it.
  std::string key = normalize_ident(column);
  const auto found = table.get_column(key);
  if (!found) return fail(column_not_found(key, index_name, table.name));
  const Column& col = *found->second;
  return IndexColumn{std::move(key), order, found->first, col.collation, col.default_, affinity(col.ty_str)};
}

}  // namespace

// The table must be loaded first, since each term is resolved against its columns. A text that
// holds no CREATE INDEX statement is reported as corruption, because it comes from a stored schema
// row.
QuernResult<Index> Index::from_sql(std::string_view sql, PageNumber root_page, const BTreeTable& table) {
  std::optional<ast::Stmt> stmt = TRY(schema_detail::first_plain_statement(sql));
  const auto* create = stmt ? std::get_if<ast::Stmt::CreateIndex>(&stmt->node) : nullptr;
  if (create == nullptr)
    return fail(QuernError::corrupt("malformed sqlite_schema entry: expected a CREATE INDEX statement, got: " +
                                    std::string(sql)));
  Index idx;
  idx.name = normalize_ident(create->idx_name.name.as_str());
  for (const ast::SortedColumn& term : create->columns) {
    // A term is looked up by its text as a column name, so one that names no column of the table
    // fails the whole index. A missing direction means ascending.
    IndexColumn col = TRY(index_column(table, idx.name, schema_detail::expr_text(term.expr),
                                       term.order.value_or(ast::SortOrder::Asc)));
    idx.columns.push_back(std::move(col));
  }
  idx.table_name = normalize_ident(create->tbl_name.as_str());
  idx.root_page = root_page;
  idx.unique = create->unique;
  idx.ephemeral = false;
  idx.has_rowid = table.has_rowid;
  idx.on_conflict = ast::ResolveType::Abort;
  return idx;
}

namespace {

// One automatic index as the table's definition asks for it.
struct AutomaticPlan {
  std::vector<std::pair<std::string, ast::SortOrder>> columns;
  ast::ResolveType on_conflict = ast::ResolveType::Abort;
};

// Compares names regardless of order and direction: (a, b DESC) and (b, a) count as the same key.
bool same_column_names(const AutomaticPlan& plan, const std::vector<std::pair<std::string, ast::SortOrder>>& columns) {
  if (plan.columns.size() != columns.size()) return false;
  return std::all_of(columns.begin(), columns.end(), [&](const auto& c) {
    return std::any_of(plan.columns.begin(), plan.columns.end(), [&](const auto& p) { return p.first == c.first; });
  });
}

// The automatic indexes in the order their schema rows stand for them:
// primary key, column UNIQUEs in column order, table UNIQUEs in declaration
// order. A UNIQUE over exactly the columns of the primary key or of a column
// UNIQUE states the same key again and gets no index of its own (the order
// and direction of its terms make no other key); CREATE TABLE writes one row
// for each index planned here, so a table it makes loads back alike.
std::vector<AutomaticPlan> automatic_plans(const BTreeTable& table) {
  const auto& pk = table.primary_key_columns;
  // A key of two or more columns needs its own index. A single column needs one unless it is the
  // rowid alias, whose values the table's own tree is already keyed by. A key column that cannot
  // be found still gets a plan, so that building the index reports the error.
  bool pk_has_index = pk.size() >= 2;
  if (pk.size() == 1) {
    const auto col = table.get_column(pk[0].first);
    pk_has_index = !(col && col->second->is_rowid_alias);
  }
  std::vector<AutomaticPlan> plans;
  if (pk_has_index) plans.push_back(AutomaticPlan{pk, table.primary_key_conflict});
  for (const Column& c : table.columns) {
    if (!c.unique) continue;
    const std::string name = c.name ? *c.name : std::string();
    // A column that is both the primary key and UNIQUE is already covered by the first plan.
    if (pk_has_index && pk.size() == 1 && pk[0].first == name) continue;
    plans.push_back(AutomaticPlan{{{name, ast::SortOrder::Asc}}, c.unique_conflict});
  }
  // Table UNIQUEs are compared only with the plans made so far, not with each other. Take a as
  // rowid alias, b UNIQUE, then UNIQUE (c, b) and UNIQUE (b): b gives one plan, (c, b) a second,
  // and (b) is dropped as a repeat, leaving two.
  const std::size_t stated_by_key_or_column = plans.size();
  if (table.unique_sets) {
    for (const UniqueSet& set : *table.unique_sets) {
      // Computed anew for each set, because the push_back below may reallocate plans and
      // invalidate iterators.
      const auto end = plans.begin() + static_cast<std::ptrdiff_t>(stated_by_key_or_column);
      if (std::any_of(plans.begin(), end, [&](const AutomaticPlan& p) { return same_column_names(p, set.columns); }))
        continue;
      plans.push_back(AutomaticPlan{set.columns, set.resolve});
    }
  }
  return plans;
}

}  // namespace

// Row i supplies the name and root page for plan i, so the rows must arrive in the order
// automatic_plans produces. Changing that order would attach existing trees to the wrong columns.
QuernResult<std::vector<Index>> Index::automatic_from_primary_key_and_unique(
    const BTreeTable& table, std::vector<std::pair<std::string, PageNumber>> rows) {
  const std::vector<AutomaticPlan> plans = automatic_plans(table);
  if (plans.empty() && !rows.empty()) {
    if (table.primary_key_columns.empty())
      return fail(QuernError::internal("Cannot create automatic index for table without primary key or unique constraint"));
    return fail(QuernError::corrupt(
        "should not create an automatic index on table with a single column as rowid_alias and no UNIQUE columns"));
  }
  // The rows stand for the indexes by count and order only; a mismatch means
  // the stored schema does not describe this table, so loading fails.
  if (plans.size() != rows.size())
    return fail(QuernError::corrupt("number of auto_indices in schema should be same number of indices calculated"));

  std::vector<Index> out;
  out.reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    Index idx;
    idx.name = normalize_ident(rows[i].first);
    idx.root_page = rows[i].second;
    idx.table_name = table.name;
    idx.unique = true;
    idx.ephemeral = false;
    idx.has_rowid = table.has_rowid;
    idx.on_conflict = plans[i].on_conflict;
    idx.automatic = true;
    for (const auto& [name, order] : plans[i].columns) {
      auto col = index_column(table, idx.name, name, order);
      // A constraint naming a column the table lacks: the stored definition
      // is inconsistent.
      if (!col)
        return fail(col.error().kind() == QuernError::InternalError ? QuernError::corrupt(std::string(col.error().text()))
                                                                     : std::move(col).error());
      idx.columns.push_back(std::move(col).value());
    }
    out.push_back(std::move(idx));
  }
  return out;
}

// Shares the planner with loading, so the count agrees with the number of rows that loading
// demands.
std::size_t Index::automatic_count(const BTreeTable& table) { return automatic_plans(table).size(); }

// Describes the table's own tree as an index, which is why it takes the table's root page and
// damage text. It lists all table columns in table order, not key columns first, so position i
// here is also position i in the table.
std::shared_ptr<Index> Index::synthetic_for_without_rowid(const BTreeTable& table) {
  auto idx = std::make_shared<Index>();
  idx->name = "__without_rowid_pk_" + table.name;
  idx->table_name = table.name;
  idx->root_page = table.root_page;
  idx->root_damage = table.root_damage;
  std::vector<std::string> key_names;
  key_names.reserve(table.primary_key_columns.size());
  for (const auto& [name, order] : table.primary_key_columns) key_names.push_back(normalize_ident(name));
  idx->columns.reserve(table.columns.size());
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Column& c = table.columns[i];
    IndexColumn col;
    col.name = c.name ? normalize_ident(*c.name) : std::string();
    col.pos_in_table = i;
    col.collation = c.collation;
    col.default_ = c.default_;
    col.affinity = affinity(c.ty_str);
    // Only key columns take a direction from the primary key; the others keep the default of
    // IndexColumn.
    for (std::size_t k = 0; k < key_names.size(); ++k) {
      if (key_names[k] == col.name) {
        col.order = table.primary_key_columns[k].second;
        break;
      }
    }
    idx->columns.push_back(std::move(col));
  }
  idx->unique = true;
  idx->ephemeral = false;
  idx->has_rowid = false;
  idx->on_conflict = table.primary_key_conflict;
  return idx;
}

// Gives the table positions of primary key columns that the index does not hold itself, in key
// order. With columns a, b, c, key (a, b) and an index on (c, b), b is held and the tail is {0}. A
// table with rowid gives an empty tail.
QuernResult<std::vector<std::size_t>> row_key_tail(const BTreeTable& table, const Index& index) {
  std::vector<std::size_t> tail;
  if (table.has_rowid) return tail;
  for (const auto& [name, order] : table.primary_key_columns) {
    const auto column = table.get_column(name);
    if (!column) return fail(QuernError::internal("primary key column " + name + " not found"));
    const std::size_t pos = column->first;
    // Matches by position in the table, so the spelling of the names plays no part.
    const bool held = std::any_of(index.columns.begin(), index.columns.end(),
                                  [&](const IndexColumn& c) { return c.pos_in_table == pos; });
    if (!held) tail.push_back(pos);
  }
  return tail;
}

// The shared root page is what marks the key index; an ephemeral index is ruled out even if its
// page number happens to be equal.
bool is_table_key_index(const BTreeTable& table, const Index& index) noexcept {
  return !table.has_rowid && !index.ephemeral && index.root_page == table.root_page;
}

// Leaves out the key index because its tree is the table itself, so upkeep of it as a separate
// index would touch the same tree twice. The order of the rest is kept.
std::vector<std::shared_ptr<Index>> maintained_indexes(const BTreeTable& table,
                                                       std::span<const std::shared_ptr<Index>> indexes) {
  std::vector<std::shared_ptr<Index>> out;
  out.reserve(indexes.size());
  for (const std::shared_ptr<Index>& index : indexes)
    if (!is_table_key_index(table, *index)) out.push_back(index);
  return out;
}

}  // namespace quern_core
