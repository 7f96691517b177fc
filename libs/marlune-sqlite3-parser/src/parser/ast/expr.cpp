// Expressions: copy, equality, teardown and SQL text.
//
// An expression tree can be far deeper than the call stack allows: a chain
// of ten thousand "+" terms, or thousands of nested parentheses, is a tree
// of that depth. The four operations below therefore never recurse along an
// edge from an Expr to a child Expr; they keep the pending children on an
// explicit work list. Other node kinds held by an expression (a subquery, a
// function tail, a declared type) are copied and compared by their own
// operations, and those re-enter this file with a fresh work list; such
// nesting needs written parentheses, which the parser bounds. Teardown goes
// further: subqueries and FROM items join the expressions on one list per
// thread, so that a tree is dropped without recursion along its nesting,
// wherever it nests and on whatever thread it is dropped.

#include "writer.hpp"

#include <memory>
#include <type_traits>

namespace quern_sqlite3_parser::parser::ast {

using detail::Writer;

namespace {

// ---------------------------------------------------------------------------
// Child slots of each variant.
//
// `visit_slots` calls `one` on every Owned<Expr> slot (present or not) and
// `many` on every list of expressions held directly by the node, always in
// the same order, so that two nodes of the same shape yield their children
// in step.

template <class Alt, class One, class Many, class Pairs>
void visit_slots(Alt& a, One&& one, Many&& many, Pairs&& pairs) {
  using T = std::remove_const_t<Alt>;
  if constexpr (std::is_same_v<T, Expr::Between>) {
    one(a.lhs);
    one(a.start);
    one(a.end);
  } else if constexpr (std::is_same_v<T, Expr::Binary>) {
    one(a.lhs);
    one(a.rhs);
  } else if constexpr (std::is_same_v<T, Expr::Case>) {
    one(a.base);
    pairs(a.when_then_pairs);
    one(a.else_expr);
  } else if constexpr (std::is_same_v<T, Expr::Cast> || std::is_same_v<T, Expr::Collate> ||
                       std::is_same_v<T, Expr::IsNull> || std::is_same_v<T, Expr::NotNull> ||
                       std::is_same_v<T, Expr::Unary>) {
    one(a.expr);
  } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
    if (a.args) many(*a.args);
  } else if constexpr (std::is_same_v<T, Expr::InList>) {
    one(a.lhs);
    if (a.rhs) many(*a.rhs);
  } else if constexpr (std::is_same_v<T, Expr::InSelect>) {
    one(a.lhs);
  } else if constexpr (std::is_same_v<T, Expr::InTable>) {
    one(a.lhs);
    if (a.args) many(*a.args);
  } else if constexpr (std::is_same_v<T, Expr::Like>) {
    one(a.lhs);
    one(a.rhs);
    one(a.escape);
  } else if constexpr (std::is_same_v<T, Expr::Parenthesized>) {
    many(a.exprs);
  } else if constexpr (std::is_same_v<T, Expr::Raise>) {
    one(a.message);
  }
  // The remaining variants hold no expression directly.
}

template <class E, class F>
void for_each_child(E& e, F&& f) {
  std::visit(
      [&f](auto& alt) {
        visit_slots(
            alt,
            [&f](auto& owned) {
              if (owned) f(*owned);
            },
            [&f](auto& list) {
              for (auto& x : list) f(x);
            },
            [&f](auto& pairs) {
              for (auto& p : pairs) {
                f(p.first);
                f(p.second);
              }
            });
      },
      e.node);
}

bool has_children(const Expr& e) {
  bool any = false;
  for_each_child(e, [&any](const Expr&) { any = true; });
  return any;
}

// ---------------------------------------------------------------------------
// Shallow copy: the node with all its own data copied and every child slot
// holding a placeholder of the same shape (present or absent, same list
// lengths), to be filled by the work list.

Owned<Expr> shape(const Owned<Expr>& o) { return o ? make_owned<Expr>() : Owned<Expr>(); }
std::vector<Expr> shape(const std::vector<Expr>& v) { return std::vector<Expr>(v.size()); }
std::optional<std::vector<Expr>> shape(const std::optional<std::vector<Expr>>& v) {
  if (!v) return std::nullopt;
  return shape(*v);
}

Expr::Node shallow(const Expr::Between& a) { return Expr::Between{shape(a.lhs), a.not_, shape(a.start), shape(a.end)}; }
Expr::Node shallow(const Expr::Binary& a) { return Expr::Binary{shape(a.lhs), a.op, shape(a.rhs)}; }
Expr::Node shallow(const Expr::Case& a) {
  return Expr::Case{shape(a.base), std::vector<std::pair<Expr, Expr>>(a.when_then_pairs.size()), shape(a.else_expr)};
}
Expr::Node shallow(const Expr::Cast& a) { return Expr::Cast{shape(a.expr), a.type_name}; }
Expr::Node shallow(const Expr::Collate& a) { return Expr::Collate{shape(a.expr), a.collation}; }
Expr::Node shallow(const Expr::FunctionCall& a) {
  return Expr::FunctionCall{a.name, a.distinctness, shape(a.args), a.order_by, a.filter_over};
}
Expr::Node shallow(const Expr::InList& a) { return Expr::InList{shape(a.lhs), a.not_, shape(a.rhs)}; }
Expr::Node shallow(const Expr::InSelect& a) { return Expr::InSelect{shape(a.lhs), a.not_, a.rhs}; }
Expr::Node shallow(const Expr::InTable& a) { return Expr::InTable{shape(a.lhs), a.not_, a.rhs, shape(a.args)}; }
Expr::Node shallow(const Expr::IsNull& a) { return Expr::IsNull{shape(a.expr)}; }
Expr::Node shallow(const Expr::Like& a) {
  return Expr::Like{shape(a.lhs), a.not_, a.op, shape(a.rhs), shape(a.escape)};
}
Expr::Node shallow(const Expr::NotNull& a) { return Expr::NotNull{shape(a.expr)}; }
Expr::Node shallow(const Expr::Parenthesized& a) { return Expr::Parenthesized{shape(a.exprs)}; }
Expr::Node shallow(const Expr::Raise& a) { return Expr::Raise{a.resolve, shape(a.message)}; }
Expr::Node shallow(const Expr::Unary& a) { return Expr::Unary{a.op, shape(a.expr)}; }
// Variants without expression children copy as they are.
template <class T>
Expr::Node shallow(const T& a) {
  return a;
}

Expr::Node shallow_node(const Expr::Node& n) {
  return std::visit([](const auto& alt) -> Expr::Node { return shallow(alt); }, n);
}

// ---------------------------------------------------------------------------
// Shallow equality: the nodes' own data and their shapes; the children are
// compared by the work list.

bool same_shape(const Owned<Expr>& a, const Owned<Expr>& b) { return bool(a) == bool(b); }
bool same_shape(const std::optional<std::vector<Expr>>& a, const std::optional<std::vector<Expr>>& b) {
  if (!a || !b) return !a && !b;
  return a->size() == b->size();
}

bool shallow_eq(const Expr::Between& a, const Expr::Between& b) {
  return a.not_ == b.not_ && same_shape(a.lhs, b.lhs) && same_shape(a.start, b.start) && same_shape(a.end, b.end);
}
bool shallow_eq(const Expr::Binary& a, const Expr::Binary& b) {
  return a.op == b.op && same_shape(a.lhs, b.lhs) && same_shape(a.rhs, b.rhs);
}
bool shallow_eq(const Expr::Case& a, const Expr::Case& b) {
  return same_shape(a.base, b.base) && a.when_then_pairs.size() == b.when_then_pairs.size() &&
         same_shape(a.else_expr, b.else_expr);
}
bool shallow_eq(const Expr::Cast& a, const Expr::Cast& b) {
  return same_shape(a.expr, b.expr) && a.type_name == b.type_name;
}
bool shallow_eq(const Expr::Collate& a, const Expr::Collate& b) {
  return same_shape(a.expr, b.expr) && a.collation == b.collation;
}
bool shallow_eq(const Expr::DoublyQualified& a, const Expr::DoublyQualified& b) {
  return a.schema == b.schema && a.table == b.table && a.column == b.column;
}
bool shallow_eq(const Expr::Exists& a, const Expr::Exists& b) { return a.select == b.select; }
bool shallow_eq(const Expr::FunctionCall& a, const Expr::FunctionCall& b) {
  return a.name == b.name && a.distinctness == b.distinctness && same_shape(a.args, b.args) &&
         a.order_by == b.order_by && a.filter_over == b.filter_over;
}
bool shallow_eq(const Expr::FunctionCallStar& a, const Expr::FunctionCallStar& b) {
  return a.name == b.name && a.filter_over == b.filter_over;
}
bool shallow_eq(const Expr::Id& a, const Expr::Id& b) { return a.id == b.id; }
bool shallow_eq(const Expr::Column& a, const Expr::Column& b) {
  return a.database == b.database && a.table == b.table && a.column == b.column &&
         a.is_rowid_alias == b.is_rowid_alias;
}
bool shallow_eq(const Expr::RowId& a, const Expr::RowId& b) {
  return a.database == b.database && a.table == b.table;
}
bool shallow_eq(const Expr::InList& a, const Expr::InList& b) {
  return a.not_ == b.not_ && same_shape(a.lhs, b.lhs) && same_shape(a.rhs, b.rhs);
}
bool shallow_eq(const Expr::InSelect& a, const Expr::InSelect& b) {
  return a.not_ == b.not_ && same_shape(a.lhs, b.lhs) && a.rhs == b.rhs;
}
bool shallow_eq(const Expr::InTable& a, const Expr::InTable& b) {
  return a.not_ == b.not_ && same_shape(a.lhs, b.lhs) && a.rhs == b.rhs && same_shape(a.args, b.args);
}
bool shallow_eq(const Expr::IsNull& a, const Expr::IsNull& b) { return same_shape(a.expr, b.expr); }
bool shallow_eq(const Expr::Like& a, const Expr::Like& b) {
  return a.not_ == b.not_ && a.op == b.op && same_shape(a.lhs, b.lhs) && same_shape(a.rhs, b.rhs) &&
         same_shape(a.escape, b.escape);
}
bool shallow_eq(const Expr::Literal& a, const Expr::Literal& b) { return a.value == b.value; }
bool shallow_eq(const Expr::Name& a, const Expr::Name& b) { return a.name == b.name; }
bool shallow_eq(const Expr::NotNull& a, const Expr::NotNull& b) { return same_shape(a.expr, b.expr); }
bool shallow_eq(const Expr::Parenthesized& a, const Expr::Parenthesized& b) {
  return a.exprs.size() == b.exprs.size();
}
bool shallow_eq(const Expr::Qualified& a, const Expr::Qualified& b) {
  return a.table == b.table && a.column == b.column;
}
bool shallow_eq(const Expr::Raise& a, const Expr::Raise& b) {
  return a.resolve == b.resolve && same_shape(a.message, b.message);
}
bool shallow_eq(const Expr::Subquery& a, const Expr::Subquery& b) { return a.select == b.select; }
bool shallow_eq(const Expr::Unary& a, const Expr::Unary& b) { return a.op == b.op && same_shape(a.expr, b.expr); }
bool shallow_eq(const Expr::Variable& a, const Expr::Variable& b) { return a.text == b.text; }

bool shallow_eq_node(const Expr& a, const Expr& b) {
  if (a.node.index() != b.node.index()) return false;
  return std::visit(
      [&b](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        return shallow_eq(x, std::get<T>(b.node));
      },
      a.node);
}

// Empties every child slot of the node, leaving it without expression
// children. A child with children of its own moves onto the stack, to be
// dropped by the work list; any other child goes where it stands: its own
// destructor has nothing to do along the nesting (a subquery it holds joins
// the lists), so leaves, most of a tree, are neither moved nor parked.
void detach_children(Expr& e, std::vector<Expr>& stack) {
  auto park = [&stack](Expr& child) {
    if (has_children(child)) stack.push_back(std::move(child));
  };
  std::visit(
      [&park](auto& alt) {
        visit_slots(
            alt,
            [&park](Owned<Expr>& owned) {
              if (owned) {
                park(*owned);
                owned.reset();
              }
            },
            [&park](std::vector<Expr>& list) {
              for (auto& x : list) park(x);
              list.clear();
            },
            [&park](std::vector<std::pair<Expr, Expr>>& pairs) {
              for (auto& p : pairs) {
                park(p.first);
                park(p.second);
              }
              pairs.clear();
            });
      },
      e.node);
}

// What is being dropped on this thread: the first teardown to start works
// through the lists until they are empty; a drop that happens meanwhile
// (the parts of an entry being released) only adds to them.
struct Teardown {
  std::vector<Expr> exprs;
  std::vector<std::unique_ptr<Select>> selects;
  std::vector<std::unique_ptr<SelectTable>> tables;
};

thread_local Teardown* active_teardown = nullptr;

template <class Park>
void tear_down(Park&& park) noexcept {
  if (active_teardown != nullptr) {
    park(*active_teardown);
    return;
  }
  Teardown t;
  active_teardown = &t;
  park(t);
  for (;;) {
    // Each entry goes at the end of its own step; its parts land on the
    // lists instead of being released inside it.
    if (!t.exprs.empty()) {
      Expr e = std::move(t.exprs.back());
      t.exprs.pop_back();
    } else if (!t.selects.empty()) {
      std::unique_ptr<Select> s = std::move(t.selects.back());
      t.selects.pop_back();
    } else if (!t.tables.empty()) {
      std::unique_ptr<SelectTable> s = std::move(t.tables.back());
      t.tables.pop_back();
    } else {
      break;
    }
  }
  active_teardown = nullptr;
}

bool holds_subquery(const Expr& e) {
  return e.is<Expr::Exists>() || e.is<Expr::Subquery>() || e.is<Expr::InSelect>();
}

void collect_children(const Expr& e, std::vector<const Expr*>& out) {
  for_each_child(e, [&out](const Expr& c) { out.push_back(&c); });
}
void collect_children(Expr& e, std::vector<Expr*>& out) {
  for_each_child(e, [&out](Expr& c) { out.push_back(&c); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Special members

Expr::Expr(const Expr& other) : node(shallow_node(other.node)) {
  if (!has_children(other)) return;
  std::vector<std::pair<const Expr*, Expr*>> work;
  std::vector<const Expr*> src;
  std::vector<Expr*> dst;
  auto push = [&](const Expr& s, Expr& d) {
    src.clear();
    dst.clear();
    collect_children(s, src);
    collect_children(d, dst);
    for (std::size_t i = src.size(); i-- > 0;) work.emplace_back(src[i], dst[i]);
  };
  push(other, *this);
  while (!work.empty()) {
    auto [s, d] = work.back();
    work.pop_back();
    d->node = shallow_node(s->node);
    push(*s, *d);
  }
}

Expr& Expr::operator=(const Expr& other) {
  if (this != &other) {
    Expr copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Expr& Expr::operator=(Expr&& other) noexcept {
  if (this != &other) {
    // Take the source out first: it may be a descendant of this node, which
    // the assignment below releases.
    Node taken(std::move(other.node));
    node = std::move(taken);
  }
  return *this;
}

Expr::~Expr() {
  if (!has_children(*this) && !holds_subquery(*this)) return;
  // A subquery held here is released with the node, once this body has
  // run; inside a teardown it only joins the list.
  tear_down([this](Teardown& t) { detach_children(*this, t.exprs); });
}

void OwnedRelease<Select>::release(std::unique_ptr<Select>& p) noexcept {
  tear_down([&p](Teardown& t) { t.selects.push_back(std::move(p)); });
}

void OwnedRelease<SelectTable>::release(std::unique_ptr<SelectTable>& p) noexcept {
  tear_down([&p](Teardown& t) { t.tables.push_back(std::move(p)); });
}

FromClause::~FromClause() {
  if (!joins || joins->empty()) return;
  tear_down([this](Teardown& t) {
    for (JoinedSelectTable& join : *joins) t.tables.push_back(std::make_unique<SelectTable>(std::move(join.table)));
    joins.reset();
  });
}

bool operator==(const Expr& a, const Expr& b) {
  if (!shallow_eq_node(a, b)) return false;
  if (!has_children(a)) return true;
  std::vector<std::pair<const Expr*, const Expr*>> work;
  std::vector<const Expr*> xs;
  std::vector<const Expr*> ys;
  auto push = [&](const Expr& x, const Expr& y) {
    xs.clear();
    ys.clear();
    collect_children(x, xs);
    collect_children(y, ys);
    // Equal shapes give equal child counts.
    for (std::size_t i = 0; i < xs.size(); ++i) work.emplace_back(xs[i], ys[i]);
  };
  push(a, b);
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (!shallow_eq_node(*x, *y)) return false;
    push(*x, *y);
  }
  return true;
}

// ---------------------------------------------------------------------------
// SQL text

namespace {

using K = TokenKind;

constexpr std::string_view kEmptyName = "\"\"";

struct Item {
  enum class Tag : std::uint8_t { Node, Kw, Text, Part, Variable };
  Tag tag;
  TokenKind kind;
  const void* ptr;
  std::string_view text;
  void (*part)(Writer&, const void*);
};

// Collects the items of one node in writing order.
struct Emit {
  std::vector<Item>& out;

  void kw(K k) { out.push_back({Item::Tag::Kw, k, nullptr, {}, nullptr}); }
  void text(K k, std::string_view t) { out.push_back({Item::Tag::Text, k, nullptr, t, nullptr}); }
  void name(std::string_view n) { text(K::IDENTIFIER, n.empty() ? kEmptyName : n); }
  void name(const Name& n) { name(n.as_str()); }
  void node(const Expr& e) { out.push_back({Item::Tag::Node, K::IDENTIFIER, &e, {}, nullptr}); }
  // A required child that is missing (never so in a parsed tree) writes nothing.
  void node(const Owned<Expr>& e) {
    if (e) node(*e);
  }
  void exprs(const std::vector<Expr>& list) {
    bool first = true;
    for (const auto& e : list) {
      if (!first) kw(K::COMMA);
      first = false;
      node(e);
    }
  }
  template <class T>
  void part(const T& x) {
    out.push_back({Item::Tag::Part, K::IDENTIFIER, &x, {},
                   [](Writer& w, const void* p) { detail::write(w, *static_cast<const T*>(p)); }});
  }
  template <class T>
  void part(const Owned<T>& x) {
    if (x) part(*x);
  }
  void sorted(const std::vector<SortedColumn>& list) {
    out.push_back({Item::Tag::Part, K::IDENTIFIER, &list, {}, [](Writer& w, const void* p) {
                     detail::write_sorted(w, *static_cast<const std::vector<SortedColumn>*>(p));
                   }});
  }
  void not_if(bool b) {
    if (b) kw(K::NOT);
  }
};

void emit_operator(Emit& m, Operator op) {
  switch (op) {
    case Operator::Add: return m.kw(K::PLUS);
    case Operator::And: return m.kw(K::AND);
    case Operator::ArrowRight: return m.text(K::ARROW, "->");
    case Operator::ArrowRightShift: return m.text(K::ARROW, "->>");
    case Operator::BitwiseAnd: return m.kw(K::BIT_AND);
    case Operator::BitwiseOr: return m.kw(K::BIT_OR);
    case Operator::BitwiseNot: return m.kw(K::BIT_NOT);
    case Operator::Concat: return m.kw(K::CONCAT);
    case Operator::Equals: return m.kw(K::EQUAL);
    case Operator::Divide: return m.kw(K::SLASH);
    case Operator::Greater: return m.kw(K::GREATER);
    case Operator::GreaterEquals: return m.kw(K::GREATER_EQUAL);
    case Operator::Is: return m.kw(K::IS);
    case Operator::IsNot:
      m.kw(K::IS);
      return m.kw(K::NOT);
    case Operator::LeftShift: return m.kw(K::LEFT_SHIFT);
    case Operator::Less: return m.kw(K::LESS);
    case Operator::LessEquals: return m.kw(K::LESS_EQUAL);
    case Operator::Modulus: return m.kw(K::PERCENT);
    case Operator::Multiply: return m.kw(K::STAR);
    case Operator::NotEquals: return m.kw(K::NOT_EQUAL);
    case Operator::Or: return m.kw(K::OR);
    case Operator::RightShift: return m.kw(K::RIGHT_SHIFT);
    case Operator::Subtract: return m.kw(K::MINUS);
  }
}

void emit_literal(Emit& m, const Literal& l) {
  switch (l.kind) {
    case Literal::Kind::Numeric: return m.text(K::FLOAT, l.text);
    case Literal::Kind::String: return m.text(K::STRING, l.text);
    case Literal::Kind::Blob: return m.text(K::BLOB, l.text);
    case Literal::Kind::Keyword: return m.text(K::IDENTIFIER, l.text);
    case Literal::Kind::Null_: return m.kw(K::NULL_);
    case Literal::Kind::CurrentDate: return m.text(K::CTIME_WORD, "CURRENT_DATE");
    case Literal::Kind::CurrentTime: return m.text(K::CTIME_WORD, "CURRENT_TIME");
    case Literal::Kind::CurrentTimestamp: return m.text(K::CTIME_WORD, "CURRENT_TIMESTAMP");
  }
}

K resolve_kind(ResolveType r) {
  switch (r) {
    case ResolveType::Rollback: return K::ROLLBACK;
    case ResolveType::Abort: return K::ABORT;
    case ResolveType::Fail: return K::FAIL;
    case ResolveType::Ignore: return K::IGNORE;
    case ResolveType::Replace: return K::REPLACE;
  }
  return K::ABORT;
}

std::string_view like_word(LikeOperator op) {
  switch (op) {
    case LikeOperator::Glob: return "GLOB";
    case LikeOperator::Like: return "LIKE";
    case LikeOperator::Match: return "MATCH";
    case LikeOperator::Regexp: return "REGEXP";
  }
  return "LIKE";
}

void emit_tail(Emit& m, const std::optional<FunctionTail>& tail) {
  if (tail) m.part(*tail);
}

// Kept out of line: the writer below re-enters itself through subqueries,
// and its own frame must stay small for deep nesting.
[[gnu::noinline]] void emit_node(Emit& m, const Expr& e) {
  std::visit(
      [&m](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Expr::Between>) {
          m.node(a.lhs);
          m.not_if(a.not_);
          m.kw(K::BETWEEN);
          m.node(a.start);
          m.kw(K::AND);
          m.node(a.end);
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          m.node(a.lhs);
          emit_operator(m, a.op);
          m.node(a.rhs);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          m.kw(K::CASE);
          if (a.base) m.node(a.base);
          for (const auto& [when, then] : a.when_then_pairs) {
            m.kw(K::WHEN);
            m.node(when);
            m.kw(K::THEN);
            m.node(then);
          }
          if (a.else_expr) {
            m.kw(K::ELSE);
            m.node(a.else_expr);
          }
          m.kw(K::END);
        } else if constexpr (std::is_same_v<T, Expr::Cast>) {
          m.kw(K::CAST);
          m.kw(K::LEFT_PAREN);
          m.node(a.expr);
          m.kw(K::AS);
          if (a.type_name) m.part(*a.type_name);
          m.kw(K::RIGHT_PAREN);
        } else if constexpr (std::is_same_v<T, Expr::Collate>) {
          m.node(a.expr);
          m.kw(K::COLLATE);
          m.name(a.collation);
        } else if constexpr (std::is_same_v<T, Expr::DoublyQualified>) {
          m.name(a.schema);
          m.kw(K::DOT);
          m.name(a.table);
          m.kw(K::DOT);
          m.name(a.column);
        } else if constexpr (std::is_same_v<T, Expr::Exists>) {
          m.kw(K::EXISTS);
          m.kw(K::LEFT_PAREN);
          m.part(a.select);
          m.kw(K::RIGHT_PAREN);
        } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
          m.name(a.name.text);
          m.kw(K::LEFT_PAREN);
          if (a.distinctness) m.kw(*a.distinctness == Distinctness::Distinct ? K::DISTINCT : K::ALL);
          if (a.args) m.exprs(*a.args);
          if (a.order_by) {
            m.kw(K::ORDER);
            m.kw(K::BY);
            m.sorted(*a.order_by);
          }
          m.kw(K::RIGHT_PAREN);
          emit_tail(m, a.filter_over);
        } else if constexpr (std::is_same_v<T, Expr::FunctionCallStar>) {
          m.name(a.name.text);
          m.kw(K::LEFT_PAREN);
          m.kw(K::STAR);
          m.kw(K::RIGHT_PAREN);
          emit_tail(m, a.filter_over);
        } else if constexpr (std::is_same_v<T, Expr::Id>) {
          m.name(a.id.text);
        } else if constexpr (std::is_same_v<T, Expr::Column> || std::is_same_v<T, Expr::RowId>) {
          // Bound references have no SQL text of their own.
        } else if constexpr (std::is_same_v<T, Expr::InList>) {
          m.node(a.lhs);
          m.not_if(a.not_);
          m.kw(K::IN_);
          m.kw(K::LEFT_PAREN);
          if (a.rhs) m.exprs(*a.rhs);
          m.kw(K::RIGHT_PAREN);
        } else if constexpr (std::is_same_v<T, Expr::InSelect>) {
          m.node(a.lhs);
          m.not_if(a.not_);
          m.kw(K::IN_);
          m.kw(K::LEFT_PAREN);
          m.part(a.rhs);
          m.kw(K::RIGHT_PAREN);
        } else if constexpr (std::is_same_v<T, Expr::InTable>) {
          m.node(a.lhs);
          m.not_if(a.not_);
          m.kw(K::IN_);
          m.part(a.rhs);
          if (a.args) {
            m.kw(K::LEFT_PAREN);
            m.exprs(*a.args);
            m.kw(K::RIGHT_PAREN);
          }
        } else if constexpr (std::is_same_v<T, Expr::IsNull>) {
          m.node(a.expr);
          m.kw(K::ISNULL);
        } else if constexpr (std::is_same_v<T, Expr::Like>) {
          m.node(a.lhs);
          m.not_if(a.not_);
          m.text(K::LIKE_WORD, like_word(a.op));
          m.node(a.rhs);
          if (a.escape) {
            m.kw(K::ESCAPE);
            m.node(a.escape);
          }
        } else if constexpr (std::is_same_v<T, Expr::Literal>) {
          emit_literal(m, a.value);
        } else if constexpr (std::is_same_v<T, Expr::Name>) {
          m.name(a.name);
        } else if constexpr (std::is_same_v<T, Expr::NotNull>) {
          m.node(a.expr);
          m.kw(K::NOTNULL);
        } else if constexpr (std::is_same_v<T, Expr::Parenthesized>) {
          m.kw(K::LEFT_PAREN);
          m.exprs(a.exprs);
          m.kw(K::RIGHT_PAREN);
        } else if constexpr (std::is_same_v<T, Expr::Qualified>) {
          m.name(a.table);
          m.kw(K::DOT);
          m.name(a.column);
        } else if constexpr (std::is_same_v<T, Expr::Raise>) {
          m.kw(K::RAISE);
          m.kw(K::LEFT_PAREN);
          m.kw(resolve_kind(a.resolve));
          if (a.message) {
            m.kw(K::COMMA);
            m.node(a.message);
          }
          m.kw(K::RIGHT_PAREN);
        } else if constexpr (std::is_same_v<T, Expr::Subquery>) {
          m.kw(K::LEFT_PAREN);
          m.part(a.select);
          m.kw(K::RIGHT_PAREN);
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          switch (a.op) {
            case UnaryOperator::BitwiseNot: m.kw(K::BIT_NOT); break;
            case UnaryOperator::Negative: m.kw(K::MINUS); break;
            case UnaryOperator::Not: m.kw(K::NOT); break;
            case UnaryOperator::Positive: m.kw(K::PLUS); break;
          }
          m.node(a.expr);
        } else if constexpr (std::is_same_v<T, Expr::Variable>) {
          m.out.push_back({Item::Tag::Variable, K::VARIABLE, &a.text, {}, nullptr});
        }
      },
      e.node);
}

[[gnu::noinline]] void write_variable(Writer& w, const std::string& v) {
  if (v.empty()) return w.text(K::VARIABLE, "?");
  char c = v.front();
  if (c == '#' || c == '$' || c == ':' || c == '@') return w.text(K::VARIABLE, v);
  std::string numbered;
  numbered.reserve(v.size() + 1);
  numbered.push_back('?');
  numbered.append(v);
  w.text(K::VARIABLE, numbered);
}

}  // namespace

namespace detail {

// The work list of one rendering; on the heap so that the frame of `write`,
// which stays live while a subquery renders, is small.
struct RenderState {
  std::vector<Item> stack;
  std::vector<Item> scratch;
};

[[gnu::noinline]] static void expand(RenderState& st, const Expr& e) {
  st.scratch.clear();
  Emit m{st.scratch};
  emit_node(m, e);
  st.stack.insert(st.stack.end(), st.scratch.rbegin(), st.scratch.rend());
}

[[gnu::noinline]] static void write_token(Writer& w, const Item& item) {
  switch (item.tag) {
    case Item::Tag::Kw: return w.kw(item.kind);
    case Item::Tag::Text: return w.text(item.kind, item.text);
    case Item::Tag::Variable: return write_variable(w, *static_cast<const std::string*>(item.ptr));
    case Item::Tag::Node:
    case Item::Tag::Part: return;
  }
}

void write(Writer& w, const Expr& root) {
  auto st = std::make_unique<RenderState>();
  st->stack.push_back({Item::Tag::Node, K::IDENTIFIER, &root, {}, nullptr});
  while (!st->stack.empty() && w.ok()) {
    const Item item = st->stack.back();
    st->stack.pop_back();
    if (item.tag == Item::Tag::Node) expand(*st, *static_cast<const Expr*>(item.ptr));
    else if (item.tag == Item::Tag::Part) item.part(w, item.ptr);
    else write_token(w, item);
  }
}

void write(Writer& w, const Literal& l) {
  std::vector<Item> items;
  Emit m{items};
  emit_literal(m, l);
  for (const auto& it : items) {
    if (it.tag == Item::Tag::Kw) w.kw(it.kind);
    else w.text(it.kind, it.text);
  }
}

void write(Writer& w, const Type& t) {
  w.text(K::IDENTIFIER, t.name);
  if (!t.size) return;
  w.kw(K::LEFT_PAREN);
  if (t.size->first) write(w, *t.size->first);
  if (t.size->second) {
    w.kw(K::COMMA);
    write(w, *t.size->second);
  }
  w.kw(K::RIGHT_PAREN);
}

void write_resolve(Writer& w, ResolveType r) { w.kw(resolve_kind(r)); }

}  // namespace detail

TokenResult to_tokens(const Expr& v, TokenStream& s) {
  Writer w(s);
  detail::write(w, v);
  return w.result();
}

TokenResult to_tokens(const Operator& v, TokenStream& s) {
  Writer w(s);
  std::vector<Item> items;
  Emit m{items};
  emit_operator(m, v);
  for (const auto& it : items) {
    if (it.tag == Item::Tag::Kw) w.kw(it.kind);
    else w.text(it.kind, it.text);
  }
  return w.result();
}

TokenResult to_tokens(const Literal& v, TokenStream& s) {
  Writer w(s);
  detail::write(w, v);
  return w.result();
}

TokenResult to_tokens(const Type& v, TokenStream& s) {
  Writer w(s);
  detail::write(w, v);
  return w.result();
}

TokenResult to_tokens(const Name& v, TokenStream& s) { return double_quote(v.as_str(), s); }

TokenResult to_tokens(const ResolveType& v, TokenStream& s) { return s.append(resolve_kind(v)); }

std::ostream& operator<<(std::ostream& os, const Expr& v) {
  FmtTokenStream stream(os);
  (void)to_tokens(v, stream);
  return os;
}

}  // namespace quern_sqlite3_parser::parser::ast
