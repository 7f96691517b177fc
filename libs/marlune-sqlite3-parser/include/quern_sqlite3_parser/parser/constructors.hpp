#pragma once
// Building syntax-tree nodes from what the grammar reads, and the rules the
// grammar itself cannot express: no duplicate names in a column list, a WITH
// clause or a table, equal column counts across compound members and VALUES
// rows, valid join keywords and join constraints. A rule that fails gives
// ParserError::Custom with the user-facing message; the operands are
// released with it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quern_sqlite3_parser/dialect/token.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"
#include "quern_sqlite3_parser/parser/error.hpp"
#include "support/result.hpp"

namespace quern_sqlite3_parser::parser::ast {

using VoidResult = support::Result<void, ParserError>;

// Kind-to-operator maps for the operators as the grammar reads them. A kind
// the grammar never passes is an internal fault.
Operator operator_from(std::uint16_t kind);
UnaryOperator unary_operator_from(std::uint16_t kind);
LikeOperator like_operator_from_token(std::uint16_t kind, const dialect::Token& token);
Literal literal_from_ctime_kw(const dialect::Token& token);

inline Name name_from_token(const dialect::Token& token) { return Name(token.unwrap()); }
inline Id id_from_token(const dialect::Token& token) { return Id(token.unwrap()); }

Expr expr_id(const dialect::Token& token);
Expr expr_parenthesized(Expr e);
Expr expr_binary(Expr lhs, std::uint16_t kind, Expr rhs);
Expr expr_unary(std::uint16_t kind, Expr operand);
// -> gives ArrowRight, ->> ArrowRightShift.
Expr expr_ptr(Expr lhs, const dialect::Token& arrow, Expr rhs);
Expr expr_not_null(Expr e, std::uint16_t kind);
Expr expr_collate(Expr e, const dialect::Token& collation);
Expr expr_cast(Expr e, std::optional<Type> type);
Expr expr_like(Expr lhs, bool not_, LikeOperator op, Expr rhs, std::optional<Expr> escape);
Expr expr_between(Expr lhs, bool not_, Expr start, Expr end);
Expr expr_in_list(Expr lhs, bool not_, std::optional<std::vector<Expr>> rhs);
Expr expr_in_select(Expr lhs, bool not_, Select rhs);
Expr expr_in_table(Expr lhs, bool not_, QualifiedName rhs, std::optional<std::vector<Expr>> args);
Expr expr_sub_query(Select select);

// Appends `name`; fails when an equal name is present.
VoidResult distinct_names_insert(DistinctNames& set, Name name);

// Adds a column to a CREATE TABLE column map (see the .cpp for the rules).
VoidResult add_column(NameMap<ColumnDefinition>& columns, ColumnDefinition column);

// Attaches the next FROM item to the clause, with the join operator parked
// in `clause.op`.
VoidResult from_clause_push(FromClause& clause, SelectTable table, std::optional<JoinConstraint> constraint);

// Number of result columns of a SELECT core; none when a * stands among them.
std::optional<std::size_t> column_count(const OneSelect& select);

// Appends a compound member; its column count must match the first core's.
VoidResult select_body_push(SelectBody& body, Owned<OneSelect> select, CompoundOperator op);

// Appends a VALUES row; it must have as many terms as the first row.
VoidResult values_push(std::vector<std::vector<Expr>>& rows, std::vector<Expr> row);

// Appends a common table expression; its name must be new in the list.
VoidResult add_cte(CteList& list, CommonTableExpr cte);

// The flags of one join word (CROSS, FULL, INNER, LEFT, NATURAL, OUTER, RIGHT).
support::Result<JoinType, ParserError> join_type_try_from(std::string_view word);

// A typed join written as a join word and up to two further words.
support::Result<JoinOperator, ParserError> join_operator_from(const dialect::Token& word,
                                                             const std::optional<Name>& second,
                                                             const std::optional<Name>& third);

// The checks of a complete statement: well-formed but invalid statements
// are refused with the engine's messages.
VoidResult check_stmt(const Stmt& stmt);
VoidResult check_create_table_body(const CreateTableBody& body, const QualifiedName& tbl_name);

}  // namespace quern_sqlite3_parser::parser::ast
