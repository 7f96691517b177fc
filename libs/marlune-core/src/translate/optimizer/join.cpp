/*
 * Chooses the join order and one access method per table by dynamic programming over sets of
 * tables. The plan in FROM order is costed first; its cost becomes the bound that prunes the
 * search, and it is the answer when nothing cheaper turns up. Best plans for small sets are kept
 * in a memo and extended by one table at a time, each extension choosing the cheapest access for
 * the new table given those already joined. Plans refer to access methods by position in a shared
 * arena, so the arena may only grow while plans are alive.
 */
#include "quern_core/translate/optimizer/join.hpp"

#include <cmath>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "quern_core/translate/correlation.hpp"
#include "quern_core/translate/expr/walk.hpp"
#include "support/numeric.hpp"

namespace quern_core {

namespace {

struct TableMaskHash {
  std::size_t operator()(const TableMask& m) const noexcept { return m.hash(); }
};

bool is_outer(const JoinedTable& table) noexcept { return table.join_info && table.join_info->outer; }

ast::SortOrder opposite(ast::SortOrder o) noexcept {
  return o == ast::SortOrder::Asc ? ast::SortOrder::Desc : ast::SortOrder::Asc;
}

// How well a key fits the order target: (bonus, direction).
std::pair<double, IterationDirection> order_bonus(const std::optional<OrderTarget>& target,
                                                  ast::TableReferenceId table_id,
                                                  const std::vector<std::pair<std::size_t, ast::SortOrder>>& key) {
  if (!target) return {0.0, IterationDirection::Forwards};
  // Only the shared prefix is compared, so a key shorter or longer than the target can still earn
  // the bonus.
  const std::size_t m = std::min(key.size(), target->columns.size());
  bool all_same = true;
  bool all_opposite = true;
  for (std::size_t j = 0; j < m; ++j) {
    const ColumnOrder& want = target->columns[j];
    // A target column of another table, or one out of key order, ends the match: the key cannot
    // deliver that order in either direction.
    if (want.table != table_id || want.column != key[j].first) return {0.0, IterationDirection::Forwards};
    if (want.order != key[j].second) all_same = false;
    if (want.order != opposite(key[j].second)) all_opposite = false;
  }
  if (all_same) return {1.0, IterationDirection::Forwards};
  // A key (a ASC, b DESC) read backwards yields a DESC, b ASC, so a target that is reversed in
  // every column is served too. A target reversed in only some columns, such as a ASC, b ASC, fits
  // neither way.
  if (all_opposite) return {1.0, IterationDirection::Backwards};
  return {0.0, IterationDirection::Forwards};
}

// The FROM positions of the tables that the arguments of the table-valued
// function at position j read, themselves or through their subqueries
// (those are followed given the level's `references` and the schema).
std::vector<std::size_t> tables_read_by_arguments(const std::vector<JoinedTable>& tables, std::size_t j,
                                                  const TableReferences* references, const Schema* schema) {
  std::vector<std::size_t> out;
  const auto* vtab = tables[j].table.virtual_table();
  if (vtab == nullptr || !(*vtab)->args) return out;
  const auto add = [&](std::size_t i) {
    // A function's own table is left out, since a table cannot be required to precede itself, and
    // repeats are dropped.
    if (i != j && std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  };
  const auto note = [&](ast::TableReferenceId id) {
    for (std::size_t i = 0; i < tables.size(); ++i)
      if (tables[i].internal_id == id) add(i);
  };
  for (const ast::Expr& arg : *(*vtab)->args) {
    (void)walk_expr(arg, [&](const ast::Expr& e) -> QuernResult<void> {
      if (const auto* c = e.get_if<ast::Expr::Column>()) note(c->table);
      else if (const auto* r = e.get_if<ast::Expr::RowId>()) note(r->table);
      return {};
    });
    // Without the references and the schema only the columns and rowids named directly in the
    // arguments are found.
    if (references == nullptr || schema == nullptr) continue;
    const TableMask read =
        subquery_table_mask(arg, *references, schema, PlanningSymbols{nullptr, connection_table_functions()});
    for (std::size_t i = 0; i < tables.size(); ++i)
      if (read.contains_table(i)) add(i);
  }
  return out;
}

}  // namespace

// Costs a plain table scan first and lets each candidate index or rowid access try to beat it. The
// last member of join_order must be rhs itself; the members before it decide which constraints
// have their values at hand.
AccessMethod find_best_access_method_for_join_order(const JoinedTable& rhs, const TableConstraints& constraints,
                                                    const std::vector<JoinOrderMember>& join_order,
                                                    const std::optional<OrderTarget>& target, double input_rows) {
  if (join_order.empty()) throw InternalFault("join order must not be empty");
  const double base_rows = constraints.rows;
  const ast::TableReferenceId table_id = join_order.back().table_id;
  AccessMethod best{estimate_cost_for_scan_or_seek(std::nullopt, constraints.constraints, {}, std::nullopt,
                                                   input_rows, base_rows),
                    nullptr, IterationDirection::Forwards, {}};
  const auto rowid_alias = rowid_alias_column(rhs.table);
  std::vector<std::pair<std::size_t, ast::SortOrder>> key;
  for (const ConstraintUseCandidate& candidate : constraints.candidates) {
    IndexFacts facts;
    key.clear();
    bool key_known = true;
    if (candidate.index) {
      facts.covering = rhs.index_is_covering(*candidate.index);
      for (const IndexColumn& column : candidate.index->columns) key.emplace_back(column.pos_in_table, column.order);
    } else if (rowid_alias) {
      key.emplace_back(*rowid_alias, ast::SortOrder::Asc);
    } else {
      // With neither an index nor a rowid alias no target column can be matched to the key, so the
      // candidate competes on cost alone.
      key_known = false;
    }
    const auto refs = usable_constraints_for_join_order(constraints.constraints, candidate.refs, join_order);
    const double cost = estimate_cost_for_scan_or_seek(facts, constraints.constraints, refs, candidate.index_stats,
                                                       input_rows, base_rows);
    auto [bonus, dir] = key_known ? order_bonus(target, table_id, key)
                                  : std::pair{0.0, IterationDirection::Forwards};
    // The bonus lets a candidate that delivers the wanted order win although it costs slightly
    // more: against a best cost of 10, a candidate at 10.5 with bonus 1 passes (10.5 < 11), while
    // one at 11 does not. The stored cost leaves the bonus out, so it never adds up across tables.
    if (cost < best.cost + bonus) best = AccessMethod{cost, candidate.index, dir, refs};
  }
  return best;
}

QuernResult<std::optional<JoinN>> join_lhs_and_rhs(const JoinN* lhs, const JoinedTable& rhs,
                                                   const TableConstraints& constraints,
                                                   const std::vector<JoinOrderMember>& join_order,
                                                   const std::optional<OrderTarget>& target,
                                                   AccessMethodArena& arena, double cost_upper_bound) {
  // The first table is entered once, as if from a single outer row.
  const double input_rows = lhs ? static_cast<double>(lhs->output_rows) : 1.0;
  AccessMethod access = find_best_access_method_for_join_order(rhs, constraints, join_order, target, input_rows);
  const double cost = (lhs ? lhs->cost : 0.0) + access.cost;
  // Giving up before the push keeps pruned plans from adding entries to the arena. A cost equal to
  // the bound still passes here.
  if (cost > cost_upper_bound) return std::optional<JoinN>{};
  arena.push_back(access);
  JoinN plan;
  plan.members.reserve(join_order.size());
  TableMask joined;
  if (lhs) {
    plan.members = lhs->members;
    for (const auto& member : lhs->members) joined.add_table(member.first);
  }
  // The member records the FROM position and the arena slot just filled, not a pointer, because
  // growth of the arena may move its elements.
  plan.members.emplace_back(join_order.back().original_idx, arena.size() - 1);
  double selectivity = 1.0;
  // A constraint filters rows only once all the tables its other side reads are joined. Those that
  // depend on later tables are left out of this estimate.
  for (const Constraint& c : constraints.constraints)
    if (c.lhs_mask.is_subset_of(joined)) selectivity *= c.selectivity;
  // With 10 input rows, a table of 1000 rows and a selectivity of 0.25 this gives 2500. Rounding
  // up keeps a small positive estimate from becoming 0 rows, which would make later joins look
  // free, and the saturating cast limits products too large for 64 bits.
  plan.output_rows = support::saturating_cast<std::uint64_t>(std::ceil(selectivity * (input_rows * constraints.rows)));
  plan.cost = cost;
  return std::optional<JoinN>(std::move(plan));
}

// The entries of constraints must run parallel to joined_tables. The result is empty only when
// there are no tables; otherwise the FROM order plan is at least available.
QuernResult<std::optional<JoinN>> compute_best_join_order(const std::vector<JoinedTable>& joined_tables,
                                                          const std::optional<OrderTarget>& target,
                                                          const std::vector<TableConstraints>& constraints,
                                                          AccessMethodArena& arena, const Schema* schema,
                                                          const TableReferences* references) {
  const std::size_t n = joined_tables.size();
  if (n == 0) return std::optional<JoinN>{};
  if (n >= 127) throw InternalFault("table_no must be less than 127");

  std::vector<JoinOrderMember> order;
  order.reserve(n);
  constexpr double kNoBound = std::numeric_limits<double>::max();
  std::optional<JoinN> naive;
  for (std::size_t i = 0; i < n; ++i) {
    order.push_back({joined_tables[i].internal_id, i, is_outer(joined_tables[i])});
    // Each round extends the previous plan by the next table, without a cost bound, so that this
    // plan exists whatever it costs.
    auto next = TRY(join_lhs_and_rhs(naive ? &*naive : nullptr, joined_tables[i], constraints[i], order, target,
                                     arena, kNoBound));
    if (!next) throw InternalFault("the plan in FROM order always exists");
    naive = std::move(next);
  }
  // The search visits up to 2^n sets, so larger joins settle for the FROM order.
  if (n == 1 || n > kMaxJoinSearchTables) return naive;

  const double bound = naive->cost;
  std::unordered_map<TableMask, JoinN, TableMaskHash> memo;
  memo.reserve(std::size_t{1} << (n - 1));
  for (std::size_t i = 0; i < n; ++i) {
    order.assign(1, {joined_tables[i].internal_id, i, false});
    auto plan = TRY(join_lhs_and_rhs(nullptr, joined_tables[i], constraints[i], order, target, arena, bound));
    TableMask mask;
    mask.add_table(i);
    // A table too costly to start from gets no entry, and the loops below then skip every order
    // that begins with it.
    if (plan) memo.emplace(mask, std::move(*plan));
  }

  // Every table before an outer-joined one in the FROM clause must be
  // joined before it, and so must every table that the arguments of a
  // table-valued function read.
  std::unordered_map<std::size_t, TableMask> must_precede;
  for (std::size_t j = 0; j < n; ++j) {
    // The map is read as table i to the tables that must come after it. For a LEFT JOIN b, entry 0
    // holds table 1.
    if (is_outer(joined_tables[j]))
      for (std::size_t i = 0; i < j; ++i) must_precede[i].add_table(j);
    for (const std::size_t i : tables_read_by_arguments(joined_tables, j, references, schema))
      must_precede[i].add_table(j);
  }

  std::optional<JoinN> best_complete;
  for (std::size_t k = 2; k <= n; ++k) {
    // Each set of k tables once, in increasing order of its bit pattern.
    std::uint64_t bits = (std::uint64_t{1} << k) - 1;
    const std::uint64_t limit = std::uint64_t{1} << n;
    while (bits < limit) {
      TableMask set;
      for (std::size_t i = 0; i < n; ++i)
        if (bits >> i & 1) set.add_table(i);
      std::optional<JoinN> best_for_set;
      for (std::size_t rhs = 0; rhs < n; ++rhs) {
        if (!(bits >> rhs & 1)) continue;
        const TableMask lhs_mask = set.without_table(rhs);
        // Refuses to add a table once one that must follow it is joined: with a LEFT JOIN b, a
        // cannot be added to {b}. A partial set lacking a required table may still be built, but
        // it can never be completed, because adding that table later is refused here.
        if (auto it = must_precede.find(rhs); it != must_precede.end() && it->second.intersects(lhs_mask)) continue;
        // Sets are handled by growing size, so the best plan for the smaller set is final by now.
        // A missing entry means that set had no permitted plan within the bound.
        auto lhs = memo.find(lhs_mask);
        if (lhs == memo.end()) continue;
        order.clear();
        for (const auto& member : lhs->second.members)
          order.push_back(
              {joined_tables[member.first].internal_id, member.first, is_outer(joined_tables[member.first])});
        order.push_back({joined_tables[rhs].internal_id, rhs, is_outer(joined_tables[rhs])});
        if (order.size() != k) throw InternalFault("join order length must equal the subset size");
        auto plan = TRY(join_lhs_and_rhs(&lhs->second, joined_tables[rhs], constraints[rhs], order, target, arena,
                                         bound));
        if (!plan) continue;
        // The strict comparison with the bound keeps the FROM order on a tie.
        if (plan->cost < bound && (!best_for_set || best_for_set->cost > plan->cost)) best_for_set = std::move(plan);
      }
      if (k == n) best_complete = std::move(best_for_set);
      else if (best_for_set) memo.insert_or_assign(set, std::move(*best_for_set));
      // The next larger number with k bits set.
      const std::uint64_t lowest = bits & (~bits + 1);
      // Adding the lowest set bit carries through its run of ones, and the ones lost by the carry
      // return at the bottom. From 0110: lowest is 0010, ripple is 1000, their difference 1110
      // shifted by two and divided by 2 is 0001, and the result is 1001.
      const std::uint64_t ripple = bits + lowest;
      bits = (((ripple ^ bits) >> 2) / lowest) | ripple;
    }
  }
  return best_complete ? best_complete : naive;
}

}  // namespace quern_core
