// FROM items, joins and common table expressions.

#include <gtest/gtest.h>

#include <set>

#include "planner_fixture.hpp"
#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/translate/planner.hpp"

namespace quern_core {
namespace {

using namespace planner_test;

// Each test gets a fresh fixture object, so a test may plan against the schema without affecting
// the next one. The schema member is already built when SetUp runs, which is why SetUp can add one
// more view to it.
class FromClause : public ::testing::Test {
 protected:
  // The parser refuses a view whose column list does not fit its SELECT;
  // a catalogue changed behind its back may still hold one.
  void SetUp() override {
    auto v2 = View::from_sql("CREATE VIEW v2(p, q) AS SELECT 1, 2", "v2");
    // A fatal failure in SetUp keeps the test body from running, so the dereferences below happen
    // on a parsed view only.
    ASSERT_TRUE(v2);
    // The view keeps its two declared columns p and q while its SELECT now yields one. That
    // mismatch is what produces "expected 2 columns for v2 but got 1" once a query reads v2.
    v2->select = std::make_shared<ast::Select>(parse_select("SELECT 1"));
    schema.add_view(std::make_shared<View>(std::move(*v2)));
  }
  // Tables a and b share the names k and y at different positions: a is k 0, x 1, y 2 and b is y
  // 0, k 1, z 2. Keep that order, because the join tests compare these positions and would
  // otherwise not notice a mix-up of name and index. The view vself reads itself, and vq names a q
  // that this schema does not hold.
  Schema schema = make_schema({"CREATE TABLE a(k INTEGER, x TEXT, y REAL)", "CREATE TABLE b(y, k, z)",
                               "CREATE TABLE c(w)", "CREATE VIEW vself AS SELECT * FROM vself",
                               "CREATE VIEW vq AS SELECT * FROM q"});
};

// Lists the identifiers in the order the plan holds its tables, so a comparison checks the order
// as well as the names.
std::vector<std::string> identifiers(const SelectPlan& p) {
  std::vector<std::string> out;
  for (const JoinedTable& t : p.table_references.joined_tables) out.push_back(t.identifier);
  return out;
}

TEST_F(FromClause, ItemsAndTheirIdentifiers) {
  // The number in a made-up name is the item's position in FROM, not a running count of
  // subqueries. Here the positions are 0 and 1; in the next query table a takes position 0, so the
  // lone subquery is subquery_1.
  EXPECT_EQ(identifiers(select_plan(schema, "SELECT * FROM (SELECT 1), (SELECT 2)")),
            (std::vector<std::string>{"subquery_0", "subquery_1"}));
  EXPECT_EQ(identifiers(select_plan(schema, "SELECT * FROM a, (SELECT 2)")),
            (std::vector<std::string>{"a", "subquery_1"}));
  // Aliases come out in lower case and without their quotes, whether written plain or in brackets.
  // The quoted "B" still finds table b.
  SelectPlan aliased = select_plan(schema, "SELECT T.k FROM a AS T, \"B\" AS [Bee]");
  EXPECT_EQ(identifiers(aliased), (std::vector<std::string>{"t", "bee"}));
  // The two numbers given to col are the table's position in the plan and the column's position in
  // that table, so 0, 0 is a.k here.
  EXPECT_EQ(aliased.result_columns[0].expr, col(aliased, 0, 0));
  // The FROM order is the initial join order.
  ASSERT_EQ(aliased.join_order.size(), 2u);
  EXPECT_EQ(aliased.join_order[1].table_id, aliased.table_references.joined_tables[1].internal_id);
  EXPECT_EQ(aliased.join_order[1].original_idx, 1u);

  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT x.k FROM a", "Parse error: Table x not found"},
      {"SELECT * FROM nosuch", "Parse error: Table nosuch not found"},
      {"SELECT * FROM vself", "Parse error: too many levels of view nesting (possible circular view definition)"},
      {"SELECT * FROM v2", "Parse error: expected 2 columns for v2 but got 1"},
      {"SELECT * FROM (a JOIN b) AS j", "Parse error: table alias is not allowed on a parenthesized join"},
      {"SELECT * FROM a NATURAL JOIN c", "Parse error: No columns found to NATURAL join on"},
      {"SELECT * FROM a JOIN c USING (k)", "Parse error: cannot join using column k - column not present in all tables"},
      {"SELECT * FROM a JOIN b ON nosuch", "Parse error: Column nosuch not found"},
      {"SELECT * FROM generate_series(1, 3)", "Parse error: No such table-valued function: generate_series"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(plan_sql(schema, c.sql)), c.message) << c.sql;

  // The parser refuses NATURAL with USING; a tree built otherwise is refused here.
  ast::Select natural = parse_select("SELECT * FROM a NATURAL JOIN b");
  auto& core = std::get<ast::OneSelect::Select>(natural.body.select->value);
  // This swaps the constraint alone; the join operator parsed from the text stays NATURAL, so the
  // tree now carries both. It has to go to prepare_select_plan directly, since SQL text of this
  // shape would already stop at the parser.
  core.inner->from->joins->at(0).constraint =
      ast::JoinConstraint{ast::JoinConstraint::Using{ast::DistinctNames::single(ast::Name("k"))}};
  TableRefIdCounter counter;
  EXPECT_EQ(error_of(prepare_select_plan(schema, std::move(natural), {}, {}, counter, QueryDestination{})),
            "Parse error: NATURAL JOIN cannot be combined with ON or USING clause");
}

TEST_F(FromClause, ViewsNestUpTo32Levels) {
  std::vector<std::string> texts{"CREATE VIEW v0 AS SELECT 1 AS one"};
  // The loop adds v1 to v32, each reading the one before it, on top of v0, which reads no table.
  // Planning v31 therefore opens 32 views (v31 down to v0) and is the deepest that passes, while
  // v32 opens 33 and fails.
  for (int i = 1; i < 33; ++i)
    texts.push_back("CREATE VIEW v" + std::to_string(i) + " AS SELECT * FROM v" + std::to_string(i - 1));
  Schema views;
  for (const std::string& t : texts) views.add_view(std::make_shared<View>(*View::from_sql(t, "v")));
  TableRefIdCounter counter;
  // The counter is handed in so that its view depth can be looked at after planning.
  auto ok = plan_sql(views, "SELECT one FROM v31", &counter);
  EXPECT_TRUE(ok) << error_of(ok);
  // The depth must be back at zero once planning is done. If views left their level behind, the
  // two v31 items read side by side below would add up to 64 levels and be refused.
  EXPECT_EQ(counter.view_depth, 0u);
  EXPECT_EQ(error_of(plan_sql(views, "SELECT one FROM v32")),
            "Parse error: too many levels of view nesting (possible circular view definition)");
  // Views read one after the other do not nest.
  EXPECT_TRUE(plan_sql(views, "SELECT * FROM v31, v31 AS again"));
}

TEST_F(FromClause, JoinConstraintsBecomeTerms) {
  SelectPlan using_plan = select_plan(schema, "SELECT * FROM a JOIN b USING (k)");
  ASSERT_EQ(using_plan.where_clause.size(), 1u);
  // USING (k) turns into an ordinary equality with the left table's column on the left: a.k is
  // column 0 of table 0 and b.k is column 1 of table 1.
  EXPECT_EQ(using_plan.where_clause[0].expr,
            ast::Expr::binary(col(using_plan, 0, 0), ast::Operator::Equals, col(using_plan, 1, 1)));
  // An inner join's term is not tied to a table, so it filters like a plain WHERE term.
  EXPECT_FALSE(using_plan.where_clause[0].from_outer_join.has_value());
  ASSERT_TRUE(using_plan.table_references.joined_tables[1].join_info.has_value());
  EXPECT_TRUE(using_plan.table_references.joined_tables[1].join_info->using_.has_value());
  EXPECT_TRUE(using_plan.table_references.joined_tables[0].col_used_mask.get(0));
  // * lists the USING column once, from the left table; b.* lists it again.
  EXPECT_EQ(using_plan.result_columns.size(), 5u);
  EXPECT_EQ(select_plan(schema, "SELECT b.* FROM a JOIN b USING (k)").result_columns.size(), 3u);

  // NATURAL joins on the common names in the right table's column order.
  SelectPlan natural = select_plan(schema, "SELECT * FROM a NATURAL JOIN b");
  // The names in common are y and k. Table b lists y first, so the first term is a.y = b.y
  // (columns 2 and 0) and the second a.k = b.k (columns 0 and 1). Following the left table's order
  // would swap them.
  ASSERT_EQ(natural.where_clause.size(), 2u);
  EXPECT_EQ(natural.where_clause[0].expr,
            ast::Expr::binary(col(natural, 0, 2), ast::Operator::Equals, col(natural, 1, 0)));
  EXPECT_EQ(natural.where_clause[1].expr,
            ast::Expr::binary(col(natural, 0, 0), ast::Operator::Equals, col(natural, 1, 1)));

  SelectPlan left = select_plan(schema, "SELECT 1 FROM a LEFT JOIN b ON a.k = b.k AND b.z = 1 WHERE a.x");
  // The ON condition is split at its AND into two terms, and the WHERE clause adds the third.
  ASSERT_EQ(left.where_clause.size(), 3u);
  const auto b_id = left.table_references.joined_tables[1].internal_id;
  // Terms from ON carry the id of the right table, because a row of a without a match must still
  // come out, with nulls for b. The WHERE term carries no id, as it also filters those
  // null-extended rows.
  EXPECT_EQ(left.where_clause[0].from_outer_join, b_id);
  EXPECT_EQ(left.where_clause[1].from_outer_join, b_id);
  EXPECT_FALSE(left.where_clause[2].from_outer_join.has_value());
  EXPECT_TRUE(left.join_order[1].is_outer);
  EXPECT_FALSE(left.join_order[0].is_outer);

  SelectPlan comma = select_plan(schema, "SELECT 1 FROM a, b");
  // The first table has nothing to join to and so has no join info. A comma gives the second table
  // join info all the same, neither outer nor with USING columns.
  EXPECT_FALSE(comma.table_references.joined_tables[0].join_info.has_value());
  ASSERT_TRUE(comma.table_references.joined_tables[1].join_info.has_value());
  EXPECT_FALSE(comma.table_references.joined_tables[1].join_info->outer);
  EXPECT_FALSE(comma.table_references.joined_tables[1].join_info->using_.has_value());
}

TEST_F(FromClause, ParenthesizedJoinsFlatten) {
  SelectPlan p = select_plan(schema, "SELECT 1 FROM a LEFT JOIN (b JOIN c ON b.z = c.w) ON a.k = b.k");
  EXPECT_EQ(identifiers(p), (std::vector<std::string>{"a", "b", "c"}));
  // The terms come out inner join first: b.z = c.w from inside the parentheses, then a.k = b.k
  // from the outer ON.
  ASSERT_EQ(p.where_clause.size(), 2u);
  // Only the group's last table carries the member's join.
  const auto c_id = p.table_references.joined_tables[2].internal_id;
  EXPECT_FALSE(p.where_clause[0].from_outer_join.has_value());
  EXPECT_EQ(p.where_clause[1].from_outer_join, c_id);
  EXPECT_TRUE(p.table_references.joined_tables[2].join_info->outer);
  // Table b opens the group, so it has no join info even though a stands before it in the
  // flattened list.
  EXPECT_FALSE(p.table_references.joined_tables[1].join_info.has_value());
}

// Every table id of a plan and of the subquery plans inside it.
void collect_ids(const SelectPlan& p, std::vector<std::uint64_t>& out) {
  // Ids are gathered depth first, a table before the tables of its own subquery. Duplicates are
  // kept, so that a caller can compare the list's length with the number of distinct ids.
  for (const JoinedTable& t : p.table_references.joined_tables) {
    out.push_back(t.internal_id.value);
    if (const auto* sub = t.table.subquery())
      if (const Plan* inner = plan_of(*sub); inner != nullptr && inner->select() != nullptr)
        collect_ids(*inner->select(), out);
  }
}

TEST_F(FromClause, CteCopiesGetFreshIds) {
  SelectPlan p = select_plan(schema, "WITH q AS (SELECT k FROM a WHERE k > 1) SELECT * FROM q, q AS d");
  EXPECT_EQ(identifiers(p), (std::vector<std::string>{"q", "d"}));
  std::vector<std::uint64_t> ids;
  collect_ids(p, ids);
  // Four ids: q, the table a inside it, d, and the table a inside that. The set drops repeats, so
  // a size of four there means the two copies share no id.
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), 4u);
  // The renumbered copy's terms read its own table.
  const Plan* copy = plan_of(*p.table_references.joined_tables[1].table.subquery());
  const SelectPlan& inner = *copy->select();
  const auto* cmp = inner.where_clause.at(0).expr.get_if<ast::Expr::Binary>();
  ASSERT_NE(cmp, nullptr);
  // The left side must hold the id of this copy's own a. A term still pointing at the first copy's
  // table would compare unequal, though the column index is the same.
  EXPECT_EQ(*cmp->lhs, col(inner, 0, 0));
  EXPECT_TRUE(p.with.has_value());

  EXPECT_TRUE(plan_sql(schema, "WITH q AS (SELECT 1 AS n), r AS (SELECT n FROM q) SELECT * FROM r"));
  struct Case {
    const char* sql;
    const char* message;
  };
  // A CTE sees the ones written before it, which is why r cannot read a q that follows. The name A
  // clashes with table a despite its case, and the message keeps the spelling of the query.
  const Case cases[] = {
      {"WITH r AS (SELECT n FROM q), q AS (SELECT 1 AS n) SELECT * FROM r", "Parse error: Table q not found"},
      {"WITH RECURSIVE q AS (SELECT 1) SELECT * FROM q", "Parse error: Recursive CTEs are not yet supported"},
      {"WITH q AS MATERIALIZED (SELECT 1) SELECT * FROM q", "Parse error: Materialized CTEs are not yet supported"},
      {"WITH q(n) AS (SELECT 1) SELECT * FROM q", "Parse error: CTE columns are not yet supported"},
      {"WITH sqlite_schema AS (SELECT 1) SELECT 1", "Parse error: CTE name sqlite_schema conflicts with catalog table name"},
      {"WITH A AS (SELECT 1) SELECT 1", "Parse error: CTE name A conflicts with catalog table name"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(plan_sql(schema, c.sql)), c.message) << c.sql;
  EXPECT_TRUE(plan_sql(schema, "WITH q AS NOT MATERIALIZED (SELECT 1) SELECT * FROM q"));

  // A CTE named like a table of an enclosing level's WITH.
  SelectPlan outer = select_plan(schema, "WITH q AS (SELECT 1) SELECT * FROM q");
  const JoinedTable& q = outer.table_references.joined_tables[0];
  // Stands in for an enclosing level by passing its FROM item q as an outer reference. Names are
  // compared without case or quotes, so "Q" clashes with q, while the message shows the new name
  // as written.
  std::vector<OuterQueryReference> refs{{q.identifier, q.internal_id, q.table, {}}};
  EXPECT_EQ(error_of(plan_sql(schema, "WITH \"Q\" AS (SELECT 2) SELECT 1", nullptr, {}, refs)),
            "Parse error: CTE name \"Q\" conflicts with WITH table name q");
  // An enclosing level's FROM item is none of this level's tables: its plan
  // belongs to that level (the level's CTEs reach nested levels through the
  // CTE scope instead).
  EXPECT_EQ(error_of(plan_sql(schema, "SELECT * FROM q", nullptr, {}, refs)), "Parse error: Table q not found");
  EXPECT_EQ(error_of(plan_sql(schema, "SELECT d.* FROM q AS d", nullptr, {}, refs)),
            "Parse error: Table q not found");
}

// CTE names reach the levels nested in the statement as tables they may
// name in FROM, never as enclosing queries whose columns would be in scope.
TEST_F(FromClause, CtesAreTablesOfTheNestedLevels) {
  const char* plans[] = {
      "WITH q AS (SELECT 1 AS x) SELECT * FROM (SELECT * FROM q)",
      "WITH q AS (SELECT 1 AS x) SELECT * FROM (SELECT x FROM (SELECT * FROM q AS d) WHERE x > 0)",
      "WITH q AS (SELECT 1 AS x), r AS (SELECT * FROM (SELECT x FROM q)) SELECT * FROM r",
      "WITH q AS (SELECT 1 AS x) SELECT * FROM (SELECT 1) UNION ALL SELECT * FROM (SELECT x FROM q)",
      // An inner WITH hides an enclosing CTE of the same name.
      "WITH q AS (SELECT 1 AS x) SELECT * FROM (WITH q AS (SELECT 2 AS y) SELECT y FROM q)",
  };
  // The second planning of the statement supplies the error text and runs only when the
  // expectation fails.
  for (const char* sql : plans) EXPECT_TRUE(plan_sql(schema, sql)) << sql << ": " << error_of(plan_sql(schema, sql));

  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      // A later CTE reads an earlier one only by naming it in FROM.
      {"WITH q AS (SELECT 1 AS n), r AS (SELECT n) SELECT * FROM r", "Parse error: Column n not found"},
      {"WITH q AS (SELECT 1 AS n), r AS (SELECT n FROM c) SELECT * FROM r", "Parse error: Column n not found"},
      {"WITH q AS (SELECT 1 AS n), r AS (SELECT q.n FROM c) SELECT * FROM r", "Parse error: Table q not found"},
      {"WITH q AS (SELECT 1 AS x) SELECT * FROM (WITH q AS (SELECT 2 AS y) SELECT x FROM q)",
       "Parse error: Column x not found"},
      // A view is planned on its own: the statement's CTEs are not its tables.
      {"WITH q AS (SELECT 1 AS x) SELECT * FROM vq", "Parse error: Table q not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(plan_sql(schema, c.sql)), c.message) << c.sql;

  // The parser refuses two CTEs of one name in a clause; of such a tree's
  // two, the first counts.
  ast::Select twice = parse_select("WITH q AS (SELECT 1 AS x), r AS (SELECT 2 AS y) SELECT x FROM q");
  // The statement is parsed with two different names and r is renamed afterwards. Column x belongs
  // to the first q and y to the second, so planning can succeed only if the first one is found.
  twice.with->ctes.at(1).tbl_name = ast::Name("q");
  TableRefIdCounter twice_counter;
  EXPECT_TRUE(prepare_select_plan(schema, std::move(twice), {}, {}, twice_counter, QueryDestination{}));

  // Each level keeps the CTEs in its scope, so that the subqueries of its
  // expressions, planned later, can name them too.
  TableRefIdCounter counter;
  // The same counter serves this plan and the nested one below, so that ids handed out for the two
  // levels do not collide.
  auto outer = plan_sql(schema, "WITH q AS (SELECT 1 AS x), r AS (SELECT 2 AS z) SELECT * FROM c", &counter);
  ASSERT_TRUE(outer) << error_of(outer);
  const TableReferences& level = outer->select()->table_references;
  std::vector<OuterQueryReference> refs;
  // The outer level's tables become outer references, which is how the nested query reaches w, a
  // column of c. Its x comes from q instead, found through the CTE scope passed as the last
  // argument.
  for (const JoinedTable& t : level.joined_tables) refs.push_back({t.identifier, t.internal_id, t.table, {}});
  auto sub = prepare_select_plan(schema, parse_select("SELECT x, w FROM q WHERE EXISTS (SELECT z FROM r)"), {},
                                 refs, counter, QueryDestination{}, level.cte_scope);
  ASSERT_TRUE(sub) << error_of(sub);
  const TableReferences& inner = sub->select()->table_references;
  // Just q is a table of the nested level; c stays with the enclosing one, although w is read from
  // it.
  ASSERT_EQ(inner.joined_tables.size(), 1u);
  // Naming a CTE makes a copy with an id of its own, so the reference must differ from the entry
  // kept in the scope.
  EXPECT_NE(inner.joined_tables[0].internal_id, find_cte(level.cte_scope, "q")->internal_id);
  // The nested query has no WITH clause, so it holds the scope it was given unchanged.
  EXPECT_EQ(inner.cte_scope, level.cte_scope);
  EXPECT_EQ(find_cte(level.cte_scope, "nosuch"), nullptr);
}

// The table ids that the plan's expressions read.
std::set<std::uint64_t> referenced_ids(const SelectPlan& p) {
  // Call this only on a plan that has GROUP BY, HAVING and ORDER BY: those parts are dereferenced
  // without a check.
  std::set<std::uint64_t> ids;
  // The walk's result can be dropped because the visitor returns success for every node.
  auto note = [&ids](const ast::Expr& e) {
    (void)walk_expr(e, [&ids](const ast::Expr& node) -> QuernResult<void> {
      if (const auto* c = node.get_if<ast::Expr::Column>()) ids.insert(c->table.value);
      // A rowid is a node kind of its own, not a column, so it needs its own test or ORDER BY
      // a.rowid would go unseen.
      if (const auto* r = node.get_if<ast::Expr::RowId>()) ids.insert(r->table.value);
      return {};
    });
  };
  for (const WhereTerm& t : p.where_clause) note(t.expr);
  for (const ResultSetColumn& rc : p.result_columns) note(rc.expr);
  for (const ast::Expr& e : p.group_by->exprs) note(e);
  for (const ast::Expr& e : *p.group_by->having) note(e);
  for (const auto& term : *p.order_by) note(term.first);
  // An aggregate stores its original expression and its arguments apart from the clauses it came
  // from, so both have to be walked as well.
  for (const Aggregate& a : p.aggregates) {
    note(a.original_expr);
    for (const ast::Expr& e : a.args) note(e);
  }
  return ids;
}

TEST_F(FromClause, RenumberedCopiesReadOnlyTheirOwnTables) {
  // The CTE puts table references in the join term, the result columns, GROUP BY, HAVING, ORDER BY
  // and an aggregate, so that a place missed in renumbering shows up. Reading it twice makes two
  // copies to compare.
  SelectPlan p = select_plan(schema,
                             "WITH q AS (SELECT a.k, sum(b.z) FROM a LEFT JOIN b ON a.k = b.k GROUP BY a.k "
                             "HAVING sum(b.z) > 1 ORDER BY a.rowid) SELECT * FROM q AS one, q AS two");
  std::set<std::uint64_t> seen;
  for (const JoinedTable& copy : p.table_references.joined_tables) {
    const SelectPlan& inner = *plan_of(*copy.table.subquery())->select();
    std::set<std::uint64_t> own;
    for (const JoinedTable& t : inner.table_references.joined_tables) own.insert(t.internal_id.value);
    // The join order stores table ids outside of any expression, so referenced_ids does not cover
    // it.
    for (const JoinOrderMember& m : inner.join_order) EXPECT_TRUE(own.contains(m.table_id.value));
    // Equality checks both ways: no expression reads a table of another copy, and both a and b are
    // really read.
    EXPECT_EQ(referenced_ids(inner), own);
    EXPECT_EQ(inner.where_clause.at(0).from_outer_join, inner.table_references.joined_tables.at(1).internal_id);
    // The set lives across both copies, so an insert that finds the id already there means the two
    // share a table id.
    for (std::uint64_t id : own) EXPECT_TRUE(seen.insert(id).second) << "t" << id << " used twice";
  }
}

TEST_F(FromClause, SubqueryColumnsAreNamedAndTypedByTheirSource) {
  // The four columns cover four sources: a plain column, an alias, an expression and the rowid.
  SelectPlan p = select_plan(schema, "SELECT * FROM (SELECT k, x AS label, y + 1, rowid FROM a)");
  const auto columns = p.table_references.joined_tables[0].table.columns();
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].name, "k");
  EXPECT_EQ(columns[0].ty, Type::Integer);
  EXPECT_EQ(columns[0].ty_str, "INTEGER");
  EXPECT_EQ(columns[1].name, "label");
  EXPECT_EQ(columns[1].ty_str, "TEXT");
  // An expression without an alias leaves the name empty and is typed as a blob, even though y
  // itself is REAL.
  EXPECT_EQ(columns[2].name, std::nullopt);
  EXPECT_EQ(columns[2].ty, Type::Blob);
  EXPECT_EQ(columns[2].ty_str, "BLOB");
  EXPECT_EQ(columns[3].name, "rowid");
  EXPECT_EQ(p.result_columns.size(), 4u);
  // The outer query binds to the derived names.
  EXPECT_TRUE(plan_sql(schema, "SELECT label FROM (SELECT x AS label FROM a) WHERE LABEL > 0"));
}

}  // namespace
}  // namespace quern_core

namespace quern_core {
namespace {

// A connection's maker of table-valued functions that knows one function.
class OneFunction : public TableValuedFunctions {
 public:
  QuernResult<std::shared_ptr<VirtualTable>> function(std::string_view name,
                                                      const std::optional<std::vector<ast::Expr>>& args,
                                                      const SymbolTable*) const override {
    // The comparison is exact, yet the test below writes SERIES in capitals, so the planner has to
    // pass the name in lower case.
    if (name != "series") return fail(QuernError::parse("No such table-valued function: " + std::string(name)));
    // A missing argument list and an empty one both count as zero.
    seen_args = args ? args->size() : 0;
    auto vtab = std::make_shared<VirtualTable>();
    vtab->name = "series";
    Column value;
    value.name = "value";
    vtab->columns.push_back(value);
    return vtab;
  }
  // Mutable because function() is const but has to record how many arguments its latest accepted
  // call received.
  mutable std::size_t seen_args = 0;
};

TEST(FromClauseFunctions, TableValuedFunctionsComeFromTheConnection) {
  // The schema is empty, so the column value can come from nowhere but the function's table.
  const Schema schema;
  OneFunction functions;
  // Holds a pointer to functions, which is declared first and so outlives it.
  PlanningSymbols syms{nullptr, &functions};
  auto p = planner_test::plan_sql(schema, "SELECT value FROM SERIES(1, 10) AS s", nullptr, syms);
  ASSERT_TRUE(p) << planner_test::error_of(p);
  const JoinedTable& t = p->select()->table_references.joined_tables.at(0);
  EXPECT_EQ(t.identifier, "s");
  EXPECT_NE(t.table.virtual_table(), nullptr);
  // Both arguments, 1 and 10, reached the function.
  EXPECT_EQ(functions.seen_args, 2u);
  EXPECT_EQ(planner_test::error_of(planner_test::plan_sql(schema, "SELECT * FROM other(1)", nullptr, syms)),
            "Parse error: No such table-valued function: other");
}

}  // namespace
}  // namespace quern_core
