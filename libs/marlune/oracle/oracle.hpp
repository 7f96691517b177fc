#pragma once
// The differential query oracle: random schemas, data and SELECTs, each
// answered by a small reference evaluator written from the dialect's rules
// (type affinity, comparison of mixed storage classes, collation choice,
// three-valued logic) and by the engine, the two compared row for row.
//
// Queries are kept as a syntax tree that renders to SQL, so the evaluator
// needs no parser and a failing case shrinks by editing the tree. Nothing
// here includes the engine: the driver reaches it through the public client.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oracle {

enum class Coll : std::uint8_t { Binary, NoCase, Rtrim };

// Column affinities, and None for an expression that has none. A column
// declared without a type has Blob affinity, which (unlike None) counts as
// an affinity when two operands are compared.
enum class Aff : std::uint8_t { None, Blob, Text, Numeric, Integer, Real };

// Ambiguity of a value the dialect lets the engine choose among candidates
// that compare equal (the representative of a group, a DISTINCT row, min or
// max among ties).
enum Amb : std::uint8_t {
  kExact = 0,
  kNoCase = 1,     // one of texts equal under NOCASE
  kRtrim = 2,      // one of texts equal under RTRIM
  kInexact = 252,  // a real summed from several terms: its last digits depend on the order
  kNumeric = 253,  // an integer or a real of the same value
  kList = 254,     // group_concat: its parts in any order
  kDerived = 255,  // computed from an ambiguous value: nothing is known
};

struct Val {
  enum class T : std::uint8_t { Null, Int, Real, Text };
  T t = T::Null;
  std::int64_t i = 0;
  double r = 0;
  std::string s;
  std::uint8_t amb = kExact;

  static Val null() { return {}; }
  static Val integer(std::int64_t v) {
    Val x;
    x.t = T::Int;
    x.i = v;
    return x;
  }
  static Val real(double v) {
    Val x;
    x.t = T::Real;
    x.r = v;
    return x;
  }
  static Val text(std::string v) {
    Val x;
    x.t = T::Text;
    x.s = std::move(v);
    return x;
  }
  bool is_null() const { return t == T::Null; }
  bool numeric() const { return t == T::Int || t == T::Real; }
  double as_double() const { return t == T::Int ? static_cast<double>(i) : r; }
  // Same storage class and same bytes or number.
  bool identical(const Val& o) const;
  std::string sql() const;  // as a literal
};

struct Select;

enum class Op : std::uint8_t {
  Lit, Col, Neg, Not, Bin, IsNull, NotNull, Between, InList, InSel, Exists, Scalar, Collate, Cast, Case, Func, Agg
};
enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, Mod, Concat, Eq, Ne, Lt, Le, Gt, Ge, Is, IsNot, And, Or };

// The syntax tree holds SELECTs inside expressions and FROM items, so the
// copy and move members of its nodes are defined once every node is
// complete (below Select).
struct Expr {
  Op op = Op::Lit;
  BinOp bop = BinOp::Add;
  Val lit;
  // Col: `depth` levels out (0 = this SELECT), FROM item `src`, column `col`,
  // rendered as qual.name.
  int depth = 0, src = 0, col = 0;
  std::string qual, name;
  Coll coll = Coll::Binary;  // Collate
  bool paren = true;         // Collate: written as (x COLLATE c)
  std::string type;          // Cast: the declared type
  std::string fname;         // Func, Agg (lower case)
  bool star = false;         // count(*)
  bool distinct = false;     // Agg: count(DISTINCT x) and the like
  bool negated = false;      // NOT BETWEEN, NOT IN, NOT EXISTS
  bool base = false;         // Case: kids[0] is compared with each WHEN (CASE x WHEN ...)
  std::vector<Expr> kids;
  std::vector<Select> sub;  // InSel, Exists, Scalar: one SELECT

  Expr();
  Expr(const Expr&);
  Expr(Expr&&) noexcept;
  Expr& operator=(const Expr&);
  Expr& operator=(Expr&&) noexcept;
  ~Expr();

  static Expr literal(Val v);
  // A column named qual.name (its depth, FROM item and ordinal left 0).
  static Expr column(std::string qual, std::string name);
  static Expr binary(BinOp op, Expr a, Expr b);
};

struct FromItem {
  std::string name;  // table, view or CTE; empty for a subquery
  std::string alias;
  std::vector<Select> sub;  // a subquery: one SELECT
  enum class Join : std::uint8_t { Comma, Inner, Left } join = Join::Comma;
  std::vector<Expr> on;  // at most one

  FromItem();
  FromItem(const FromItem&);
  FromItem(FromItem&&) noexcept;
  FromItem& operator=(const FromItem&);
  FromItem& operator=(FromItem&&) noexcept;
  ~FromItem();
};

struct ResultCol {
  Expr e;
  std::string alias;
};

struct OrderTerm {
  Expr e;             // an expression over the FROM items ...
  int pos = 0;        // ... or, when > 0, a result column number
  std::optional<Coll> coll;  // COLLATE on a numbered term
  bool desc = false;
};

enum class Compound : std::uint8_t { UnionAll, Union, Intersect, Except };

struct Cte {
  std::string name;
  std::vector<Select> body;  // one SELECT

  Cte();
  Cte(const Cte&);
  Cte(Cte&&) noexcept;
  Cte& operator=(const Cte&);
  Cte& operator=(Cte&&) noexcept;
  ~Cte();
};

struct CompoundMember;

struct Select {
  std::vector<Cte> with;
  bool distinct = false;
  std::vector<ResultCol> cols;
  std::vector<FromItem> from;
  std::vector<Expr> where;  // at most one
  std::vector<Expr> group_by;
  std::vector<Expr> having;  // at most one
  // Members after this one; this SELECT's order and limit then apply to the
  // whole compound.
  std::vector<CompoundMember> compound;
  std::vector<OrderTerm> order_by;
  std::optional<std::int64_t> limit, offset;

  Select();
  Select(const Select&);
  Select(Select&&) noexcept;
  Select& operator=(const Select&);
  Select& operator=(Select&&) noexcept;
  ~Select();
};

struct CompoundMember {
  Compound op = Compound::UnionAll;
  Select select;
};

inline Expr::Expr() = default;
inline Expr::Expr(const Expr&) = default;
inline Expr::Expr(Expr&&) noexcept = default;
inline Expr& Expr::operator=(const Expr&) = default;
inline Expr& Expr::operator=(Expr&&) noexcept = default;
inline Expr::~Expr() = default;
inline Expr Expr::literal(Val v) {
  Expr e;
  e.op = Op::Lit;
  e.lit = std::move(v);
  return e;
}
inline Expr Expr::column(std::string qual, std::string name) {
  Expr e;
  e.op = Op::Col;
  e.qual = std::move(qual);
  e.name = std::move(name);
  return e;
}
inline Expr Expr::binary(BinOp op, Expr a, Expr b) {
  Expr e;
  e.op = Op::Bin;
  e.bop = op;
  e.kids.push_back(std::move(a));
  e.kids.push_back(std::move(b));
  return e;
}
inline FromItem::FromItem() = default;
inline FromItem::FromItem(const FromItem&) = default;
inline FromItem::FromItem(FromItem&&) noexcept = default;
inline FromItem& FromItem::operator=(const FromItem&) = default;
inline FromItem& FromItem::operator=(FromItem&&) noexcept = default;
inline FromItem::~FromItem() = default;
inline Cte::Cte() = default;
inline Cte::Cte(const Cte&) = default;
inline Cte::Cte(Cte&&) noexcept = default;
inline Cte& Cte::operator=(const Cte&) = default;
inline Cte& Cte::operator=(Cte&&) noexcept = default;
inline Cte::~Cte() = default;
inline Select::Select() = default;
inline Select::Select(const Select&) = default;
inline Select::Select(Select&&) noexcept = default;
inline Select& Select::operator=(const Select&) = default;
inline Select& Select::operator=(Select&&) noexcept = default;
inline Select::~Select() = default;

struct ColumnDef {
  std::string name;
  std::string type;  // as declared, maybe empty
  std::optional<Coll> coll;
  bool ipk = false;  // INTEGER PRIMARY KEY
};

struct Table {
  std::string name;
  std::vector<ColumnDef> cols;
  std::vector<std::vector<Val>> rows;  // as written in the INSERTs
};

struct View {
  std::string name;
  Select body;
};

// One database and one query: what a finding reproduces.
struct Case {
  std::vector<Table> tables;
  std::vector<View> views;
  std::vector<std::string> indexes;  // CREATE INDEX statements
  bool analyze = false;
  Select query;

  std::vector<std::string> setup_sql() const;  // schema, data, views, indexes, ANALYZE
};

// ---- Rendering

std::string coll_name(Coll c);
std::string render(const Expr& e);
std::string render(const Select& s);
std::string create_table_sql(const Table& t);
std::string insert_sql(const Table& t, const std::vector<Val>& row);

// ---- The reference evaluator

// The dialect leaves the answer open (which rows a LIMIT keeps among ties in
// a subquery, a comparison of a value chosen among unequal candidates, ...):
// the query is skipped.
struct Undetermined {
  std::string why;
};
// The query is not valid SQL for the evaluator (a shrinking step broke it).
struct Invalid {
  std::string why;
};

// What the evaluator expects of the top-level SELECT: every row in order
// when `ordered` (rows with equal `tie` numbers may come in any order), and
// the rows [first, first + count) of them reach the caller.
struct Expected {
  std::vector<std::vector<Val>> rows;
  std::vector<int> tie;
  bool ordered = false;
  std::size_t first = 0;
  std::size_t count = 0;
};

Aff affinity_of_type(const std::string& declared);

// Faults of the engine already reported, by name: a query whose answer
// would show one of `skip` is Undetermined ("known fault: NAME") instead,
// so that long runs can look past them.
struct KnownFaults {
  std::vector<std::string> skip;
  bool has(const char* name) const;
};
// Every name KnownFaults recognises.
const std::vector<std::string>& known_fault_names();

// Throws Undetermined or Invalid.
Expected evaluate(const Case& c, const KnownFaults& known = {});

// The stored rows of a table after the column affinities, for checking
// what the engine keeps.
std::vector<std::vector<Val>> stored_rows(const Table& t);

// ---- Hand-written cases (fixed_cases.cpp)

// Queries on a schema of their own that the driver checks before the random
// ones, in its three phases.
struct FixedCase {
  std::string name;
  Case base;                         // tables and views
  std::vector<std::string> indexes;  // made for the second and third phase
  std::vector<Select> queries;
};
std::vector<FixedCase> fixed_cases();

// ---- The generator

struct GenOptions {
  // Collated columns read through subqueries, views and CTEs (their
  // collation must survive the trip); off to run clean around that fault.
  bool collation_through_subqueries = true;
};

class Generator {
 public:
  Generator(std::uint64_t seed, GenOptions opts);
  ~Generator();
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;
  // A schema with data and views (fills tables and views of `c`).
  void schema(Case& c);
  std::vector<std::string> indexes(const Case& c);
  Select query(const Case& c);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace oracle
