#pragma once
// Emitters that expression translation delegates to: binary operators on
// registers, LIKE/GLOB/REGEXP, one IN-list item, the generic function call,
// string literal texts and redundant parentheses.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quern_core/collate.hpp"
#include "quern_core/error.hpp"
#include "quern_core/function.hpp"
#include "quern_core/util.hpp"
#include "quern_core/translate/expr.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// The letter of a comparison's affinity flag: A blob, B text, C numeric,
// D integer, E real.
char affinity_flag_letter(Affinity affinity) noexcept;

// Converts the values about to be stored in a row, one register per column
// from `start`, by their columns' declared affinities. Nothing is emitted
// when no column converts anything.
void emit_column_affinities(vdbe::ProgramBuilder& program, std::span<const Column> columns, std::size_t start);

// Reads column `pos` of the row a table cursor stands on into `dest`, as an
// index entry holds it: the INTEGER PRIMARY KEY column, which the record
// leaves NULL, is the rowid.
void emit_index_key_column(vdbe::ProgramBuilder& program, std::size_t table_cursor, std::span<const Column> columns,
                           std::size_t pos, std::size_t dest);

// The collation under which an operand carrying `lhs` compares with `rhs`
// (comparison_collation of what each carries); none when neither carries
// one.
std::optional<CollationSeq> comparison_sequence(std::optional<CarriedCollation> lhs, const ast::Expr& rhs,
                                                const TableReferences* referenced_tables);

// The code of one binary operator whose operands are in `lhs` and `rhs`;
// the value ends in `target`. Comparisons give 1, 0 or NULL (IS and IS NOT
// 1 or 0).
QuernResult<void> emit_binary_insn(vdbe::ProgramBuilder& program, ast::Operator op, std::size_t lhs,
                                   std::size_t rhs, std::size_t target, const ast::Expr& lhs_expr,
                                   const ast::Expr& rhs_expr, const TableReferences* referenced_tables);

// Turns a comparison that jumps to the fresh label `label` when it holds
// into the value 1 or 0 in `target`; binds the label.
void wrap_eval_jump_expr(vdbe::ProgramBuilder& program, vdbe::Insn comparison, std::size_t target,
                         vdbe::BranchOffset label);
// The same, but NULL when either operand register is NULL.
void wrap_eval_jump_expr_zero_or_null(vdbe::ProgramBuilder& program, vdbe::Insn comparison, std::size_t target,
                                      vdbe::BranchOffset label, std::size_t lhs, std::size_t rhs);

// lhs = item (lhs <> item when `not_in`) as 1, 0 or NULL in `target`,
// under the collation of the left operand's and the item's, as for `=`.
// An item counts as an operand without affinity, whatever it is: the left
// operand's affinity alone decides the conversions.
QuernResult<void> translate_in_list_comparison(vdbe::ProgramBuilder& program,
                                               const TableReferences* referenced_tables, const Resolver& resolver,
                                               std::size_t lhs_reg, std::optional<Affinity> lhs_affinity,
                                               std::optional<CarriedCollation> lhs_collation,
                                               const ast::Expr& item, bool not_in, std::size_t target);

// The arguments into consecutive registers, then Function into `target`.
QuernResult<std::size_t> translate_function(vdbe::ProgramBuilder& program, const std::vector<ast::Expr>* args,
                                            const TableReferences* referenced_tables, const Resolver& resolver,
                                            std::size_t target, FuncCtx func);

// LIKE, GLOB or REGEXP as a call of its function; the NOT flag is left to
// the caller.
QuernResult<std::size_t> translate_like_base(vdbe::ProgramBuilder& program, const TableReferences* referenced_tables,
                                             const ast::Expr& expr, std::size_t target, const Resolver& resolver);

// The text of an SQL string literal written with its quotes: quotes
// removed, doubled quotes undoubled.
std::string sanitize_string(std::string_view literal);

// The expression without its enclosing one-element parentheses, and how
// many layers were removed.
QuernResult<std::pair<ast::Expr, std::size_t>> unwrap_parens_owned(ast::Expr expr);

}  // namespace quern_core
