#pragma once
// The SQL syntax tree.
//
// Every node is a plain value: it owns everything below it, copying copies
// the whole subtree, and == compares structurally in field order. Names
// compare without regard to quoting and ASCII case (name.hpp); function
// names, collation names, variable texts, literal texts and declared type
// names compare byte for byte.
//
// Expressions may nest very deeply (long operator chains, many levels of
// parentheses); copying, comparing, rendering and destroying an Expr walk
// its expression children with an explicit work list, so only the nesting
// of other node kinds (subqueries, function tails) uses the call stack.

#include "quern_sqlite3_parser/parser/ast/name.hpp"
#include "quern_sqlite3_parser/parser/ast/owned.hpp"
#include "quern_sqlite3_parser/parser/ast/token_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace quern_sqlite3_parser::parser::ast {

struct Expr;
struct Select;
struct SelectTable;
struct SortedColumn;
struct Over;

// Subqueries and FROM items are released through the teardown of Expr
// (expr.cpp), so that dropping a tree nested as deep as the parser allows
// takes no more stack than dropping a flat one.
template <>
struct OwnedRelease<Select> {
  static void release(std::unique_ptr<Select>& p) noexcept;
};
template <>
struct OwnedRelease<SelectTable> {
  static void release(std::unique_ptr<SelectTable>& p) noexcept;
};

// ---------------------------------------------------------------------------
// Small enumerations

enum class SortOrder : std::uint8_t { Asc, Desc };
enum class NullsOrder : std::uint8_t { First, Last };
enum class ResolveType : std::uint8_t { Rollback, Abort, Fail, Ignore, Replace };
enum class Distinctness : std::uint8_t { Distinct, All };
enum class CompoundOperator : std::uint8_t { Union, UnionAll, Except, Intersect };
enum class Materialized : std::uint8_t { Any, Yes, No };
enum class FrameMode : std::uint8_t { Groups, Range, Rows };
enum class FrameExclude : std::uint8_t { NoOthers, CurrentRow, Group, Ties };
enum class TransactionType : std::uint8_t { Deferred, Immediate, Exclusive };
enum class TriggerTime : std::uint8_t { Before, After, InsteadOf };
enum class RefAct : std::uint8_t { SetNull, SetDefault, Cascade, Restrict, NoAction };
enum class InitDeferredPred : std::uint8_t { InitiallyDeferred, InitiallyImmediate };

// A binary operator.
enum class Operator : std::uint8_t {
  Add,
  And,
  ArrowRight,
  ArrowRightShift,
  BitwiseAnd,
  BitwiseOr,
  BitwiseNot,
  Concat,
  Equals,
  Divide,
  Greater,
  GreaterEquals,
  Is,
  IsNot,
  LeftShift,
  Less,
  LessEquals,
  Modulus,
  Multiply,
  NotEquals,
  Or,
  RightShift,
  Subtract,
};

enum class UnaryOperator : std::uint8_t { BitwiseNot, Negative, Not, Positive };
enum class LikeOperator : std::uint8_t { Glob, Like, Match, Regexp };

// The pragmas the engine knows, in the order of their texts.
enum class PragmaName : std::uint8_t {
  ApplicationId,
  AutoVacuum,
  CacheSize,
  ForeignKeyList,
  IntegrityCheck,
  JournalMode,
  LegacyFileFormat,
  PageCount,
  PageSize,
  SchemaVersion,
  Synchronous,
  TableInfo,
  UserVersion,
  WalCheckpoint,
};
std::string_view pragma_name_text(PragmaName name) noexcept;

// The display words of the operators (what `operator<<` writes).
std::string_view operator_text(Operator op) noexcept;
std::string_view operator_text(UnaryOperator op) noexcept;
std::string_view operator_text(LikeOperator op) noexcept;

// Bit flags of a CREATE TABLE body.
struct TableOptions {
  static constexpr std::uint8_t WITHOUT_ROWID = 1;
  static constexpr std::uint8_t STRICT = 2;
  std::uint8_t bits = 0;
  bool contains(std::uint8_t flags) const noexcept { return (bits & flags) == flags; }
  bool operator==(const TableOptions&) const = default;
};

// Join-kind flags; a full join holds both LEFT and RIGHT.
struct JoinType {
  static constexpr std::uint8_t INNER = 0x01;
  static constexpr std::uint8_t CROSS = 0x02;
  static constexpr std::uint8_t NATURAL = 0x04;
  static constexpr std::uint8_t LEFT = 0x08;
  static constexpr std::uint8_t RIGHT = 0x10;
  static constexpr std::uint8_t OUTER = 0x20;
  std::uint8_t bits = 0;
  bool contains(std::uint8_t flags) const noexcept { return (bits & flags) == flags; }
  bool operator==(const JoinType&) const = default;
};

// The table reference a bound column or rowid expression points at.
struct TableReferenceId {
  std::uint64_t value = 0;
  bool operator==(const TableReferenceId&) const = default;
};

// ---------------------------------------------------------------------------
// Literals and declared types

// A literal kept as the text the tokenizer delivered; nothing is converted.
struct Literal {
  enum class Kind : std::uint8_t {
    Numeric,  // the number as written, without sign
    String,   // with its apostrophes and doubled apostrophes
    Blob,     // the hex digits between X' and '
    Keyword,  // a keyword used as a value
    Null_,
    CurrentDate,
    CurrentTime,
    CurrentTimestamp,
  };
  Kind kind = Kind::Null_;
  std::string text;  // empty for the kinds without a text

  static Literal numeric(std::string t) { return {Kind::Numeric, std::move(t)}; }
  static Literal string(std::string t) { return {Kind::String, std::move(t)}; }
  static Literal blob(std::string t) { return {Kind::Blob, std::move(t)}; }
  static Literal keyword(std::string t) { return {Kind::Keyword, std::move(t)}; }
  static Literal null() { return {Kind::Null_, {}}; }
  bool operator==(const Literal&) const = default;
};

// Appends the display text of a literal (what `operator<<` writes).
void append_display(std::string& out, const Literal& v);

// The parenthesised size of a declared type: one size (VARCHAR(10)) when
// `second` is absent, two (DECIMAL(10, 2)) otherwise.
struct TypeSize {
  Owned<Expr> first;
  Owned<Expr> second;
  bool operator==(const TypeSize&) const = default;
};

// A declared column type; the name compares byte for byte.
struct Type {
  std::string name;
  std::optional<TypeSize> size;
  bool operator==(const Type&) const = default;
};

// ---------------------------------------------------------------------------
// Names of tables

struct QualifiedName {
  std::optional<Name> db_name;
  Name name;
  // The alias of a target table written with AS right after its name.
  std::optional<Name> alias;

  static QualifiedName single(Name n) { return {std::nullopt, std::move(n), std::nullopt}; }
  bool operator==(const QualifiedName&) const = default;
};

// FILTER and OVER after a function call's arguments.
struct FunctionTail {
  Owned<Expr> filter_clause;
  Owned<Over> over_clause;
  bool operator==(const FunctionTail&) const = default;
};

// ---------------------------------------------------------------------------
// Expressions

struct Expr {
  // The variants. They carry no default member initializers (the variant
  // below must see them as default-constructible while Expr is incomplete);
  // build them with aggregate initialization.
  struct Between {
    Owned<Expr> lhs;
    bool not_;
    Owned<Expr> start;
    Owned<Expr> end;
  };
  struct Binary {
    Owned<Expr> lhs;
    Operator op;
    Owned<Expr> rhs;
  };
  struct Case {
    Owned<Expr> base;
    std::vector<std::pair<Expr, Expr>> when_then_pairs;
    Owned<Expr> else_expr;
  };
  struct Cast {
    Owned<Expr> expr;
    std::optional<Type> type_name;  // absent when nothing follows AS
  };
  struct Collate {
    Owned<Expr> expr;
    std::string collation;  // as written
  };
  struct DoublyQualified {
    ast::Name schema;
    ast::Name table;
    ast::Name column;
  };
  struct Exists {
    Owned<Select> select;
  };
  struct FunctionCall {
    ast::Id name;
    std::optional<Distinctness> distinctness;
    std::optional<std::vector<Expr>> args;
    std::optional<std::vector<SortedColumn>> order_by;
    std::optional<FunctionTail> filter_over;
  };
  struct FunctionCallStar {
    ast::Id name;
    std::optional<FunctionTail> filter_over;
  };
  struct Id {
    ast::Id id;
  };
  // A column bound by the planner; renders as no text.
  struct Column {
    std::optional<std::size_t> database;
    TableReferenceId table;
    std::size_t column;
    bool is_rowid_alias;
  };
  // The row id of a table reference, bound by the planner; renders as no text.
  struct RowId {
    std::optional<std::size_t> database;
    TableReferenceId table;
  };
  struct InList {
    Owned<Expr> lhs;
    bool not_;
    std::optional<std::vector<Expr>> rhs;  // absent for an empty list
  };
  struct InSelect {
    Owned<Expr> lhs;
    bool not_;
    Owned<Select> rhs;
  };
  struct InTable {
    Owned<Expr> lhs;
    bool not_;
    QualifiedName rhs;
    std::optional<std::vector<Expr>> args;
  };
  struct IsNull {
    Owned<Expr> expr;
  };
  struct Like {
    Owned<Expr> lhs;
    bool not_;
    LikeOperator op;
    Owned<Expr> rhs;
    Owned<Expr> escape;
  };
  struct Literal {
    ast::Literal value;
  };
  struct Name {
    ast::Name name;
  };
  struct NotNull {
    Owned<Expr> expr;
  };
  // Written parentheses stay in the tree: one item for (e), several for a
  // row value.
  struct Parenthesized {
    std::vector<Expr> exprs;
  };
  struct Qualified {
    ast::Name table;
    ast::Name column;
  };
  struct Raise {
    ResolveType resolve;
    Owned<Expr> message;
  };
  struct Subquery {
    Owned<Select> select;
  };
  struct Unary {
    UnaryOperator op;
    Owned<Expr> expr;
  };
  // The tokenizer's text of a parameter: the digits of ?NNN, empty for a
  // lone ?, the whole text for the :, @, $ and # forms.
  struct Variable {
    std::string text;
  };

  using Node = std::variant<Between, Binary, Case, Cast, Collate, DoublyQualified, Exists, FunctionCall,
                            FunctionCallStar, Id, Column, RowId, InList, InSelect, InTable, IsNull, Like,
                            Literal, Name, NotNull, Parenthesized, Qualified, Raise, Subquery, Unary,
                            Variable>;
  Node node;

  Expr() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Expr> && std::is_constructible_v<Node, T &&>)
  Expr(T&& alternative) : node(std::forward<T>(alternative)) {}

  Expr(const Expr& other);
  Expr(Expr&& other) noexcept = default;
  Expr& operator=(const Expr& other);
  // Safe when the source lies inside this expression.
  Expr& operator=(Expr&& other) noexcept;
  ~Expr();

  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(node);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&node);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&node);
  }

  // Convenience builders for the common shapes.
  static Expr name(std::string text) { return Name{ast::Name(std::move(text))}; }
  static Expr id(std::string text) { return Id{ast::Id(std::move(text))}; }
  static Expr literal(ast::Literal lit) { return Literal{std::move(lit)}; }
  static Expr numeric(std::string text) { return Literal{ast::Literal::numeric(std::move(text))}; }
  static Expr binary(Expr lhs, Operator op, Expr rhs) {
    return Binary{Owned<Expr>(std::move(lhs)), op, Owned<Expr>(std::move(rhs))};
  }
  static Expr unary(UnaryOperator op, Expr operand) { return Unary{op, Owned<Expr>(std::move(operand))}; }
  static Expr parenthesized(std::vector<Expr> items) { return Parenthesized{std::move(items)}; }

  friend bool operator==(const Expr& a, const Expr& b);
};

// One ordering term (ORDER BY, index and constraint column lists).
struct SortedColumn {
  Expr expr;
  std::optional<SortOrder> order;
  std::optional<NullsOrder> nulls;
  bool operator==(const SortedColumn&) const = default;
};

// ---------------------------------------------------------------------------
// Windows and frames

struct FrameBound {
  enum class Kind : std::uint8_t { CurrentRow, Following, Preceding, UnboundedFollowing, UnboundedPreceding };
  Kind kind = Kind::CurrentRow;
  Owned<Expr> expr;  // present exactly for Following and Preceding

  static FrameBound following(Expr e) { return {Kind::Following, Owned<Expr>(std::move(e))}; }
  static FrameBound preceding(Expr e) { return {Kind::Preceding, Owned<Expr>(std::move(e))}; }
  bool operator==(const FrameBound&) const = default;
};

struct FrameClause {
  FrameMode mode = FrameMode::Rows;
  FrameBound start;
  std::optional<FrameBound> end;  // present when written with BETWEEN ... AND ...
  std::optional<FrameExclude> exclude;
  bool operator==(const FrameClause&) const = default;
};

struct Window {
  std::optional<Name> base;
  std::optional<std::vector<Expr>> partition_by;
  std::optional<std::vector<SortedColumn>> order_by;
  std::optional<FrameClause> frame_clause;
  bool operator==(const Window&) const = default;
};

// OVER (...) with an inline window, or OVER name.
struct Over {
  std::variant<Window, Name> value;
  bool operator==(const Over&) const = default;
};

struct WindowDef {
  Name name;
  Window window;
  bool operator==(const WindowDef&) const = default;
};

// ---------------------------------------------------------------------------
// FROM clause

struct JoinOperator {
  struct Comma {
    bool operator==(const Comma&) const = default;
  };
  struct TypedJoin {
    std::optional<JoinType> join_type;  // absent for a bare JOIN
    bool operator==(const TypedJoin&) const = default;
  };
  std::variant<Comma, TypedJoin> value;
  bool operator==(const JoinOperator&) const = default;
};

struct Indexed {
  struct IndexedBy {
    Name index;
    bool operator==(const IndexedBy&) const = default;
  };
  struct NotIndexed {
    bool operator==(const NotIndexed&) const = default;
  };
  std::variant<IndexedBy, NotIndexed> value;
  bool operator==(const Indexed&) const = default;
};

// An alias, remembering whether AS was written.
struct As {
  enum class Kind : std::uint8_t { As, Elided };
  Kind kind = Kind::As;
  Name name;
  bool operator==(const As&) const = default;
};

struct JoinConstraint {
  struct On {
    Expr expr;
    bool operator==(const On&) const = default;
  };
  struct Using {
    DistinctNames names;
    bool operator==(const Using&) const = default;
  };
  std::variant<On, Using> value;
  bool operator==(const JoinConstraint&) const = default;
};

struct JoinedSelectTable;

struct FromClause {
  Owned<SelectTable> select;  // present in every finished clause
  std::optional<std::vector<JoinedSelectTable>> joins;
  std::optional<JoinOperator> op;  // parked while the parser reads the next item

  FromClause() = default;
  FromClause(Owned<SelectTable> first, std::optional<std::vector<JoinedSelectTable>> rest,
             std::optional<JoinOperator> pending);
  FromClause(const FromClause&) = default;
  FromClause(FromClause&&) noexcept = default;
  FromClause& operator=(const FromClause&) = default;
  FromClause& operator=(FromClause&&) noexcept = default;
  // Parenthesized joins nest through the joined items, which are held by
  // value: the teardown of Expr takes them over (expr.cpp).
  ~FromClause();
  bool operator==(const FromClause&) const;
};

struct SelectTable {
  struct Table {
    QualifiedName name;
    std::optional<As> alias;
    std::optional<ast::Indexed> indexed;
    bool operator==(const Table&) const = default;
  };
  struct TableCall {
    QualifiedName name;
    std::optional<std::vector<Expr>> args;
    std::optional<As> alias;
    bool operator==(const TableCall&) const = default;
  };
  struct Select {
    Owned<ast::Select> select;
    std::optional<As> alias;
    bool operator==(const Select&) const = default;
  };
  struct Sub {
    FromClause from;
    std::optional<As> alias;
    bool operator==(const Sub&) const = default;
  };
  std::variant<Table, TableCall, Select, Sub> value;
  bool operator==(const SelectTable&) const = default;
};

struct JoinedSelectTable {
  JoinOperator operator_;
  SelectTable table;
  std::optional<JoinConstraint> constraint;
  bool operator==(const JoinedSelectTable&) const = default;
};

inline FromClause::FromClause(Owned<SelectTable> first, std::optional<std::vector<JoinedSelectTable>> rest,
                              std::optional<JoinOperator> pending)
    : select(std::move(first)), joins(std::move(rest)), op(std::move(pending)) {}

inline bool FromClause::operator==(const FromClause& o) const {
  return select == o.select && joins == o.joins && op == o.op;
}

// ---------------------------------------------------------------------------
// SELECT

struct IndexedColumn {
  Name col_name;
  std::optional<Name> collation_name;
  std::optional<SortOrder> order;
  bool operator==(const IndexedColumn&) const = default;
};

struct CommonTableExpr {
  Name tbl_name;
  std::optional<std::vector<IndexedColumn>> columns;
  Materialized materialized = Materialized::Any;
  Owned<Select> select;
  bool operator==(const CommonTableExpr&) const = default;
};

struct With {
  bool recursive = false;
  std::vector<CommonTableExpr> ctes;
  bool operator==(const With&) const = default;
};

// The common table expressions of a WITH clause being read, with their
// names, so that each new name is checked in constant time.
struct CteList {
  std::vector<CommonTableExpr> ctes;
  std::unordered_set<Name, NameHash> names;
};

struct ResultColumn {
  struct Expr {
    ast::Expr expr;
    std::optional<As> alias;
    bool operator==(const Expr&) const = default;
  };
  struct Star {
    bool operator==(const Star&) const = default;
  };
  struct TableStar {
    Name table;
    bool operator==(const TableStar&) const = default;
  };
  std::variant<Expr, Star, TableStar> value;
  bool operator==(const ResultColumn&) const = default;
};

struct GroupBy {
  std::vector<Expr> exprs;
  Owned<Expr> having;
  bool operator==(const GroupBy&) const = default;
};

struct Limit {
  Expr expr;
  std::optional<Expr> offset;
  bool operator==(const Limit&) const = default;
};

struct SelectInner {
  std::optional<Distinctness> distinctness;
  std::vector<ResultColumn> columns;
  std::optional<FromClause> from;
  std::optional<Expr> where_clause;
  std::optional<GroupBy> group_by;
  std::optional<std::vector<WindowDef>> window_clause;
  bool operator==(const SelectInner&) const = default;
};

// A SELECT core or a VALUES list.
struct OneSelect {
  struct Select {
    Owned<SelectInner> inner;
    bool operator==(const Select&) const = default;
  };
  struct Values {
    std::vector<std::vector<Expr>> rows;
    bool operator==(const Values&) const = default;
  };
  std::variant<Select, Values> value;
  bool operator==(const OneSelect&) const = default;
};

struct CompoundSelect {
  CompoundOperator operator_ = CompoundOperator::Union;
  Owned<OneSelect> select;
  bool operator==(const CompoundSelect&) const = default;
};

struct SelectBody {
  Owned<OneSelect> select;
  std::optional<std::vector<CompoundSelect>> compounds;
  bool operator==(const SelectBody&) const = default;
};

struct Select {
  std::optional<With> with;
  SelectBody body;
  std::optional<std::vector<SortedColumn>> order_by;
  Owned<Limit> limit;
  bool operator==(const Select&) const = default;
};

// ---------------------------------------------------------------------------
// Table and column definitions

struct DeferSubclause {
  bool deferrable = true;  // clear for NOT DEFERRABLE
  std::optional<InitDeferredPred> init_deferred;
  bool operator==(const DeferSubclause&) const = default;
};

struct RefArg {
  struct OnDelete {
    RefAct action;
    bool operator==(const OnDelete&) const = default;
  };
  struct OnInsert {
    RefAct action;
    bool operator==(const OnInsert&) const = default;
  };
  struct OnUpdate {
    RefAct action;
    bool operator==(const OnUpdate&) const = default;
  };
  struct Match {
    Name name;
    bool operator==(const Match&) const = default;
  };
  std::variant<OnDelete, OnInsert, OnUpdate, Match> value;
  bool operator==(const RefArg&) const = default;
};

struct ForeignKeyClause {
  Name tbl_name;
  std::optional<std::vector<IndexedColumn>> columns;
  std::vector<RefArg> args;
  bool operator==(const ForeignKeyClause&) const = default;
};

struct ColumnConstraint {
  struct PrimaryKey {
    std::optional<SortOrder> order;
    std::optional<ResolveType> conflict_clause;
    bool auto_increment = false;
    bool operator==(const PrimaryKey&) const = default;
  };
  struct NotNull {
    bool nullable = false;  // set for a plain NULL constraint
    std::optional<ResolveType> conflict_clause;
    bool operator==(const NotNull&) const = default;
  };
  struct Unique {
    std::optional<ResolveType> conflict_clause;
    bool operator==(const Unique&) const = default;
  };
  struct Check {
    Expr expr;
    bool operator==(const Check&) const = default;
  };
  struct Default {
    Expr expr;
    bool operator==(const Default&) const = default;
  };
  struct Defer {
    DeferSubclause clause;
    bool operator==(const Defer&) const = default;
  };
  struct Collate {
    Name collation_name;
    bool operator==(const Collate&) const = default;
  };
  struct ForeignKey {
    ForeignKeyClause clause;
    std::optional<DeferSubclause> defer_clause;
    bool operator==(const ForeignKey&) const = default;
  };
  struct Generated {
    Expr expr;
    std::optional<Id> storage;  // STORED, VIRTUAL, ... as written
    bool operator==(const Generated&) const = default;
  };
  std::variant<PrimaryKey, NotNull, Unique, Check, Default, Defer, Collate, ForeignKey, Generated> value;
  bool operator==(const ColumnConstraint&) const = default;
};

struct NamedColumnConstraint {
  std::optional<Name> name;
  ColumnConstraint constraint;
  bool operator==(const NamedColumnConstraint&) const = default;
};

struct ColumnDefinition {
  Name col_name;
  std::optional<Type> col_type;
  std::vector<NamedColumnConstraint> constraints;
  bool operator==(const ColumnDefinition&) const = default;
};

struct TableConstraint {
  struct PrimaryKey {
    std::vector<SortedColumn> columns;
    bool auto_increment = false;
    std::optional<ResolveType> conflict_clause;
    bool operator==(const PrimaryKey&) const = default;
  };
  struct Unique {
    std::vector<SortedColumn> columns;
    std::optional<ResolveType> conflict_clause;
    bool operator==(const Unique&) const = default;
  };
  struct Check {
    Expr expr;
    bool operator==(const Check&) const = default;
  };
  struct ForeignKey {
    std::vector<IndexedColumn> columns;
    ForeignKeyClause clause;
    std::optional<DeferSubclause> defer_clause;
    bool operator==(const ForeignKey&) const = default;
  };
  std::variant<PrimaryKey, Unique, Check, ForeignKey> value;
  bool operator==(const TableConstraint&) const = default;
};

struct NamedTableConstraint {
  std::optional<Name> name;
  TableConstraint constraint;
  bool operator==(const NamedTableConstraint&) const = default;
};

struct CreateTableBody {
  struct ColumnsAndConstraints {
    NameMap<ColumnDefinition> columns;  // in definition order
    std::optional<std::vector<NamedTableConstraint>> constraints;
    TableOptions options;
    bool operator==(const ColumnsAndConstraints&) const = default;
  };
  struct AsSelect {
    Owned<ast::Select> select;
    bool operator==(const AsSelect&) const = default;
  };
  std::variant<ColumnsAndConstraints, AsSelect> value;
  bool operator==(const CreateTableBody&) const = default;
};

struct AlterTableBody {
  struct RenameTo {
    Name name;
    bool operator==(const RenameTo&) const = default;
  };
  struct AddColumn {
    ColumnDefinition column;
    bool operator==(const AddColumn&) const = default;
  };
  struct RenameColumn {
    Name old_name;
    Name new_name;
    bool operator==(const RenameColumn&) const = default;
  };
  struct DropColumn {
    Name name;
    bool operator==(const DropColumn&) const = default;
  };
  std::variant<RenameTo, AddColumn, RenameColumn, DropColumn> value;
  bool operator==(const AlterTableBody&) const = default;
};

// ---------------------------------------------------------------------------
// INSERT bodies, upserts, assignments, triggers, pragmas

// One SET assignment: one name, or a parenthesised list with a row value.
struct Set {
  DistinctNames col_names;
  Expr expr;
  bool operator==(const Set&) const = default;
};

struct UpsertIndex {
  std::vector<SortedColumn> targets;
  std::optional<Expr> where_clause;
  bool operator==(const UpsertIndex&) const = default;
};

struct UpsertDo {
  struct Update {
    std::vector<Set> sets;
    std::optional<Expr> where_clause;
    bool operator==(const Update&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  std::variant<Update, Nothing> value;
  bool operator==(const UpsertDo&) const = default;
};

// One ON CONFLICT clause and the chain of those after it. The chain is
// copied, compared and released with a loop, however long it is.
struct Upsert {
  Owned<UpsertIndex> index;  // absent for ON CONFLICT without a target
  Owned<UpsertDo> do_clause;
  Owned<Upsert> next;

  Upsert() = default;
  Upsert(Owned<UpsertIndex> i, Owned<UpsertDo> d, Owned<Upsert> n = nullptr)
      : index(std::move(i)), do_clause(std::move(d)), next(std::move(n)) {}
  Upsert(const Upsert& other);
  Upsert(Upsert&& other) noexcept = default;
  Upsert& operator=(const Upsert& other);
  Upsert& operator=(Upsert&& other) noexcept;
  ~Upsert();
  friend bool operator==(const Upsert& a, const Upsert& b);
};

struct InsertBody {
  struct Select {
    Owned<ast::Select> select;  // a VALUES list is a Select too
    std::optional<Upsert> upsert;
    bool operator==(const Select&) const = default;
  };
  struct DefaultValues {
    bool operator==(const DefaultValues&) const = default;
  };
  std::variant<Select, DefaultValues> value;
  bool operator==(const InsertBody&) const = default;
};

struct TriggerEvent {
  struct Delete {
    bool operator==(const Delete&) const = default;
  };
  struct Insert {
    bool operator==(const Insert&) const = default;
  };
  struct Update {
    bool operator==(const Update&) const = default;
  };
  struct UpdateOf {
    DistinctNames columns;
    bool operator==(const UpdateOf&) const = default;
  };
  std::variant<Delete, Insert, Update, UpdateOf> value;
  bool operator==(const TriggerEvent&) const = default;
};

struct TriggerCmdUpdate {
  std::optional<ResolveType> or_conflict;
  Name tbl_name;
  std::vector<Set> sets;
  std::optional<FromClause> from;
  std::optional<Expr> where_clause;
  bool operator==(const TriggerCmdUpdate&) const = default;
};

struct TriggerCmdInsert {
  std::optional<ResolveType> or_conflict;
  Name tbl_name;
  std::optional<DistinctNames> col_names;
  Owned<Select> select;
  std::optional<Upsert> upsert;
  std::optional<std::vector<ResultColumn>> returning;
  bool operator==(const TriggerCmdInsert&) const = default;
};

struct TriggerCmdDelete {
  Name tbl_name;
  std::optional<Expr> where_clause;
  bool operator==(const TriggerCmdDelete&) const = default;
};

struct TriggerCmd {
  std::variant<Owned<TriggerCmdUpdate>, Owned<TriggerCmdInsert>, Owned<TriggerCmdDelete>, Owned<Select>> value;
  bool operator==(const TriggerCmd&) const = default;
};

struct PragmaBody {
  struct Equals {
    Expr expr;
    bool operator==(const Equals&) const = default;
  };
  struct Call {
    Expr expr;
    bool operator==(const Call&) const = default;
  };
  std::variant<Equals, Call> value;
  bool operator==(const PragmaBody&) const = default;
};

// ---------------------------------------------------------------------------
// Statements

struct Stmt {
  struct AlterTable {
    QualifiedName tbl_name;
    AlterTableBody body;
    bool operator==(const AlterTable&) const = default;
  };
  struct Analyze {
    std::optional<QualifiedName> obj_name;
    bool operator==(const Analyze&) const = default;
  };
  struct Attach {
    Expr expr;
    Expr db_name;
    std::optional<Expr> key;
    bool database_keyword = false;
    bool operator==(const Attach&) const = default;
  };
  struct Begin {
    std::optional<TransactionType> tx_type;
    std::optional<Name> tx_name;
    bool operator==(const Begin&) const = default;
  };
  // COMMIT and END.
  struct Commit {
    std::optional<Name> tx_name;
    bool operator==(const Commit&) const = default;
  };
  struct CreateIndex {
    bool unique = false;
    bool if_not_exists = false;
    QualifiedName idx_name;
    Name tbl_name;
    std::vector<SortedColumn> columns;
    std::optional<Expr> where_clause;
    bool operator==(const CreateIndex&) const = default;
  };
  struct CreateTable {
    bool temporary = false;
    bool if_not_exists = false;
    QualifiedName tbl_name;
    CreateTableBody body;
    bool operator==(const CreateTable&) const = default;
  };
  struct CreateTrigger {
    bool temporary = false;
    bool if_not_exists = false;
    QualifiedName trigger_name;
    std::optional<TriggerTime> time;
    TriggerEvent event;
    QualifiedName tbl_name;
    bool for_each_row = false;
    std::optional<Expr> when_clause;
    std::vector<TriggerCmd> commands;
    bool operator==(const CreateTrigger&) const = default;
  };
  struct CreateView {
    bool temporary = false;
    bool if_not_exists = false;
    QualifiedName view_name;
    std::optional<std::vector<IndexedColumn>> columns;
    ast::Select select;
    bool operator==(const CreateView&) const = default;
  };
  struct CreateVirtualTable {
    bool if_not_exists = false;
    QualifiedName tbl_name;
    Name module_name;
    // The source text of each module argument; absent without parentheses.
    std::optional<std::vector<std::string>> args;
    bool operator==(const CreateVirtualTable&) const = default;
  };
  struct Delete {
    std::optional<ast::With> with;
    QualifiedName tbl_name;
    std::optional<ast::Indexed> indexed;
    std::optional<Expr> where_clause;
    std::optional<std::vector<ResultColumn>> returning;
    std::optional<std::vector<SortedColumn>> order_by;
    std::optional<ast::Limit> limit;
    bool operator==(const Delete&) const = default;
  };
  struct Detach {
    Expr name;
    bool operator==(const Detach&) const = default;
  };
  struct DropIndex {
    bool if_exists = false;
    QualifiedName idx_name;
    bool operator==(const DropIndex&) const = default;
  };
  struct DropTable {
    bool if_exists = false;
    QualifiedName tbl_name;
    bool operator==(const DropTable&) const = default;
  };
  struct DropTrigger {
    bool if_exists = false;
    QualifiedName trigger_name;
    bool operator==(const DropTrigger&) const = default;
  };
  struct DropView {
    bool if_exists = false;
    QualifiedName view_name;
    bool operator==(const DropView&) const = default;
  };
  struct Insert {
    std::optional<ast::With> with;
    std::optional<ResolveType> or_conflict;
    QualifiedName tbl_name;
    std::optional<DistinctNames> columns;
    InsertBody body;
    std::optional<std::vector<ResultColumn>> returning;
    bool operator==(const Insert&) const = default;
  };
  struct Pragma {
    QualifiedName name;
    std::optional<PragmaBody> body;
    bool operator==(const Pragma&) const = default;
  };
  struct Reindex {
    std::optional<QualifiedName> obj_name;
    bool operator==(const Reindex&) const = default;
  };
  struct Release {
    Name name;
    bool operator==(const Release&) const = default;
  };
  struct Rollback {
    std::optional<Name> tx_name;
    std::optional<Name> savepoint_name;
    bool operator==(const Rollback&) const = default;
  };
  struct Savepoint {
    Name name;
    bool operator==(const Savepoint&) const = default;
  };
  struct Select {
    ast::Select select;
    bool operator==(const Select&) const = default;
  };
  struct Update {
    std::optional<ast::With> with;
    std::optional<ResolveType> or_conflict;
    QualifiedName tbl_name;
    std::optional<ast::Indexed> indexed;
    std::vector<ast::Set> sets;
    std::optional<FromClause> from;
    std::optional<Expr> where_clause;
    std::optional<std::vector<ResultColumn>> returning;
    std::optional<std::vector<SortedColumn>> order_by;
    std::optional<ast::Limit> limit;
    bool operator==(const Update&) const = default;
  };
  struct Vacuum {
    std::optional<Name> schema;
    std::optional<Expr> into;
    bool operator==(const Vacuum&) const = default;
  };

  using Node = std::variant<AlterTable, Analyze, Attach, Begin, Commit, CreateIndex, CreateTable, CreateTrigger,
                            CreateView, CreateVirtualTable, Delete, Detach, DropIndex, DropTable, DropTrigger,
                            DropView, Insert, Pragma, Reindex, Release, Rollback, Savepoint, Select, Update,
                            Vacuum>;
  Node node;

  Stmt() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Stmt> && std::is_constructible_v<Node, T &&>)
  Stmt(T&& alternative) : node(std::forward<T>(alternative)) {}
  bool operator==(const Stmt&) const = default;
};

// One parsed command.
struct Cmd {
  enum class Kind : std::uint8_t { Explain, ExplainQueryPlan, Stmt };
  Kind kind = Kind::Stmt;
  ast::Stmt stmt;
  // The deepest nesting of expressions, subqueries and parenthesized joins
  // in the statement, at most the parser's limit of 1000: what the walks of
  // later phases, which recurse along it, must have stack for.
  std::uint32_t nesting = 0;
  bool operator==(const Cmd&) const = default;
};

// ---------------------------------------------------------------------------
// SQL text. Each writes the node's tokens and stops at the first failed
// append, returning that failure.

TokenResult to_tokens(const Name& v, TokenStream& s);
TokenResult to_tokens(const Operator& v, TokenStream& s);
TokenResult to_tokens(const Literal& v, TokenStream& s);
TokenResult to_tokens(const Type& v, TokenStream& s);
TokenResult to_tokens(const Expr& v, TokenStream& s);
TokenResult to_tokens(const FunctionTail& v, TokenStream& s);
TokenResult to_tokens(const Window& v, TokenStream& s);
TokenResult to_tokens(const WindowDef& v, TokenStream& s);
TokenResult to_tokens(const FrameClause& v, TokenStream& s);
TokenResult to_tokens(const FrameBound& v, TokenStream& s);
TokenResult to_tokens(const FrameExclude& v, TokenStream& s);
TokenResult to_tokens(const FrameMode& v, TokenStream& s);
TokenResult to_tokens(const SortedColumn& v, TokenStream& s);
TokenResult to_tokens(const SortOrder& v, TokenStream& s);
TokenResult to_tokens(const NullsOrder& v, TokenStream& s);
TokenResult to_tokens(const ResolveType& v, TokenStream& s);
TokenResult to_tokens(const CompoundOperator& v, TokenStream& s);
TokenResult to_tokens(const QualifiedName& v, TokenStream& s);
TokenResult to_tokens(const As& v, TokenStream& s);
TokenResult to_tokens(const Indexed& v, TokenStream& s);
TokenResult to_tokens(const JoinType& v, TokenStream& s);
TokenResult to_tokens(const JoinConstraint& v, TokenStream& s);
TokenResult to_tokens(const SelectTable& v, TokenStream& s);
TokenResult to_tokens(const FromClause& v, TokenStream& s);
TokenResult to_tokens(const ResultColumn& v, TokenStream& s);
TokenResult to_tokens(const GroupBy& v, TokenStream& s);
TokenResult to_tokens(const Limit& v, TokenStream& s);
TokenResult to_tokens(const CommonTableExpr& v, TokenStream& s);
TokenResult to_tokens(const OneSelect& v, TokenStream& s);
TokenResult to_tokens(const Select& v, TokenStream& s);
TokenResult to_tokens(const IndexedColumn& v, TokenStream& s);
TokenResult to_tokens(const DeferSubclause& v, TokenStream& s);
TokenResult to_tokens(const RefArg& v, TokenStream& s);
TokenResult to_tokens(const ForeignKeyClause& v, TokenStream& s);
TokenResult to_tokens(const NamedColumnConstraint& v, TokenStream& s);
TokenResult to_tokens(const ColumnDefinition& v, TokenStream& s);
TokenResult to_tokens(const TableConstraint& v, TokenStream& s);
TokenResult to_tokens(const NamedTableConstraint& v, TokenStream& s);
TokenResult to_tokens(const CreateTableBody& v, TokenStream& s);
TokenResult to_tokens(const AlterTableBody& v, TokenStream& s);
TokenResult to_tokens(const Set& v, TokenStream& s);
TokenResult to_tokens(const Upsert& v, TokenStream& s);
TokenResult to_tokens(const InsertBody& v, TokenStream& s);
TokenResult to_tokens(const TriggerTime& v, TokenStream& s);
TokenResult to_tokens(const TriggerEvent& v, TokenStream& s);
TokenResult to_tokens(const TriggerCmd& v, TokenStream& s);
TokenResult to_tokens(const PragmaBody& v, TokenStream& s);
TokenResult to_tokens(const Stmt& v, TokenStream& s);

// The whole SQL text of a node as a new string; no terminating ";".
template <class T>
std::string format(const T& value) {
  std::string out;
  WriteTokenStream stream(out);
  (void)to_tokens(value, stream);  // a string stream never fails
  return out;
}

// ---------------------------------------------------------------------------
// Display forms (the text used for result column names, messages and plans).

std::ostream& operator<<(std::ostream& os, const QualifiedName& v);
std::ostream& operator<<(std::ostream& os, const Expr& v);
std::ostream& operator<<(std::ostream& os, CompoundOperator v);
std::ostream& operator<<(std::ostream& os, ResolveType v);
std::ostream& operator<<(std::ostream& os, SortOrder v);
std::ostream& operator<<(std::ostream& os, NullsOrder v);
std::ostream& operator<<(std::ostream& os, FrameMode v);
std::ostream& operator<<(std::ostream& os, FrameExclude v);
std::ostream& operator<<(std::ostream& os, Materialized v);
std::ostream& operator<<(std::ostream& os, Distinctness v);
std::ostream& operator<<(std::ostream& os, const As& v);
std::ostream& operator<<(std::ostream& os, const IndexedColumn& v);
std::ostream& operator<<(std::ostream& os, const Indexed& v);
std::ostream& operator<<(std::ostream& os, const JoinOperator& v);
std::ostream& operator<<(std::ostream& os, JoinType v);
std::ostream& operator<<(std::ostream& os, TableReferenceId v);
std::ostream& operator<<(std::ostream& os, PragmaName v);
std::ostream& operator<<(std::ostream& os, const Literal& v);
std::ostream& operator<<(std::ostream& os, Operator v);
std::ostream& operator<<(std::ostream& os, UnaryOperator v);
std::ostream& operator<<(std::ostream& os, LikeOperator v);

// The display form as a string.
template <class T>
std::string display(const T& value) {
  std::ostringstream os;
  os << value;
  return std::move(os).str();
}

}  // namespace quern_sqlite3_parser::parser::ast
