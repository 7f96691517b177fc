// Hand-written cases of the oracle, run before the random ones: queries
// that once went wrong or ran for minutes, kept so that every run checks
// them against the reference evaluator in each phase.
#include <utility>

#include "oracle.hpp"

namespace oracle {

namespace {

Val I(std::int64_t v) { return Val::integer(v); }
Val T(const char* v) { return Val::text(v); }
Val N() { return Val::null(); }

Expr col(const std::string& qual, const std::string& name) { return Expr::column(qual, name); }
Expr lit(Val v) { return Expr::literal(std::move(v)); }
Expr bin(BinOp op, Expr a, Expr b) { return Expr::binary(op, std::move(a), std::move(b)); }

Expr negate(Expr a) {
  Expr e;
  e.op = Op::Not;
  e.kids = {std::move(a)};
  return e;
}

Expr agg(const std::string& name, std::vector<Expr> args, bool distinct = false) {
  Expr e;
  e.op = Op::Agg;
  e.fname = name;
  e.star = args.empty();
  e.distinct = distinct;
  e.kids = std::move(args);
  return e;
}

FromItem item(const std::string& name, const std::string& alias, FromItem::Join join = FromItem::Join::Comma,
              std::optional<Expr> on = std::nullopt) {
  FromItem f;
  f.name = name;
  f.alias = alias;
  f.join = join;
  if (on) f.on.push_back(std::move(*on));
  return f;
}

Select select(std::vector<std::pair<Expr, std::string>> cols, std::vector<FromItem> from,
              std::optional<Expr> where = std::nullopt) {
  Select s;
  for (auto& [e, alias] : cols) s.cols.push_back({std::move(e), alias});
  s.from = std::move(from);
  if (where) s.where.push_back(std::move(*where));
  return s;
}

Table table(const char* name, std::vector<ColumnDef> cols, std::vector<std::vector<Val>> rows) {
  Table t;
  t.name = name;
  t.cols = std::move(cols);
  t.rows = std::move(rows);
  return t;
}

// Small tables and two views that group, joined in nested loops: each view
// was computed again for every row of the loops around it, and the WHERE
// clause, parenthesized ANDs as the renderer writes every condition, was
// one term evaluated only once all seven tables were joined. The first
// query took 87 s (336 rows counted); its LEFT JOIN was written with
// USING (x2, d), whose columns are q36.x2 and t3.d. The query fuzzer's
// fixed cases hold it as it was written.
FixedCase grouped_views_joined() {
  FixedCase fc;
  fc.name = "grouped views joined to small tables";
  Case& c = fc.base;
  c.tables.push_back(table(
      "t2", {{"id", "INTEGER", std::nullopt, false}, {"d", "INTEGER", std::nullopt, false},
             {"f", "TEXT", std::nullopt, false}},
      {{I(12), I(3), T("b")}, {I(7), I(4), T("b")},  {I(3), I(3), T("b")},  {I(21), I(0), N()},
       {I(4), I(4), T("c")},  {I(31), I(0), T("c")}, {I(2), I(0), T("c")},  {I(0), I(1), T("b")},
       {I(17), I(0), T("c")}, {I(14), I(4), T("c")}, {I(22), N(), T("c")},  {I(30), I(3), T("a")},
       {I(20), N(), T("a")},  {I(27), I(1), T("a")}, {I(24), I(4), T("c")}, {I(18), I(4), T("a")},
       {I(19), N(), T("c")},  {I(13), I(2), T("a")}, {I(29), I(0), N()},    {I(15), I(1), T("c")},
       {I(9), I(1), T("a")},  {I(10), I(1), N()},    {I(6), I(3), T("b")},  {I(8), I(2), T("c")},
       {I(11), I(1), T("c")}, {I(28), N(), T("b")},  {I(25), I(3), T("a")}, {I(26), I(3), N()},
       {I(1), I(3), T("c")},  {I(5), I(1), T("a")}}));
  c.tables.push_back(table(
      "t3", {{"id", "INTEGER", std::nullopt, false}, {"e", "TEXT", std::nullopt, false},
             {"f", "TEXT", std::nullopt, false}, {"d", "INTEGER", std::nullopt, false},
             {"a", "INT", std::nullopt, false}},
      {{I(29), T("b"), T("c"), I(0), I(0)}, {I(6), T("c"), T("c"), I(3), I(4)},  {I(5), N(), T("c"), N(), I(2)},
       {I(25), T("b"), T("c"), I(2), I(4)}, {I(21), T("c"), T("c"), I(0), N()},  {I(15), T("a"), T("c"), I(0), I(3)},
       {I(31), T("c"), T("b"), I(1), I(1)}, {I(30), T("b"), N(), I(4), I(4)},    {I(26), T("b"), T("c"), N(), I(3)},
       {I(9), T("c"), N(), I(4), I(4)},     {I(19), N(), T("a"), I(4), I(1)},    {I(8), N(), T("b"), I(1), I(1)},
       {I(1), T("a"), T("a"), I(2), I(1)},  {I(18), T("c"), T("c"), I(2), N()},  {I(3), T("c"), T("b"), I(2), I(4)},
       {I(20), T("b"), T("b"), I(0), I(3)}, {I(24), T("c"), T("a"), N(), I(1)},  {I(13), T("c"), T("c"), I(2), N()},
       {I(4), T("c"), T("c"), I(2), I(4)},  {I(27), T("b"), T("a"), I(3), I(4)}, {I(12), T("b"), T("c"), I(3), N()},
       {I(23), T("c"), T("b"), I(4), I(1)}, {I(28), T("b"), T("a"), N(), I(1)},  {I(17), T("c"), T("a"), I(1), I(3)},
       {I(32), T("b"), T("a"), I(3), I(2)}, {I(10), T("b"), T("b"), I(3), I(2)}, {I(0), T("c"), T("a"), I(0), I(4)},
       {I(16), T("b"), T("a"), I(0), I(4)}, {I(14), T("b"), N(), I(0), I(3)},    {I(22), T("a"), T("b"), I(1), I(3)}}));
  c.tables.push_back(table(
      "t5", {{"b", "INT", std::nullopt, false}, {"c", "INT", std::nullopt, false},
             {"d", "INT", std::nullopt, false}, {"e", "TEXT", std::nullopt, false}},
      {{I(1), I(1), I(3), T("b")}, {I(4), I(0), I(3), T("a")}, {I(1), I(4), I(1), T("b")}, {I(0), I(1), I(1), T("a")},
       {N(), I(0), I(1), T("c")},  {N(), I(0), I(4), T("b")},  {I(3), I(1), I(2), T("c")}, {I(3), N(), I(4), T("c")},
       {I(0), I(3), I(3), T("c")}, {N(), I(3), I(2), T("a")}}));

  // v0: SELECT q1.d, q1.c, count(*) AS x2, count(*) AS x3 FROM t5 AS q1
  //     WHERE q1.b != 2 GROUP BY q1.d, q1.c
  View v0;
  v0.name = "v0";
  v0.body = select({{col("q1", "d"), "d"}, {col("q1", "c"), "c"}, {agg("count", {}), "x2"}, {agg("count", {}), "x3"}},
                   {item("t5", "q1")}, bin(BinOp::Ne, col("q1", "b"), lit(I(2))));
  v0.body.group_by = {col("q1", "d"), col("q1", "c")};
  c.views.push_back(std::move(v0));
  // v1: SELECT q2.d, q2.d, min(q2.e) AS x2, sum(q2.id) AS x3,
  //     count(DISTINCT q2.e) AS x4 FROM t3 AS q2
  //     WHERE NOT (q2.f > q2.e) OR q2.a = 1 GROUP BY q2.d, q2.d
  View v1;
  v1.name = "v1";
  v1.body = select({{col("q2", "d"), "d"},
                    {col("q2", "d"), "d"},
                    {agg("min", {col("q2", "e")}), "x2"},
                    {agg("sum", {col("q2", "id")}), "x3"},
                    {agg("count", {col("q2", "e")}, true), "x4"}},
                   {item("t3", "q2")},
                   bin(BinOp::Or, negate(bin(BinOp::Gt, col("q2", "f"), col("q2", "e"))),
                       bin(BinOp::Eq, col("q2", "a"), lit(I(1)))));
  v1.body.group_by = {col("q2", "d"), col("q2", "d")};
  c.views.push_back(std::move(v1));

  fc.indexes = {"CREATE INDEX t3f ON t3(f)", "CREATE INDEX t3e ON t3(e)", "CREATE INDEX t3id ON t3(id)",
                "CREATE INDEX t3d ON t3(d)", "CREATE INDEX t2f ON t2(f)", "CREATE INDEX t5e ON t5(e)"};

  // The evaluator joins in FROM order and filters by the WHERE clause last:
  // with the reported query's WHERE, seven tables make half a million rows
  // before the filter, past its limit. Its comparisons go to the ON clauses
  // of the inner joins instead, which keeps the same rows.
  const auto from = [](bool with_v0) {
    std::vector<FromItem> f;
    f.push_back(item("t3", "t3"));
    f.push_back(item("v1", "q36", FromItem::Join::Inner, bin(BinOp::Eq, col("t3", "id"), col("q36", "x4"))));
    f.push_back(item("t3", "q37", FromItem::Join::Inner,
                     bin(BinOp::And, bin(BinOp::Eq, col("t3", "f"), col("q37", "e")),
                         bin(BinOp::Eq, col("q37", "d"), lit(I(1))))));
    f.push_back(item("t5", "q38", FromItem::Join::Inner, bin(BinOp::Ne, col("q38", "e"), col("t3", "e"))));
    if (with_v0)
      f.push_back(item("v0", "q39", FromItem::Join::Left,
                       bin(BinOp::And, bin(BinOp::Eq, col("q36", "x2"), col("q39", "x2")),
                           bin(BinOp::Eq, col("t3", "d"), col("q39", "d")))));
    f.push_back(item("t2", "t2", FromItem::Join::Inner, bin(BinOp::Eq, col("q37", "e"), col("t2", "f"))));
    f.push_back(item("t3", "q40", FromItem::Join::Inner, bin(BinOp::Eq, col("t3", "e"), col("q40", "e"))));
    return f;
  };
  fc.queries.push_back(select({{agg("count", {}), "n"}}, from(true)));
  fc.queries.push_back(select({{agg("count", {}), "n"}}, from(false)));
  // Both views inside LEFT JOINs, with every row listed.
  std::vector<FromItem> left;
  left.push_back(item("t2", "t2"));
  left.push_back(item("v1", "v1", FromItem::Join::Left, bin(BinOp::Eq, col("v1", "d"), col("t2", "d"))));
  left.push_back(item("v0", "v0", FromItem::Join::Left,
                      bin(BinOp::And, bin(BinOp::Eq, col("v0", "d"), col("t2", "d")),
                          bin(BinOp::Eq, col("v0", "c"), col("v1", "x4")))));
  fc.queries.push_back(
      select({{col("t2", "id"), "id"}, {col("v1", "x2"), "x2"}, {col("v0", "x3"), "x3"}}, std::move(left)));
  return fc;
}

}  // namespace

std::vector<FixedCase> fixed_cases() { return {grouped_views_joined()}; }

}  // namespace oracle
