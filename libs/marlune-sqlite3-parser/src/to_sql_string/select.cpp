// Plan text of SELECT statements, FROM clauses, windows and frames.

#include "append.hpp"

#include <variant>

namespace quern_sqlite3_parser::to_sql_string {

namespace {

// A text made of parts joined by single blanks; an absent part is simply
// never started, so no doubled blanks arise.
class Parts {
 public:
  explicit Parts(std::string& out) : out_(out) {}
  // The sink for the next part, after the blank that separates it.
  std::string& next() {
    // first_ tracks this object, not whether out_ is empty, because the string often holds text
    // already. After the "(" of a window, for instance, the first part must follow with no blank.
    // Since the blank is written here, a caller should ask for a part only once it knows it has
    // something to write.
    if (!first_) out_.push_back(' ');
    first_ = false;
    return out_;
  }

 private:
  // Each call to next() hands out this same string, so one part must be written completely before
  // the next is started.
  std::string& out_;
  bool first_ = true;
};

// The leading blank is written here, so callers add none before an alias, and an absent alias
// leaves the text untouched.
void append_alias(std::string& out, const std::optional<ast::As>& alias) {
  if (!alias) return;
  out.push_back(' ');
  detail::append_display(out, *alias);
}

// The items of a FROM clause: the text after "FROM ".
void append_from_items(std::string& out, const ast::FromClause& f, const ToSqlContext& ctx) {
  if (f.select) detail::append(out, *f.select, ctx);
  if (!f.joins) return;
  // The caller has already written whatever precedes the items. Without a leading table the first
  // join member must therefore start without a blank; with one, every member gets a blank in
  // front.
  bool first = !f.select;
  for (const ast::JoinedSelectTable& member : *f.joins) {
    if (!first) out.push_back(' ');
    first = false;
    detail::append_display(out, member.operator_);
    out.push_back(' ');
    detail::append(out, member.table, ctx);
    // The constraint belongs to the table just written, so it has to follow it before the next
    // operator goes out.
    if (member.constraint) {
      out.push_back(' ');
      detail::append(out, *member.constraint, ctx);
    }
  }
}

}  // namespace

namespace detail {

// ORDER BY and LIMIT hang on the whole statement rather than on a single core, so they come after
// the last compound member: in "SELECT 1 UNION SELECT 2 ORDER BY 1" the ordering covers the union.
void append(std::string& out, const ast::Select& s, const ToSqlContext& ctx) {
  Parts parts(out);
  if (s.with) append(parts.next(), *s.with, ctx);
  append(parts.next(), s.body, ctx);
  if (s.order_by) {
    // The keyword and its list form one part. The blank after "ORDER BY" is in the literal,
    // because next() separates only whole parts.
    std::string& o = parts.next();
    o.append("ORDER BY ");
    append_joined(o, *s.order_by, ", ", ctx);
  }
  if (s.limit) append(parts.next(), *s.limit, ctx);
}

void append(std::string& out, const ast::SelectBody& b, const ToSqlContext& ctx) {
  if (b.select) append(out, *b.select, ctx);
  if (!b.compounds) return;
  // Members are written in stored order without brackets. Each brings its own leading blank, so a
  // body with no compounds ends directly after its first core.
  for (const ast::CompoundSelect& member : *b.compounds) {
    out.push_back(' ');
    append_display(out, member.operator_);
    out.push_back(' ');
    if (member.select) append(out, *member.select, ctx);
  }
}

void append(std::string& out, const ast::OneSelect& s, const ToSqlContext& ctx) {
  // A core is either a SELECT or a VALUES list. The std::get below relies on that and would throw
  // std::bad_variant_access for any other alternative.
  if (const auto* core = std::get_if<ast::OneSelect::Select>(&s.value)) {
    if (core->inner) append(out, *core->inner, ctx);
    return;
  }
  out.append("VALUES ");
  bool first = true;
  // Each row gets its own brackets, so rows {1, 2} and {3, 4} come out as "VALUES (1, 2), (3, 4)".
  for (const std::vector<ast::Expr>& row : std::get<ast::OneSelect::Values>(s.value).rows) {
    if (!first) out.append(", ");
    first = false;
    out.push_back('(');
    append_joined(out, row, ", ", ctx);
    out.push_back(')');
  }
}

// The clauses are emitted in the order SQL syntax demands. Keyword and operand may be separate
// parts, as with WHERE, in which case Parts supplies the blank between them.
void append(std::string& out, const ast::SelectInner& s, const ToSqlContext& ctx) {
  Parts parts(out);
  parts.next().append("SELECT");
  if (s.distinctness) append_display(parts.next(), *s.distinctness);
  append_joined(parts.next(), s.columns, ", ", ctx);
  if (s.from) append(parts.next(), *s.from, ctx);
  if (s.where_clause) {
    parts.next().append("WHERE");
    append(parts.next(), *s.where_clause, ctx);
  }
  if (s.group_by) append(parts.next(), *s.group_by, ctx);
  if (s.window_clause) {
    parts.next().append("WINDOW");
    // All definitions share one part because a bare comma separates them; calling next() for each
    // would add blanks. Two windows give "WINDOW w AS (...),v AS (...)", with the brackets coming
    // from the Window overload.
    std::string& o = parts.next();
    bool first = true;
    for (const ast::WindowDef& def : *s.window_clause) {
      if (!first) o.push_back(',');
      first = false;
      o.append(def.name.as_str());
      o.append(" AS ");
      append(o, def.window, ctx);
    }
  }
}

void append(std::string& out, const ast::ResultColumn& c, const ToSqlContext& ctx) {
  if (const auto* e = std::get_if<ast::ResultColumn::Expr>(&c.value)) {
    append(out, e->expr, ctx);
    append_alias(out, e->alias);
  } else if (const auto* t = std::get_if<ast::ResultColumn::TableStar>(&c.value)) {
    out.append(t->table.as_str());
    out.append(".*");
  } else {
    // Whatever is neither an expression nor a table star lands here, so a new alternative needs
    // its own branch above or it would print as "*".
    out.push_back('*');
  }
}

void append(std::string& out, const ast::GroupBy& g, const ToSqlContext& ctx) {
  out.append("GROUP BY ");
  // Grouping terms are joined by a bare comma, unlike the ", " used for result columns and ORDER
  // BY: "GROUP BY a,b". HAVING is stored in the grouping node, so it appears only together with a
  // GROUP BY.
  append_joined(out, g.exprs, ",", ctx);
  if (g.having) {
    out.append(" HAVING ");
    append(out, *g.having, ctx);
  }
}

void append(std::string& out, const ast::Limit& l, const ToSqlContext& ctx) {
  out.append("LIMIT ");
  append(out, l.expr, ctx);
  // The offset is spelled with its keyword, so the form "LIMIT x, y" is never produced.
  if (l.offset) {
    out.append(" OFFSET ");
    append(out, *l.offset, ctx);
  }
}

void append(std::string& out, const ast::SortedColumn& c, const ToSqlContext& ctx) {
  append(out, c.expr, ctx);
  // Direction and null placement are independent. An absent one prints nothing instead of its
  // default, which keeps an unspecified order distinct from a stated one.
  if (c.order) {
    out.push_back(' ');
    append_display(out, *c.order);
  }
  if (c.nulls) {
    out.push_back(' ');
    append_display(out, *c.nulls);
  }
}

void append(std::string& out, const ast::With& w, const ToSqlContext& ctx) {
  // RECURSIVE is a property of the whole list, so it is written once, before the first table
  // expression.
  out.append(w.recursive ? "WITH RECURSIVE " : "WITH ");
  append_joined(out, w.ctes, ", ", ctx);
}

void append(std::string& out, const ast::CommonTableExpr& c, const ToSqlContext& ctx) {
  Parts parts(out);
  parts.next().append(c.tbl_name.as_str());
  if (c.columns) {
    // The column list is a part of its own, which puts a blank between name and bracket: "c (n) AS
    // (...)".
    std::string& o = parts.next();
    o.push_back('(');
    bool first = true;
    for (const ast::IndexedColumn& column : *c.columns) {
      if (!first) o.append(", ");
      first = false;
      append_display(o, column);
    }
    o.push_back(')');
  }
  std::string& o = parts.next();
  o.append("AS ");
  // Any stands for no hint, and the text then runs straight from "AS " to the bracket. The other
  // values print their hint plus a blank.
  if (c.materialized != ast::Materialized::Any) {
    append_display(o, c.materialized);
    o.push_back(' ');
  }
  o.push_back('(');
  if (c.select) append(o, *c.select, ctx);
  o.push_back(')');
}

void append(std::string& out, const ast::FromClause& f, const ToSqlContext& ctx) {
  out.append("FROM");
  // append_from_items writes no leading blank, so it is added here, and only when an item follows;
  // an empty clause is just "FROM".
  if (f.select || f.joins) out.push_back(' ');
  append_from_items(out, f, ctx);
}

void append(std::string& out, const ast::SelectTable& t, const ToSqlContext& ctx) {
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        // decay_t strips the const reference from the lambda's parameter type; without it none of
        // these comparisons would match.
        if constexpr (std::is_same_v<T, ast::SelectTable::Table>) {
          append(out, item.name, ctx);
          append_alias(out, item.alias);
          // The index hint follows the alias, as the grammar wants it: "t AS x INDEXED BY i".
          if (item.indexed) {
            out.push_back(' ');
            append_display(out, *item.indexed);
          }
        } else if constexpr (std::is_same_v<T, ast::SelectTable::TableCall>) {
          append(out, item.name, ctx);
          out.push_back('(');
          // The brackets are written even without arguments, since they are what tells a table
          // function from a plain table: "f()".
          if (item.args) append_joined(out, *item.args, ", ", ctx);
          out.push_back(')');
          append_alias(out, item.alias);
        } else if constexpr (std::is_same_v<T, ast::SelectTable::Select>) {
          out.push_back('(');
          if (item.select) append(out, *item.select, ctx);
          out.push_back(')');
          append_alias(out, item.alias);
        } else {
          out.push_back('(');
          // A bracketed join reuses the items alone. Going through the FromClause overload would
          // put a second "FROM" inside the brackets.
          append_from_items(out, item.from, ctx);
          out.push_back(')');
          append_alias(out, item.alias);
        }
      },
      t.value);
}

void append(std::string& out, const ast::JoinConstraint& c, const ToSqlContext& ctx) {
  if (const auto* on = std::get_if<ast::JoinConstraint::On>(&c.value)) {
    out.append("ON ");
    append(out, on->expr, ctx);
    return;
  }
  out.append("USING (");
  bool first = true;
  for (const ast::Name& name : std::get<ast::JoinConstraint::Using>(c.value).names) {
    // Names are separated by a bare comma: "USING (a,b)".
    if (!first) out.push_back(',');
    first = false;
    out.append(name.as_str());
  }
  out.push_back(')');
}

void append(std::string& out, const ast::Window& w, const ToSqlContext& ctx) {
  out.push_back('(');
  // Parts starts after the bracket is written, so the first clause touches it: "(w ORDER BY b)". A
  // window with no clauses becomes "()".
  Parts parts(out);
  if (w.base) parts.next().append(w.base->as_str());
  if (w.partition_by) {
    std::string& o = parts.next();
    o.append("PARTITION BY ");
    append_joined(o, *w.partition_by, ",", ctx);
  }
  if (w.order_by) {
    std::string& o = parts.next();
    o.append("ORDER BY ");
    append_joined(o, *w.order_by, ", ", ctx);
  }
  if (w.frame_clause) append(parts.next(), *w.frame_clause, ctx);
  // The closing bracket goes to out directly, as next() would put a blank before it.
  out.push_back(')');
}

void append(std::string& out, const ast::FrameClause& f, const ToSqlContext& ctx) {
  append_display(out, f.mode);
  out.push_back(' ');
  // The presence of an end bound picks the form: "ROWS BETWEEN 1 PRECEDING AND CURRENT ROW" with
  // one, "ROWS CURRENT ROW" without.
  if (f.end) {
    out.append("BETWEEN ");
    append(out, f.start, ctx);
    out.append(" AND ");
    append(out, *f.end, ctx);
  } else {
    append(out, f.start, ctx);
  }
  if (f.exclude) {
    out.push_back(' ');
    append_display(out, *f.exclude);
  }
}

void append(std::string& out, const ast::FrameBound& b, const ToSqlContext& ctx) {
  using K = ast::FrameBound::Kind;
  // There is no default case, which lets compiler warnings point out a Kind added later without
  // text here.
  switch (b.kind) {
    case K::CurrentRow: out.append("CURRENT ROW"); return;
    case K::UnboundedFollowing: out.append("UNBOUNDED FOLLOWING"); return;
    case K::UnboundedPreceding: out.append("UNBOUNDED PRECEDING"); return;
    case K::Following:
    case K::Preceding:
      if (b.expr) append(out, *b.expr, ctx);
      out.append(b.kind == K::Following ? " FOLLOWING" : " PRECEDING");
      return;
  }
}

}  // namespace detail

namespace {

// The qualified call is looked up where the template is defined, so the detail overloads must be
// declared before this point.
template <class T>
std::string render(const T& v, const ToSqlContext& ctx) {
  std::string out;
  detail::append(out, v, ctx);
  return out;
}

}  // namespace

// These entry points start from an empty string. Nested nodes go through detail::append instead
// and write into that same string, so no temporary text is built per node.
std::string to_sql_string(const ast::Select& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::SelectBody& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::OneSelect& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::SelectInner& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::FromClause& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::SelectTable& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::JoinConstraint& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::With& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::CommonTableExpr& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::Limit& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::ResultColumn& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::GroupBy& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::SortedColumn& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::Window& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::FrameClause& v, const ToSqlContext& ctx) { return render(v, ctx); }
std::string to_sql_string(const ast::FrameBound& v, const ToSqlContext& ctx) { return render(v, ctx); }

}  // namespace quern_sqlite3_parser::to_sql_string
