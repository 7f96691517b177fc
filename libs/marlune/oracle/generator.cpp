// Random schemas, data, indexes and SELECTs for the oracle. The values are
// few and chosen to collide: texts equal under NOCASE or RTRIM but not
// BINARY, numbers written as texts, integers and reals of one value.
#include <algorithm>
#include <random>

#include "oracle.hpp"

namespace oracle {

namespace {

// What one FROM item offers to expressions: its alias and its column names in order. A column's
// place in `cols` is the number stored in a column reference, so the order must match the result
// columns of the table, view, CTE or subquery behind it.
struct Src {
  std::string alias;
  std::vector<std::string> cols;
};

// The FROM items in view at one query level, in FROM order, with a link to the enclosing level.
// The link is borrowed, so the outer Scope must live until the inner query is built. A null
// `outer` keeps references from reaching an enclosing query.
struct Scope {
  std::vector<Src> srcs;
  const Scope* outer = nullptr;
};

// Fills the reference in both ways at once: by numbers (levels out, FROM position, column
// position) and by names (alias and column). The two must agree, so callers pass the very Src that
// stands at position `src` in the scope `depth` levels out.
Expr col_expr(const Src& s, int depth, int src, int col) {
  Expr e;
  e.op = Op::Col;
  e.depth = depth;
  e.src = src;
  e.col = col;
  e.qual = s.alias;
  e.name = s.cols[static_cast<std::size_t>(col)];
  return e;
}

Expr unary(Op op, Expr k) {
  Expr e;
  e.op = op;
  e.kids.push_back(std::move(k));
  return e;
}

Expr binary(BinOp op, Expr a, Expr b) { return Expr::binary(op, std::move(a), std::move(b)); }

Expr collate(Expr k, Coll c, bool paren = true) {
  Expr e = unary(Op::Collate, std::move(k));
  e.coll = c;
  e.paren = paren;
  return e;
}

}  // namespace

struct Generator::Impl {
  std::mt19937_64 rng;
  GenOptions opts;
  // Set by schema() and query() before anything is built, since from_item() and core() read tables
  // and views through it. It is borrowed, not owned.
  const Case* c = nullptr;
  int alias_no = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> ctes;  // visible CTEs and their columns
  // Columns (table, column) that subquery bounds in joins constrain, picked
  // once per schema, so that the index phase indexes what they seek.
  std::vector<std::pair<int, int>> bounded;
  // Raised while the body of such a subquery is built. The places that add one by chance test for
  // a value below 2 first, which keeps these subqueries from nesting in each other without end.
  int once_nesting = 0;  // subqueries of no enclosing query being built

  // Gives 0 to n - 1, so n must be at least 1. Every random choice goes through here: one more or
  // one fewer draw anywhere changes all that follows for the same seed.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(int percent) { return pick(100) < percent; }
  // The vector must not be empty. The result refers into `v`, so when a caller passes a temporary
  // list it has to copy the element within the same expression, as the callers here do.
  template <class T>
  const T& one_of(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
  }
  // The draw is cast straight to Coll, so only the enumerators with values 0 to 2 can come out.
  Coll any_coll() { return static_cast<Coll>(pick(3)); }

  // ---- Values

  Val data_value() {
    // Out of twelve draws two give NULL, three an integer from -2 to 6, one a real, one a number
    // written as text, and the other five a short text. The small pools make joins and groups find
    // equal values often.
    switch (pick(12)) {
      case 0:
      case 1: return Val::null();
      case 2:
      case 3:
      case 4: return Val::integer(pick(9) - 2);
      case 5: return Val::real(one_of(std::vector<double>{0.5, 1.0, 2.5, -1.5, 3.0, 100.0}));
      case 6: return Val::text(one_of(std::vector<std::string>{"1", "2.0", "2.5", " 3", "1e2", "-1"}));
      default:
        return Val::text(one_of(std::vector<std::string>{"a", "A", "b", "B", "a ", "A ", "ab", "aB", "Ab", "b ",
                                                         "", " ", "_", "ba"}));
    }
  }

  Val literal() {
    switch (pick(5)) {
      case 0: return Val::integer(pick(8) - 2);
      case 1: return Val::real(one_of(std::vector<double>{0.5, 1.0, 2.5, -1.5}));
      case 2:
      case 3: return Val::text(one_of(std::vector<std::string>{"a", "A", "b", "B", "a ", "ab", "1", "2.5", " 3", ""}));
      default: return Val::null();
    }
  }

  // ---- Schema

  void schema(Case& cs) {
    static const std::vector<std::string> types = {"INTEGER", "REAL", "TEXT", "", "NUMERIC", "INT", "VARCHAR(3)",
                                                   "BLOB"};
    const int n = 2 + pick(2);
    for (int t = 0; t < n; ++t) {
      Table tab;
      tab.name = "t" + std::to_string(t);
      // A quarter of the tables get an integer key as their first column. That column takes no
      // type or collation of its own, and its values are drawn apart from the other data because
      // they must be unique and not NULL.
      const bool ipk = chance(25);
      const int ncols = 2 + pick(3);
      for (int k = 0; k < ncols; ++k) {
        ColumnDef col;
        col.name = "c" + std::to_string(k);
        if (k == 0 && ipk) {
          col.ipk = true;
        } else {
          col.type = one_of(types);
          if (chance(40)) col.coll = any_coll();
        }
        tab.cols.push_back(col);
      }
      // Zero is possible, so empty tables turn up as well. The first table has up to 10 rows and
      // the others up to 7.
      const int rows = pick(t == 0 ? 11 : 8);
      std::vector<std::int64_t> keys;
      for (int r = 0; r < rows; ++r) {
        std::vector<Val> row;
        for (int k = 0; k < ncols; ++k) {
          if (k == 0 && ipk) {
            std::int64_t key;
            // Draws again until the key is new. There are 20 possible keys, -3 to 16, and at most
            // 10 rows, so the loop ends; with more than 20 rows it never would.
            do key = pick(20) - 3;
            while (std::find(keys.begin(), keys.end(), key) != keys.end());
            keys.push_back(key);
            row.push_back(Val::integer(key));
          } else {
            row.push_back(data_value());
          }
        }
        tab.rows.push_back(std::move(row));
      }
      cs.tables.push_back(std::move(tab));
    }
    // Must come before the views, because core() picks from `bounded` for every SELECT it builds,
    // view bodies included. The two picks may be the same column.
    for (int k = 0; k < 2; ++k) {
      const int t = pick(static_cast<int>(cs.tables.size()));
      bounded.emplace_back(t, pick(static_cast<int>(cs.tables[static_cast<std::size_t>(t)].cols.size())));
    }
    c = &cs;
    const int views = pick(3);
    for (int v = 0; v < views; ++v) {
      View view;
      view.name = "v" + std::to_string(v);
      // Gives each view its own range of aliases: v0 starts at a101 and v1 at a201, while query()
      // starts again at a1. The ranges stay apart as long as one body uses fewer than 100 aliases.
      alias_no = 100 * (v + 1);
      view.body = sub_select(nullptr, 1, 0, true);
      // Added only once its body is complete. The body's own FROM reads tables, but an IN or
      // EXISTS subquery inside it may name a view, and then finds the earlier ones only, never the
      // view being built.
      cs.views.push_back(std::move(view));
    }
  }

  std::vector<std::string> indexes(const Case& cs) {
    std::vector<std::string> out;
    const int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) {
      const Table& t = one_of(cs.tables);
      std::string sql = "CREATE INDEX i" + std::to_string(i) + " ON " + t.name + "(";
      const int k = 1 + pick(std::min<int>(3, static_cast<int>(t.cols.size())));
      std::vector<std::string> used;
      for (int j = 0; j < k; ++j) {
        const std::string& name = one_of(t.cols).name;
        // A column drawn twice is skipped, so the index can be narrower than `k`: the draws c1,
        // c1, c0 give (c1, c0). The first draw is always kept, so the list is never empty.
        if (std::find(used.begin(), used.end(), name) != used.end()) continue;
        sql += used.empty() ? "" : ", ";
        used.push_back(name);
        sql += name;
        if (chance(25)) sql += " DESC";
      }
      out.push_back(sql + ")");
    }
    // The columns that bounds seek, often first in an index of their own.
    for (const auto& [t, col] : bounded) {
      if (!chance(80)) continue;
      const Table& tab = cs.tables[static_cast<std::size_t>(t)];
      // Numbering goes on from the indexes already made, which keeps names unique: after i0 to i2
      // the next one is i3.
      std::string sql = "CREATE INDEX i" + std::to_string(out.size()) + " ON " + tab.name + "(" +
                        tab.cols[static_cast<std::size_t>(col)].name + (chance(25) ? " DESC" : "");
      const std::string& second = one_of(tab.cols).name;
      if (chance(30) && second != tab.cols[static_cast<std::size_t>(col)].name) sql += ", " + second;
      out.push_back(sql + ")");
    }
    return out;
  }

  // ---- FROM items

  std::string alias() { return "a" + std::to_string(++alias_no); }

  static std::vector<std::string> result_names(const Select& s) {
    std::vector<std::string> out;
    for (const ResultCol& r : s.cols) out.push_back(r.alias);
    return out;
  }

  // Picks a view, a CTE, a subquery or a table and fills `src` with the columns it offers. A
  // choice that is not available falls through to the next: with no views, a draw of 10 takes a
  // CTE, or else a subquery. At depth 2 with `tables_only` set only a table is left, which is what
  // the small subqueries below rely on.
  FromItem from_item(int depth, bool tables_only, Src& src) {
    FromItem f;
    f.alias = alias();
    src.alias = f.alias;
    const int kind = pick(100);
    if (!tables_only && kind < 15 && !c->views.empty()) {
      const View& v = one_of(c->views);
      f.name = v.name;
      src.cols = result_names(v.body);
    } else if (!tables_only && kind < 30 && !ctes.empty()) {
      const auto& q = one_of(ctes);
      f.name = q.first;
      src.cols = q.second;
    } else if (kind < 50 && depth < 2) {
      // The null outer scope is needed because a subquery in FROM cannot see its neighbours or an
      // enclosing query here. The depth grows by one each time, so nesting stops at 2.
      f.sub.push_back(sub_select(nullptr, depth + 1, 0, tables_only));
      src.cols = result_names(f.sub[0]);
    } else {
      const Table& t = one_of(c->tables);
      f.name = t.name;
      for (const ColumnDef& cd : t.cols) src.cols.push_back(cd.name);
    }
    return f;
  }

  // ---- Expressions

  Expr column(const Scope& scope) {
    const Scope* s = &scope;
    int depth = 0;
    // Walks outward one level with a chance of 20 percent, and always when this level has no FROM
    // items. Each step adds one to `depth`, so a column of the directly enclosing query gets depth
    // 1.
    while (s->outer != nullptr && (s->srcs.empty() || chance(20))) {
      s = s->outer;
      ++depth;
    }
    // With no FROM item to read at the level reached, a literal stands in. Callers that need a
    // real column have to check the node's op.
    if (s->srcs.empty()) return Expr::literal(literal());
    const int src = pick(static_cast<int>(s->srcs.size()));
    const Src& from = s->srcs[static_cast<std::size_t>(src)];
    return col_expr(from, depth, src, pick(static_cast<int>(from.cols.size())));
  }

  // A column, a literal, or now and then a subquery that reads no enclosing
  // query (computed once however many rows ask for it).
  Expr leaf(const Scope& scope) {
    if (once_nesting < 2 && chance(5)) return once_value();
    return chance(75) ? column(scope) : Expr::literal(literal());
  }

  // Each nested call gets a smaller depth, and at 0 only leaf() is left, so the recursion ends.
  // Correlated scalar subqueries need a depth of at least 2.
  Expr expr(const Scope& scope, int depth) {
    if (depth <= 0 || chance(40)) return leaf(scope);
    const int d = depth - 1;
    switch (pick(16)) {
      case 0: return binary(BinOp::Add, expr(scope, d), expr(scope, d));
      case 1: return binary(BinOp::Sub, expr(scope, d), expr(scope, d));
      case 2: return binary(BinOp::Mul, expr(scope, d), expr(scope, d));
      case 3: return binary(chance(50) ? BinOp::Div : BinOp::Mod, expr(scope, d), expr(scope, d));
      case 4: return binary(BinOp::Concat, expr(scope, d), expr(scope, d));
      case 5: return unary(Op::Neg, expr(scope, d));
      case 6: {
        Expr e;
        e.op = Op::Func;
        e.fname = one_of(std::vector<std::string>{"lower", "upper", "length", "typeof"});
        e.kids.push_back(expr(scope, d));
        return e;
      }
      case 7: {
        Expr e;
        e.op = Op::Func;
        e.fname = chance(50) ? "coalesce" : "ifnull";
        const int n = e.fname == "coalesce" ? 2 + pick(2) : 2;
        for (int i = 0; i < n; ++i) e.kids.push_back(expr(scope, d));
        return with_once_value(std::move(e));
      }
      case 8: {
        Expr e;
        e.op = Op::Func;
        e.fname = "substr";
        e.kids.push_back(expr(scope, d));
        e.kids.push_back(Expr::literal(Val::integer(1 + pick(2))));
        e.kids.push_back(Expr::literal(Val::integer(pick(3))));
        return e;
      }
      case 9: {
        // Searched, or with a base compared with each WHEN.
        Expr e;
        e.op = Op::Case;
        // The operands lie in one flat list: the base if there is one, then WHEN and THEN in
        // pairs, then perhaps an ELSE. A base, two pairs and an ELSE make six. `base` must be set
        // to match, since it decides whether the first operand is a base or a WHEN.
        e.base = chance(35);
        if (e.base) e.kids.push_back(operand(scope, d));
        const int whens = 1 + pick(chance(70) ? 1 : 3);
        for (int i = 0; i < whens; ++i) {
          e.kids.push_back(e.base ? operand(scope, d) : pred(scope, d));
          e.kids.push_back(expr(scope, d));
        }
        if (chance(70)) e.kids.push_back(expr(scope, d));
        return with_once_value(std::move(e));
      }
      case 10: {
        Expr e = unary(Op::Cast, expr(scope, d));
        e.type = one_of(std::vector<std::string>{"TEXT", "INTEGER", "REAL", "NUMERIC"});
        return e;
      }
      case 11:
        if (depth >= 2) {
          Expr e;
          e.op = Op::Scalar;
          e.sub.push_back(scalar_select(&scope));
          return e;
        }
        return column(scope);
      case 12: {
        Expr e;
        e.op = Op::Func;
        e.fname = "iif";
        e.kids.push_back(pred(scope, d));
        e.kids.push_back(expr(scope, d));
        e.kids.push_back(expr(scope, d));
        return with_once_value(std::move(e));
      }
      default: return column(scope);
    }
  }

  // A conditional form (CASE, coalesce, ifnull, iif) with, often, one of its
  // operands a subquery of no enclosing query: the rows that take the
  // branch must all see its value, not only the first.
  Expr with_once_value(Expr e) {
    if (once_nesting < 2 && chance(35)) {
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(e.kids.size())));
      // A WHEN of a searched CASE and iif's condition are truth values:
      // often EXISTS there.
      const bool truth = e.op == Op::Case ? !e.base && at % 2 == 0 && at + 1 < e.kids.size() : e.fname == "iif" && at == 0;
      // In a searched CASE with one WHEN and an ELSE the operands are 0 (WHEN), 1 (THEN) and 2
      // (ELSE). Position 2 is even too, but nothing follows it, so it counts as a value and not as
      // a condition.
      e.kids[at] = truth && chance(50) ? once_exists() : once_value();
    }
    return e;
  }

  // A subquery that reads no enclosing query and gives one value: a
  // literal, an aggregate over a table, the first row of an ordered one;
  // now and then EXISTS.
  Expr once_value() {
    if (chance(12)) return once_exists();
    return once_scalar();
  }

  Expr once_scalar() {
    Expr e;
    e.op = Op::Scalar;
    // Raised before the body is built and lowered after it, so that expressions inside the body
    // see the deeper level.
    ++once_nesting;
    e.sub.push_back(once_select());
    --once_nesting;
    return e;
  }

  // Its scope has no outer link, so the condition reads only the table in its own FROM. The result
  // column is a constant because EXISTS asks only whether a row is there.
  Expr once_exists() {
    Expr e;
    e.op = Op::Exists;
    e.negated = chance(30);
    ++once_nesting;
    Select s;
    Scope scope;
    Src src;
    s.from.push_back(from_item(2, true, src));
    scope.srcs.push_back(src);
    s.where.push_back(pred(scope, 1));
    s.cols.push_back({Expr::literal(Val::integer(1)), "x0"});
    e.sub.push_back(std::move(s));
    --once_nesting;
    return e;
  }

  Select once_select() {
    Select s;
    const int kind = pick(10);
    if (kind < 3) {
      // (SELECT 7), (SELECT 7 WHERE 0), (SELECT 1 + 2)
      Scope none;
      s.cols.push_back({kind == 2 ? expr(none, 1) : Expr::literal(literal()), "x0"});
      // A condition of 0 leaves no row, and the scalar subquery is then NULL; a condition of 1
      // changes nothing.
      if (chance(20)) s.where.push_back(Expr::literal(Val::integer(pick(2))));
      return s;
    }
    if (kind < 7) return scalar_select(nullptr);
    // The first row in some order: (SELECT c FROM t WHERE ... ORDER BY 1 DESC LIMIT 1)
    Scope scope;
    Src src;
    s.from.push_back(from_item(2, true, src));
    scope.srcs.push_back(src);
    if (chance(50)) s.where.push_back(pred(scope, 1));
    s.cols.push_back({chance(80) ? column(scope) : expr(scope, 1), "x0"});
    OrderTerm o;
    // Sorting by the only result column ties the row that LIMIT 1 keeps to its value and not to
    // the scan order, except among values that compare equal. With OFFSET 1 and fewer than two
    // rows the result is NULL.
    o.pos = 1;
    o.desc = chance(50);
    s.order_by.push_back(o);
    s.limit = 1;
    if (chance(20)) s.offset = 1;
    return s;
  }

  // A bound on column `col` of FROM item `src` by subqueries of no
  // enclosing query, under one of the operators an index seeks by.
  Expr bound(const Src& from, int src, int col) {
    const Expr c = col_expr(from, 0, src, col);
    const int k = pick(20);
    if (k < 12) {
      static const std::vector<BinOp> ops = {BinOp::Eq, BinOp::Lt, BinOp::Le, BinOp::Gt, BinOp::Ge, BinOp::Is};
      // One draw sets both operator and side: half of `k` picks the operator, and an odd `k` puts
      // the subquery on the left. So 5 gives the subquery <= column, and 4 the column <= subquery.
      const BinOp op = ops[static_cast<std::size_t>(k / 2)];
      return k % 2 == 0 ? binary(op, c, once_scalar()) : binary(op, once_scalar(), c);
    }
    Expr e;
    e.negated = chance(15);
    e.kids.push_back(c);
    if (k < 16) {
      e.op = Op::Between;
      // At most one end becomes a literal: 1 replaces the lower, 2 the upper, 0 neither. At least
      // one end is therefore always a subquery, as the first element of the IN list is too.
      const int which = pick(3);
      e.kids.push_back(which == 1 ? Expr::literal(literal()) : once_scalar());
      e.kids.push_back(which == 2 ? Expr::literal(literal()) : once_scalar());
    } else {
      e.op = Op::InList;
      const int n = 1 + pick(3);
      for (int i = 0; i < n; ++i) e.kids.push_back(i == 0 || chance(50) ? once_scalar() : Expr::literal(literal()));
    }
    return e;
  }

  // A text function with a COLLATE written among its arguments: its value
  // carries that collation (the leftmost one written) wherever it is
  // compared, deduplicated, grouped or sorted. `depth` 0 makes it a
  // function of a column or literal.
  Expr coll_func(const Scope& scope, int depth) {
    auto collated = [&] {
      // At depth 0 the first test fails before expr() is reached, so the collated argument is a
      // plain column or literal.
      Expr k = depth > 0 && chance(40) ? expr(scope, depth - 1)
               : chance(85)            ? column(scope)
                                       : Expr::literal(literal());
      return collate(std::move(k), any_coll(), chance(50));
    };
    Expr e;
    e.op = Op::Func;
    switch (pick(5)) {
      case 0:
      case 1:
        e.fname = chance(50) ? "lower" : "upper";
        e.kids.push_back(collated());
        break;
      case 2:
        e.fname = "substr";
        e.kids.push_back(collated());
        e.kids.push_back(Expr::literal(Val::integer(1 + pick(2))));
        e.kids.push_back(Expr::literal(Val::integer(1 + pick(3))));
        break;
      case 3:
        e.fname = "trim";
        e.kids.push_back(collated());
        if (chance(30)) e.kids.push_back(Expr::literal(Val::text(one_of(std::vector<std::string>{"a", " b", "A "}))));
        break;
      default:
        // The first COLLATE from the left decides, whichever argument holds it.
        e.fname = "coalesce";
        e.kids.push_back(collated());
        e.kids.push_back(chance(30) ? collated() : chance(50) ? column(scope) : Expr::literal(literal()));
        // Lets the COLLATE stand in the second argument with a plain column or literal before it.
        // When both arguments carry one, the swap changes which of them decides.
        if (chance(50)) std::swap(e.kids[0], e.kids[1]);
        break;
    }
    if (chance(15)) {
      Expr outer;
      outer.op = Op::Func;
      outer.fname = chance(50) ? "lower" : "upper";
      outer.kids.push_back(std::move(e));
      return outer;
    }
    return e;
  }

  // An operand of a comparison, sometimes with an explicit collation.
  Expr operand(const Scope& scope, int depth) {
    Expr e = expr(scope, depth);
    if (chance(20)) e = collate(std::move(e), any_coll(), chance(50));
    return e;
  }

  Expr pred(const Scope& scope, int depth) {
    const int d = std::max(0, depth - 1);
    // At depth 0 only the first eight cases can come up. AND, OR, NOT, IN with a SELECT and EXISTS
    // are thus cut off, which ends the recursion of conditions and of the subqueries inside them.
    switch (pick(depth > 0 ? 14 : 8)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        static const std::vector<BinOp> ops = {BinOp::Eq, BinOp::Ne, BinOp::Lt, BinOp::Le,
                                               BinOp::Gt, BinOp::Ge, BinOp::Is, BinOp::IsNot};
        return binary(one_of(ops), operand(scope, d), operand(scope, d));
      }
      case 4: return unary(chance(50) ? Op::IsNull : Op::NotNull, expr(scope, d));
      case 5: {
        Expr e;
        e.op = Op::Between;
        e.negated = chance(25);
        e.kids.push_back(operand(scope, d));
        e.kids.push_back(expr(scope, 0));
        e.kids.push_back(expr(scope, 0));
        return e;
      }
      case 6: {
        Expr e;
        e.op = Op::InList;
        e.negated = chance(30);
        e.kids.push_back(operand(scope, d));
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i)
          e.kids.push_back(once_nesting < 2 && chance(10) ? once_value() : Expr::literal(literal()));
        return e;
      }
      case 7: return expr(scope, d);
      case 8:
      case 9: return binary(chance(60) ? BinOp::And : BinOp::Or, pred(scope, d), pred(scope, d));
      case 10: return unary(Op::Not, pred(scope, d));
      case 11:
      case 12: {
        Expr e;
        e.op = Op::InSel;
        e.negated = chance(30);
        e.kids.push_back(operand(scope, d));
        // Width 1 because the left side is a single value. Half of these subqueries may read the
        // enclosing query; the others have no link to it.
        e.sub.push_back(sub_select(chance(50) ? &scope : nullptr, 2, 1, false));
        return e;
      }
      default: {
        Expr e;
        e.op = Op::Exists;
        e.negated = chance(30);
        e.sub.push_back(sub_select(&scope, 2, 0, false));
        return e;
      }
    }
  }

  // Callers pass a scope without an outer link. An aggregate whose argument reads only columns of
  // an enclosing query would belong to that query in SQL, and this one would no longer be an
  // aggregate query.
  Expr agg_call(const Scope& inner) {
    Expr e;
    e.op = Op::Agg;
    if (chance(15)) {
      e.fname = "count";
      e.star = true;
      return e;
    }
    e.fname = one_of(
        std::vector<std::string>{"count", "sum", "total", "avg", "min", "max", "min", "max", "group_concat"});
    Expr arg = chance(20) ? coll_func(inner, 0) : expr(inner, 1);
    if ((e.fname == "min" || e.fname == "max") && chance(25)) arg = collate(std::move(arg), any_coll(), chance(50));
    e.distinct = chance(20);
    e.kids.push_back(std::move(arg));
    return e;
  }

  // An expression of an aggregate query: grouped columns and aggregates.
  Expr agg_expr(const Scope& inner, const std::vector<Expr>& keys, int depth) {
    const int k = pick(10);
    // Without keys this draw falls to the next line and gives an aggregate, so an ungrouped query
    // never shows a bare column.
    if (k < 3 && !keys.empty()) return one_of(keys);
    if (k < 8 || depth <= 0) return agg_call(inner);
    return binary(one_of(std::vector<BinOp>{BinOp::Add, BinOp::Sub, BinOp::Concat}), agg_expr(inner, keys, depth - 1),
                  chance(50) ? Expr::literal(literal()) : agg_expr(inner, keys, depth - 1));
  }

  // HAVING: a comparison that reads an aggregate (the engine wants one in
  // every term).
  Expr agg_pred(const Scope& inner, const std::vector<Expr>& keys) {
    const int k = pick(10);
    // The left side is always an aggregate call, which meets that need whatever the right side
    // turns out to be.
    Expr e = binary(one_of(std::vector<BinOp>{BinOp::Eq, BinOp::Ne, BinOp::Lt, BinOp::Ge}), agg_call(inner),
                    k < 5 ? Expr::literal(literal()) : k < 7 && once_nesting < 2 ? once_value() : agg_expr(inner, keys, 1));
    return chance(20) ? unary(Op::Not, std::move(e)) : e;
  }

  // ---- SELECTs

  // The SELECT core: FROM, WHERE, grouping and result columns. `outer` is
  // the scope correlated references may reach; `width` 0 is any.
  Select core(const Scope* outer, int depth, int width, bool tables_only, int max_items, Scope& scope,
              bool& aggregate) {
    Select s;
    scope.outer = outer;
    // `scope` must arrive without FROM items: they are appended below, and their positions there
    // have to equal the positions in `s.from`.
    int items = 1 + pick(max_items);
    // Now and then a join whose later table is bounded on a column the
    // index phase indexes, by subqueries of no enclosing query: every pass
    // of the inner loop seeks by the same values.
    int bound_at = -1;
    const auto [bound_table, bound_col] = one_of(bounded);
    if (max_items >= 2 && chance(depth == 0 ? 20 : 8)) {
      items = std::max(items, 2);
      // Never 0, so some table always comes before the bounded one: with three items it is 1 or 2.
      bound_at = 1 + pick(items - 1);
    }
    for (int i = 0; i < items; ++i) {
      Src src;
      FromItem f;
      if (i == bound_at) {
        // Has to be the table itself, not a view or subquery, because `bound_col` counts the
        // table's own columns and the indexes are on tables.
        const Table& t = c->tables[static_cast<std::size_t>(bound_table)];
        f.name = t.name;
        f.alias = alias();
        src.alias = f.alias;
        for (const ColumnDef& cd : t.cols) src.cols.push_back(cd.name);
      } else {
        f = from_item(depth, tables_only, src);
      }
      scope.srcs.push_back(src);
      if (i > 0) {
        const int j = pick(10);
        f.join = j < 3 ? FromItem::Join::Comma : j < 6 ? FromItem::Join::Inner : FromItem::Join::Left;
        if (f.join != FromItem::Join::Comma) {
          // The item was added to the scope just before, so its ON condition can read it and the
          // items to its left, but none that follow. Without an outer link the condition is never
          // correlated.
          Scope on_scope{scope.srcs, nullptr};
          f.on.push_back(pred(on_scope, depth >= 2 ? 0 : 1));
        }
      }
      s.from.push_back(std::move(f));
    }
    // Conditions get simpler with depth: 2 in the main query, 1 in the next level, 0 below. At 0
    // pred() adds no IN with a SELECT and no EXISTS, which limits how far subqueries nest.
    if (chance(65)) s.where.push_back(pred(scope, depth == 0 ? 2 : depth == 1 ? 1 : 0));
    if (bound_at > 0) {
      const auto at = static_cast<std::size_t>(bound_at);
      Expr b = bound(scope.srcs[at], bound_at, bound_col);
      // The place matters for a LEFT JOIN: in ON the bound decides only which rows match, while in
      // WHERE it can also drop the rows filled with NULLs. Either list holds at most one
      // expression, so a bound joins an existing one by AND, on a random side.
      std::vector<Expr>& into = s.from[at].join != FromItem::Join::Comma && chance(40) ? s.from[at].on : s.where;
      if (into.empty()) into.push_back(std::move(b));
      else into[0] = chance(50) ? binary(BinOp::And, std::move(b), into[0]) : binary(BinOp::And, into[0], std::move(b));
    }
    const int n = width > 0 ? width : 1 + pick(3);
    aggregate = chance(25);
    if (aggregate) {
      Scope inner{scope.srcs, nullptr};
      std::vector<Expr> keys;
      const int nkeys = pick(3);
      for (int i = 0; i < nkeys; ++i) {
        Expr k = column(inner);
        if (k.op != Op::Col) continue;
        if (chance(25)) k = coll_func(inner, 0);
        if (chance(20)) k = collate(std::move(k), any_coll(), chance(50));
        keys.push_back(k);
      }
      // A key written twice, anywhere in the list, as query builders do.
      if (!keys.empty() && chance(20)) {
        const Expr again = keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
        // The position runs up to the end of the list, so keys k0, k1 with k0 repeated can become
        // k0, k1, k0.
        keys.insert(keys.begin() + pick(static_cast<int>(keys.size()) + 1), again);
      }
      s.group_by = keys;
      std::vector<Expr> shown;
      // Result columns and HAVING use a key without its outer COLLATE: grouping by c0 COLLATE
      // NOCASE shows c0. A COLLATE inside a function's argument stays, being part of the key's
      // expression.
      for (const Expr& k : keys) shown.push_back(k.op == Op::Collate ? k.kids[0] : k);
      for (int i = 0; i < n; ++i) s.cols.push_back({agg_expr(inner, shown, 1), "x" + std::to_string(i)});
      if (!keys.empty() && chance(30)) s.having.push_back(agg_pred(inner, shown));
    } else {
      s.distinct = chance(15);
      for (int i = 0; i < n; ++i) {
        const int d = depth == 0 ? 2 : 1;
        // Collated functions are more frequent under DISTINCT, where the collation decides which
        // values count as duplicates.
        Expr e = chance(s.distinct ? 35 : 15) ? coll_func(scope, d - 1) : expr(scope, d);
        s.cols.push_back({std::move(e), "x" + std::to_string(i)});
      }
    }
    return s;
  }

  // A SELECT read as a FROM item, view, CTE or IN subquery.
  Select sub_select(const Scope* outer, int depth, int width, bool tables_only) {
    Scope scope;
    bool aggregate = false;
    Select s = core(outer, depth, width, tables_only, 2, scope, aggregate);
    if (opts.collation_through_subqueries)
      for (ResultCol& r : s.cols)
        if (chance(20)) r.e = collate(std::move(r.e), any_coll(), chance(50));
    if (chance(10)) {
      // ORDER BY with LIMIT, so that the order decides which rows stay.
      for (std::size_t i = 0; i < s.cols.size(); ++i) {
        OrderTerm o;
        o.pos = static_cast<int>(i) + 1;
        o.desc = chance(40);
        s.order_by.push_back(o);
      }
      s.limit = pick(4);
      if (chance(30)) s.offset = pick(3);
    }
    return s;
  }

  // A scalar subquery: one aggregate, so one row.
  Select scalar_select(const Scope* outer) {
    Select s;
    Scope scope;
    scope.outer = outer;
    Src src;
    s.from.push_back(from_item(2, true, src));
    scope.srcs.push_back(src);
    if (chance(70)) s.where.push_back(pred(scope, 1));
    Scope inner{scope.srcs, nullptr};
    Expr a = agg_call(inner);
    s.cols.push_back({std::move(a), "x0"});
    return s;
  }

  Select query(const Case& cs) {
    c = &cs;
    alias_no = 0;
    ctes.clear();
    std::vector<Cte> with;
    if (chance(15)) {
      const int n = 1 + pick(2);
      for (int i = 0; i < n; ++i) {
        Cte q;
        q.name = "q" + std::to_string(i);
        q.body.push_back(sub_select(nullptr, 1, 0, true));
        // Registered after its body is built, so q1 may name q0 in a nested subquery, but no CTE
        // can name itself.
        ctes.emplace_back(q.name, result_names(q.body[0]));
        with.push_back(std::move(q));
      }
    }
    Select s;
    if (chance(15)) {
      // A compound of simple cores.
      const int width = 1 + pick(2);
      Scope scope;
      bool aggregate = false;
      // Members come from core() and not from sub_select(), which could give one an ORDER BY or
      // LIMIT of its own; in a compound these belong to the whole. All members share one width, as
      // set operations require.
      s = core(nullptr, 1, width, false, 2, scope, aggregate);
      const int members = 1 + pick(2);
      for (int m = 0; m < members; ++m) {
        Scope ms;
        bool ma = false;
        Select member = core(nullptr, 1, width, false, 2, ms, ma);
        const Compound op = static_cast<Compound>(pick(4));
        s.compound.push_back({op, std::move(member)});
      }
      if (chance(60)) {
        for (int i = 0; i < width; ++i) {
          if (chance(30) && i > 0) continue;
          OrderTerm o;
          o.pos = i + 1;
          if (chance(20)) o.coll = any_coll();
          o.desc = chance(30);
          s.order_by.push_back(o);
        }
      }
    } else {
      Scope scope;
      bool aggregate = false;
      s = core(nullptr, 0, 0, false, 3, scope, aggregate);
      if (chance(50)) {
        const int terms = 1 + pick(2);
        for (int i = 0; i < terms; ++i) {
          OrderTerm o;
          // After grouping or DISTINCT a result row no longer stands for one row of FROM, so a
          // free expression over those rows has no single value; such queries sort by column
          // number only.
          if (aggregate || s.distinct || chance(30)) {
            o.pos = 1 + pick(static_cast<int>(s.cols.size()));
            if (chance(20)) o.coll = any_coll();
          } else {
            // Not a bare literal: an integer there numbers a column.
            if (chance(25)) {
              o.e = coll_func(scope, 0);
            } else {
              // Only a literal at the top is drawn again; a sum of two literals passes, as it is
              // not read as a column number.
              do o.e = expr(scope, 1);
              while (o.e.op == Op::Lit);
            }
            if (chance(20)) o.e = collate(std::move(o.e), any_coll(), chance(50));
          }
          o.desc = chance(30);
          s.order_by.push_back(std::move(o));
        }
      }
    }
    if (!s.order_by.empty() && chance(40)) {
      // Given only with an ORDER BY. The terms need not cover every result column, so rows can tie
      // where the limit cuts.
      s.limit = pick(6);
      if (chance(30)) s.offset = pick(4);
    }
    // Set last, because both branches assign `s` as a whole and would wipe an earlier value.
    s.with = std::move(with);
    return s;
  }
};

// With the same build, a seed gives the same cases only if schema(), indexes() and query() are
// called in the same order, since all three draw from one engine.
Generator::Generator(std::uint64_t seed, GenOptions opts) : impl_(new Impl) {
  impl_->rng.seed(seed);
  impl_->opts = opts;
}

Generator::~Generator() { delete impl_; }

void Generator::schema(Case& c) { impl_->schema(c); }

std::vector<std::string> Generator::indexes(const Case& c) { return impl_->indexes(c); }

// Needs schema() to have run on this generator first: core() picks from the bounded columns, whose
// numbers refer to the tables made there, so `c` must hold those same tables.
Select Generator::query(const Case& c) { return impl_->query(c); }

}  // namespace oracle
