// Plan text of expressions, declared types, OVER clauses and qualified names.
//
// An expression tree may be far deeper than the call stack allows (a chain
// of ten thousand AND terms is a tree of that depth), so the expression
// writer never recurses from an Expr into a child Expr: it keeps the pieces
// still to write on an explicit work list. Other node kinds an expression
// holds (a subquery, a window, a declared type) are written by their own
// writers, which re-enter this one with a fresh list; such nesting needs
// written parentheses, which the parser bounds.

#include "append.hpp"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

namespace quern_sqlite3_parser::to_sql_string {

namespace {

using ast::Expr;

using PartFn = void (*)(std::string&, const void*, const ToSqlContext&);

// One piece of pending output: a text, an expression still to expand,
// another node written by its own writer, or the items of a list (with
// `text` between them) or the arms of a CASE from the one at `next` on.
// A list stays one piece until its items are reached, so that the work
// list holds a few pieces per level of nesting however long the lists are.
struct Item {
  enum class Tag : std::uint8_t { Text, Node, Part, List, Arms };
  Tag tag;
  std::string_view text;
  const void* ptr;
  PartFn part;
  std::size_t next = 0;
};

using Arms = std::vector<std::pair<Expr, Expr>>;

// Collects the pieces of one node in writing order.
struct Emit {
  std::vector<Item>& out;

  void text(std::string_view t) { out.push_back({Item::Tag::Text, t, nullptr, nullptr}); }
  void node(const Expr& e) { out.push_back({Item::Tag::Node, {}, &e, nullptr}); }
  void node(const ast::Owned<Expr>& e) {
    if (e) node(*e);
  }
  // A node with a writer of its own (detail::append).
  template <class T>
  void part(const T& x) {
    out.push_back({Item::Tag::Part, {}, &x, [](std::string& o, const void* p, const ToSqlContext& ctx) {
                     detail::append(o, *static_cast<const T*>(p), ctx);
                   }});
  }
  // A small node written as its display text.
  template <class T>
  void shown(const T& x) {
    out.push_back({Item::Tag::Part, {}, &x, [](std::string& o, const void* p, const ToSqlContext&) {
                     detail::append_display(o, *static_cast<const T*>(p));
                   }});
  }
  void joined(const std::vector<Expr>& list, std::string_view sep) {
    if (!list.empty()) out.push_back({Item::Tag::List, sep, &list, nullptr});
  }
  // "WHEN x THEN y" for each arm, a blank between arms.
  void arms(const Arms& arms) {
    if (!arms.empty()) out.push_back({Item::Tag::Arms, {}, &arms, nullptr});
  }
  void not_if(bool b) {
    if (b) text("NOT ");
  }
  // The table text of a bound reference: empty when the context cannot
  // name the table.
  void table_text(const ToSqlContext& ctx, ast::TableReferenceId table) {
    if (auto id = ctx.get_table_identifier(table)) text(*id);
  }
};

// FILTER and OVER after a call's closing parenthesis.
void emit_tail(Emit& m, const std::optional<ast::FunctionTail>& tail) {
  if (!tail) return;
  if (tail->filter_clause) {
    m.text(" FILTER (WHERE ");
    m.node(tail->filter_clause);
    m.text(")");
  }
  if (tail->over_clause) {
    m.text(" ");
    m.part(*tail->over_clause);
  }
}

// Kept out of line: the writer re-enters itself through subqueries, and its
// own frame must stay small for deep nesting.
[[gnu::noinline]] void emit_node(Emit& m, const Expr& e, const ToSqlContext& ctx) {
  std::visit(
      [&m, &ctx](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Expr::Between>) {
          m.node(a.lhs);
          m.text(" ");
          m.not_if(a.not_);
          m.text("BETWEEN ");
          m.node(a.start);
          m.text(" AND ");
          m.node(a.end);
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          m.node(a.lhs);
          m.text(" ");
          m.text(ast::operator_text(a.op));
          m.text(" ");
          m.node(a.rhs);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          m.text("CASE ");
          if (a.base) {
            m.node(a.base);
            m.text(" ");
          }
          m.arms(a.when_then_pairs);
          if (a.else_expr) {
            m.text(" ELSE ");
            m.node(a.else_expr);
          }
          m.text(" END");
        } else if constexpr (std::is_same_v<T, Expr::Cast>) {
          m.text("CAST(");
          m.node(a.expr);
          if (a.type_name) {
            m.text(" AS ");
            m.part(*a.type_name);
          }
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Collate>) {
          m.node(a.expr);
          m.text(" COLLATE ");
          m.text(a.collation);
        } else if constexpr (std::is_same_v<T, Expr::DoublyQualified>) {
          m.text(a.schema.as_str());
          m.text(".");
          m.text(a.table.as_str());
          m.text(".");
          m.text(a.column.as_str());
        } else if constexpr (std::is_same_v<T, Expr::Exists>) {
          m.text("EXISTS (");
          if (a.select) m.part(*a.select);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
          m.text(a.name.text);
          m.text("(");
          if (a.distinctness) {
            m.shown(*a.distinctness);
            m.text(" ");
          }
          if (a.args) m.joined(*a.args, ", ");
          if (a.order_by) {
            m.text(" ORDER BY ");
            bool first = true;
            for (const ast::SortedColumn& c : *a.order_by) {
              if (!first) m.text(", ");
              first = false;
              m.part(c);
            }
          }
          m.text(")");
          emit_tail(m, a.filter_over);
        } else if constexpr (std::is_same_v<T, Expr::FunctionCallStar>) {
          m.text(a.name.text);
          m.text("(*)");
          emit_tail(m, a.filter_over);
        } else if constexpr (std::is_same_v<T, Expr::Id>) {
          m.text(a.id.text);
        } else if constexpr (std::is_same_v<T, Expr::Column>) {
          m.table_text(ctx, a.table);
          m.text(".");
          m.text(ctx.get_column_name(a.table, a.column));
        } else if constexpr (std::is_same_v<T, Expr::RowId>) {
          m.table_text(ctx, a.table);
          m.text(".rowid");
        } else if constexpr (std::is_same_v<T, Expr::InList>) {
          m.node(a.lhs);
          m.text(" ");
          m.not_if(a.not_);
          m.text("IN (");
          if (a.rhs) m.joined(*a.rhs, ", ");
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::InSelect>) {
          m.node(a.lhs);
          m.text(" ");
          m.not_if(a.not_);
          m.text("IN (");
          if (a.rhs) m.part(*a.rhs);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::InTable>) {
          m.node(a.lhs);
          m.text(" ");
          m.not_if(a.not_);
          m.text("IN ");
          m.part(a.rhs);
          if (a.args) {
            m.text("(");
            m.joined(*a.args, ", ");
            m.text(")");
          }
        } else if constexpr (std::is_same_v<T, Expr::IsNull>) {
          m.node(a.expr);
          m.text(" ISNULL");
        } else if constexpr (std::is_same_v<T, Expr::Like>) {
          m.node(a.lhs);
          m.text(" ");
          m.not_if(a.not_);
          m.text(ast::operator_text(a.op));
          m.text(" ");
          m.node(a.rhs);
          if (a.escape) {
            m.text(" ESCAPE ");
            m.node(a.escape);
          }
        } else if constexpr (std::is_same_v<T, Expr::Literal>) {
          m.shown(a.value);
        } else if constexpr (std::is_same_v<T, Expr::Name>) {
          m.text(a.name.as_str());
        } else if constexpr (std::is_same_v<T, Expr::NotNull>) {
          m.node(a.expr);
          m.text(" NOT NULL");
        } else if constexpr (std::is_same_v<T, Expr::Parenthesized>) {
          m.text("(");
          m.joined(a.exprs, ", ");
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Qualified>) {
          m.text(a.table.as_str());
          m.text(".");
          m.text(a.column.as_str());
        } else if constexpr (std::is_same_v<T, Expr::Raise>) {
          m.text("RAISE(");
          m.shown(a.resolve);
          if (a.message) {
            m.text(", ");
            m.node(a.message);
          }
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Subquery>) {
          m.text("(");
          if (a.select) m.part(*a.select);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          m.text(ast::operator_text(a.op));
          m.text(" ");
          m.node(a.expr);
        } else if constexpr (std::is_same_v<T, Expr::Variable>) {
          const std::string& v = a.text;
          if (v.empty()) {
            m.text("?");
          } else if (v.front() == ':' || v.front() == '@' || v.front() == '$' || v.front() == '#') {
            m.text(v);
          } else {
            m.text("?");
            m.text(v);
          }
        }
      },
      e.node);
}

// The work list of one rendering; on the heap so that the frame of
// `append`, which stays live while a subquery renders, is small.
struct RenderState {
  std::vector<Item> stack;
  std::vector<Item> scratch;
};

[[gnu::noinline]] void expand(RenderState& st, const Expr& e, const ToSqlContext& ctx) {
  st.scratch.clear();
  Emit m{st.scratch};
  emit_node(m, e, ctx);
  st.stack.insert(st.stack.end(), st.scratch.rbegin(), st.scratch.rend());
}

}  // namespace

namespace detail {

void append(std::string& out, const Expr& root, const ToSqlContext& ctx) {
  auto st = std::make_unique<RenderState>();
  st->stack.push_back({Item::Tag::Node, {}, &root, nullptr});
  while (!st->stack.empty()) {
    const Item item = st->stack.back();
    st->stack.pop_back();
    switch (item.tag) {
      case Item::Tag::Text: out.append(item.text); break;
      case Item::Tag::Node: expand(*st, *static_cast<const Expr*>(item.ptr), ctx); break;
      case Item::Tag::Part: item.part(out, item.ptr, ctx); break;
      case Item::Tag::List: {
        const auto& list = *static_cast<const std::vector<Expr>*>(item.ptr);
        if (item.next != 0) out.append(item.text);
        if (item.next + 1 < list.size()) st->stack.push_back({item.tag, item.text, item.ptr, nullptr, item.next + 1});
        st->stack.push_back({Item::Tag::Node, {}, &list[item.next], nullptr});
        break;
      }
      case Item::Tag::Arms: {
        const auto& arms = *static_cast<const Arms*>(item.ptr);
        const auto& [when, then] = arms[item.next];
        out.append(item.next != 0 ? " WHEN " : "WHEN ");
        if (item.next + 1 < arms.size()) st->stack.push_back({item.tag, {}, item.ptr, nullptr, item.next + 1});
        st->stack.push_back({Item::Tag::Node, {}, &then, nullptr});
        st->stack.push_back({Item::Tag::Text, " THEN ", nullptr, nullptr});
        st->stack.push_back({Item::Tag::Node, {}, &when, nullptr});
        break;
      }
    }
  }
}

void append(std::string& out, const ast::Type& t, const ToSqlContext& ctx) {
  out.append(t.name);
  if (!t.size) return;
  out.append(" (");
  if (t.size->first) append(out, *t.size->first, ctx);
  if (t.size->second) {
    out.append(", ");
    append(out, *t.size->second, ctx);
  }
  out.append(")");
}

void append(std::string& out, const ast::Over& o, const ToSqlContext& ctx) {
  out.append("OVER ");
  if (const auto* name = std::get_if<ast::Name>(&o.value)) out.append(name->as_str());
  else append(out, std::get<ast::Window>(o.value), ctx);
}

void append(std::string& out, const ast::QualifiedName& q, const ToSqlContext&) {
  if (q.db_name) {
    out.append(q.db_name->as_str());
    out.append(".");
  }
  out.append(q.name.as_str());
  if (q.alias) {
    out.append(" AS ");
    out.append(q.alias->as_str());
  }
}

}  // namespace detail

std::string to_sql_string(const ast::Expr& v, const ToSqlContext& ctx) {
  std::string out;
  detail::append(out, v, ctx);
  return out;
}

std::string to_sql_string(const ast::Type& v, const ToSqlContext& ctx) {
  std::string out;
  detail::append(out, v, ctx);
  return out;
}

std::string to_sql_string(const ast::Over& v, const ToSqlContext& ctx) {
  std::string out;
  detail::append(out, v, ctx);
  return out;
}

std::string to_sql_string(const ast::QualifiedName& v, const ToSqlContext& ctx) {
  std::string out;
  detail::append(out, v, ctx);
  return out;
}

}  // namespace quern_sqlite3_parser::to_sql_string
