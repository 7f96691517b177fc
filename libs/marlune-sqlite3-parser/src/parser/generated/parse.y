// The grammar of the SQL dialect, read by tools/lalrgen.py at build time.
//
// Notation. A rule is "NUMBER lhs(LABEL) ::= sym(LABEL) ... . [PREC] { action }".
// Rule numbers are fixed: the tables and reduce codes are indexed by them.
// "A|B|C" is one position that takes any of the listed kinds; the action sees
// the token that was read, and "@X" gives its kind. Terminals are the token
// kinds, named as in dialect/token.hpp. Labels bind values in the action: a
// terminal's value is its token, a nonterminal's value has the type given by
// %type. A rule whose left-hand label equals the label of its first
// right-hand symbol modifies that value in place.

%token
  EOI SEMICOLON EXPLAIN QUERY PLAN BEGIN TRANSACTION DEFERRED IMMEDIATE EXCLUSIVE COMMIT END
  ROLLBACK SAVEPOINT RELEASE TO TABLE CREATE IF NOT EXISTS TEMP LEFT_PAREN RIGHT_PAREN AS COMMA
  WITHOUT ABORT ACTION AFTER ANALYZE ASC ATTACH BEFORE BY CASCADE CAST CONFLICT DATABASE DESC
  DETACH EACH FAIL OR AND IS SPARE MATCH LIKE_WORD BETWEEN IN ISNULL NOTNULL NOT_EQUAL EQUAL
  GREATER LESS_EQUAL LESS GREATER_EQUAL ESCAPE IDENTIFIER COLUMN DO FOR IGNORE INITIALLY INSTEAD NO
  KEY OF OFFSET PRAGMA RAISE RECURSIVE REPLACE RESTRICT ROW ROWS TRIGGER VACUUM VIEW VIRTUAL WITH
  NULLS FIRST LAST CURRENT FOLLOWING PARTITION PRECEDING RANGE UNBOUNDED EXCLUDE GROUPS OTHERS TIES
  GENERATED ALWAYS MATERIALIZED REINDEX RENAME CTIME_WORD WILDCARD BIT_AND BIT_OR LEFT_SHIFT
  RIGHT_SHIFT PLUS MINUS STAR SLASH PERCENT CONCAT ARROW COLLATE BIT_NOT ON INDEXED STRING
  JOIN_WORD CONSTRAINT DEFAULT NULL PRIMARY UNIQUE CHECK REFERENCES AUTOINCREMENT INSERT DELETE
  UPDATE SET DEFERRABLE FOREIGN DROP UNION ALL EXCEPT INTERSECT SELECT VALUES DISTINCT DOT FROM
  JOIN USING ORDER GROUP HAVING LIMIT WHERE RETURNING INTO NOTHING BLOB FLOAT INTEGER VARIABLE CASE
  WHEN THEN ELSE INDEX ALTER ADD WINDOW OVER FILTER.

// Keywords that may stand where the grammar wants an identifier: the engine
// retries them as IDENTIFIER when the state has no action of their own.
%fallback IDENTIFIER
  EXPLAIN QUERY PLAN BEGIN DEFERRED IMMEDIATE EXCLUSIVE END ROLLBACK SAVEPOINT RELEASE IF TEMP
  WITHOUT ABORT ACTION AFTER ANALYZE ASC ATTACH BEFORE BY CASCADE CAST CONFLICT DATABASE DESC
  DETACH EACH FAIL MATCH LIKE_WORD COLUMN DO FOR IGNORE INITIALLY INSTEAD NO KEY OF OFFSET PRAGMA
  RAISE RECURSIVE REPLACE RESTRICT ROW ROWS TRIGGER VACUUM VIEW VIRTUAL WITH NULLS FIRST LAST
  CURRENT FOLLOWING PARTITION PRECEDING RANGE UNBOUNDED EXCLUDE GROUPS OTHERS TIES GENERATED ALWAYS
  MATERIALIZED REINDEX RENAME CTIME_WORD NOTHING.

// Inside the argument list of CREATE VIRTUAL TABLE any token that has no
// action of its own is taken as an argument token.
%wildcard WILDCARD.

// Operator precedence, lowest first.
%left OR.
%left AND.
%right NOT.
%left IS MATCH LIKE_WORD BETWEEN IN ISNULL NOTNULL NOT_EQUAL EQUAL.
%left GREATER LESS_EQUAL LESS GREATER_EQUAL.
%right ESCAPE.
%left BIT_AND BIT_OR LEFT_SHIFT RIGHT_SHIFT.
%left PLUS MINUS.
%left STAR SLASH PERCENT.
%left CONCAT ARROW.
%left COLLATE.
%right BIT_NOT.
// After a FROM item, ON starts its join constraint (not an upsert clause).
%nonassoc ON.

%start_symbol sql_text.

// Nesting depth: rules that build an expression from other values, and the
// parenthesized items of FROM and WITH, add one level.
%nest expr.
%nest_rule 130 131 338.

// Code at the top of the generated value header: the types of the values.
%header {
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quern_sqlite3_parser/parser/ast/ast.hpp"
}

// Code at the top of the generated actions.
%include {
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "parser/sql_actions.hpp"
#include "quern_sqlite3_parser/parser/constructors.hpp"

namespace quern_sqlite3_parser::parser {
namespace {

using dialect::TokenType;

support::Unexpected<ParserError> custom(std::string message) {
  return support::unexpected(ParserError::custom(std::move(message)));
}

template <class T>
ast::Owned<T> owned(T value) {
  return ast::Owned<T>(std::move(value));
}

template <class T>
ast::Owned<T> owned(std::optional<T> value) {
  return value ? ast::Owned<T>(std::move(*value)) : ast::Owned<T>();
}

constexpr std::uint16_t kind(TokenType t) { return dialect::to_u16(t); }

// Constraints take the pending CONSTRAINT name, if any.
ast::NamedColumnConstraint named_column(Context& ctx, ast::ColumnConstraint c) {
  std::optional<ast::Name> name = std::move(ctx.constraint_name);
  ctx.constraint_name.reset();
  return ast::NamedColumnConstraint{std::move(name), std::move(c)};
}

ast::NamedTableConstraint named_table(Context& ctx, ast::TableConstraint c) {
  std::optional<ast::Name> name = std::move(ctx.constraint_name);
  ctx.constraint_name.reset();
  return ast::NamedTableConstraint{std::move(name), std::move(c)};
}

// A number as written; an Expr is made from it where it is to stay.
ast::Expr::Literal numeric(const dialect::Token& t) { return {ast::Literal::numeric(t.unwrap())}; }

}  // namespace
}  // namespace quern_sqlite3_parser::parser
}

// ---------------------------------------------------------------------------
// Commands, EXPLAIN and transactions. A command is complete when
// finished_command is reduced, on the ";" after it.

376 sql_text ::= command_list.
377 command_list ::= command_list command_item.
378 command_list ::= command_item.
379 command_item ::= SEMICOLON.
380 command_item ::= finished_command SEMICOLON.
381 command_item ::= explain_prefix finished_command SEMICOLON.
2 finished_command ::= statement. { ctx.done = true; }
0 explain_prefix ::= EXPLAIN. { ctx.explain = ExplainKind::Explain; }
1 explain_prefix ::= EXPLAIN QUERY PLAN. { ctx.explain = ExplainKind::QueryPlan; }
382 savepoint_keyword_opt ::= SAVEPOINT.
383 savepoint_keyword_opt ::= .
384 create_keyword ::= CREATE.

%type transaction_kind_opt {std::optional<ast::TransactionType>}
%type transaction_name_opt {std::optional<ast::Name>}

3 statement ::= BEGIN transaction_kind_opt(K) transaction_name_opt(N).
  { ctx.stmt.emplace(ast::Stmt::Begin{K, std::move(N)}); }
7 transaction_kind_opt(A) ::= . { A = std::nullopt; }
8 transaction_kind_opt(A) ::= DEFERRED. { A = ast::TransactionType::Deferred; }
9 transaction_kind_opt(A) ::= IMMEDIATE. { A = ast::TransactionType::Immediate; }
10 transaction_kind_opt(A) ::= EXCLUSIVE. { A = ast::TransactionType::Exclusive; }
4 transaction_name_opt(A) ::= . { A = std::nullopt; }
5 transaction_name_opt(A) ::= TRANSACTION. { A = std::nullopt; }
6 transaction_name_opt(A) ::= TRANSACTION name(N). { A = std::move(N); }
11 statement ::= COMMIT|END transaction_name_opt(N). { ctx.stmt.emplace(ast::Stmt::Commit{std::move(N)}); }
12 statement ::= ROLLBACK transaction_name_opt(N).
  { ctx.stmt.emplace(ast::Stmt::Rollback{std::move(N), std::nullopt}); }
15 statement ::= ROLLBACK transaction_name_opt(N) TO savepoint_keyword_opt name(S).
  { ctx.stmt.emplace(ast::Stmt::Rollback{std::move(N), std::move(S)}); }
13 statement ::= SAVEPOINT name(N). { ctx.stmt.emplace(ast::Stmt::Savepoint{std::move(N)}); }
14 statement ::= RELEASE savepoint_keyword_opt name(N). { ctx.stmt.emplace(ast::Stmt::Release{std::move(N)}); }

// ---------------------------------------------------------------------------
// Names. Keywords that fall back to IDENTIFIER arrive here as identifiers;
// INDEXED and the join words are accepted as names by the grammar itself.

%type name {ast::Name}
%type qualified_name {ast::QualifiedName}
%type target_table {ast::QualifiedName}
%type name_list {ast::DistinctNames}

30 name(A) ::= IDENTIFIER|INDEXED|JOIN_WORD(T). { A = ast::name_from_token(T); }
31 name(A) ::= STRING(T). { A = ast::name_from_token(T); }
132 qualified_name(A) ::= name(N). { A = ast::QualifiedName{std::nullopt, std::move(N), std::nullopt}; }
133 qualified_name(A) ::= name(D) DOT name(N). { A = ast::QualifiedName{std::move(D), std::move(N), std::nullopt}; }
134 target_table(A) ::= name(N). { A = ast::QualifiedName{std::nullopt, std::move(N), std::nullopt}; }
135 target_table(A) ::= name(D) DOT name(N). { A = ast::QualifiedName{std::move(D), std::move(N), std::nullopt}; }
136 target_table(A) ::= name(D) DOT name(N) AS name(L).
  { A = ast::QualifiedName{std::move(D), std::move(N), std::move(L)}; }
137 target_table(A) ::= name(N) AS name(L). { A = ast::QualifiedName{std::nullopt, std::move(N), std::move(L)}; }
194 name_list(A) ::= name(N). { A = ast::DistinctNames::single(std::move(N)); }
193 name_list(A) ::= name_list(A) COMMA name(N). { TRY_VOID(ast::distinct_names_insert(A, std::move(N))); }

// ---------------------------------------------------------------------------
// CREATE TABLE, column definitions and declared types

%type temporary_opt {bool}
%type if_not_exists_opt {bool}
%type table_definition {ast::CreateTableBody}
%type column_definitions {ast::NameMap<ast::ColumnDefinition>}
%type table_options {ast::TableOptions}
%type table_option {ast::TableOptions}
%type column_head {std::pair<ast::Name, std::optional<ast::Type>>}
%type declared_type_opt {std::optional<ast::Type>}
%type type_words {std::string}
%type signed_number {ast::Expr}
%type unsigned_number {ast::Expr}
%type negative_number {ast::Expr}

16 statement ::= create_keyword temporary_opt(T) TABLE if_not_exists_opt(E) qualified_name(N) table_definition(B).
  { ctx.stmt.emplace(ast::Stmt::CreateTable{T, E, std::move(N), std::move(B)}); }
19 temporary_opt(A) ::= TEMP. { A = true; }
20 temporary_opt(A) ::= . { A = false; }
17 if_not_exists_opt(A) ::= . { A = false; }
18 if_not_exists_opt(A) ::= IF NOT EXISTS. { A = true; }
21 table_definition(A) ::= LEFT_PAREN column_definitions(C) table_constraints_opt(K) RIGHT_PAREN table_options(O).
  { A = ast::CreateTableBody{ast::CreateTableBody::ColumnsAndConstraints{std::move(C), std::move(K), O}}; }
22 table_definition(A) ::= AS select(S). { A = ast::CreateTableBody{ast::CreateTableBody::AsSelect{owned(std::move(S))}}; }
23 table_options(A) ::= . { A = ast::TableOptions{}; }
385 table_options ::= table_option.
24 table_options(A) ::= table_options(A) COMMA table_option(O). { A.bits |= O.bits; }
25 table_option(A) ::= WITHOUT name(N). {
  if (!(N == std::string_view("rowid"))) return custom("unknown table option: " + ast::display(N));
  A.bits = ast::TableOptions::WITHOUT_ROWID;
}
26 table_option(A) ::= name(N). {
  if (!(N == std::string_view("strict"))) return custom("unknown table option: " + ast::display(N));
  A.bits = ast::TableOptions::STRICT;
}
28 column_definitions(A) ::= column_head(H) column_constraints(C).
  { TRY_VOID(ast::add_column(A, ast::ColumnDefinition{std::move(H.first), std::move(H.second), std::move(C)})); }
27 column_definitions(A) ::= column_definitions(A) COMMA column_head(H) column_constraints(C).
  { TRY_VOID(ast::add_column(A, ast::ColumnDefinition{std::move(H.first), std::move(H.second), std::move(C)})); }
29 column_head(A) ::= name(N) declared_type_opt(T). { A = {std::move(N), std::move(T)}; }
32 declared_type_opt(A) ::= . { A = std::nullopt; }
33 declared_type_opt(A) ::= type_words(W). { A = ast::Type{std::move(W), std::nullopt}; }
34 declared_type_opt(A) ::= type_words(W) LEFT_PAREN signed_number(X) RIGHT_PAREN.
  { A = ast::Type{std::move(W), ast::TypeSize{owned(std::move(X)), nullptr}}; }
35 declared_type_opt(A) ::= type_words(W) LEFT_PAREN signed_number(X) COMMA signed_number(Y) RIGHT_PAREN.
  { A = ast::Type{std::move(W), ast::TypeSize{owned(std::move(X)), owned(std::move(Y))}}; }
36 type_words(A) ::= IDENTIFIER|STRING(T). { A = T.unwrap(); }
37 type_words(A) ::= type_words(A) IDENTIFIER|STRING(T). {
  A += ' ';
  A += T.text();
}
386 signed_number ::= unsigned_number.
387 signed_number ::= negative_number.
283 unsigned_number(A) ::= FLOAT|INTEGER(T). { A = numeric(T); }
282 unsigned_number(A) ::= PLUS FLOAT|INTEGER(T). { A = ast::Expr::unary(ast::UnaryOperator::Positive, numeric(T)); }
284 negative_number(A) ::= MINUS FLOAT|INTEGER(T). { A = ast::Expr::unary(ast::UnaryOperator::Negative, numeric(T)); }

// ---------------------------------------------------------------------------
// Column and table constraints, foreign keys, conflict clauses.
//
// CONSTRAINT name is an item of its own in both constraint lists: it leaves
// the name pending in the context, and the next constraint built takes it
// (except a lone deferrable clause). A list skips an item while a name is
// pending; a comma between table constraints drops a pending name.

%type column_constraints {std::vector<ast::NamedColumnConstraint>}
%type column_constraint {std::optional<ast::NamedColumnConstraint>}
%type generated_clause {ast::ColumnConstraint}
%type table_constraints_opt {std::optional<std::vector<ast::NamedTableConstraint>>}
%type table_constraint_list {std::vector<ast::NamedTableConstraint>}
%type table_constraint {std::optional<ast::NamedTableConstraint>}
%type autoincrement_opt {bool}
%type foreign_key_args {std::vector<ast::RefArg>}
%type foreign_key_arg {ast::RefArg}
%type foreign_key_action {ast::RefAct}
%type deferrable_clause {ast::DeferSubclause}
%type deferrable_clause_opt {std::optional<ast::DeferSubclause>}
%type initially_opt {std::optional<ast::InitDeferredPred>}
%type conflict_clause_opt {std::optional<ast::ResolveType>}
%type or_conflict_opt {std::optional<ast::ResolveType>}
%type resolve_type {ast::ResolveType}
%type raise_type {ast::ResolveType}
%type column_list_opt {std::optional<std::vector<ast::IndexedColumn>>}
%type indexed_columns {std::vector<ast::IndexedColumn>}
%type collation_opt {std::optional<ast::Name>}

39 column_constraints(A) ::= . { A = {}; }
38 column_constraints(A) ::= column_constraints(A) column_constraint(C).
  { if (!ctx.constraint_name && C) A.push_back(std::move(*C)); }
40 column_constraint(A) ::= CONSTRAINT name(N). {
  ctx.constraint_name = std::move(N);
  A = std::nullopt;
}
41 column_constraint(A) ::= DEFAULT literal(E). { A = named_column(ctx, {ast::ColumnConstraint::Default{std::move(E)}}); }
42 column_constraint(A) ::= DEFAULT LEFT_PAREN expr(E) RIGHT_PAREN.
  { A = named_column(ctx, {ast::ColumnConstraint::Default{ast::expr_parenthesized(std::move(E))}}); }
43 column_constraint(A) ::= DEFAULT PLUS literal(E).
  { A = named_column(ctx, {ast::ColumnConstraint::Default{ast::Expr::unary(ast::UnaryOperator::Positive, std::move(E))}}); }
44 column_constraint(A) ::= DEFAULT MINUS literal(E).
  { A = named_column(ctx, {ast::ColumnConstraint::Default{ast::Expr::unary(ast::UnaryOperator::Negative, std::move(E))}}); }
45 column_constraint(A) ::= DEFAULT IDENTIFIER|INDEXED(T).
  { A = named_column(ctx, {ast::ColumnConstraint::Default{ast::expr_id(T)}}); }
46 column_constraint(A) ::= NULL conflict_clause_opt(R). { A = named_column(ctx, {ast::ColumnConstraint::NotNull{true, R}}); }
47 column_constraint(A) ::= NOT NULL conflict_clause_opt(R). { A = named_column(ctx, {ast::ColumnConstraint::NotNull{false, R}}); }
48 column_constraint(A) ::= PRIMARY KEY sort_order_opt(O) conflict_clause_opt(R) autoincrement_opt(I).
  { A = named_column(ctx, {ast::ColumnConstraint::PrimaryKey{O, R, I}}); }
49 column_constraint(A) ::= UNIQUE conflict_clause_opt(R). { A = named_column(ctx, {ast::ColumnConstraint::Unique{R}}); }
50 column_constraint(A) ::= CHECK LEFT_PAREN expr(E) RIGHT_PAREN.
  { A = named_column(ctx, {ast::ColumnConstraint::Check{std::move(E)}}); }
51 column_constraint(A) ::= REFERENCES name(T) column_list_opt(C) foreign_key_args(G). {
  A = named_column(ctx, {ast::ColumnConstraint::ForeignKey{ast::ForeignKeyClause{std::move(T), std::move(C), std::move(G)},
                                                    std::nullopt}});
}
52 column_constraint(A) ::= deferrable_clause(D).
  { A = ast::NamedColumnConstraint{std::nullopt, {ast::ColumnConstraint::Defer{D}}}; }
53 column_constraint(A) ::= COLLATE IDENTIFIER|STRING(T).
  { A = named_column(ctx, {ast::ColumnConstraint::Collate{ast::name_from_token(T)}}); }
54 column_constraint(A) ::= GENERATED ALWAYS AS generated_clause(G). { A = named_column(ctx, std::move(G)); }
55 column_constraint(A) ::= AS generated_clause(G). { A = named_column(ctx, std::move(G)); }
56 generated_clause(A) ::= LEFT_PAREN expr(E) RIGHT_PAREN.
  { A = ast::ColumnConstraint{ast::ColumnConstraint::Generated{std::move(E), std::nullopt}}; }
57 generated_clause(A) ::= LEFT_PAREN expr(E) RIGHT_PAREN IDENTIFIER(T).
  { A = ast::ColumnConstraint{ast::ColumnConstraint::Generated{std::move(E), ast::id_from_token(T)}}; }
58 autoincrement_opt(A) ::= . { A = false; }
59 autoincrement_opt(A) ::= AUTOINCREMENT. { A = true; }

60 foreign_key_args(A) ::= . { A = {}; }
61 foreign_key_args(A) ::= foreign_key_args(A) foreign_key_arg(X). { A.push_back(std::move(X)); }
62 foreign_key_arg(A) ::= MATCH name(N). { A = ast::RefArg{ast::RefArg::Match{std::move(N)}}; }
63 foreign_key_arg(A) ::= ON INSERT foreign_key_action(X). { A = ast::RefArg{ast::RefArg::OnInsert{X}}; }
64 foreign_key_arg(A) ::= ON DELETE foreign_key_action(X). { A = ast::RefArg{ast::RefArg::OnDelete{X}}; }
65 foreign_key_arg(A) ::= ON UPDATE foreign_key_action(X). { A = ast::RefArg{ast::RefArg::OnUpdate{X}}; }
66 foreign_key_action(A) ::= SET NULL. { A = ast::RefAct::SetNull; }
67 foreign_key_action(A) ::= SET DEFAULT. { A = ast::RefAct::SetDefault; }
68 foreign_key_action(A) ::= CASCADE. { A = ast::RefAct::Cascade; }
69 foreign_key_action(A) ::= RESTRICT. { A = ast::RefAct::Restrict; }
70 foreign_key_action(A) ::= NO ACTION. { A = ast::RefAct::NoAction; }
71 deferrable_clause(A) ::= NOT DEFERRABLE initially_opt(I). { A = ast::DeferSubclause{false, I}; }
72 deferrable_clause(A) ::= DEFERRABLE initially_opt(I). { A = ast::DeferSubclause{true, I}; }
73 initially_opt(A) ::= . { A = std::nullopt; }
74 initially_opt(A) ::= INITIALLY DEFERRED. { A = ast::InitDeferredPred::InitiallyDeferred; }
75 initially_opt(A) ::= INITIALLY IMMEDIATE. { A = ast::InitDeferredPred::InitiallyImmediate; }
86 deferrable_clause_opt(A) ::= . { A = std::nullopt; }
87 deferrable_clause_opt(A) ::= deferrable_clause(D). { A = D; }

76 table_constraints_opt(A) ::= . { A = std::nullopt; }
// A list of names alone holds no constraint: it is none, as the text
// printed without it reads back.
77 table_constraints_opt(A) ::= COMMA table_constraint_list(L). {
  if (L.empty()) A = std::nullopt;
  else A = std::move(L);
}
79 table_constraint_list(A) ::= table_constraint(C). {
  A = {};
  if (!ctx.constraint_name && C) A.push_back(std::move(*C));
}
78 table_constraint_list(A) ::= table_constraint_list(A) table_constraint_separator table_constraint(C).
  { if (!ctx.constraint_name && C) A.push_back(std::move(*C)); }
80 table_constraint_separator ::= COMMA. { ctx.constraint_name.reset(); }
388 table_constraint_separator ::= .
81 table_constraint(A) ::= CONSTRAINT name(N). {
  ctx.constraint_name = std::move(N);
  A = std::nullopt;
}
82 table_constraint(A) ::= PRIMARY KEY LEFT_PAREN sorted_columns(C) autoincrement_opt(I) RIGHT_PAREN conflict_clause_opt(R).
  { A = named_table(ctx, {ast::TableConstraint::PrimaryKey{std::move(C), I, R}}); }
83 table_constraint(A) ::= UNIQUE LEFT_PAREN sorted_columns(C) RIGHT_PAREN conflict_clause_opt(R).
  { A = named_table(ctx, {ast::TableConstraint::Unique{std::move(C), R}}); }
84 table_constraint(A) ::= CHECK LEFT_PAREN expr(E) RIGHT_PAREN conflict_clause_opt.
  { A = named_table(ctx, {ast::TableConstraint::Check{std::move(E)}}); }
85 table_constraint(A) ::= FOREIGN KEY LEFT_PAREN indexed_columns(C) RIGHT_PAREN REFERENCES name(T) column_list_opt(K) foreign_key_args(G) deferrable_clause_opt(D). {
  A = named_table(ctx, {ast::TableConstraint::ForeignKey{
                     std::move(C), ast::ForeignKeyClause{std::move(T), std::move(K), std::move(G)}, D}});
}

88 conflict_clause_opt(A) ::= . { A = std::nullopt; }
89 conflict_clause_opt(A) ::= ON CONFLICT resolve_type(R). { A = R; }
90 or_conflict_opt(A) ::= . { A = std::nullopt; }
91 or_conflict_opt(A) ::= OR resolve_type(R). { A = R; }
92 resolve_type(A) ::= IGNORE. { A = ast::ResolveType::Ignore; }
93 resolve_type(A) ::= REPLACE. { A = ast::ResolveType::Replace; }
389 resolve_type ::= raise_type.
262 column_list_opt(A) ::= . { A = std::nullopt; }
263 column_list_opt(A) ::= LEFT_PAREN indexed_columns(C) RIGHT_PAREN. { A = std::move(C); }
265 indexed_columns(A) ::= name(N) collation_opt(C) sort_order_opt(O).
  { A = {ast::IndexedColumn{std::move(N), std::move(C), O}}; }
264 indexed_columns(A) ::= indexed_columns(A) COMMA name(N) collation_opt(C) sort_order_opt(O).
  { A.push_back(ast::IndexedColumn{std::move(N), std::move(C), O}); }
266 collation_opt(A) ::= . { A = std::nullopt; }
267 collation_opt(A) ::= COLLATE IDENTIFIER|STRING(T). { A = ast::name_from_token(T); }

// ---------------------------------------------------------------------------
// Views, indexes, DROP, ALTER TABLE, PRAGMA, ATTACH, VACUUM, REINDEX,
// ANALYZE and virtual tables

%type unique_opt {bool}
%type if_exists_opt {bool}
%type database_keyword_opt {bool}
%type pragma_value {ast::Expr}
%type vacuum_into_opt {std::optional<ast::Expr>}
%type attach_key_opt {std::optional<ast::Expr>}
%type create_virtual_table {ast::Stmt::CreateVirtualTable}

97 statement ::= create_keyword temporary_opt(T) VIEW if_not_exists_opt(E) qualified_name(N) column_list_opt(C) AS select(S).
  { ctx.stmt.emplace(ast::Stmt::CreateView{T, E, std::move(N), std::move(C), std::move(S)}); }
259 statement ::= create_keyword unique_opt(U) INDEX if_not_exists_opt(E) qualified_name(N) ON name(T) LEFT_PAREN sorted_columns(C) RIGHT_PAREN where_clause_opt(W).
  { ctx.stmt.emplace(ast::Stmt::CreateIndex{U, E, std::move(N), std::move(T), std::move(C), std::move(W)}); }
260 unique_opt(A) ::= UNIQUE. { A = true; }
261 unique_opt(A) ::= . { A = false; }
94 statement ::= DROP TABLE if_exists_opt(E) qualified_name(N). { ctx.stmt.emplace(ast::Stmt::DropTable{E, std::move(N)}); }
98 statement ::= DROP VIEW if_exists_opt(E) qualified_name(N). { ctx.stmt.emplace(ast::Stmt::DropView{E, std::move(N)}); }
268 statement ::= DROP INDEX if_exists_opt(E) qualified_name(N). { ctx.stmt.emplace(ast::Stmt::DropIndex{E, std::move(N)}); }
312 statement ::= DROP TRIGGER if_exists_opt(E) qualified_name(N).
  { ctx.stmt.emplace(ast::Stmt::DropTrigger{E, std::move(N)}); }
95 if_exists_opt(A) ::= IF EXISTS. { A = true; }
96 if_exists_opt(A) ::= . { A = false; }

321 statement ::= ALTER TABLE qualified_name(N) RENAME TO name(X).
  { ctx.stmt.emplace(ast::Stmt::AlterTable{std::move(N), {ast::AlterTableBody::RenameTo{std::move(X)}}}); }
// ADD COLUMN takes the column as written: no duplicate check here.
322 statement ::= ALTER TABLE qualified_name(N) ADD column_keyword_opt column_head(H) column_constraints(C). {
  ast::ColumnDefinition col{std::move(H.first), std::move(H.second), std::move(C)};
  ctx.stmt.emplace(ast::Stmt::AlterTable{std::move(N), {ast::AlterTableBody::AddColumn{std::move(col)}}});
}
323 statement ::= ALTER TABLE qualified_name(N) RENAME column_keyword_opt name(O) TO name(X).
  { ctx.stmt.emplace(ast::Stmt::AlterTable{std::move(N), {ast::AlterTableBody::RenameColumn{std::move(O), std::move(X)}}}); }
324 statement ::= ALTER TABLE qualified_name(N) DROP column_keyword_opt name(X).
  { ctx.stmt.emplace(ast::Stmt::AlterTable{std::move(N), {ast::AlterTableBody::DropColumn{std::move(X)}}}); }
397 column_keyword_opt ::= .
398 column_keyword_opt ::= COLUMN.

273 statement ::= PRAGMA qualified_name(N). { ctx.stmt.emplace(ast::Stmt::Pragma{std::move(N), std::nullopt}); }
274 statement ::= PRAGMA qualified_name(N) EQUAL pragma_value(V).
  { ctx.stmt.emplace(ast::Stmt::Pragma{std::move(N), ast::PragmaBody{ast::PragmaBody::Equals{std::move(V)}}}); }
276 statement ::= PRAGMA qualified_name(N) EQUAL negative_number(V).
  { ctx.stmt.emplace(ast::Stmt::Pragma{std::move(N), ast::PragmaBody{ast::PragmaBody::Equals{std::move(V)}}}); }
275 statement ::= PRAGMA qualified_name(N) LEFT_PAREN pragma_value(V) RIGHT_PAREN.
  { ctx.stmt.emplace(ast::Stmt::Pragma{std::move(N), ast::PragmaBody{ast::PragmaBody::Call{std::move(V)}}}); }
277 statement ::= PRAGMA qualified_name(N) LEFT_PAREN negative_number(V) RIGHT_PAREN.
  { ctx.stmt.emplace(ast::Stmt::Pragma{std::move(N), ast::PragmaBody{ast::PragmaBody::Call{std::move(V)}}}); }
278 pragma_value(A) ::= name(N). { A = ast::Expr::Name{std::move(N)}; }
279 pragma_value(A) ::= ON(T). { A = ast::Expr::literal(ast::Literal::keyword(T.unwrap())); }
280 pragma_value(A) ::= DELETE(T). { A = ast::Expr::literal(ast::Literal::keyword(T.unwrap())); }
281 pragma_value(A) ::= DEFAULT(T). { A = ast::Expr::literal(ast::Literal::keyword(T.unwrap())); }
392 pragma_value ::= unsigned_number.

313 statement ::= ATTACH database_keyword_opt(D) expr(E) AS expr(N) attach_key_opt(K).
  { ctx.stmt.emplace(ast::Stmt::Attach{std::move(E), std::move(N), std::move(K), D}); }
314 statement ::= DETACH database_keyword_opt expr(E). { ctx.stmt.emplace(ast::Stmt::Detach{std::move(E)}); }
395 database_keyword_opt(A) ::= DATABASE. { A = true; }
396 database_keyword_opt(A) ::= . { A = false; }
315 attach_key_opt(A) ::= . { A = std::nullopt; }
316 attach_key_opt(A) ::= KEY expr(E). { A = std::move(E); }
269 statement ::= VACUUM vacuum_into_opt(I). { ctx.stmt.emplace(ast::Stmt::Vacuum{std::nullopt, std::move(I)}); }
270 statement ::= VACUUM name(N) vacuum_into_opt(I). { ctx.stmt.emplace(ast::Stmt::Vacuum{std::move(N), std::move(I)}); }
271 vacuum_into_opt(A) ::= INTO expr(E). { A = std::move(E); }
272 vacuum_into_opt(A) ::= . { A = std::nullopt; }
317 statement ::= REINDEX. { ctx.stmt.emplace(ast::Stmt::Reindex{std::nullopt}); }
318 statement ::= REINDEX qualified_name(N). { ctx.stmt.emplace(ast::Stmt::Reindex{std::move(N)}); }
319 statement ::= ANALYZE. { ctx.stmt.emplace(ast::Stmt::Analyze{std::nullopt}); }
320 statement ::= ANALYZE qualified_name(N). { ctx.stmt.emplace(ast::Stmt::Analyze{std::move(N)}); }

// The module arguments are cut out of the SQL text, not built from values:
// the context keeps the source range of the argument being read. Inside the
// list every token other than "(", ")", "," and the end of input is a
// WILDCARD; inside nested parentheses "," is one too.
327 create_virtual_table(A) ::= create_keyword VIRTUAL TABLE if_not_exists_opt(E) qualified_name(N) USING name(M).
  { A = ast::Stmt::CreateVirtualTable{E, std::move(N), std::move(M), std::nullopt}; }
325 statement ::= create_virtual_table(S). { ctx.stmt.emplace(std::move(S)); }
326 statement ::= create_virtual_table(S) LEFT_PAREN module_argument_list RIGHT_PAREN. {
  ctx.add_module_arg();
  S.args = std::move(ctx.module_args);
  ctx.module_args.reset();
  ctx.stmt.emplace(std::move(S));
}
399 module_argument_list ::= module_argument.
400 module_argument_list ::= module_argument_list COMMA module_argument.
// Reduced at the start of each argument: finishes the one before the comma.
328 module_argument ::= . { ctx.add_module_arg(); }
401 module_argument ::= module_argument module_argument_token.
329 module_argument_token ::= WILDCARD(T). { ctx.vtab_arg_extend(T); }
330 module_argument_token ::= module_open_paren nested_tokens RIGHT_PAREN(T). { ctx.vtab_arg_extend(T); }
331 module_open_paren ::= LEFT_PAREN(T). { ctx.vtab_arg_extend(T); }
402 nested_tokens ::= .
403 nested_tokens ::= nested_tokens LEFT_PAREN nested_tokens RIGHT_PAREN.
404 nested_tokens ::= nested_tokens WILDCARD.

// ---------------------------------------------------------------------------
// CREATE TRIGGER. Trigger commands name their table without a schema and
// without index hints; the grammar reads those forms to refuse them.

%type trigger_time_opt {std::optional<ast::TriggerTime>}
%type trigger_event {ast::TriggerEvent}
%type for_each_row_opt {bool}
%type trigger_when_opt {std::optional<ast::Expr>}
%type trigger_commands {std::vector<ast::TriggerCmd>}
%type trigger_command {ast::TriggerCmd}
%type trigger_target {ast::Name}

285 statement ::= create_keyword temporary_opt(T) TRIGGER if_not_exists_opt(E) qualified_name(N) trigger_time_opt(W) trigger_event(V) ON qualified_name(TB) for_each_row_opt(F) trigger_when_opt(C) BEGIN trigger_commands(L) END. {
  ctx.stmt.emplace(ast::Stmt::CreateTrigger{T, E, std::move(N), W, std::move(V), std::move(TB), F, std::move(C),
                                            std::move(L)});
}
286 trigger_time_opt(A) ::= BEFORE. { A = ast::TriggerTime::Before; }
287 trigger_time_opt(A) ::= AFTER. { A = ast::TriggerTime::After; }
288 trigger_time_opt(A) ::= INSTEAD OF. { A = ast::TriggerTime::InsteadOf; }
289 trigger_time_opt(A) ::= . { A = std::nullopt; }
290 trigger_event(A) ::= DELETE. { A = ast::TriggerEvent{ast::TriggerEvent::Delete{}}; }
291 trigger_event(A) ::= INSERT. { A = ast::TriggerEvent{ast::TriggerEvent::Insert{}}; }
292 trigger_event(A) ::= UPDATE. { A = ast::TriggerEvent{ast::TriggerEvent::Update{}}; }
293 trigger_event(A) ::= UPDATE OF name_list(L). { A = ast::TriggerEvent{ast::TriggerEvent::UpdateOf{std::move(L)}}; }
294 for_each_row_opt(A) ::= . { A = false; }
295 for_each_row_opt(A) ::= FOR EACH ROW. { A = true; }
296 trigger_when_opt(A) ::= . { A = std::nullopt; }
297 trigger_when_opt(A) ::= WHEN expr(E). { A = std::move(E); }
299 trigger_commands(A) ::= trigger_command(C) SEMICOLON. {
  A = {};
  A.push_back(std::move(C));
}
298 trigger_commands(A) ::= trigger_commands(A) trigger_command(C) SEMICOLON. { A.push_back(std::move(C)); }
303 trigger_command(A) ::= UPDATE or_conflict_opt(R) trigger_target(T) trigger_index_hint SET assignments(S) from_clause_opt(F) where_clause_opt(W). {
  A = ast::TriggerCmd{owned(ast::TriggerCmdUpdate{R, std::move(T), std::move(S), std::move(F), std::move(W)})};
}
304 trigger_command(A) ::= insert_verb(R) INTO trigger_target(T) insert_columns_opt(C) select(S) upsert_clauses(U). {
  A = ast::TriggerCmd{owned(ast::TriggerCmdInsert{R, std::move(T), std::move(C), owned(std::move(S)),
                                                  std::move(U.first), std::move(U.second)})};
}
305 trigger_command(A) ::= DELETE FROM trigger_target(T) trigger_index_hint where_clause_opt(W).
  { A = ast::TriggerCmd{owned(ast::TriggerCmdDelete{std::move(T), std::move(W)})}; }
306 trigger_command(A) ::= select(S). { A = ast::TriggerCmd{owned(std::move(S))}; }
393 trigger_target ::= name.
300 trigger_target ::= name DOT name.
  { return custom("qualified table names are not allowed on INSERT, UPDATE, and DELETE statements within triggers"); }
394 trigger_index_hint ::= .
301 trigger_index_hint ::= INDEXED BY name.
  { return custom("the INDEXED BY clause is not allowed on UPDATE or DELETE statements within triggers"); }
302 trigger_index_hint ::= NOT INDEXED.
  { return custom("the NOT INDEXED clause is not allowed on UPDATE or DELETE statements within triggers"); }

// ---------------------------------------------------------------------------
// SELECT, compounds, result columns, ORDER BY, GROUP BY, LIMIT and WITH.
// ORDER BY and LIMIT belong to the whole compound.

%type select {ast::Select}
%type select_body {ast::SelectBody}
%type one_select {ast::Owned<ast::OneSelect>}
%type compound_operator {ast::CompoundOperator}
%type values_rows {std::vector<std::vector<ast::Expr>>}
%type distinctness_opt {std::optional<ast::Distinctness>}
%type result_columns {std::vector<ast::ResultColumn>}
%type result_columns_prefix {std::vector<ast::ResultColumn>}
%type alias_opt {std::optional<ast::As>}
%type where_clause_opt {std::optional<ast::Expr>}
%type having_opt {std::optional<ast::Expr>}
%type group_by_opt {std::optional<ast::GroupBy>}
%type order_by_opt {std::optional<std::vector<ast::SortedColumn>>}
%type sorted_columns {std::vector<ast::SortedColumn>}
%type sort_order_opt {std::optional<ast::SortOrder>}
%type nulls_order_opt {std::optional<ast::NullsOrder>}
%type limit_opt {std::optional<ast::Limit>}
%type with_clause_opt {std::optional<ast::With>}
%type cte_list {ast::CteList}
%type cte {ast::CommonTableExpr}
%type materialized_opt {ast::Materialized}

99 statement ::= select(S). { ctx.stmt.emplace(ast::Stmt::Select{std::move(S)}); }
102 select(A) ::= select_body(B) order_by_opt(O) limit_opt(L).
  { A = ast::Select{std::nullopt, std::move(B), std::move(O), owned(std::move(L))}; }
100 select(A) ::= WITH cte_list(C) select_body(B) order_by_opt(O) limit_opt(L).
  { A = ast::Select{ast::With{false, std::move(C.ctes)}, std::move(B), std::move(O), owned(std::move(L))}; }
101 select(A) ::= WITH RECURSIVE cte_list(C) select_body(B) order_by_opt(O) limit_opt(L).
  { A = ast::Select{ast::With{true, std::move(C.ctes)}, std::move(B), std::move(O), owned(std::move(L))}; }
332 with_clause_opt(A) ::= . { A = std::nullopt; }
333 with_clause_opt(A) ::= WITH cte_list(C). { A = ast::With{false, std::move(C.ctes)}; }
334 with_clause_opt(A) ::= WITH RECURSIVE cte_list(C). { A = ast::With{true, std::move(C.ctes)}; }
339 cte_list(A) ::= cte(C). {
  A = {};
  TRY_VOID(ast::add_cte(A, std::move(C)));
}
340 cte_list(A) ::= cte_list(A) COMMA cte(C). { TRY_VOID(ast::add_cte(A, std::move(C))); }
338 cte(A) ::= name(N) column_list_opt(C) materialized_opt(M) LEFT_PAREN select(S) RIGHT_PAREN.
  { A = ast::CommonTableExpr{std::move(N), std::move(C), M, owned(std::move(S))}; }
335 materialized_opt(A) ::= AS. { A = ast::Materialized::Any; }
336 materialized_opt(A) ::= AS MATERIALIZED. { A = ast::Materialized::Yes; }
337 materialized_opt(A) ::= AS NOT MATERIALIZED. { A = ast::Materialized::No; }
103 select_body(A) ::= one_select(S). { A = ast::SelectBody{std::move(S), std::nullopt}; }
104 select_body(A) ::= select_body(A) compound_operator(O) one_select(S). { TRY_VOID(ast::select_body_push(A, std::move(S), O)); }
105 compound_operator(A) ::= UNION. { A = ast::CompoundOperator::Union; }
106 compound_operator(A) ::= UNION ALL. { A = ast::CompoundOperator::UnionAll; }
107 compound_operator(A) ::= EXCEPT. { A = ast::CompoundOperator::Except; }
108 compound_operator(A) ::= INTERSECT. { A = ast::CompoundOperator::Intersect; }

// The cores are built straight into their boxes.
109 one_select(A) ::= SELECT distinctness_opt(D) result_columns(C) from_clause_opt(F) where_clause_opt(W) group_by_opt(G). {
  A = ast::make_owned<ast::OneSelect>(ast::OneSelect::Select{ast::make_owned<ast::SelectInner>(
      D, std::move(C), std::move(F), std::move(W), std::move(G), std::nullopt)});
}
110 one_select(A) ::= SELECT distinctness_opt(D) result_columns(C) from_clause_opt(F) where_clause_opt(W) group_by_opt(G) window_clause(X). {
  A = ast::make_owned<ast::OneSelect>(ast::OneSelect::Select{ast::make_owned<ast::SelectInner>(
      D, std::move(C), std::move(F), std::move(W), std::move(G), std::move(X))});
}
111 one_select(A) ::= values_rows(R). { A = ast::make_owned<ast::OneSelect>(ast::OneSelect::Values{std::move(R)}); }
112 values_rows(A) ::= VALUES LEFT_PAREN expr_list(L) RIGHT_PAREN. {
  A = {};
  A.push_back(std::move(L));
}
113 values_rows(A) ::= values_rows(A) COMMA LEFT_PAREN expr_list(L) RIGHT_PAREN. { TRY_VOID(ast::values_push(A, std::move(L))); }
114 distinctness_opt(A) ::= DISTINCT. { A = ast::Distinctness::Distinct; }
115 distinctness_opt(A) ::= ALL. { A = ast::Distinctness::All; }
116 distinctness_opt(A) ::= . { A = std::nullopt; }
168 where_clause_opt(A) ::= . { A = std::nullopt; }
169 where_clause_opt(A) ::= WHERE expr(E). { A = std::move(E); }

// The result columns are read left to right: the prefix is the list so far
// followed by a comma.
117 result_columns_prefix(A) ::= . { A = {}; }
390 result_columns_prefix ::= result_columns COMMA.
118 result_columns(A) ::= result_columns_prefix(A) expr(E) alias_opt(L).
  { A.emplace_back(ast::ResultColumn::Expr{std::move(E), std::move(L)}); }
119 result_columns(A) ::= result_columns_prefix(A) STAR. { A.push_back(ast::ResultColumn{ast::ResultColumn::Star{}}); }
120 result_columns(A) ::= result_columns_prefix(A) name(N) DOT STAR.
  { A.push_back(ast::ResultColumn{ast::ResultColumn::TableStar{std::move(N)}}); }
121 alias_opt(A) ::= AS name(N). { A = ast::As{ast::As::Kind::As, std::move(N)}; }
122 alias_opt(A) ::= IDENTIFIER|STRING(T). { A = ast::As{ast::As::Kind::Elided, ast::name_from_token(T)}; }
123 alias_opt(A) ::= . { A = std::nullopt; }

149 order_by_opt(A) ::= . { A = std::nullopt; }
150 order_by_opt(A) ::= ORDER BY sorted_columns(C). { A = std::move(C); }
152 sorted_columns(A) ::= expr(E) sort_order_opt(O) nulls_order_opt(N). {
  A = {};
  A.push_back(ast::SortedColumn{std::move(E), O, N});
}
151 sorted_columns(A) ::= sorted_columns(A) COMMA expr(E) sort_order_opt(O) nulls_order_opt(N).
  { A.push_back(ast::SortedColumn{std::move(E), O, N}); }
153 sort_order_opt(A) ::= ASC. { A = ast::SortOrder::Asc; }
154 sort_order_opt(A) ::= DESC. { A = ast::SortOrder::Desc; }
155 sort_order_opt(A) ::= . { A = std::nullopt; }
156 nulls_order_opt(A) ::= NULLS FIRST. { A = ast::NullsOrder::First; }
157 nulls_order_opt(A) ::= NULLS LAST. { A = ast::NullsOrder::Last; }
158 nulls_order_opt(A) ::= . { A = std::nullopt; }
159 group_by_opt(A) ::= . { A = std::nullopt; }
160 group_by_opt(A) ::= GROUP BY expr_list(L) having_opt(H). { A = ast::GroupBy{std::move(L), owned(std::move(H))}; }
161 having_opt(A) ::= . { A = std::nullopt; }
162 having_opt(A) ::= HAVING expr(E). { A = std::move(E); }
163 limit_opt(A) ::= . { A = std::nullopt; }
164 limit_opt(A) ::= LIMIT expr(E). { A = ast::Limit{std::move(E), std::nullopt}; }
165 limit_opt(A) ::= LIMIT expr(E) OFFSET expr(O). { A = ast::Limit{std::move(E), std::move(O)}; }
// In the comma form the offset comes first.
166 limit_opt(A) ::= LIMIT expr(O) COMMA expr(E). { A = ast::Limit{std::move(E), std::move(O)}; }

// ---------------------------------------------------------------------------
// FROM clause. The clause is built left to right: a join operator is parked
// in the clause and attached to the item that follows it.

%type from_clause_opt {std::optional<ast::FromClause>}
%type from_items {ast::FromClause}
%type from_items_prefix {ast::FromClause}
%type join_operator {ast::JoinOperator}
%type join_constraint_opt {std::optional<ast::JoinConstraint>}
%type indexed_by_opt {std::optional<ast::Indexed>}

124 from_clause_opt(A) ::= . { A = std::nullopt; }
125 from_clause_opt(A) ::= FROM from_items(F). { A = std::move(F); }
127 from_items_prefix(A) ::= . { A = ast::FromClause{}; }
126 from_items_prefix(A) ::= from_items(A) join_operator(O). { A.op = std::move(O); }
128 from_items(A) ::= from_items_prefix(A) qualified_name(N) alias_opt(L) indexed_by_opt(I) join_constraint_opt(C). {
  TRY_VOID(ast::from_clause_push(A, ast::SelectTable{ast::SelectTable::Table{std::move(N), std::move(L), std::move(I)}},
                                 std::move(C)));
}
129 from_items(A) ::= from_items_prefix(A) qualified_name(N) LEFT_PAREN expr_list_opt(X) RIGHT_PAREN alias_opt(L) join_constraint_opt(C). {
  TRY_VOID(ast::from_clause_push(
      A, ast::SelectTable{ast::SelectTable::TableCall{std::move(N), std::move(X), std::move(L)}}, std::move(C)));
}
130 from_items(A) ::= from_items_prefix(A) LEFT_PAREN select(S) RIGHT_PAREN alias_opt(L) join_constraint_opt(C). {
  TRY_VOID(ast::from_clause_push(A, ast::SelectTable{ast::SelectTable::Select{owned(std::move(S)), std::move(L)}},
                                 std::move(C)));
}
131 from_items(A) ::= from_items_prefix(A) LEFT_PAREN from_items(F) RIGHT_PAREN alias_opt(L) join_constraint_opt(C). {
  TRY_VOID(ast::from_clause_push(A, ast::SelectTable{ast::SelectTable::Sub{std::move(F), std::move(L)}},
                                 std::move(C)));
}
138 join_operator(A) ::= COMMA. { A = ast::JoinOperator{ast::JoinOperator::Comma{}}; }
139 join_operator(A) ::= JOIN. { A = ast::JoinOperator{ast::JoinOperator::TypedJoin{std::nullopt}}; }
140 join_operator(A) ::= JOIN_WORD(T) JOIN. { A = TRY(ast::join_operator_from(T, std::nullopt, std::nullopt)); }
141 join_operator(A) ::= JOIN_WORD(T) name(N) JOIN. { A = TRY(ast::join_operator_from(T, N, std::nullopt)); }
142 join_operator(A) ::= JOIN_WORD(T) name(N) name(M) JOIN. { A = TRY(ast::join_operator_from(T, N, M)); }
143 join_constraint_opt(A) ::= ON expr(E). { A = ast::JoinConstraint{ast::JoinConstraint::On{std::move(E)}}; }
144 join_constraint_opt(A) ::= USING LEFT_PAREN name_list(L) RIGHT_PAREN.
  { A = ast::JoinConstraint{ast::JoinConstraint::Using{std::move(L)}}; }
145 join_constraint_opt(A) ::= . [OR] { A = std::nullopt; }
146 indexed_by_opt(A) ::= . { A = std::nullopt; }
147 indexed_by_opt(A) ::= INDEXED BY name(N). { A = ast::Indexed{ast::Indexed::IndexedBy{std::move(N)}}; }
148 indexed_by_opt(A) ::= NOT INDEXED. { A = ast::Indexed{ast::Indexed::NotIndexed{}}; }

// ---------------------------------------------------------------------------
// INSERT, UPDATE, DELETE, upserts and RETURNING. In DELETE and UPDATE,
// RETURNING stands after WHERE and before ORDER BY and LIMIT.

%type where_returning_opt {std::pair<std::optional<ast::Expr>, std::optional<std::vector<ast::ResultColumn>>>}
%type assignments {std::vector<ast::Set>}
%type insert_verb {std::optional<ast::ResolveType>}
%type insert_columns_opt {std::optional<ast::DistinctNames>}
%type upsert_clauses {std::pair<std::optional<ast::Upsert>, std::optional<std::vector<ast::ResultColumn>>>}
%type returning_opt {std::optional<std::vector<ast::ResultColumn>>}

167 statement ::= with_clause_opt(W) DELETE FROM target_table(T) indexed_by_opt(I) where_returning_opt(R) order_by_opt(O) limit_opt(L). {
  ctx.stmt.emplace(ast::Stmt::Delete{std::move(W), std::move(T), std::move(I), std::move(R.first),
                                     std::move(R.second), std::move(O), std::move(L)});
}
174 statement ::= with_clause_opt(W) UPDATE or_conflict_opt(C) target_table(T) indexed_by_opt(I) SET assignments(S) from_clause_opt(F) where_returning_opt(R) order_by_opt(O) limit_opt(L). {
  ctx.stmt.emplace(ast::Stmt::Update{std::move(W), C, std::move(T), std::move(I), std::move(S), std::move(F),
                                     std::move(R.first), std::move(R.second), std::move(O), std::move(L)});
}
170 where_returning_opt(A) ::= . { A = {}; }
171 where_returning_opt(A) ::= WHERE expr(E). { A = {std::move(E), std::nullopt}; }
172 where_returning_opt(A) ::= RETURNING result_columns(C). { A = {std::nullopt, std::move(C)}; }
173 where_returning_opt(A) ::= WHERE expr(E) RETURNING result_columns(C). { A = {std::move(E), std::move(C)}; }
177 assignments(A) ::= name(N) EQUAL expr(E). {
  A = {};
  A.push_back(ast::Set{ast::DistinctNames::single(std::move(N)), std::move(E)});
}
178 assignments(A) ::= LEFT_PAREN name_list(L) RIGHT_PAREN EQUAL expr(E). {
  A = {};
  A.push_back(ast::Set{std::move(L), std::move(E)});
}
175 assignments(A) ::= assignments(A) COMMA name(N) EQUAL expr(E).
  { A.push_back(ast::Set{ast::DistinctNames::single(std::move(N)), std::move(E)}); }
176 assignments(A) ::= assignments(A) COMMA LEFT_PAREN name_list(L) RIGHT_PAREN EQUAL expr(E).
  { A.push_back(ast::Set{std::move(L), std::move(E)}); }

179 statement ::= with_clause_opt(W) insert_verb(V) INTO target_table(T) insert_columns_opt(C) select(S) upsert_clauses(U). {
  ast::InsertBody body{ast::InsertBody::Select{owned(std::move(S)), std::move(U.first)}};
  ctx.stmt.emplace(ast::Stmt::Insert{std::move(W), V, std::move(T), std::move(C), std::move(body), std::move(U.second)});
}
180 statement ::= with_clause_opt(W) insert_verb(V) INTO target_table(T) insert_columns_opt(C) DEFAULT VALUES returning_opt(R). {
  ast::InsertBody body{ast::InsertBody::DefaultValues{}};
  ctx.stmt.emplace(ast::Stmt::Insert{std::move(W), V, std::move(T), std::move(C), std::move(body), std::move(R)});
}
189 insert_verb(A) ::= INSERT or_conflict_opt(R). { A = R; }
190 insert_verb(A) ::= REPLACE. { A = ast::ResolveType::Replace; }
191 insert_columns_opt(A) ::= . { A = std::nullopt; }
192 insert_columns_opt(A) ::= LEFT_PAREN name_list(L) RIGHT_PAREN. { A = std::move(L); }
187 returning_opt(A) ::= RETURNING result_columns(C). { A = std::move(C); }
188 returning_opt(A) ::= . { A = std::nullopt; }

// ON CONFLICT clauses form a chain: a clause with a target may be followed
// by more, the first of which becomes its `next`; a clause without a target
// ends it. RETURNING is carried up from the end of the chain.
181 upsert_clauses(A) ::= . { A = {}; }
182 upsert_clauses(A) ::= RETURNING result_columns(C). { A = {std::nullopt, std::move(C)}; }
183 upsert_clauses(A) ::= ON CONFLICT LEFT_PAREN sorted_columns(T) RIGHT_PAREN where_clause_opt(TW) DO UPDATE SET assignments(S) where_clause_opt(W) upsert_clauses(N). {
  ast::Upsert u(owned(ast::UpsertIndex{std::move(T), std::move(TW)}),
                owned(ast::UpsertDo{ast::UpsertDo::Update{std::move(S), std::move(W)}}), owned(std::move(N.first)));
  A = {std::move(u), std::move(N.second)};
}
184 upsert_clauses(A) ::= ON CONFLICT LEFT_PAREN sorted_columns(T) RIGHT_PAREN where_clause_opt(TW) DO NOTHING upsert_clauses(N). {
  ast::Upsert u(owned(ast::UpsertIndex{std::move(T), std::move(TW)}), owned(ast::UpsertDo{ast::UpsertDo::Nothing{}}),
                owned(std::move(N.first)));
  A = {std::move(u), std::move(N.second)};
}
185 upsert_clauses(A) ::= ON CONFLICT DO NOTHING returning_opt(R).
  { A = {ast::Upsert(nullptr, owned(ast::UpsertDo{ast::UpsertDo::Nothing{}})), std::move(R)}; }
186 upsert_clauses(A) ::= ON CONFLICT DO UPDATE SET assignments(S) where_clause_opt(W) returning_opt(R). {
  A = {ast::Upsert(nullptr, owned(ast::UpsertDo{ast::UpsertDo::Update{std::move(S), std::move(W)}})), std::move(R)};
}

// ---------------------------------------------------------------------------
// Expressions. The binary rules are ambiguous; the precedence declarations
// at the top decide the shape of the tree. Operators reach the constructors
// as the kind of the token read ("==" and "=" alike).

%type expr {ast::Expr}
%type literal {ast::Expr}
%type expr_list {std::vector<ast::Expr>}
%type expr_list_opt {std::optional<std::vector<ast::Expr>>}
%type table_function_args_opt {std::optional<std::vector<ast::Expr>>}
%type like_operator {std::pair<bool, ast::LikeOperator>}
%type between_operator {bool}
%type in_operator {bool}
%type case_base_opt {std::optional<ast::Expr>}
%type case_else_opt {std::optional<ast::Expr>}
%type when_then_pairs {std::vector<std::pair<ast::Expr, ast::Expr>>}

391 expr ::= literal.
199 literal(A) ::= NULL. { A = ast::Expr::literal(ast::Literal::null()); }
200 literal(A) ::= BLOB(T). { A = ast::Expr::literal(ast::Literal::blob(T.unwrap())); }
201 literal(A) ::= STRING(T). { A = ast::Expr::literal(ast::Literal::string(T.unwrap())); }
202 literal(A) ::= FLOAT|INTEGER(T). { A = numeric(T); }
212 literal(A) ::= CTIME_WORD(T). { A = ast::Expr::literal(ast::literal_from_ctime_kw(T)); }
196 expr(A) ::= IDENTIFIER|INDEXED|JOIN_WORD(T). { A = ast::expr_id(T); }
197 expr(A) ::= name(X) DOT name(Y). { A = ast::Expr::Qualified{std::move(X), std::move(Y)}; }
198 expr(A) ::= name(X) DOT name(Y) DOT name(Z). { A = ast::Expr::DoublyQualified{std::move(X), std::move(Y), std::move(Z)}; }
203 expr(A) ::= VARIABLE(T). { A = ast::Expr::Variable{T.unwrap()}; }
195 expr(A) ::= LEFT_PAREN expr(E) RIGHT_PAREN. { A = ast::expr_parenthesized(std::move(E)); }
213 expr(A) ::= LEFT_PAREN expr_list(L) COMMA expr(E) RIGHT_PAREN. {
  L.push_back(std::move(E));
  A = ast::Expr::Parenthesized{std::move(L)};
}
242 expr(A) ::= LEFT_PAREN select(S) RIGHT_PAREN. { A = ast::expr_sub_query(std::move(S)); }
245 expr(A) ::= EXISTS LEFT_PAREN select(S) RIGHT_PAREN. { A = ast::Expr::Exists{owned(std::move(S))}; }
205 expr(A) ::= CAST LEFT_PAREN expr(E) AS declared_type_opt(T) RIGHT_PAREN. { A = ast::expr_cast(std::move(E), std::move(T)); }
204 expr(A) ::= expr(E) COLLATE IDENTIFIER|STRING(T). { A = ast::expr_collate(std::move(E), T); }
307 expr(A) ::= RAISE LEFT_PAREN IGNORE RIGHT_PAREN. { A = ast::Expr::Raise{ast::ResolveType::Ignore, nullptr}; }
308 expr(A) ::= RAISE LEFT_PAREN raise_type(R) COMMA expr(E) RIGHT_PAREN. { A = ast::Expr::Raise{R, owned(std::move(E))}; }
309 raise_type(A) ::= ROLLBACK. { A = ast::ResolveType::Rollback; }
310 raise_type(A) ::= ABORT. { A = ast::ResolveType::Abort; }
311 raise_type(A) ::= FAIL. { A = ast::ResolveType::Fail; }

206 expr(A) ::= IDENTIFIER|INDEXED|JOIN_WORD(F) LEFT_PAREN distinctness_opt(D) expr_list_opt(X) RIGHT_PAREN.
  { A = ast::Expr::FunctionCall{ast::id_from_token(F), D, std::move(X), std::nullopt, std::nullopt}; }
207 expr(A) ::= IDENTIFIER|INDEXED|JOIN_WORD(F) LEFT_PAREN distinctness_opt(D) expr_list_opt(X) ORDER BY sorted_columns(O) RIGHT_PAREN.
  { A = ast::Expr::FunctionCall{ast::id_from_token(F), D, std::move(X), std::move(O), std::nullopt}; }
208 expr(A) ::= IDENTIFIER|INDEXED|JOIN_WORD(F) LEFT_PAREN STAR RIGHT_PAREN.
  { A = ast::Expr::FunctionCallStar{ast::id_from_token(F), std::nullopt}; }
209 expr(A) ::= IDENTIFIER|INDEXED|JOIN_WORD(F) LEFT_PAREN distinctness_opt(D) expr_list_opt(X) RIGHT_PAREN function_tail(T).
  { A = ast::Expr::FunctionCall{ast::id_from_token(F), D, std::move(X), std::nullopt, std::move(T)}; }
210 expr(A) ::= IDENTIFIER|INDEXED|JOIN_WORD(F) LEFT_PAREN distinctness_opt(D) expr_list_opt(X) ORDER BY sorted_columns(O) RIGHT_PAREN function_tail(T).
  { A = ast::Expr::FunctionCall{ast::id_from_token(F), D, std::move(X), std::move(O), std::move(T)}; }
211 expr(A) ::= IDENTIFIER|INDEXED|JOIN_WORD(F) LEFT_PAREN STAR RIGHT_PAREN function_tail(T).
  { A = ast::Expr::FunctionCallStar{ast::id_from_token(F), std::move(T)}; }

214 expr(A) ::= expr(X) AND(OP) expr(Y). { A = ast::expr_binary(std::move(X), @OP, std::move(Y)); }
215 expr(A) ::= expr(X) OR(OP) expr(Y). { A = ast::expr_binary(std::move(X), @OP, std::move(Y)); }
216 expr(A) ::= expr(X) GREATER|LESS_EQUAL|LESS|GREATER_EQUAL(OP) expr(Y).
  { A = ast::expr_binary(std::move(X), @OP, std::move(Y)); }
217 expr(A) ::= expr(X) NOT_EQUAL|EQUAL(OP) expr(Y). { A = ast::expr_binary(std::move(X), @OP, std::move(Y)); }
218 expr(A) ::= expr(X) BIT_AND|BIT_OR|LEFT_SHIFT|RIGHT_SHIFT(OP) expr(Y).
  { A = ast::expr_binary(std::move(X), @OP, std::move(Y)); }
219 expr(A) ::= expr(X) PLUS|MINUS(OP) expr(Y). { A = ast::expr_binary(std::move(X), @OP, std::move(Y)); }
220 expr(A) ::= expr(X) STAR|SLASH|PERCENT(OP) expr(Y). { A = ast::expr_binary(std::move(X), @OP, std::move(Y)); }
221 expr(A) ::= expr(X) CONCAT(OP) expr(Y). { A = ast::expr_binary(std::move(X), @OP, std::move(Y)); }
228 expr(A) ::= expr(X) IS expr(Y). { A = ast::expr_binary(std::move(X), kind(TokenType::IS), std::move(Y)); }
// IS NOT goes through the kind of NOT.
229 expr(A) ::= expr(X) IS NOT expr(Y). { A = ast::expr_binary(std::move(X), kind(TokenType::NOT), std::move(Y)); }
230 expr(A) ::= expr(X) IS NOT DISTINCT FROM expr(Y).
  { A = ast::expr_binary(std::move(X), kind(TokenType::IS), std::move(Y)); }
231 expr(A) ::= expr(X) IS DISTINCT FROM expr(Y). { A = ast::expr_binary(std::move(X), kind(TokenType::NOT), std::move(Y)); }
235 expr(A) ::= expr(X) ARROW(OP) expr(Y). { A = ast::expr_ptr(std::move(X), OP, std::move(Y)); }
232 expr(A) ::= NOT(OP) expr(E). { A = ast::expr_unary(@OP, std::move(E)); }
233 expr(A) ::= BIT_NOT(OP) expr(E). { A = ast::expr_unary(@OP, std::move(E)); }
234 expr(A) ::= PLUS|MINUS(OP) expr(E). [BIT_NOT] { A = ast::expr_unary(@OP, std::move(E)); }
226 expr(A) ::= expr(E) ISNULL|NOTNULL(OP). { A = ast::expr_not_null(std::move(E), @OP); }
227 expr(A) ::= expr(E) NOT NULL. { A = ast::expr_not_null(std::move(E), kind(TokenType::NOTNULL)); }
222 like_operator(A) ::= MATCH|LIKE_WORD(OP). { A = {false, ast::like_operator_from_token(@OP, OP)}; }
223 like_operator(A) ::= NOT MATCH|LIKE_WORD(OP). { A = {true, ast::like_operator_from_token(@OP, OP)}; }
224 expr(A) ::= expr(X) like_operator(OP) expr(Y). [LIKE_WORD]
  { A = ast::expr_like(std::move(X), OP.first, OP.second, std::move(Y), std::nullopt); }
225 expr(A) ::= expr(X) like_operator(OP) expr(Y) ESCAPE expr(E). [LIKE_WORD]
  { A = ast::expr_like(std::move(X), OP.first, OP.second, std::move(Y), std::move(E)); }
236 between_operator(A) ::= BETWEEN. { A = false; }
237 between_operator(A) ::= NOT BETWEEN. { A = true; }
238 expr(A) ::= expr(X) between_operator(N) expr(Y) AND expr(Z). [BETWEEN]
  { A = ast::expr_between(std::move(X), N, std::move(Y), std::move(Z)); }
239 in_operator(A) ::= IN. { A = false; }
240 in_operator(A) ::= NOT IN. { A = true; }
241 expr(A) ::= expr(X) in_operator(N) LEFT_PAREN expr_list_opt(L) RIGHT_PAREN. [IN]
  { A = ast::expr_in_list(std::move(X), N, std::move(L)); }
243 expr(A) ::= expr(X) in_operator(N) LEFT_PAREN select(S) RIGHT_PAREN. [IN]
  { A = ast::expr_in_select(std::move(X), N, std::move(S)); }
244 expr(A) ::= expr(X) in_operator(N) qualified_name(T) table_function_args_opt(L). [IN]
  { A = ast::expr_in_table(std::move(X), N, std::move(T), std::move(L)); }
257 table_function_args_opt(A) ::= . { A = std::nullopt; }
258 table_function_args_opt(A) ::= LEFT_PAREN expr_list_opt(L) RIGHT_PAREN. { A = std::move(L); }

246 expr(A) ::= CASE case_base_opt(B) when_then_pairs(P) case_else_opt(E) END.
  { A = ast::Expr::Case{owned(std::move(B)), std::move(P), owned(std::move(E))}; }
251 case_base_opt(A) ::= expr(E). { A = std::move(E); }
252 case_base_opt(A) ::= . { A = std::nullopt; }
248 when_then_pairs(A) ::= WHEN expr(X) THEN expr(Y). {
  A = {};
  A.emplace_back(std::move(X), std::move(Y));
}
247 when_then_pairs(A) ::= when_then_pairs(A) WHEN expr(X) THEN expr(Y). { A.emplace_back(std::move(X), std::move(Y)); }
249 case_else_opt(A) ::= ELSE expr(E). { A = std::move(E); }
250 case_else_opt(A) ::= . { A = std::nullopt; }
256 expr_list(A) ::= expr(E). {
  A = {};
  A.push_back(std::move(E));
}
255 expr_list(A) ::= expr_list(A) COMMA expr(E). { A.push_back(std::move(E)); }
253 expr_list_opt(A) ::= expr_list(L). { A = std::move(L); }
254 expr_list_opt(A) ::= . { A = std::nullopt; }

// ---------------------------------------------------------------------------
// Function tails, windows and frames. The front end decides where WINDOW,
// OVER and FILTER are keywords; here they are plain terminals.

%type function_tail {ast::FunctionTail}
%type filter_clause {ast::Expr}
%type over_clause {ast::Over}
%type window_clause {std::vector<ast::WindowDef>}
%type window_definition_list {std::vector<ast::WindowDef>}
%type window_definition {ast::WindowDef}
%type window_spec {ast::Window}
%type frame_clause_opt {std::optional<ast::FrameClause>}
%type frame_mode {ast::FrameMode}
%type frame_start {ast::FrameBound}
%type frame_end {ast::FrameBound}
%type frame_bound {ast::FrameBound}
%type frame_exclude_opt {std::optional<ast::FrameExclude>}
%type frame_exclude {ast::FrameExclude}

370 function_tail(A) ::= filter_clause(F) over_clause(O). { A = ast::FunctionTail{owned(std::move(F)), owned(std::move(O))}; }
371 function_tail(A) ::= over_clause(O). { A = ast::FunctionTail{nullptr, owned(std::move(O))}; }
372 function_tail(A) ::= filter_clause(F). { A = ast::FunctionTail{owned(std::move(F)), nullptr}; }
375 filter_clause(A) ::= FILTER LEFT_PAREN WHERE expr(E) RIGHT_PAREN. { A = std::move(E); }
373 over_clause(A) ::= OVER LEFT_PAREN window_spec(W) RIGHT_PAREN. { A = ast::Over{std::move(W)}; }
374 over_clause(A) ::= OVER name(N). { A = ast::Over{std::move(N)}; }
369 window_clause(A) ::= WINDOW window_definition_list(L). { A = std::move(L); }
341 window_definition_list(A) ::= window_definition(D). {
  A = {};
  A.push_back(std::move(D));
}
342 window_definition_list(A) ::= window_definition_list(A) COMMA window_definition(D). { A.push_back(std::move(D)); }
343 window_definition(A) ::= name(N) AS LEFT_PAREN window_spec(W) RIGHT_PAREN. { A = ast::WindowDef{std::move(N), std::move(W)}; }
344 window_spec(A) ::= PARTITION BY expr_list(P) order_by_opt(O) frame_clause_opt(F).
  { A = ast::Window{std::nullopt, std::move(P), std::move(O), std::move(F)}; }
345 window_spec(A) ::= name(B) PARTITION BY expr_list(P) order_by_opt(O) frame_clause_opt(F).
  { A = ast::Window{std::move(B), std::move(P), std::move(O), std::move(F)}; }
346 window_spec(A) ::= ORDER BY sorted_columns(O) frame_clause_opt(F).
  { A = ast::Window{std::nullopt, std::nullopt, std::move(O), std::move(F)}; }
347 window_spec(A) ::= name(B) ORDER BY sorted_columns(O) frame_clause_opt(F).
  { A = ast::Window{std::move(B), std::nullopt, std::move(O), std::move(F)}; }
348 window_spec(A) ::= frame_clause_opt(F). { A = ast::Window{std::nullopt, std::nullopt, std::nullopt, std::move(F)}; }
349 window_spec(A) ::= name(B) frame_clause_opt(F). { A = ast::Window{std::move(B), std::nullopt, std::nullopt, std::move(F)}; }
350 frame_clause_opt(A) ::= . { A = std::nullopt; }
351 frame_clause_opt(A) ::= frame_mode(M) frame_start(S) frame_exclude_opt(X).
  { A = ast::FrameClause{M, std::move(S), std::nullopt, X}; }
352 frame_clause_opt(A) ::= frame_mode(M) BETWEEN frame_start(S) AND frame_end(E) frame_exclude_opt(X).
  { A = ast::FrameClause{M, std::move(S), std::move(E), X}; }
353 frame_mode(A) ::= RANGE. { A = ast::FrameMode::Range; }
354 frame_mode(A) ::= ROWS. { A = ast::FrameMode::Rows; }
355 frame_mode(A) ::= GROUPS. { A = ast::FrameMode::Groups; }
356 frame_start ::= frame_bound.
357 frame_start(A) ::= UNBOUNDED PRECEDING. { A = ast::FrameBound{ast::FrameBound::Kind::UnboundedPreceding, nullptr}; }
358 frame_end ::= frame_bound.
359 frame_end(A) ::= UNBOUNDED FOLLOWING. { A = ast::FrameBound{ast::FrameBound::Kind::UnboundedFollowing, nullptr}; }
360 frame_bound(A) ::= expr(E) PRECEDING. { A = ast::FrameBound::preceding(std::move(E)); }
361 frame_bound(A) ::= CURRENT ROW. { A = ast::FrameBound{ast::FrameBound::Kind::CurrentRow, nullptr}; }
362 frame_bound(A) ::= expr(E) FOLLOWING. { A = ast::FrameBound::following(std::move(E)); }
363 frame_exclude_opt(A) ::= . { A = std::nullopt; }
364 frame_exclude_opt(A) ::= EXCLUDE frame_exclude(X). { A = X; }
365 frame_exclude(A) ::= NO OTHERS. { A = ast::FrameExclude::NoOthers; }
366 frame_exclude(A) ::= CURRENT ROW. { A = ast::FrameExclude::CurrentRow; }
367 frame_exclude(A) ::= GROUP. { A = ast::FrameExclude::Group; }
368 frame_exclude(A) ::= TIES. { A = ast::FrameExclude::Ties; }
