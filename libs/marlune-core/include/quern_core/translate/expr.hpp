#pragma once
// Expression translation: the instructions that leave the value of one bound
// expression of a plan in a register the caller chose.
//
// Column names are already bound (Column and RowId nodes). Binary
// operators, LIKE, IN-list items, generic function calls and conditions are
// emitted by the helpers of expr/binary_emit.hpp and expr/condition.hpp.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// What every expression translation resolves against: the expressions whose
// values already sit in registers, the schema and the extension functions.
struct Resolver {
  // Expressions of the plan whose values are in registers (GROUP BY keys,
  // aggregates); the plan outlives the resolver.
  std::vector<std::pair<const ast::Expr*, std::size_t>> expr_to_reg_cache;
  // Expressions the resolver owns, with the register holding their value
  // (the row being written by UPDATE).
  std::vector<std::pair<ast::Expr, std::size_t>> owned_expr_to_reg_cache;
  const Schema* schema = nullptr;
  const SymbolTable* symbol_table = nullptr;

  Resolver(const Schema& s, const SymbolTable* symbols) : schema(&s), symbol_table(symbols) {}

  // The register of an equivalent cached expression, owned entries first.
  std::optional<std::size_t> cached_register(const ast::Expr& expr) const;
};

// Why hoisting is switched off for one expression.
enum class NoConstantOptReason : std::uint8_t { RegisterReuse };
std::string_view to_string(NoConstantOptReason reason) noexcept;

// Emits the code of `expr` into `target`; returns `target`. Without table
// references (VALUES rows, LIMIT) column and rowid references cannot be
// translated.
QuernResult<std::size_t> translate_expr(vdbe::ProgramBuilder& program, const TableReferences* referenced_tables,
                                        const ast::Expr& expr, std::size_t target, const Resolver& resolver);

// Code that is compiled but never run: a statement is refused for what it
// names, whatever its LIMIT, a constant WHERE or an empty IN list make of
// it, yet does none of its work. Between begin_unreached and end_unreached
// the instructions are jumped over, and the constants among them are
// computed there too (never), not before the body.
struct UnreachedCode {
  vdbe::BranchOffset past;
  std::size_t constant_spans = 0;
};
UnreachedCode begin_unreached(vdbe::ProgramBuilder& program);
void end_unreached(vdbe::ProgramBuilder& program, const UnreachedCode& code);
// An expression whose value decides nothing, compiled so; a literal, which
// names nothing, is not compiled at all.
QuernResult<void> translate_unreached(vdbe::ProgramBuilder& program, const TableReferences* referenced_tables,
                                      const ast::Expr& expr, const Resolver& resolver);

// translate_expr, but no instruction emitted for this expression is moved
// out of place: used where several branches write one register.
QuernResult<std::size_t> translate_expr_no_constant_opt(vdbe::ProgramBuilder& program,
                                                        const TableReferences* referenced_tables,
                                                        const ast::Expr& expr, std::size_t target,
                                                        const Resolver& resolver, NoConstantOptReason reason);

}  // namespace quern_core
