/*
 * Pins the exact text that debug() gives for commands, expressions and single node values. Two
 * tables pair SQL with the expected dump, and their rows run through the parser helpers first, so
 * a mismatch there can come from the parser as well as from the dump. The last test skips the
 * parser and builds its values directly.
 */
#include "quern_sqlite3_parser/parser/ast/debug.hpp"

#include "../../parse_helpers.hpp"
#include "build.hpp"

#include <gtest/gtest.h>

namespace quern_sqlite3_parser::parser::ast {
namespace {

using namespace test;

// The expected dumps are raw string literals, so a backslash in them is a real character of the
// dump. Name("\"s\"") therefore means that debug() itself escaped the quotes around the name.
struct Case {
  const char* sql;
  const char* want;
};

// Each row must parse to exactly one command. The outermost word of the dump tells how it was
// wrapped: Stmt for a plain statement, Explain or ExplainQueryPlan for the prefixed ones. Names
// and string literals keep the quotes of the SQL text, while a blob keeps just its digits in their
// original case, so x'0aF1' becomes Blob("0aF1").
TEST(DebugText, ParsedCommands) {
  // Some dumps do not follow the SQL word for word. A column's NULL is a NotNull constraint with
  // nullable: true, and DEFERRABLE after REFERENCES becomes a Defer constraint of its own, leaving
  // defer_clause: None. Join words expand to flags: LEFT gives LEFT | OUTER, CROSS gives INNER |
  // CROSS, and FULL gives LEFT | RIGHT | OUTER. A second ON CONFLICT hangs off the first through
  // next. In -2000 the sign is a Unary node around Numeric("2000").
  const Case cases[] = {
      {"EXPLAIN SELECT 1",
       R"txt(Explain(Select(Select { with: None, body: SelectBody { select: Select(SelectInner { distinctness: None, columns: [Expr(Literal(Numeric("1")), None)], from: None, where_clause: None, group_by: None, window_clause: None }), compounds: None }, order_by: None, limit: None })))txt"},
      {"EXPLAIN QUERY PLAN VALUES (1, 'a'), (x'0aF1', NULL)",
       R"txt(ExplainQueryPlan(Select(Select { with: None, body: SelectBody { select: Values([[Literal(Numeric("1")), Literal(String("'a'"))], [Literal(Blob("0aF1")), Literal(Null)]]), compounds: None }, order_by: None, limit: None })))txt"},
      {"BEGIN IMMEDIATE TRANSACTION t",
       R"txt(Stmt(Begin { tx_type: Some(Immediate), tx_name: Some(Name("t")) }))txt"},
      {"ROLLBACK TO SAVEPOINT \"s\"",
       R"txt(Stmt(Rollback { tx_name: None, savepoint_name: Some(Name("\"s\"")) }))txt"},
      {"ATTACH DATABASE 'f.db' AS aux KEY k",
       R"txt(Stmt(Attach { expr: Literal(String("'f.db'")), db_name: Id(Id("aux")), key: Some(Id(Id("k"))), database_keyword: true }))txt"},
      {"VACUUM main INTO 'x'",
       R"txt(Stmt(Vacuum(Some(Name("main")), Some(Literal(String("'x'"))))))txt"},
      {"PRAGMA main.cache_size = -2000",
       R"txt(Stmt(Pragma(QualifiedName { db_name: Some(Name("main")), name: Name("cache_size"), alias: None }, Some(Equals(Unary(Negative, Literal(Numeric("2000"))))))))txt"},
      {"ALTER TABLE t RENAME COLUMN a TO b",
       R"txt(Stmt(AlterTable(QualifiedName { db_name: None, name: Name("t"), alias: None }, RenameColumn { old: Name("a"), new: Name("b") })))txt"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY DESC ON CONFLICT FAIL AUTOINCREMENT, b VARCHAR(10) NULL UNIQUE COLLATE nocase, c DECIMAL(10, 2) REFERENCES p (x) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, d AS (a) STORED, CONSTRAINT pk PRIMARY KEY (a, b), CHECK (a > 0)) WITHOUT ROWID",
       R"txt(Stmt(CreateTable { temporary: false, if_not_exists: false, tbl_name: QualifiedName { db_name: None, name: Name("t"), alias: None }, body: ColumnsAndConstraints { columns: {Name("a"): ColumnDefinition { col_name: Name("a"), col_type: Some(Type { name: "INTEGER", size: None }), constraints: [NamedColumnConstraint { name: None, constraint: PrimaryKey { order: Some(Desc), conflict_clause: Some(Fail), auto_increment: true } }] }, Name("b"): ColumnDefinition { col_name: Name("b"), col_type: Some(Type { name: "VARCHAR", size: Some(MaxSize(Literal(Numeric("10")))) }), constraints: [NamedColumnConstraint { name: None, constraint: NotNull { nullable: true, conflict_clause: None } }, NamedColumnConstraint { name: None, constraint: Unique(None) }, NamedColumnConstraint { name: None, constraint: Collate { collation_name: Name("nocase") } }] }, Name("c"): ColumnDefinition { col_name: Name("c"), col_type: Some(Type { name: "DECIMAL", size: Some(TypeSize(Literal(Numeric("10")), Literal(Numeric("2")))) }), constraints: [NamedColumnConstraint { name: None, constraint: ForeignKey { clause: ForeignKeyClause { tbl_name: Name("p"), columns: Some([IndexedColumn { col_name: Name("x"), collation_name: None, order: None }]), args: [OnDelete(Cascade)] }, defer_clause: None } }, NamedColumnConstraint { name: None, constraint: Defer(DeferSubclause { deferrable: true, init_deferred: Some(InitiallyDeferred) }) }] }, Name("d"): ColumnDefinition { col_name: Name("d"), col_type: None, constraints: [NamedColumnConstraint { name: None, constraint: Generated { expr: Id(Id("a")), storage: Some(Id("STORED")) } }] }}, constraints: Some([NamedTableConstraint { name: Some(Name("pk")), constraint: PrimaryKey { columns: [SortedColumn { expr: Id(Id("a")), order: None, nulls: None }, SortedColumn { expr: Id(Id("b")), order: None, nulls: None }], auto_increment: false, conflict_clause: None } }, NamedTableConstraint { name: None, constraint: Check(Binary(Id(Id("a")), Greater, Literal(Numeric("0")))) }]), options: TableOptions(WITHOUT_ROWID) } }))txt"},
      {"CREATE VIRTUAL TABLE v USING m (a, 'b c')",
       R"txt(Stmt(CreateVirtualTable(CreateVirtualTable { if_not_exists: false, tbl_name: QualifiedName { db_name: None, name: Name("v"), alias: None }, module_name: Name("m"), args: Some(["a", "'b c'"]) })))txt"},
      {"CREATE TRIGGER tr BEFORE UPDATE OF a ON t BEGIN UPDATE OR IGNORE u SET x = 1; INSERT INTO u VALUES (1); DELETE FROM u; SELECT 1; END",
       R"txt(Stmt(CreateTrigger(CreateTrigger { temporary: false, if_not_exists: false, trigger_name: QualifiedName { db_name: None, name: Name("tr"), alias: None }, time: Some(Before), event: UpdateOf(DistinctNames([Name("a")])), tbl_name: QualifiedName { db_name: None, name: Name("t"), alias: None }, for_each_row: false, when_clause: None, commands: [Update(TriggerCmdUpdate { or_conflict: Some(Ignore), tbl_name: Name("u"), sets: [Set { col_names: DistinctNames([Name("x")]), expr: Literal(Numeric("1")) }], from: None, where_clause: None }), Insert(TriggerCmdInsert { or_conflict: None, tbl_name: Name("u"), col_names: None, select: Select { with: None, body: SelectBody { select: Values([[Literal(Numeric("1"))]]), compounds: None }, order_by: None, limit: None }, upsert: None, returning: None }), Delete(TriggerCmdDelete { tbl_name: Name("u"), where_clause: None }), Select(Select { with: None, body: SelectBody { select: Select(SelectInner { distinctness: None, columns: [Expr(Literal(Numeric("1")), None)], from: None, where_clause: None, group_by: None, window_clause: None }), compounds: None }, order_by: None, limit: None })] })))txt"},
      {"INSERT OR REPLACE INTO main.t AS x (a, b) SELECT 1, 2 ON CONFLICT (a) DO UPDATE SET (a, b) = (1, 2) ON CONFLICT DO NOTHING RETURNING *, t.*",
       R"txt(Stmt(Insert(Insert { with: None, or_conflict: Some(Replace), tbl_name: QualifiedName { db_name: Some(Name("main")), name: Name("t"), alias: Some(Name("x")) }, columns: Some(DistinctNames([Name("a"), Name("b")])), body: Select(Select { with: None, body: SelectBody { select: Select(SelectInner { distinctness: None, columns: [Expr(Literal(Numeric("1")), None), Expr(Literal(Numeric("2")), None)], from: None, where_clause: None, group_by: None, window_clause: None }), compounds: None }, order_by: None, limit: None }, Some(Upsert { index: Some(UpsertIndex { targets: [SortedColumn { expr: Id(Id("a")), order: None, nulls: None }], where_clause: None }), do_clause: Update { sets: [Set { col_names: DistinctNames([Name("a"), Name("b")]), expr: Parenthesized([Literal(Numeric("1")), Literal(Numeric("2"))]) }], where_clause: None }, next: Some(Upsert { index: None, do_clause: Nothing, next: None }) })), returning: Some([Star, TableStar(Name("t"))]) })))txt"},
      {"DELETE FROM t NOT INDEXED WHERE a LIMIT 1 OFFSET 2",
       R"txt(Stmt(Delete(Delete { with: None, tbl_name: QualifiedName { db_name: None, name: Name("t"), alias: None }, indexed: Some(NotIndexed), where_clause: Some(Id(Id("a"))), returning: None, order_by: None, limit: Some(Limit { expr: Literal(Numeric("1")), offset: Some(Literal(Numeric("2"))) }) })))txt"},
      {"WITH RECURSIVE c(n) AS NOT MATERIALIZED (SELECT 1) SELECT DISTINCT c.n x FROM c AS a INDEXED BY i LEFT JOIN f(1) ON x CROSS JOIN w, u FULL JOIN v USING (n) GROUP BY n HAVING n WINDOW w AS (w0 RANGE UNBOUNDED PRECEDING) UNION ALL SELECT 2 ORDER BY 1 LIMIT 5",
       R"txt(Stmt(Select(Select { with: Some(With { recursive: true, ctes: [CommonTableExpr { tbl_name: Name("c"), columns: Some([IndexedColumn { col_name: Name("n"), collation_name: None, order: None }]), materialized: No, select: Select { with: None, body: SelectBody { select: Select(SelectInner { distinctness: None, columns: [Expr(Literal(Numeric("1")), None)], from: None, where_clause: None, group_by: None, window_clause: None }), compounds: None }, order_by: None, limit: None } }] }), body: SelectBody { select: Select(SelectInner { distinctness: Some(Distinct), columns: [Expr(Qualified(Name("c"), Name("n")), Some(Elided(Name("x"))))], from: Some(FromClause { select: Some(Table(QualifiedName { db_name: None, name: Name("c"), alias: None }, Some(As(Name("a"))), Some(IndexedBy(Name("i"))))), joins: Some([JoinedSelectTable { operator: TypedJoin(Some(JoinType(LEFT | OUTER))), table: TableCall(QualifiedName { db_name: None, name: Name("f"), alias: None }, Some([Literal(Numeric("1"))]), None), constraint: Some(On(Id(Id("x")))) }, JoinedSelectTable { operator: TypedJoin(Some(JoinType(INNER | CROSS))), table: Table(QualifiedName { db_name: None, name: Name("w"), alias: None }, None, None), constraint: None }, JoinedSelectTable { operator: Comma, table: Table(QualifiedName { db_name: None, name: Name("u"), alias: None }, None, None), constraint: None }, JoinedSelectTable { operator: TypedJoin(Some(JoinType(LEFT | RIGHT | OUTER))), table: Table(QualifiedName { db_name: None, name: Name("v"), alias: None }, None, None), constraint: Some(Using(DistinctNames([Name("n")]))) }]), op: None }), where_clause: None, group_by: Some(GroupBy { exprs: [Id(Id("n"))], having: Some(Id(Id("n"))) }), window_clause: Some([WindowDef { name: Name("w"), window: Window { base: Some(Name("w0")), partition_by: None, order_by: None, frame_clause: Some(FrameClause { mode: Range, start: UnboundedPreceding, end: None, exclude: None }) } }]) }), compounds: Some([CompoundSelect { operator: UnionAll, select: Select(SelectInner { distinctness: None, columns: [Expr(Literal(Numeric("2")), None)], from: None, where_clause: None, group_by: None, window_clause: None }) }]) }, order_by: Some([SortedColumn { expr: Literal(Numeric("1")), order: None, nulls: None }]), limit: Some(Limit { expr: Literal(Numeric("5")), offset: None }) })))txt"},
  };
  for (const auto& c : cases) {
    // All rows share the same assertion lines, so the trace is what names the failing SQL.
    SCOPED_TRACE(c.sql);
    auto cmds = parse_test::parse_all(c.sql);
    // This has to stop the test, because the next line reads cmds[0], which does not exist in an
    // empty result. The rows after a failing one are then not run. The trigger row also counts as
    // one command, although its body holds four statements ended by semicolons.
    ASSERT_EQ(cmds.size(), 1u);
    // A text mismatch is recorded and the loop goes on, so one run can report several rows.
    EXPECT_EQ(debug(cmds[0]), c.want);
  }
}

// Rows hold a bare expression, which expr_of turns into a tree. Nesting in the dump shows
// precedence: in -a.b * ?3 the minus wraps a.b alone, and that Unary is the left side of Multiply.
// Parameters lose a leading question mark but keep a colon, so ?3 is Variable("3"), :name is
// Variable(":name"), and a lone ? is Variable("").
TEST(DebugText, ParsedExpressions) {
  // Several rows differ in one detail that picks another node or an absent part. Empty parentheses
  // give None, as in f() and x IN (), while count(*) has its own FunctionCallStar node. After IN,
  // a parenthesized list gives InList and a table name gives InTable, whose args are Some for f(1)
  // and None for main.t. VARCHAR(10) has a MaxSize, DECIMAL(10, 2) a TypeSize with both numbers,
  // and CAST(x AS) no type. NOT before BETWEEN, IN or REGEXP is a flag, whereas a prefix NOT is a
  // Unary node.
  const Case cases[] = {
      {"a NOT BETWEEN 1 AND 2",
       R"txt(Between { lhs: Id(Id("a")), not: true, start: Literal(Numeric("1")), end: Literal(Numeric("2")) })txt"},
      {"-a.b * ?3",
       R"txt(Binary(Unary(Negative, Qualified(Name("a"), Name("b"))), Multiply, Variable("3")))txt"},
      {"CASE x WHEN 1 THEN 'a' ELSE NULL END",
       R"txt(Case { base: Some(Id(Id("x"))), when_then_pairs: [(Literal(Numeric("1")), Literal(String("'a'")))], else_expr: Some(Literal(Null)) })txt"},
      {"CAST(x AS VARCHAR(10))",
       R"txt(Cast { expr: Id(Id("x")), type_name: Some(Type { name: "VARCHAR", size: Some(MaxSize(Literal(Numeric("10")))) }) })txt"},
      {"CAST(x AS DECIMAL(10, 2))",
       R"txt(Cast { expr: Id(Id("x")), type_name: Some(Type { name: "DECIMAL", size: Some(TypeSize(Literal(Numeric("10")), Literal(Numeric("2")))) }) })txt"},
      {"CAST(x AS)",
       R"txt(Cast { expr: Id(Id("x")), type_name: None })txt"},
      {"x COLLATE NOCASE",
       R"txt(Collate(Id(Id("x")), "NOCASE"))txt"},
      {"main.t.c",
       R"txt(DoublyQualified(Name("main"), Name("t"), Name("c")))txt"},
      {"EXISTS (SELECT 1)",
       R"txt(Exists(Select { with: None, body: SelectBody { select: Select(SelectInner { distinctness: None, columns: [Expr(Literal(Numeric("1")), None)], from: None, where_clause: None, group_by: None, window_clause: None }), compounds: None }, order_by: None, limit: None }))txt"},
      {"count(DISTINCT x ORDER BY y) FILTER (WHERE x > 1) OVER (PARTITION BY z ROWS BETWEEN 2 PRECEDING AND 1 FOLLOWING EXCLUDE NO OTHERS)",
       R"txt(FunctionCall { name: Id("count"), distinctness: Some(Distinct), args: Some([Id(Id("x"))]), order_by: Some([SortedColumn { expr: Id(Id("y")), order: None, nulls: None }]), filter_over: Some(FunctionTail { filter_clause: Some(Binary(Id(Id("x")), Greater, Literal(Numeric("1")))), over_clause: Some(Window(Window { base: None, partition_by: Some([Id(Id("z"))]), order_by: None, frame_clause: Some(FrameClause { mode: Rows, start: Preceding(Literal(Numeric("2"))), end: Some(Following(Literal(Numeric("1")))), exclude: Some(NoOthers) }) })) }) })txt"},
      {"count(*) OVER \"W\"",
       R"txt(FunctionCallStar { name: Id("count"), filter_over: Some(FunctionTail { filter_clause: None, over_clause: Some(Name(Name("\"W\""))) }) })txt"},
      {"f()",
       R"txt(FunctionCall { name: Id("f"), distinctness: None, args: None, order_by: None, filter_over: None })txt"},
      {"x NOT IN (1, 2)",
       R"txt(InList { lhs: Id(Id("x")), not: true, rhs: Some([Literal(Numeric("1")), Literal(Numeric("2"))]) })txt"},
      {"x IN ()",
       R"txt(InList { lhs: Id(Id("x")), not: false, rhs: None })txt"},
      {"x IN main.t",
       R"txt(InTable { lhs: Id(Id("x")), not: false, rhs: QualifiedName { db_name: Some(Name("main")), name: Name("t"), alias: None }, args: None })txt"},
      {"x IN f(1)",
       R"txt(InTable { lhs: Id(Id("x")), not: false, rhs: QualifiedName { db_name: None, name: Name("f"), alias: None }, args: Some([Literal(Numeric("1"))]) })txt"},
      {"a ISNULL",
       R"txt(IsNull(Id(Id("a"))))txt"},
      {"b NOTNULL",
       R"txt(NotNull(Id(Id("b"))))txt"},
      {"x NOT REGEXP 'a' ESCAPE 'b'",
       R"txt(Like { lhs: Id(Id("x")), not: true, op: Regexp, rhs: Literal(String("'a'")), escape: Some(Literal(String("'b'"))) })txt"},
      {"CURRENT_DATE",
       R"txt(Literal(CurrentDate))txt"},
      {"X'0aF1'",
       R"txt(Literal(Blob("0aF1")))txt"},
      {"(a, b)",
       R"txt(Parenthesized([Id(Id("a")), Id(Id("b"))]))txt"},
      {"RAISE(ABORT, 'no')",
       R"txt(Raise(Abort, Some(Literal(String("'no'")))))txt"},
      {"RAISE(IGNORE)",
       R"txt(Raise(Ignore, None))txt"},
      {"NOT ~+x",
       R"txt(Unary(Not, Unary(BitwiseNot, Unary(Positive, Id(Id("x"))))))txt"},
      {":name",
       R"txt(Variable(":name"))txt"},
      {"?",
       R"txt(Variable(""))txt"},
      {"a -> '$.b'",
       R"txt(Binary(Id(Id("a")), ArrowRight, Literal(String("'$.b'"))))txt"},
      {"a IS NOT b",
       R"txt(Binary(Id(Id("a")), IsNot, Id(Id("b"))))txt"},
      {"'it''s'",
       R"txt(Literal(String("'it''s'")))txt"},
      {"\"q\"\"x\"",
       R"txt(Id(Id("\"q\"\"x\"")))txt"},
      {"[br]",
       R"txt(Id(Id("[br]")))txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Quoted identifiers come back undecoded: "q""x" keeps its doubled quote and [br] its
    // brackets.
    EXPECT_EQ(debug(parse_test::expr_of(c.sql)), c.want);
  }
}

// Values the parser does not make: bound references, parked join operators,
// flag sets with bits outside their table, texts that need escapes.
TEST(DebugText, HandBuiltValues) {
  // A database index of zero is a present value and has to print as Some(0). The explicit
  // std::size_t engages the optional; the row id below covers the None side.
  EXPECT_EQ(debug(Expr(Expr::Column{std::size_t{0}, TableReferenceId{7}, 2, true})),
            "Column { database: Some(0), table: TableReferenceId(7), column: 2, is_rowid_alias: true }");
  EXPECT_EQ(debug(Expr(Expr::RowId{std::nullopt, TableReferenceId{12}})),
            "RowId { database: None, table: TableReferenceId(12) }");
  // The two levels of absence must stay apart. A null select prints None, but the operator is
  // present with no join type inside, which gives Some(TypedJoin(None)) and not None.
  EXPECT_EQ(debug(FromClause{nullptr, std::nullopt, JoinOperator{JoinOperator::TypedJoin{std::nullopt}}}),
            "FromClause { select: None, joins: None, op: Some(TypedJoin(None)) }");

  // With no flag set, the parentheses stay and are empty.
  EXPECT_EQ(debug(JoinType{}), "JoinType()");
  // The flags are combined here in a different order from the expected text. An integer does not
  // remember that order, so the dump has to use a fixed one.
  EXPECT_EQ(debug(JoinType{JoinType::OUTER | JoinType::NATURAL | JoinType::LEFT}), "JoinType(NATURAL | LEFT | OUTER)");
  // A bit without a name must not vanish from the dump; it follows the named flags in hexadecimal.
  EXPECT_EQ(debug(JoinType{JoinType::LEFT | 0x40}), "JoinType(LEFT | 0x40)");
  // Table options follow the same pattern, with names joined by a bar.
  EXPECT_EQ(debug(TableOptions{TableOptions::WITHOUT_ROWID | TableOptions::STRICT}),
            "TableOptions(WITHOUT_ROWID | STRICT)");

  EXPECT_EQ(debug(Literal::keyword("ON")), R"txt(Keyword("ON"))txt");
  EXPECT_EQ(debug(N("\"a\"\"b\\\n\t\x01" "\xC3\xA9\"")), R"txt(Name(Name("\"a\"\"b\\\n\t\u{1}é\"")))txt");
  // The explicit length of 2 keeps the zero byte and the x. Built from the bare literal, the
  // string would end at the zero byte and be empty. The dump writes that byte as \0.
  EXPECT_EQ(debug(Expr::Variable{std::string("\0x", 2)}), R"txt(Variable("\0x"))txt");
}

}  // namespace
}  // namespace quern_sqlite3_parser::parser::ast
