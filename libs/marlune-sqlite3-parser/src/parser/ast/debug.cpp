// Debug text of the syntax tree (layout in debug.hpp).
//
// Expressions are printed from an explicit work list, like their copy,
// equality and SQL text: a chain of a hundred thousand operators is a tree of
// that depth. Any other node held by an expression (a subquery, a function
// tail, a declared type) is printed by its own function, which re-enters the
// expression printer with a fresh work list.

#include "quern_sqlite3_parser/parser/ast/debug.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>
#include <type_traits>

#include "support/debug_text.hpp"

namespace quern_sqlite3_parser::parser::ast {

namespace {

// to_chars adds no terminator and ignores the locale, so the returned end pointer is what marks
// the length. The largest value, 18446744073709551615, takes 20 of the 24 bytes.
void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every 64-bit value
  out.append(buf, end);
}

// Variant names of the enumerations, in declaration order.
template <class E, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, E v) {
  // The enumerator's number is the index into the table. A negative value would turn into a huge
  // size_t here, so the single upper bound check in the next line covers both ends.
  const auto i = static_cast<std::size_t>(v);
  // A value past the table prints as Unknown instead of reading outside the array. The returned
  // view points at a string literal, so it stays valid after the table itself is gone, which the
  // callers that pass a temporary array depend on.
  return i < N ? names[i] : std::string_view("Unknown");
}

// Indexed by the numeric value of Operator, so the order here must follow the enumeration. A new
// operator needs its name at the same position and a larger array size: too many names fail to
// compile, but too few leave empty names at the end without an error.
constexpr std::array<std::string_view, 23> kOperators = {
    "Add",       "And",     "ArrowRight", "ArrowRightShift", "BitwiseAnd", "BitwiseOr",
    "BitwiseNot", "Concat", "Equals",     "Divide",          "Greater",    "GreaterEquals",
    "Is",        "IsNot",   "LeftShift",  "Less",            "LessEquals", "Modulus",
    "Multiply",  "NotEquals", "Or",       "RightShift",      "Subtract",
};
constexpr std::array<std::string_view, 4> kUnaryOperators = {"BitwiseNot", "Negative", "Not", "Positive"};
constexpr std::array<std::string_view, 4> kLikeOperators = {"Glob", "Like", "Match", "Regexp"};
constexpr std::array<std::string_view, 5> kResolveTypes = {"Rollback", "Abort", "Fail", "Ignore", "Replace"};
constexpr std::array<std::string_view, 2> kDistinctness = {"Distinct", "All"};
// Indexed by Literal::Kind. The first four kinds print their text after the name, the other four
// print the name alone; the switch in the Literal printer makes that split.
constexpr std::array<std::string_view, 8> kLiterals = {"Numeric", "String",      "Blob",        "Keyword",
                                                       "Null",    "CurrentDate", "CurrentTime", "CurrentTimestamp"};

// These overloads return views of string literals. Emit::text relies on that, because it queues
// only the pointer and length and the text is copied much later.
std::string_view variant_name(Operator v) { return name_in(kOperators, v); }
std::string_view variant_name(UnaryOperator v) { return name_in(kUnaryOperators, v); }
std::string_view variant_name(LikeOperator v) { return name_in(kLikeOperators, v); }
std::string_view variant_name(ResolveType v) { return name_in(kResolveTypes, v); }

// The debug text of a flag set: its type name, then the names of the set
// flags in table order, separated by " | ". Bits without a name (never set
// by the parser) are shown in hexadecimal rather than dropped.
template <std::size_t N>
void append_flags(std::string& out, std::string_view type, std::uint8_t bits,
                  const std::array<std::pair<std::uint8_t, std::string_view>, N>& table) {
  // With only the LEFT and OUTER bits set, a JoinType prints as JoinType(LEFT | OUTER). With no
  // bits set nothing stands between the parentheses, as in TableOptions().
  out += type;
  out += '(';
  bool first = true;
  // Writes the separator before every entry but the first. The named flags and the hexadecimal
  // remainder share it, so the remainder gets a separator only when a name came before it.
  auto sep = [&] {
    if (!first) out += " | ";
    first = false;
  };
  // Starts with all the bits and loses each one that gets a name; what is left has no name. If the
  // table names 0x01 and 0x02 and bits is 0x83, both names are printed and rest ends as 0x80.
  std::uint8_t rest = bits;
  for (const auto& [bit, name] : table) {
    if ((bits & bit) == 0) continue;
    sep();
    out += name;
    // The complement is computed as an int, so the cast brings the result back to eight bits.
    rest = static_cast<std::uint8_t>(rest & ~bit);
  }
  if (rest != 0) {
    sep();
    // The longest text is 0x and two hexadecimal digits plus the terminator, five bytes in all.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(rest));
    out += buf;
  }
  out += ')';
}

// An optional owned node: None, or Some with the node.
template <class T>
struct Maybe {
  // Borrowed from the owner and null when there is no node. The type exists so that P::put can
  // tell an optional node, shown as None or Some, from a required one, which is shown bare.
  const T* p;
};
// Wrap a field in this when its owned pointer may rightly be empty. Passed without it, the same
// pointer would choose the Owned overload and a present node would lose its Some( ) around it. The
// result must not outlive the owner.
template <class T>
Maybe<T> maybe(const Owned<T>& o) {
  return {o.get()};
}

// Field values of every kind. A class, so that the overloads see each other
// whatever their order.
struct P {
  // An exact match for bool, so flags print as words. Another integer type such as int is
  // ambiguous between this overload and the 64-bit one, and the generic template refuses
  // arithmetic types, so such a field fails to compile until it is cast.
  static void put(std::string& o, bool v) { o += v ? "true" : "false"; }
  static void put(std::string& o, std::uint64_t v) { append_number(o, v); }
  // Plain strings are quoted here and so never reach the generic template at the end, which would
  // look for an append_debug overload for them.
  static void put(std::string& o, const std::string& v) { support::append_debug_quoted(o, v); }

  template <class T>
  static void put(std::string& o, const std::optional<T>& v) {
    // The contained value goes back through put, so the wrappers combine: an optional vector that
    // is present but empty prints as Some([]), while an absent one prints as None.
    if (!v) {
      o += "None";
      return;
    }
    o += "Some(";
    put(o, *v);
    o += ')';
  }
  template <class T>
  static void put(std::string& o, const Maybe<T>& v) {
    if (v.p == nullptr) {
      o += "None";
      return;
    }
    o += "Some(";
    put(o, *v.p);
    o += ')';
  }
  // A required owned node shows as its content. A missing one breaks the
  // tree's invariant; it shows as None rather than being hidden.
  template <class T>
  static void put(std::string& o, const Owned<T>& v) {
    // Having no Some( ) here keeps ownership out of the text: a node held through a pointer prints
    // the same as one held by value.
    if (v) put(o, *v);
    else o += "None";
  }
  template <class T>
  static void put(std::string& o, const std::vector<T>& v) {
    // Elements go through put again, so a vector of vectors prints as nested brackets. An empty
    // vector prints as [].
    o += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) o += ", ";
      put(o, v[i]);
    }
    o += ']';
  }
  template <class V>
  static void put(std::string& o, const NameMap<V>& m) {
    o += '{';
    bool first = true;
    // Entries appear in the map's own iteration order; nothing is sorted here.
    for (const auto& [key, value] : m) {
      if (!first) o += ", ";
      first = false;
      append_debug(o, key);
      o += ": ";
      put(o, value);
    }
    o += '}';
  }
  // Every node type and enumeration.
  template <class T>
    requires(!std::is_arithmetic_v<T>)
  static void put(std::string& o, const T& v) {
    // The call depends on T, so the overload is found through the namespace of the argument when
    // the template is instantiated, even if its definition stands further down. A node type that
    // has no overload stops the build.
    append_debug(o, v);
  }
};

// `Type { a: x, b: y }`
class Rec {
 public:
  // The opening text goes out at once and each later call appends directly to the same string;
  // nothing is buffered. A record must therefore be finished before anything else is written to
  // out.
  Rec(std::string& out, std::string_view type) : out_(out) {
    out_ += type;
    out_ += " { ";
  }
  // Prints one field and returns the record for chaining. The calls of a chain run from left to
  // right, so the fields appear in the order they are written, and changing that order changes the
  // debug text. The label is given by hand and need not equal the member's name.
  template <class T>
  Rec& f(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    P::put(out_, value);
    return *this;
  }
  // Must be the last call of the chain. There is no destructor that closes the record, so leaving
  // it out drops the closing brace from the text.
  void end() { out_ += " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// `Variant(x, y)`
class Tup {
 public:
  // Works as Rec does, but the values have no labels, so their position is all that tells them
  // apart. It also needs end() to write the closing parenthesis.
  Tup(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += '(';
  }
  template <class T>
  Tup& f(const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    P::put(out_, value);
    return *this;
  }
  void end() { out_ += ')'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Shorthand for a variant with a single value. The value still goes through P::put, so optional
// values, vectors and owned nodes keep their usual form inside the parentheses.
template <class T>
void tuple1(std::string& out, std::string_view name, const T& value) {
  Tup(out, name).f(value).end();
}

// ---------------------------------------------------------------------------
// The expression work list.

// One pending stretch of output: a fixed text, an expression still to be
// expanded, or another node printed by its own function.
struct Item {
  // Borrowed, and its meaning depends on the other members: the characters of a text, an Expr when
  // node is true, or the object that part knows how to print. Whatever it points at must live
  // until the item is popped, which holds for string literals and for parts of the tree being
  // printed.
  const void* ptr;
  void (*part)(std::string&, const void*);  // set for another node
  // Needed because a text is stored without a terminator in view. It stays 0 for the two other
  // kinds of item.
  std::uint32_t len;                        // length of a fixed text
  // The print loop tests this first, then part. An item with neither set is a fixed text.
  bool node;
};

// Collects the output items of one expression node in writing order.
struct Emit {
  // The list belongs to the caller. Nothing is written to the output at this stage; the methods
  // only queue pointers, so describing a node costs no recursion into its children.
  std::vector<Item>& items;

  // Only the address and length are kept. Pass string literals or names from the static tables; a
  // view of a temporary string would dangle by the time the item is printed.
  void text(std::string_view t) { items.push_back({t.data(), nullptr, static_cast<std::uint32_t>(t.size()), false}); }
  void flag(bool b) { text(b ? "true" : "false"); }
  // Queues the expression without looking inside it. It is expanded when its turn comes, and this
  // is what keeps the native stack flat for deep trees.
  void node(const Expr& e) { items.push_back({&e, nullptr, 0, true}); }
  // For a required operand. A missing one prints as None, matching what P::put does for an owned
  // node.
  void child(const Owned<Expr>& e) {
    if (e) node(*e);
    else text("None");
  }
  // For an operand that may be absent, with the same form as the Maybe overload of P::put. That
  // overload is not used here because it would print the operand by recursion instead of queueing
  // it.
  void maybe(const Owned<Expr>& e) {
    if (!e) return text("None");
    text("Some(");
    node(*e);
    text(")");
  }
  // Each element becomes an item of its own. A list of n expressions, with n at least 1, gives 2n
  // + 1 items: three expressions make seven, counting two brackets and two commas. An empty list
  // gives just the two brackets.
  void list(const std::vector<Expr>& v) {
    text("[");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) text(", ");
      node(v[i]);
    }
    text("]");
  }
  // Keeps an absent list, None, apart from an empty one, Some([]). Use this and not part for lists
  // of expressions, since part would print every element through a nested run of the printer.
  void opt_list(const std::optional<std::vector<Expr>>& v) {
    if (!v) return text("None");
    text("Some(");
    list(*v);
    text(")");
  }
  // For anything that is not a plain child expression. The lambda captures nothing, so it converts
  // to an ordinary function pointer, and the type T lives on only in its cast. The value must be a
  // member of the tree and not a temporary, because only its address is queued.
  template <class T>
  void part(const T& v) {
    items.push_back({&v, [](std::string& o, const void* p) { P::put(o, *static_cast<const T*>(p)); }, 0, false});
  }
};

// Kept out of line: the printer re-enters itself through subqueries, and its
// own frame must stay small for deep nesting.
[[gnu::noinline]] void emit_node(Emit& m, const Expr& e) {
  // The chain of cases has no final else. An alternative added to Expr and not handled here would
  // still compile and would print as nothing, so a new kind of expression needs its own case.
  std::visit(
      [&m](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // The label reads not while the member is not_, because not is a reserved word in C++. The
        // other negatable cases below do the same.
        if constexpr (std::is_same_v<T, Expr::Between>) {
          m.text("Between { lhs: ");
          m.child(a.lhs);
          m.text(", not: ");
          m.flag(a.not_);
          m.text(", start: ");
          m.child(a.start);
          m.text(", end: ");
          m.child(a.end);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          // A binary node always gives seven items: the opening, the left side, a comma, the
          // operator name, a comma, the right side and the closing. The operator is a text item
          // because its name is already a static string.
          m.text("Binary(");
          m.child(a.lhs);
          m.text(", ");
          m.text(variant_name(a.op));
          m.text(", ");
          m.child(a.rhs);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          m.text("Case { base: ");
          m.maybe(a.base);
          m.text(", when_then_pairs: [");
          // The separator and the opening parenthesis of a pair are queued as one text, so two
          // pairs come out as [(w1, t1), (w2, t2)]. With no pairs the brackets stay empty.
          bool first = true;
          for (const auto& [when, then] : a.when_then_pairs) {
            m.text(first ? "(" : ", (");
            first = false;
            m.node(when);
            m.text(", ");
            m.node(then);
            m.text(")");
          }
          m.text("], else_expr: ");
          m.maybe(a.else_expr);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::Cast>) {
          m.text("Cast { expr: ");
          m.child(a.expr);
          m.text(", type_name: ");
          // The declared type is printed by its own function when the item is popped. Any
          // expression inside it starts a new work list there.
          m.part(a.type_name);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::Collate>) {
          m.text("Collate(");
          m.child(a.expr);
          m.text(", ");
          m.part(a.collation);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::DoublyQualified>) {
          m.text("DoublyQualified(");
          m.part(a.schema);
          m.text(", ");
          m.part(a.table);
          m.text(", ");
          m.part(a.column);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Exists>) {
          m.text("Exists(");
          // Queued as a part, so the subquery is printed by the Select function and its
          // expressions run the printer again. The native stack therefore grows with the nesting
          // of subqueries, though not with the length of an operator chain.
          m.part(a.select);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
          m.text("FunctionCall { name: ");
          m.part(a.name);
          m.text(", distinctness: ");
          m.part(a.distinctness);
          m.text(", args: ");
          // Arguments go on the current work list, so calls nested in arguments add no native
          // stack frames. The order_by and filter_over fields below are parts, and expressions
          // inside them are printed by a nested run.
          m.opt_list(a.args);
          m.text(", order_by: ");
          m.part(a.order_by);
          m.text(", filter_over: ");
          m.part(a.filter_over);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::FunctionCallStar>) {
          m.text("FunctionCallStar { name: ");
          m.part(a.name);
          m.text(", filter_over: ");
          m.part(a.filter_over);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::Id>) {
          m.text("Id(");
          m.part(a.id);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Column>) {
          m.text("Column { database: ");
          m.part(a.database);
          m.text(", table: ");
          m.part(a.table);
          m.text(", column: ");
          m.part(a.column);
          m.text(", is_rowid_alias: ");
          m.flag(a.is_rowid_alias);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::RowId>) {
          m.text("RowId { database: ");
          m.part(a.database);
          m.text(", table: ");
          m.part(a.table);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::InList>) {
          m.text("InList { lhs: ");
          m.child(a.lhs);
          m.text(", not: ");
          m.flag(a.not_);
          m.text(", rhs: ");
          // The text separates a missing list, None, from an empty one, Some([]).
          m.opt_list(a.rhs);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::InSelect>) {
          m.text("InSelect { lhs: ");
          m.child(a.lhs);
          m.text(", not: ");
          m.flag(a.not_);
          m.text(", rhs: ");
          m.part(a.rhs);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::InTable>) {
          m.text("InTable { lhs: ");
          m.child(a.lhs);
          m.text(", not: ");
          m.flag(a.not_);
          m.text(", rhs: ");
          m.part(a.rhs);
          m.text(", args: ");
          m.opt_list(a.args);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::IsNull>) {
          m.text("IsNull(");
          m.child(a.expr);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Like>) {
          m.text("Like { lhs: ");
          m.child(a.lhs);
          m.text(", not: ");
          m.flag(a.not_);
          m.text(", op: ");
          m.text(variant_name(a.op));
          m.text(", rhs: ");
          m.child(a.rhs);
          m.text(", escape: ");
          m.maybe(a.escape);
          m.text(" }");
        } else if constexpr (std::is_same_v<T, Expr::Literal>) {
          m.text("Literal(");
          m.part(a.value);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Name>) {
          m.text("Name(");
          m.part(a.name);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::NotNull>) {
          m.text("NotNull(");
          m.child(a.expr);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Parenthesized>) {
          m.text("Parenthesized(");
          // Each expression is queued, so many layers of parentheses are unwound by the loop and
          // not by recursion. The brackets of the list stay even for one expression:
          // Parenthesized([x]).
          m.list(a.exprs);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Qualified>) {
          m.text("Qualified(");
          m.part(a.table);
          m.text(", ");
          m.part(a.column);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Raise>) {
          m.text("Raise(");
          m.text(variant_name(a.resolve));
          m.text(", ");
          // A RAISE with no message shows None in the second position, so the variant always has
          // two values.
          m.maybe(a.message);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Subquery>) {
          m.text("Subquery(");
          m.part(a.select);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          m.text("Unary(");
          m.text(variant_name(a.op));
          m.text(", ");
          m.child(a.expr);
          m.text(")");
        } else if constexpr (std::is_same_v<T, Expr::Variable>) {
          m.text("Variable(");
          m.part(a.text);
          m.text(")");
        }
      },
      e.node);
}

// The work list of one printing; on the heap so that the frame of the
// printer, which stays live while a subquery prints, is small.
struct DebugState {
  // Used as a stack whose back is the next item to print. Everything below it is text that follows
  // later in the output.
  std::vector<Item> stack;
  // Holds the items of one node in writing order before they are turned round. It is a member, and
  // not a local of expand, so that its memory is reused from one node to the next.
  std::vector<Item> scratch;
};

[[gnu::noinline]] void expand(DebugState& st, const Expr& e) {
  // clear keeps the capacity, so once the buffer has grown, expanding further nodes rarely
  // allocates here.
  st.scratch.clear();
  Emit m{st.scratch};
  emit_node(m, e);
  // The items go on in reverse so that the first one ends up on top. For a binary node the closing
  // parenthesis is pushed first and the opening text last, and popping then gives them back in
  // writing order, before anything that was already waiting.
  st.stack.insert(st.stack.end(), st.scratch.rbegin(), st.scratch.rend());
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and enumerations

void append_debug(std::string& out, const Name& v) { tuple1(out, "Name", v.as_str()); }
void append_debug(std::string& out, const Id& v) { tuple1(out, "Id", v.text); }

// Written out by hand since this type is walked as a range of names. Each entry keeps its Name( )
// wrapper and the order of iteration.
void append_debug(std::string& out, const DistinctNames& v) {
  out += "DistinctNames([";
  bool first = true;
  for (const Name& n : v) {
    if (!first) out += ", ";
    first = false;
    append_debug(out, n);
  }
  out += "])";
}

// The array is a temporary, but the view taken from it points at a literal and outlives it. As
// with the named tables, the order of the strings must follow the enumeration; the overloads below
// that build their array in place work the same way.
void append_debug(std::string& out, SortOrder v) {
  out += name_in(std::array<std::string_view, 2>{"Asc", "Desc"}, v);
}
void append_debug(std::string& out, NullsOrder v) {
  out += name_in(std::array<std::string_view, 2>{"First", "Last"}, v);
}
void append_debug(std::string& out, ResolveType v) { out += variant_name(v); }
void append_debug(std::string& out, Distinctness v) { out += name_in(kDistinctness, v); }
void append_debug(std::string& out, CompoundOperator v) {
  out += name_in(std::array<std::string_view, 4>{"Union", "UnionAll", "Except", "Intersect"}, v);
}
void append_debug(std::string& out, Materialized v) {
  out += name_in(std::array<std::string_view, 3>{"Any", "Yes", "No"}, v);
}
void append_debug(std::string& out, FrameMode v) {
  out += name_in(std::array<std::string_view, 3>{"Groups", "Range", "Rows"}, v);
}
void append_debug(std::string& out, FrameExclude v) {
  out += name_in(std::array<std::string_view, 4>{"NoOthers", "CurrentRow", "Group", "Ties"}, v);
}
void append_debug(std::string& out, TransactionType v) {
  out += name_in(std::array<std::string_view, 3>{"Deferred", "Immediate", "Exclusive"}, v);
}
void append_debug(std::string& out, TriggerTime v) {
  out += name_in(std::array<std::string_view, 3>{"Before", "After", "InsteadOf"}, v);
}
void append_debug(std::string& out, RefAct v) {
  out += name_in(std::array<std::string_view, 5>{"SetNull", "SetDefault", "Cascade", "Restrict", "NoAction"}, v);
}
void append_debug(std::string& out, InitDeferredPred v) {
  out += name_in(std::array<std::string_view, 2>{"InitiallyDeferred", "InitiallyImmediate"}, v);
}
void append_debug(std::string& out, Operator v) { out += variant_name(v); }
void append_debug(std::string& out, UnaryOperator v) { out += variant_name(v); }
void append_debug(std::string& out, LikeOperator v) { out += variant_name(v); }
void append_debug(std::string& out, PragmaName v) {
  out += name_in(std::array<std::string_view, 14>{"ApplicationId", "AutoVacuum", "CacheSize", "ForeignKeyList",
                                                  "IntegrityCheck", "JournalMode", "LegacyFileFormat", "PageCount",
                                                  "PageSize", "SchemaVersion", "Synchronous", "TableInfo",
                                                  "UserVersion", "WalCheckpoint"},
                 v);
}

// Flags print in the order of this table, whatever their numeric values. With both set the text is
// TableOptions(WITHOUT_ROWID | STRICT).
void append_debug(std::string& out, TableOptions v) {
  static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 2> kFlags = {{
      {TableOptions::WITHOUT_ROWID, "WITHOUT_ROWID"},
      {TableOptions::STRICT, "STRICT"},
  }};
  append_flags(out, "TableOptions", v.bits, kFlags);
}

// A flag added to JoinType but not to this table still shows up, as a hexadecimal remainder after
// the names.
void append_debug(std::string& out, JoinType v) {
  static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 6> kFlags = {{
      {JoinType::INNER, "INNER"},
      {JoinType::CROSS, "CROSS"},
      {JoinType::NATURAL, "NATURAL"},
      {JoinType::LEFT, "LEFT"},
      {JoinType::RIGHT, "RIGHT"},
      {JoinType::OUTER, "OUTER"},
  }};
  append_flags(out, "JoinType", v.bits, kFlags);
}

void append_debug(std::string& out, TableReferenceId v) { tuple1(out, "TableReferenceId", v.value); }

// ---------------------------------------------------------------------------
// Literals, types and expressions

void append_debug(std::string& out, const Literal& v) {
  // The name is written for every kind, and the switch then adds the text only for kinds that
  // carry one. A null literal prints as Null with no parentheses.
  out += name_in(kLiterals, v.kind);
  switch (v.kind) {
    case Literal::Kind::Numeric:
    case Literal::Kind::String:
    case Literal::Kind::Blob:
    case Literal::Kind::Keyword:
      out += '(';
      support::append_debug_quoted(out, v.text);
      out += ')';
      break;
    // The kinds that are complete as a bare name end here, and so does a value outside the
    // enumeration, which has already printed as Unknown.
    default: break;
  }
}

// Whether second is set decides the variant name. A type such as VARCHAR(20) has one size and
// prints as MaxSize with a single value; DECIMAL(10, 2) has two and prints as TypeSize with both
// in order.
void append_debug(std::string& out, const TypeSize& v) {
  if (v.second) Tup(out, "TypeSize").f(v.first).f(v.second).end();
  else tuple1(out, "MaxSize", v.first);
}

void append_debug(std::string& out, const Type& v) { Rec(out, "Type").f("name", v.name).f("size", v.size).end(); }

void append_debug(std::string& out, const QualifiedName& v) {
  Rec(out, "QualifiedName").f("db_name", v.db_name).f("name", v.name).f("alias", v.alias).end();
}

// Both clauses are optional owned nodes and need maybe, so that an absent one reads as None and a
// present one as Some( ).
void append_debug(std::string& out, const FunctionTail& v) {
  Rec(out, "FunctionTail").f("filter_clause", maybe(v.filter_clause)).f("over_clause", maybe(v.over_clause)).end();
}

// A loop over pending items replaces recursion. In a chain nested on the left, each binary level
// leaves five items waiting below its left child: comma, operator, comma, right side and closing.
// A chain of 100,000 operators thus holds about 500,000 items on the heap while the native stack
// stays the same.
void append_debug(std::string& out, const Expr& root) {
  auto st = std::make_unique<DebugState>();
  // The root is the only item pushed from here; all others come from expand. The loop ends when
  // the closing text of the root has been written.
  st->stack.push_back({&root, nullptr, 0, true});
  while (!st->stack.empty()) {
    // Taken as a copy and popped before use. expand adds to this same vector, which may move its
    // storage and would leave a reference dangling; popping first lets the node's own items take
    // its place.
    const Item item = st->stack.back();
    st->stack.pop_back();
    if (item.node) expand(*st, *static_cast<const Expr*>(item.ptr));
    else if (item.part != nullptr) item.part(out, item.ptr);
    else out.append(static_cast<const char*>(item.ptr), item.len);
  }
}

void append_debug(std::string& out, const SortedColumn& v) {
  Rec(out, "SortedColumn").f("expr", v.expr).f("order", v.order).f("nulls", v.nulls).end();
}

// ---------------------------------------------------------------------------
// Windows and frames

void append_debug(std::string& out, const FrameBound& v) {
  // The expression is read only for the two kinds that carry one. There is no default case, which
  // lets a compiler warn when a kind is added and not handled here.
  switch (v.kind) {
    case FrameBound::Kind::CurrentRow: out += "CurrentRow"; return;
    case FrameBound::Kind::Following: return tuple1(out, "Following", v.expr);
    case FrameBound::Kind::Preceding: return tuple1(out, "Preceding", v.expr);
    case FrameBound::Kind::UnboundedFollowing: out += "UnboundedFollowing"; return;
    case FrameBound::Kind::UnboundedPreceding: out += "UnboundedPreceding"; return;
  }
  // Reached only when kind holds a value outside the enumeration, since every case returns.
  out += "Unknown";
}

void append_debug(std::string& out, const FrameClause& v) {
  Rec(out, "FrameClause").f("mode", v.mode).f("start", v.start).f("end", v.end).f("exclude", v.exclude).end();
}

void append_debug(std::string& out, const Window& v) {
  Rec(out, "Window")
      .f("base", v.base)
      .f("partition_by", v.partition_by)
      .f("order_by", v.order_by)
      .f("frame_clause", v.frame_clause)
      .end();
}

void append_debug(std::string& out, const Over& v) {
  // The fallback uses std::get, which throws if the value is neither a Window nor a Name. A third
  // alternative would need its own branch here.
  if (const auto* w = std::get_if<Window>(&v.value)) tuple1(out, "Window", *w);
  else tuple1(out, "Name", std::get<Name>(v.value));
}

void append_debug(std::string& out, const WindowDef& v) {
  Rec(out, "WindowDef").f("name", v.name).f("window", v.window).end();
}

// ---------------------------------------------------------------------------
// FROM clause

void append_debug(std::string& out, const JoinOperator& v) {
  // Any alternative other than TypedJoin prints as Comma, so a new kind of join must be handled
  // before the else.
  if (const auto* t = std::get_if<JoinOperator::TypedJoin>(&v.value)) tuple1(out, "TypedJoin", t->join_type);
  else out += "Comma";
}

void append_debug(std::string& out, const Indexed& v) {
  if (const auto* i = std::get_if<Indexed::IndexedBy>(&v.value)) tuple1(out, "IndexedBy", i->index);
  else out += "NotIndexed";
}

void append_debug(std::string& out, const As& v) {
  // The name is printed in both forms; only the variant name tells whether kind is As. Any other
  // kind prints as Elided.
  tuple1(out, v.kind == As::Kind::As ? "As" : "Elided", v.name);
}

void append_debug(std::string& out, const JoinConstraint& v) {
  if (const auto* on = std::get_if<JoinConstraint::On>(&v.value)) tuple1(out, "On", on->expr);
  else tuple1(out, "Using", std::get<JoinConstraint::Using>(v.value).names);
}

void append_debug(std::string& out, const FromClause& v) {
  // select is an optional owned node and goes through maybe; the other two fields choose their
  // form by their own types.
  Rec(out, "FromClause").f("select", maybe(v.select)).f("joins", v.joins).f("op", v.op).end();
}

void append_debug(std::string& out, const SelectTable& v) {
  std::visit(
      [&out](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, SelectTable::Table>) {
          Tup(out, "Table").f(a.name).f(a.alias).f(a.indexed).end();
        } else if constexpr (std::is_same_v<T, SelectTable::TableCall>) {
          Tup(out, "TableCall").f(a.name).f(a.args).f(a.alias).end();
        } else if constexpr (std::is_same_v<T, SelectTable::Select>) {
          Tup(out, "Select").f(a.select).f(a.alias).end();
        } else {
          // The last branch takes whatever alternative is left and reads its from member. A new
          // alternative without that member fails to compile here, but one that has both from and
          // alias would print as Sub.
          Tup(out, "Sub").f(a.from).f(a.alias).end();
        }
      },
      v.value);
}

void append_debug(std::string& out, const JoinedSelectTable& v) {
  // The member is operator_ because operator is a reserved word; the label leaves out the
  // underscore. CompoundSelect below does the same.
  Rec(out, "JoinedSelectTable").f("operator", v.operator_).f("table", v.table).f("constraint", v.constraint).end();
}

// ---------------------------------------------------------------------------
// SELECT

void append_debug(std::string& out, const IndexedColumn& v) {
  Rec(out, "IndexedColumn").f("col_name", v.col_name).f("collation_name", v.collation_name).f("order", v.order).end();
}

void append_debug(std::string& out, const CommonTableExpr& v) {
  Rec(out, "CommonTableExpr")
      .f("tbl_name", v.tbl_name)
      .f("columns", v.columns)
      .f("materialized", v.materialized)
      .f("select", v.select)
      .end();
}

void append_debug(std::string& out, const With& v) {
  Rec(out, "With").f("recursive", v.recursive).f("ctes", v.ctes).end();
}

void append_debug(std::string& out, const ResultColumn& v) {
  // Here Expr is the alternative nested in ResultColumn, made of an expression and its alias, and
  // not the syntax tree's Expr. The alias is always printed as the second value.
  if (const auto* e = std::get_if<ResultColumn::Expr>(&v.value)) Tup(out, "Expr").f(e->expr).f(e->alias).end();
  else if (const auto* t = std::get_if<ResultColumn::TableStar>(&v.value)) tuple1(out, "TableStar", t->table);
  else out += "Star";
}

void append_debug(std::string& out, const GroupBy& v) {
  Rec(out, "GroupBy").f("exprs", v.exprs).f("having", maybe(v.having)).end();
}

void append_debug(std::string& out, const Limit& v) {
  Rec(out, "Limit").f("expr", v.expr).f("offset", v.offset).end();
}

void append_debug(std::string& out, const SelectInner& v) {
  Rec(out, "SelectInner")
      .f("distinctness", v.distinctness)
      .f("columns", v.columns)
      .f("from", v.from)
      .f("where_clause", v.where_clause)
      .f("group_by", v.group_by)
      .f("window_clause", v.window_clause)
      .end();
}

void append_debug(std::string& out, const OneSelect& v) {
  // The inner record is the single value of Select, so the text has both layers:
  // Select(SelectInner { ... }). For VALUES the rows follow in brackets.
  if (const auto* s = std::get_if<OneSelect::Select>(&v.value)) tuple1(out, "Select", s->inner);
  else tuple1(out, "Values", std::get<OneSelect::Values>(v.value).rows);
}

void append_debug(std::string& out, const CompoundSelect& v) {
  Rec(out, "CompoundSelect").f("operator", v.operator_).f("select", v.select).end();
}

// The first SELECT stands apart from the compounds, each of which carries the operator that joins
// it to what comes before. A plain SELECT therefore shows an empty list of compounds.
void append_debug(std::string& out, const SelectBody& v) {
  Rec(out, "SelectBody").f("select", v.select).f("compounds", v.compounds).end();
}

// limit is an optional owned node, hence maybe. Without it a present limit would print without
// Some( ) around it.
void append_debug(std::string& out, const Select& v) {
  Rec(out, "Select").f("with", v.with).f("body", v.body).f("order_by", v.order_by).f("limit", maybe(v.limit)).end();
}

// ---------------------------------------------------------------------------
// Table and column definitions

void append_debug(std::string& out, const DeferSubclause& v) {
  Rec(out, "DeferSubclause").f("deferrable", v.deferrable).f("init_deferred", v.init_deferred).end();
}

void append_debug(std::string& out, const RefArg& v) {
  std::visit(
      [&out](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // Three alternatives carry an action and the last one a name. An alternative added later
        // falls into the else and compiles only if it has a name member, in which case it would be
        // labelled Match.
        if constexpr (std::is_same_v<T, RefArg::OnDelete>) tuple1(out, "OnDelete", a.action);
        else if constexpr (std::is_same_v<T, RefArg::OnInsert>) tuple1(out, "OnInsert", a.action);
        else if constexpr (std::is_same_v<T, RefArg::OnUpdate>) tuple1(out, "OnUpdate", a.action);
        else tuple1(out, "Match", a.name);
      },
      v.value);
}

void append_debug(std::string& out, const ForeignKeyClause& v) {
  Rec(out, "ForeignKeyClause").f("tbl_name", v.tbl_name).f("columns", v.columns).f("args", v.args).end();
}

void append_debug(std::string& out, const ColumnConstraint& v) {
  std::visit(
      [&out](const auto& a) {
        using C = ColumnConstraint;
        using T = std::decay_t<decltype(a)>;
        // The alternatives here are matched through C because names such as NotNull, Collate and
        // PrimaryKey also occur in other node types. Each alternative has its own fixed shape,
        // record or tuple, and that shape is part of the text.
        if constexpr (std::is_same_v<T, C::PrimaryKey>) {
          Rec(out, "PrimaryKey")
              .f("order", a.order)
              .f("conflict_clause", a.conflict_clause)
              .f("auto_increment", a.auto_increment)
              .end();
        } else if constexpr (std::is_same_v<T, C::NotNull>) {
          Rec(out, "NotNull").f("nullable", a.nullable).f("conflict_clause", a.conflict_clause).end();
        } else if constexpr (std::is_same_v<T, C::Unique>) {
          tuple1(out, "Unique", a.conflict_clause);
        } else if constexpr (std::is_same_v<T, C::Check>) {
          tuple1(out, "Check", a.expr);
        } else if constexpr (std::is_same_v<T, C::Default>) {
          tuple1(out, "Default", a.expr);
        } else if constexpr (std::is_same_v<T, C::Defer>) {
          tuple1(out, "Defer", a.clause);
        } else if constexpr (std::is_same_v<T, C::Collate>) {
          // Stays a record with a label although it has one field, unlike Unique or Check above.
          // Changing it to tuple1 would change the text.
          Rec(out, "Collate").f("collation_name", a.collation_name).end();
        } else if constexpr (std::is_same_v<T, C::ForeignKey>) {
          Rec(out, "ForeignKey").f("clause", a.clause).f("defer_clause", a.defer_clause).end();
        } else {
          Rec(out, "Generated").f("expr", a.expr).f("storage", a.storage).end();
        }
      },
      v.value);
}

void append_debug(std::string& out, const NamedColumnConstraint& v) {
  Rec(out, "NamedColumnConstraint").f("name", v.name).f("constraint", v.constraint).end();
}

void append_debug(std::string& out, const ColumnDefinition& v) {
  Rec(out, "ColumnDefinition")
      .f("col_name", v.col_name)
      .f("col_type", v.col_type)
      .f("constraints", v.constraints)
      .end();
}

void append_debug(std::string& out, const TableConstraint& v) {
  std::visit(
      [&out](const auto& a) {
        using C = TableConstraint;
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, C::PrimaryKey>) {
          // The field order differs from the column constraint of the same name: there the
          // conflict clause comes before auto_increment, here it comes after.
          Rec(out, "PrimaryKey")
              .f("columns", a.columns)
              .f("auto_increment", a.auto_increment)
              .f("conflict_clause", a.conflict_clause)
              .end();
        } else if constexpr (std::is_same_v<T, C::Unique>) {
          Rec(out, "Unique").f("columns", a.columns).f("conflict_clause", a.conflict_clause).end();
        } else if constexpr (std::is_same_v<T, C::Check>) {
          tuple1(out, "Check", a.expr);
        } else {
          Rec(out, "ForeignKey").f("columns", a.columns).f("clause", a.clause).f("defer_clause", a.defer_clause).end();
        }
      },
      v.value);
}

void append_debug(std::string& out, const NamedTableConstraint& v) {
  Rec(out, "NamedTableConstraint").f("name", v.name).f("constraint", v.constraint).end();
}

void append_debug(std::string& out, const CreateTableBody& v) {
  // The column form prints as a record with three fields, the other as a tuple around its SELECT.
  // std::get in the else throws if a third alternative is ever stored.
  if (const auto* c = std::get_if<CreateTableBody::ColumnsAndConstraints>(&v.value)) {
    Rec(out, "ColumnsAndConstraints")
        .f("columns", c->columns)
        .f("constraints", c->constraints)
        .f("options", c->options)
        .end();
  } else {
    tuple1(out, "AsSelect", std::get<CreateTableBody::AsSelect>(v.value).select);
  }
}

void append_debug(std::string& out, const AlterTableBody& v) {
  std::visit(
      [&out](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AlterTableBody::RenameTo>) tuple1(out, "RenameTo", a.name);
        else if constexpr (std::is_same_v<T, AlterTableBody::AddColumn>) tuple1(out, "AddColumn", a.column);
        else if constexpr (std::is_same_v<T, AlterTableBody::RenameColumn>)
          Rec(out, "RenameColumn").f("old", a.old_name).f("new", a.new_name).end();
        else tuple1(out, "DropColumn", a.name);
      },
      v.value);
}

// ---------------------------------------------------------------------------
// INSERT bodies, upserts, assignments, triggers, pragmas

void append_debug(std::string& out, const Set& v) {
  Rec(out, "Set").f("col_names", v.col_names).f("expr", v.expr).end();
}

void append_debug(std::string& out, const UpsertIndex& v) {
  Rec(out, "UpsertIndex").f("targets", v.targets).f("where_clause", v.where_clause).end();
}

void append_debug(std::string& out, const UpsertDo& v) {
  // The update form is a record; every other alternative prints as the bare word Nothing.
  if (const auto* u = std::get_if<UpsertDo::Update>(&v.value))
    Rec(out, "Update").f("sets", u->sets).f("where_clause", u->where_clause).end();
  else out += "Nothing";
}

// The chain is printed with a loop, however long it is: each clause leaves
// its `next: Some(` open, and the closings are written once at the end.
void append_debug(std::string& out, const Upsert& first) {
  // Counts the clauses whose closing is still owed. With three chained clauses the loop leaves two
  // open, so the text ends with the last clause's own None } and then ) } twice.
  std::size_t open = 0;
  // The fields are written by hand because passing next to P::put would call this function again
  // for each clause and use native stack in proportion to the chain.
  for (const Upsert* u = &first; u != nullptr; u = u->next.get()) {
    out += "Upsert { index: ";
    P::put(out, maybe(u->index));
    out += ", do_clause: ";
    P::put(out, u->do_clause);
    out += ", next: ";
    if (u->next) {
      out += "Some(";
      ++open;
    } else {
      // Only the last clause closes itself here. Every earlier one has left a Some( and a brace
      // open, and they are closed together after the loop.
      out += "None }";
    }
  }
  for (; open > 0; --open) out += ") }";
}

void append_debug(std::string& out, const InsertBody& v) {
  // An upsert chain reached from here is printed by the loop above, so its length adds no
  // recursion.
  if (const auto* s = std::get_if<InsertBody::Select>(&v.value)) Tup(out, "Select").f(s->select).f(s->upsert).end();
  else out += "DefaultValues";
}

void append_debug(std::string& out, const TriggerEvent& v) {
  std::visit(
      [&out](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // Three events carry no data and print as a bare word. Whatever is left is printed as
        // UpdateOf and must have a columns member.
        if constexpr (std::is_same_v<T, TriggerEvent::Delete>) out += "Delete";
        else if constexpr (std::is_same_v<T, TriggerEvent::Insert>) out += "Insert";
        else if constexpr (std::is_same_v<T, TriggerEvent::Update>) out += "Update";
        else tuple1(out, "UpdateOf", a.columns);
      },
      v.value);
}

void append_debug(std::string& out, const TriggerCmdUpdate& v) {
  Rec(out, "TriggerCmdUpdate")
      .f("or_conflict", v.or_conflict)
      .f("tbl_name", v.tbl_name)
      .f("sets", v.sets)
      .f("from", v.from)
      .f("where_clause", v.where_clause)
      .end();
}

void append_debug(std::string& out, const TriggerCmdInsert& v) {
  Rec(out, "TriggerCmdInsert")
      .f("or_conflict", v.or_conflict)
      .f("tbl_name", v.tbl_name)
      .f("col_names", v.col_names)
      .f("select", v.select)
      .f("upsert", v.upsert)
      .f("returning", v.returning)
      .end();
}

void append_debug(std::string& out, const TriggerCmdDelete& v) {
  Rec(out, "TriggerCmdDelete").f("tbl_name", v.tbl_name).f("where_clause", v.where_clause).end();
}

void append_debug(std::string& out, const TriggerCmd& v) {
  // Indexed by the position of the active alternative in the variant, so the order must match the
  // variant's type list and not an enumeration. Reordering the alternatives without this table
  // would mislabel commands with no compile error.
  static constexpr std::array<std::string_view, 4> kNames = {"Update", "Insert", "Delete", "Select"};
  // The name comes from the index and the payload from the visit, so a command shows both layers,
  // as in Update(TriggerCmdUpdate { ... }).
  std::visit([&out, &v](const auto& owned) { tuple1(out, kNames[v.value.index()], owned); }, v.value);
}

void append_debug(std::string& out, const PragmaBody& v) {
  if (const auto* e = std::get_if<PragmaBody::Equals>(&v.value)) tuple1(out, "Equals", e->expr);
  else tuple1(out, "Call", std::get<PragmaBody::Call>(v.value).expr);
}

// ---------------------------------------------------------------------------
// Statements

namespace {

// One overload for each kind of statement, chosen by type from the visit in append_debug for Stmt.
// A new kind without an overload fails to compile there, so none can be left out unnoticed.
void stmt_debug(std::string& out, const Stmt::AlterTable& a) { Tup(out, "AlterTable").f(a.tbl_name).f(a.body).end(); }
void stmt_debug(std::string& out, const Stmt::Analyze& a) { tuple1(out, "Analyze", a.obj_name); }
void stmt_debug(std::string& out, const Stmt::Attach& a) {
  Rec(out, "Attach")
      .f("expr", a.expr)
      .f("db_name", a.db_name)
      .f("key", a.key)
      .f("database_keyword", a.database_keyword)
      .end();
}
void stmt_debug(std::string& out, const Stmt::Begin& a) {
  Rec(out, "Begin").f("tx_type", a.tx_type).f("tx_name", a.tx_name).end();
}
void stmt_debug(std::string& out, const Stmt::Commit& a) { Rec(out, "Commit").f("tx_name", a.tx_name).end(); }
void stmt_debug(std::string& out, const Stmt::CreateIndex& a) {
  Rec(out, "CreateIndex")
      .f("unique", a.unique)
      .f("if_not_exists", a.if_not_exists)
      .f("idx_name", a.idx_name)
      .f("tbl_name", a.tbl_name)
      .f("columns", a.columns)
      .f("where_clause", a.where_clause)
      .end();
}
void stmt_debug(std::string& out, const Stmt::CreateTable& a) {
  Rec(out, "CreateTable")
      .f("temporary", a.temporary)
      .f("if_not_exists", a.if_not_exists)
      .f("tbl_name", a.tbl_name)
      .f("body", a.body)
      .end();
}
// The kinds that keep their payload in one record show the record as the
// variant's single value.
void stmt_debug(std::string& out, const Stmt::CreateTrigger& a) {
  // Rec writes only the inner record, so the outer name and its parentheses are added by hand. The
  // name shows twice: CreateTrigger(CreateTrigger { ... }). The other kinds with such a payload
  // follow the same pattern.
  out += "CreateTrigger(";
  Rec(out, "CreateTrigger")
      .f("temporary", a.temporary)
      .f("if_not_exists", a.if_not_exists)
      .f("trigger_name", a.trigger_name)
      .f("time", a.time)
      .f("event", a.event)
      .f("tbl_name", a.tbl_name)
      .f("for_each_row", a.for_each_row)
      .f("when_clause", a.when_clause)
      .f("commands", a.commands)
      .end();
  out += ')';
}
void stmt_debug(std::string& out, const Stmt::CreateView& a) {
  Rec(out, "CreateView")
      .f("temporary", a.temporary)
      .f("if_not_exists", a.if_not_exists)
      .f("view_name", a.view_name)
      .f("columns", a.columns)
      .f("select", a.select)
      .end();
}
void stmt_debug(std::string& out, const Stmt::CreateVirtualTable& a) {
  out += "CreateVirtualTable(";
  Rec(out, "CreateVirtualTable")
      .f("if_not_exists", a.if_not_exists)
      .f("tbl_name", a.tbl_name)
      .f("module_name", a.module_name)
      .f("args", a.args)
      .end();
  out += ')';
}
void stmt_debug(std::string& out, const Stmt::Delete& a) {
  // The text before the record and the parenthesis after it must be kept as a pair; Rec knows
  // nothing of them.
  out += "Delete(";
  Rec(out, "Delete")
      .f("with", a.with)
      .f("tbl_name", a.tbl_name)
      .f("indexed", a.indexed)
      .f("where_clause", a.where_clause)
      .f("returning", a.returning)
      .f("order_by", a.order_by)
      .f("limit", a.limit)
      .end();
  out += ')';
}
void stmt_debug(std::string& out, const Stmt::Detach& a) { tuple1(out, "Detach", a.name); }
void stmt_debug(std::string& out, const Stmt::DropIndex& a) {
  Rec(out, "DropIndex").f("if_exists", a.if_exists).f("idx_name", a.idx_name).end();
}
void stmt_debug(std::string& out, const Stmt::DropTable& a) {
  Rec(out, "DropTable").f("if_exists", a.if_exists).f("tbl_name", a.tbl_name).end();
}
void stmt_debug(std::string& out, const Stmt::DropTrigger& a) {
  Rec(out, "DropTrigger").f("if_exists", a.if_exists).f("trigger_name", a.trigger_name).end();
}
void stmt_debug(std::string& out, const Stmt::DropView& a) {
  Rec(out, "DropView").f("if_exists", a.if_exists).f("view_name", a.view_name).end();
}
void stmt_debug(std::string& out, const Stmt::Insert& a) {
  out += "Insert(";
  Rec(out, "Insert")
      .f("with", a.with)
      .f("or_conflict", a.or_conflict)
      .f("tbl_name", a.tbl_name)
      .f("columns", a.columns)
      .f("body", a.body)
      .f("returning", a.returning)
      .end();
  out += ')';
}
// The name and body have no labels, so position alone tells them apart, as in AlterTable and
// Vacuum.
void stmt_debug(std::string& out, const Stmt::Pragma& a) { Tup(out, "Pragma").f(a.name).f(a.body).end(); }
void stmt_debug(std::string& out, const Stmt::Reindex& a) { Rec(out, "Reindex").f("obj_name", a.obj_name).end(); }
void stmt_debug(std::string& out, const Stmt::Release& a) { tuple1(out, "Release", a.name); }
void stmt_debug(std::string& out, const Stmt::Rollback& a) {
  Rec(out, "Rollback").f("tx_name", a.tx_name).f("savepoint_name", a.savepoint_name).end();
}
void stmt_debug(std::string& out, const Stmt::Savepoint& a) { tuple1(out, "Savepoint", a.name); }
void stmt_debug(std::string& out, const Stmt::Select& a) { tuple1(out, "Select", a.select); }
void stmt_debug(std::string& out, const Stmt::Update& a) {
  // Clauses are printed in a fixed order whether or not the statement has them, so two updates can
  // be compared field by field in their text.
  out += "Update(";
  Rec(out, "Update")
      .f("with", a.with)
      .f("or_conflict", a.or_conflict)
      .f("tbl_name", a.tbl_name)
      .f("indexed", a.indexed)
      .f("sets", a.sets)
      .f("from", a.from)
      .f("where_clause", a.where_clause)
      .f("returning", a.returning)
      .f("order_by", a.order_by)
      .f("limit", a.limit)
      .end();
  out += ')';
}
void stmt_debug(std::string& out, const Stmt::Vacuum& a) { Tup(out, "Vacuum").f(a.schema).f(a.into).end(); }

}  // namespace

// The visit picks the stmt_debug overload at compile time for each alternative. Those overloads
// must stand above this line: they have internal linkage and are declared nowhere else.
void append_debug(std::string& out, const Stmt& v) {
  std::visit([&out](const auto& a) { stmt_debug(out, a); }, v.node);
}

void append_debug(std::string& out, const Cmd& v) {
  // Indexed by the kind of the command, and name_in guards the lookup, so a value past the table
  // prints as Unknown around the statement. A statement without EXPLAIN is still wrapped, as Stmt(
  // ).
  static constexpr std::array<std::string_view, 3> kNames = {"Explain", "ExplainQueryPlan", "Stmt"};
  tuple1(out, name_in(kNames, v.kind), v.stmt);
}

}  // namespace quern_sqlite3_parser::parser::ast
