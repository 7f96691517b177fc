// SQL text of SELECT statements, FROM clauses, function tails and windows.

#include "writer.hpp"

#include <stdexcept>

namespace quern_sqlite3_parser::parser::ast {

using detail::Writer;
using K = TokenKind;

namespace detail {

// Absent parts stay absent: with no order neither ASC nor DESC is written, so an explicit ASC is
// kept apart from the default. Order comes before nulls, as in x DESC NULLS LAST.
void write(Writer& w, const SortedColumn& c) {
  write(w, c.expr);
  if (c.order) w.kw(*c.order == SortOrder::Asc ? K::ASC : K::DESC);
  if (c.nulls) {
    w.kw(K::NULLS);
    w.kw(*c.nulls == NullsOrder::First ? K::FIRST : K::LAST);
  }
}

// Writes db.name AS alias, leaving out the database and alias when unset. AS is unconditional
// here, unlike in the As writer below, where the kind decides whether the word appears.
void write(Writer& w, const QualifiedName& q) {
  if (q.db_name) {
    w.name(*q.db_name);
    w.kw(K::DOT);
  }
  w.name(q.name);
  if (q.alias) {
    w.kw(K::AS);
    w.name(*q.alias);
  }
}

void write(Writer& w, const As& a) {
  if (a.kind == As::Kind::As) w.kw(K::AS);
  w.name(a.name);
}

void write(Writer& w, const Indexed& i) {
  if (const auto* by = std::get_if<Indexed::IndexedBy>(&i.value)) {
    w.kw(K::INDEXED);
    w.kw(K::BY);
    w.name(by->index);
  } else {
    w.kw(K::NOT);
    w.kw(K::INDEXED);
  }
}

// The expression stands before its direction word, as in 2 PRECEDING. The unbounded and
// current-row kinds do not look at the expression.
static void write_frame_bound(Writer& w, const FrameBound& b) {
  switch (b.kind) {
    case FrameBound::Kind::CurrentRow:
      w.kw(K::CURRENT);
      w.kw(K::ROW);
      return;
    case FrameBound::Kind::Following:
      if (b.expr) write(w, *b.expr);
      w.kw(K::FOLLOWING);
      return;
    case FrameBound::Kind::Preceding:
      if (b.expr) write(w, *b.expr);
      w.kw(K::PRECEDING);
      return;
    case FrameBound::Kind::UnboundedFollowing:
      w.kw(K::UNBOUNDED);
      w.kw(K::FOLLOWING);
      return;
    case FrameBound::Kind::UnboundedPreceding:
      w.kw(K::UNBOUNDED);
      w.kw(K::PRECEDING);
      return;
  }
}

static void write_frame_exclude(Writer& w, FrameExclude e) {
  switch (e) {
    case FrameExclude::NoOthers:
      w.kw(K::NO);
      w.kw(K::OTHERS);
      return;
    case FrameExclude::CurrentRow:
      w.kw(K::CURRENT);
      w.kw(K::ROW);
      return;
    case FrameExclude::Group: return w.kw(K::GROUP);
    case FrameExclude::Ties: return w.kw(K::TIES);
  }
}

static K frame_mode_kind(FrameMode m) {
  switch (m) {
    case FrameMode::Groups: return K::GROUPS;
    case FrameMode::Range: return K::RANGE;
    case FrameMode::Rows: return K::ROWS;
  }
  // Needed because the switch has no default: a value outside the listed modes ends up here and is
  // written as ROWS.
  return K::ROWS;
}

static void write_frame(Writer& w, const FrameClause& f) {
  w.kw(frame_mode_kind(f.mode));
  // A frame with only a start takes the short form, such as ROWS 2 PRECEDING. BETWEEN and AND
  // appear only when an end is stored, as in ROWS BETWEEN 2 PRECEDING AND CURRENT ROW.
  if (!f.end) {
    write_frame_bound(w, f.start);
  } else {
    w.kw(K::BETWEEN);
    write_frame_bound(w, f.start);
    w.kw(K::AND);
    write_frame_bound(w, *f.end);
  }
  if (f.exclude) {
    w.kw(K::EXCLUDE);
    write_frame_exclude(w, *f.exclude);
  }
}

// The parts follow the order of the SQL grammar: base window, partition, order, frame. The
// parentheses are written even when all four are absent, which gives the valid empty window of
// OVER ().
void write(Writer& w, const Window& win) {
  w.kw(K::LEFT_PAREN);
  if (win.base) w.name(*win.base);
  if (win.partition_by) {
    w.kw(K::PARTITION);
    w.kw(K::BY);
    write_exprs(w, *win.partition_by);
  }
  if (win.order_by) {
    w.kw(K::ORDER);
    w.kw(K::BY);
    write_sorted(w, *win.order_by);
  }
  if (win.frame_clause) write_frame(w, *win.frame_clause);
  w.kw(K::RIGHT_PAREN);
}

static void write_window_def(Writer& w, const WindowDef& d) {
  w.name(d.name);
  w.kw(K::AS);
  write(w, d.window);
}

// FILTER has to come before OVER. A named window is written as a bare name, OVER w, while an
// inline one gets its parentheses from the Window writer, so none are added here.
void write(Writer& w, const FunctionTail& t) {
  if (t.filter_clause) {
    w.kw(K::FILTER);
    w.kw(K::LEFT_PAREN);
    w.kw(K::WHERE);
    write(w, *t.filter_clause);
    w.kw(K::RIGHT_PAREN);
  }
  if (t.over_clause) {
    w.kw(K::OVER);
    if (const auto* name = std::get_if<Name>(&t.over_clause->value)) w.name(*name);
    else write(w, std::get<Window>(t.over_clause->value));
  }
}

// The SQL words of a join type; they differ from its display words.
static void write_join_type(Writer& w, JoinType j) {
  // NATURAL comes first and combines with what follows: NATURAL, LEFT and OUTER together give
  // NATURAL LEFT OUTER. The word JOIN itself is left to the FROM writer.
  if (j.contains(JoinType::NATURAL)) w.text(K::JOIN_WORD, "NATURAL");
  // An inner join returns before the outer-side words are considered. CROSS is looked at only
  // here, so INNER with CROSS gives CROSS INNER.
  if (j.contains(JoinType::INNER)) {
    if (j.contains(JoinType::CROSS)) w.text(K::JOIN_WORD, "CROSS");
    w.text(K::JOIN_WORD, "INNER");
    return;
  }
  // Both sides set means FULL. This test has to come first, because the LEFT test would also match
  // such a value and lose the RIGHT half.
  if (j.contains(JoinType::LEFT | JoinType::RIGHT)) w.text(K::JOIN_WORD, "FULL");
  else if (j.contains(JoinType::LEFT)) w.text(K::JOIN_WORD, "LEFT");
  else if (j.contains(JoinType::RIGHT)) w.text(K::JOIN_WORD, "RIGHT");
  if (j.contains(JoinType::OUTER)) w.text(K::JOIN_WORD, "OUTER");
}

static void write_join_constraint(Writer& w, const JoinConstraint& c) {
  if (const auto* on = std::get_if<JoinConstraint::On>(&c.value)) {
    w.kw(K::ON);
    write(w, on->expr);
  } else {
    w.kw(K::USING);
    w.kw(K::LEFT_PAREN);
    write_names(w, std::get<JoinConstraint::Using>(c.value).names);
    w.kw(K::RIGHT_PAREN);
  }
}

static void write_alias(Writer& w, const std::optional<As>& alias) {
  if (alias) write(w, *alias);
}

// Writes one table source. The alias follows the closing parenthesis for calls, subqueries and
// nested joins, and precedes the index hint for a plain table, as in t AS a INDEXED BY i.
static void write_select_table(Writer& w, const SelectTable& t) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SelectTable::Table>) {
          write(w, v.name);
          write_alias(w, v.alias);
          if (v.indexed) write(w, *v.indexed);
        } else if constexpr (std::is_same_v<T, SelectTable::TableCall>) {
          write(w, v.name);
          // The parentheses mark a table-valued call, so they are written even without arguments,
          // as in f().
          w.kw(K::LEFT_PAREN);
          if (v.args) write_exprs(w, *v.args);
          w.kw(K::RIGHT_PAREN);
          write_alias(w, v.alias);
        } else if constexpr (std::is_same_v<T, SelectTable::Select>) {
          w.kw(K::LEFT_PAREN);
          if (v.select) write(w, *v.select);
          w.kw(K::RIGHT_PAREN);
          write_alias(w, v.alias);
        } else {
          w.kw(K::LEFT_PAREN);
          write(w, v.from);
          w.kw(K::RIGHT_PAREN);
          write_alias(w, v.alias);
        }
      },
      t.value);
}

void write(Writer& w, const FromClause& f) {
  // Thrown before this writer emits anything, but the SELECT writer has already sent FROM by then.
  // The exception passes out of to_tokens and is not turned into a TokenResult.
  if (!f.select) throw std::logic_error("FromClause select is mandatory per AST invariant");
  write_select_table(w, *f.select);
  if (!f.joins) return;
  for (const auto& j : *f.joins) {
    // A comma join has no JOIN word. The other joins end in JOIN, preceded by the type words if a
    // type is stored, so a plain JOIN stays plain.
    if (std::holds_alternative<JoinOperator::Comma>(j.operator_.value)) {
      w.kw(K::COMMA);
    } else {
      const auto& typed = std::get<JoinOperator::TypedJoin>(j.operator_.value);
      if (typed.join_type) write_join_type(w, *typed.join_type);
      w.kw(K::JOIN);
    }
    write_select_table(w, j.table);
    // The constraint follows the right-hand table of its join, as in a JOIN b ON x.
    if (j.constraint) write_join_constraint(w, *j.constraint);
  }
}

void write(Writer& w, const ResultColumn& c) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ResultColumn::Expr>) {
          write(w, v.expr);
          write_alias(w, v.alias);
        } else if constexpr (std::is_same_v<T, ResultColumn::Star>) {
          w.kw(K::STAR);
        } else {
          w.name(v.table);
          w.kw(K::DOT);
          w.kw(K::STAR);
        }
      },
      c.value);
}

void write(Writer& w, const IndexedColumn& c) {
  w.name(c.col_name);
  if (c.collation_name) {
    w.kw(K::COLLATE);
    w.name(*c.collation_name);
  }
  if (c.order) w.kw(*c.order == SortOrder::Asc ? K::ASC : K::DESC);
}

static void write_cte(Writer& w, const CommonTableExpr& c) {
  w.name(c.tbl_name);
  if (c.columns) {
    w.kw(K::LEFT_PAREN);
    w.comma(*c.columns, [&w](const IndexedColumn& i) { write(w, i); });
    w.kw(K::RIGHT_PAREN);
  }
  w.kw(K::AS);
  // The hint has a third state: when it is neither Yes nor No, nothing is written between AS and
  // the parenthesis.
  if (c.materialized == Materialized::Yes) {
    w.kw(K::MATERIALIZED);
  } else if (c.materialized == Materialized::No) {
    w.kw(K::NOT);
    w.kw(K::MATERIALIZED);
  }
  w.kw(K::LEFT_PAREN);
  if (c.select) write(w, *c.select);
  w.kw(K::RIGHT_PAREN);
}

void write(Writer& w, const With& with) {
  w.kw(K::WITH);
  // RECURSIVE is said once for the whole list, not for each table expression.
  if (with.recursive) w.kw(K::RECURSIVE);
  w.comma(with.ctes, [&w](const CommonTableExpr& c) { write_cte(w, c); });
}

static void write_group_by(Writer& w, const GroupBy& g) {
  w.kw(K::GROUP);
  w.kw(K::BY);
  write_exprs(w, g.exprs);
  if (g.having) {
    w.kw(K::HAVING);
    write(w, *g.having);
  }
}

// Uses the OFFSET word and not the comma form, in which the two numbers swap places: LIMIT 10
// OFFSET 5 means the same as LIMIT 5, 10.
void write(Writer& w, const Limit& l) {
  w.kw(K::LIMIT);
  write(w, l.expr);
  if (l.offset) {
    w.kw(K::OFFSET);
    write(w, *l.offset);
  }
}

// The clause order is fixed by SQL. WITH, ORDER BY and LIMIT are missing here because they belong
// to the whole statement, which the Select writer below handles.
static void write_inner(Writer& w, const SelectInner& s) {
  w.kw(K::SELECT);
  if (s.distinctness) w.kw(*s.distinctness == Distinctness::Distinct ? K::DISTINCT : K::ALL);
  w.comma(s.columns, [&w](const ResultColumn& c) { write(w, c); });
  if (s.from) {
    w.kw(K::FROM);
    write(w, *s.from);
  }
  if (s.where_clause) {
    w.kw(K::WHERE);
    write(w, *s.where_clause);
  }
  if (s.group_by) write_group_by(w, *s.group_by);
  if (s.window_clause) {
    w.kw(K::WINDOW);
    w.comma(*s.window_clause, [&w](const WindowDef& d) { write_window_def(w, d); });
  }
}

static void write_one(Writer& w, const OneSelect& o) {
  if (const auto* values = std::get_if<OneSelect::Values>(&o.value)) {
    // An empty row list writes nothing, not even the keyword, since VALUES needs at least one row.
    // Two rows come out as VALUES (1, 2), (3, 4).
    if (values->rows.empty()) return;
    w.kw(K::VALUES);
    w.comma(values->rows, [&w](const std::vector<Expr>& row) {
      w.kw(K::LEFT_PAREN);
      write_exprs(w, row);
      w.kw(K::RIGHT_PAREN);
    });
    return;
  }
  const auto& inner = std::get<OneSelect::Select>(o.value).inner;
  if (inner) write_inner(w, *inner);
}

static void write_compound_operator(Writer& w, CompoundOperator op) {
  switch (op) {
    case CompoundOperator::Union: return w.kw(K::UNION);
    case CompoundOperator::UnionAll:
      w.kw(K::UNION);
      return w.kw(K::ALL);
    case CompoundOperator::Except: return w.kw(K::EXCEPT);
    case CompoundOperator::Intersect: return w.kw(K::INTERSECT);
  }
}

// Writes the first select, then each operator with its right-hand select, as a flat chain without
// parentheses. ORDER BY and LIMIT come after the last one and apply to the combined result.
void write(Writer& w, const Select& s) {
  if (s.with) write(w, *s.with);
  if (s.body.select) write_one(w, *s.body.select);
  if (s.body.compounds) {
    for (const auto& c : *s.body.compounds) {
      write_compound_operator(w, c.operator_);
      if (c.select) write_one(w, *c.select);
    }
  }
  if (s.order_by) {
    w.kw(K::ORDER);
    w.kw(K::BY);
    write_sorted(w, *s.order_by);
  }
  if (s.limit) write(w, *s.limit);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Public entry points

#define QUERN_AST_TO_TOKENS(Type, body)             \
  TokenResult to_tokens(const Type& v, TokenStream& s) { \
    Writer w(s);                                    \
    body;                                           \
    return w.result();                              \
  }

// Each line defines one public to_tokens overload that makes its own Writer over the stream, runs
// the body and returns w.result(). The last entry wraps its two calls in parentheses so that the
// comma between them does not split the macro argument.
QUERN_AST_TO_TOKENS(SortedColumn, detail::write(w, v))
QUERN_AST_TO_TOKENS(QualifiedName, detail::write(w, v))
QUERN_AST_TO_TOKENS(As, detail::write(w, v))
QUERN_AST_TO_TOKENS(Indexed, detail::write(w, v))
QUERN_AST_TO_TOKENS(FrameBound, detail::write_frame_bound(w, v))
QUERN_AST_TO_TOKENS(FrameExclude, detail::write_frame_exclude(w, v))
QUERN_AST_TO_TOKENS(FrameMode, w.kw(detail::frame_mode_kind(v)))
QUERN_AST_TO_TOKENS(FrameClause, detail::write_frame(w, v))
QUERN_AST_TO_TOKENS(Window, detail::write(w, v))
QUERN_AST_TO_TOKENS(WindowDef, detail::write_window_def(w, v))
QUERN_AST_TO_TOKENS(FunctionTail, detail::write(w, v))
QUERN_AST_TO_TOKENS(JoinType, detail::write_join_type(w, v))
QUERN_AST_TO_TOKENS(JoinConstraint, detail::write_join_constraint(w, v))
QUERN_AST_TO_TOKENS(SelectTable, detail::write_select_table(w, v))
QUERN_AST_TO_TOKENS(FromClause, detail::write(w, v))
QUERN_AST_TO_TOKENS(ResultColumn, detail::write(w, v))
QUERN_AST_TO_TOKENS(IndexedColumn, detail::write(w, v))
QUERN_AST_TO_TOKENS(CommonTableExpr, detail::write_cte(w, v))
QUERN_AST_TO_TOKENS(GroupBy, detail::write_group_by(w, v))
QUERN_AST_TO_TOKENS(Limit, detail::write(w, v))
QUERN_AST_TO_TOKENS(OneSelect, detail::write_one(w, v))
QUERN_AST_TO_TOKENS(CompoundOperator, detail::write_compound_operator(w, v))
QUERN_AST_TO_TOKENS(Select, detail::write(w, v))
QUERN_AST_TO_TOKENS(SortOrder, w.kw(v == SortOrder::Asc ? K::ASC : K::DESC))
QUERN_AST_TO_TOKENS(NullsOrder, (w.kw(K::NULLS), w.kw(v == NullsOrder::First ? K::FIRST : K::LAST)))

#undef QUERN_AST_TO_TOKENS

}  // namespace quern_sqlite3_parser::parser::ast
