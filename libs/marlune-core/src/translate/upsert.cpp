#include "quern_core/translate/upsert.hpp"

#include <algorithm>
#include <set>

#include "quern_core/schema/index.hpp"
#include "quern_core/util.hpp"
#include "quern_sqlite3_parser/parser/ast/debug.hpp"

namespace quern_core {
namespace {

const UpsertAction* find_index_action(const UpsertPlan& plan, std::string_view index_name) noexcept {
  for (const auto& [name, action] : plan.by_index)
    if (name == index_name) return &action;
  return nullptr;
}

UpsertAction copy_action(const ast::UpsertDo& clause) {
  if (const auto* update = std::get_if<ast::UpsertDo::Update>(&clause.value))
    return UpsertAction{UpsertAction::Update{update->sets, update->where_clause}};
  return UpsertAction{UpsertAction::Nothing{}};
}

// The normalised names of a conflict target; an expression that is not a
// bare name is refused.
QuernResult<std::set<std::string>> target_names(const ast::UpsertIndex& target) {
  std::set<std::string> names;
  for (const ast::SortedColumn& column : target.targets) {
    if (const auto* id = std::get_if<ast::Expr::Id>(&column.expr.node)) {
      names.insert(normalize_ident(id->id.text));
    } else if (const auto* name = std::get_if<ast::Expr::Name>(&column.expr.node)) {
      names.insert(normalize_ident(name->name.as_str()));
    } else {
      std::string debug;
      ast::append_debug(debug, column.expr);
      return fail(QuernError::parse("unsupported ON CONFLICT target expression: " + debug));
    }
  }
  return names;
}

QuernError duplicate_target() { return QuernError::parse("multiple ON CONFLICT clauses for the same target"); }

}  // namespace

bool UpsertPlan::skips_index(std::string_view index_name) const noexcept {
  if (catch_all) return true;
  const UpsertAction* action = find_index_action(*this, index_name);
  return action != nullptr && action->is_nothing();
}

const UpsertAction::Update* UpsertPlan::update_for_index(std::string_view index_name) const noexcept {
  if (catch_all) return nullptr;
  const UpsertAction* action = find_index_action(*this, index_name);
  return action != nullptr ? action->update() : nullptr;
}

bool UpsertPlan::skips_rowid() const noexcept { return catch_all || (rowid_action && rowid_action->is_nothing()); }

const UpsertAction::Update* UpsertPlan::update_for_rowid() const noexcept {
  // A catch-all DO NOTHING wins over a DO UPDATE on the rowid, as it does
  // for the indexes.
  if (catch_all || !rowid_action) return nullptr;
  return rowid_action->update();
}

QuernResult<UpsertPlan> resolve_upsert_targets(const ast::Upsert& upsert, const BTreeTable& table,
                                               const Schema& schema) {
  UpsertPlan plan;
  const Column* alias = nullptr;
  for (const Column& column : table.columns) {
    if (column.is_rowid_alias) {
      alias = &column;
      break;
    }
  }
  // The chain is walked with a loop, however long it is.
  for (const ast::Upsert* clause = &upsert; clause != nullptr; clause = clause->next.get()) {
    if (clause->do_clause == nullptr) return fail(QuernError::internal("ON CONFLICT clause without an action"));
    if (clause->index == nullptr) {
      if (std::holds_alternative<ast::UpsertDo::Update>(clause->do_clause->value))
        return fail(QuernError::parse("ON CONFLICT DO UPDATE requires a conflict target"));
      plan.catch_all = true;
      continue;
    }
    if (clause->index->where_clause)
      return fail(QuernError::parse("partial-index ON CONFLICT target is not supported"));
    const std::set<std::string> names = TRY(target_names(*clause->index));
    UpsertAction action = copy_action(*clause->do_clause);

    if (names.size() == 1 && alias != nullptr && alias->name && normalize_ident(*alias->name) == *names.begin()) {
      if (plan.rowid_action) return fail(duplicate_target());
      plan.rowid_action = std::move(action);
      continue;
    }
    const Index* match = nullptr;
    for (const std::shared_ptr<Index>& index : schema.get_indices(table.name)) {
      if (!index->unique) continue;
      std::set<std::string> columns;
      for (const IndexColumn& column : index->columns) columns.insert(normalize_ident(column.name));
      if (columns == names) {
        match = index.get();
        break;
      }
    }
    if (match == nullptr)
      return fail(QuernError::parse("ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint"));
    if (find_index_action(plan, match->name) != nullptr) return fail(duplicate_target());
    plan.by_index.emplace_back(match->name, std::move(action));
  }
  return plan;
}

}  // namespace quern_core
