/*
 * Lowers SQL binary operators, LIKE-style matches, single IN-list items and function calls to
 * instructions for a register-based virtual machine, leaving the result in a target register the
 * caller picks. Arithmetic and logic map to one instruction, while comparisons go through a small
 * jump sequence that turns a branch into a 0, 1 or NULL value. Affinity letters and a collation
 * are worked out from the operand expressions and attached to the comparison instruction. Code is
 * appended to a shared program builder, so the order of calls here is the order of execution. The
 * last two helpers work on literals and syntax trees and emit nothing.
 */
#include "quern_core/translate/expr/binary_emit.hpp"

#include "quern_core/translate/planner.hpp"

namespace quern_core {

namespace insn = vdbe::insn;
using ast::Expr;

namespace {

// The affinity a comparison applies to both operands, as its flag letter.
char comparison_affinity_letter(const Expr& lhs, const Expr& rhs, const TableReferences* refs) {
  return affinity_flag_letter(comparison_affinity(expr_affinity(lhs, refs), expr_affinity(rhs, refs)));
}

}  // namespace

// Merges the left side's carried collation with the one found in rhs and keeps only the sequence
// from the merged pair. The result is empty when the merge yields no collation.
std::optional<CollationSeq> comparison_sequence(std::optional<CarriedCollation> lhs, const ast::Expr& rhs,
                                                const TableReferences* referenced_tables) {
  const auto merged = comparison_collation(lhs, carried_collation(rhs, referenced_tables));
  return merged ? std::optional<CollationSeq>(merged->first) : std::nullopt;
}

char affinity_flag_letter(Affinity affinity) noexcept {
  switch (affinity) {
    case Affinity::Integer: return 'D';
    case Affinity::Text: return 'B';
    case Affinity::Blob: return 'A';
    case Affinity::Real: return 'E';
    case Affinity::Numeric: return 'C';
  }
  // Reached only if the value matches no enumerator; it is then treated as Numeric.
  return 'C';
}

// Builds one letter per column, in column order, for the registers from start onward, so the
// values must already sit there consecutively in that same order.
void emit_column_affinities(vdbe::ProgramBuilder& program, std::span<const Column> columns, std::size_t start) {
  std::string letters;
  letters.reserve(columns.size());
  for (const Column& c : columns) letters += affinity_flag_letter(affinity(c.ty_str));
  // 'A' is the Blob letter, which converts nothing, so a string made only of them needs no
  // instruction. An empty column list leaves here too, since the search finds nothing in an empty
  // string.
  if (letters.find_first_not_of('A') == std::string::npos) return;
  program.emit_insn(insn::Affinity{start, columns.size(), std::move(letters)});
}

// A column that aliases the rowid is read from the cursor's rowid instead of as an ordinary
// column. The bounds test must come before the lookup, because a pos past the span goes to
// emit_column.
void emit_index_key_column(vdbe::ProgramBuilder& program, std::size_t table_cursor, std::span<const Column> columns,
                           std::size_t pos, std::size_t dest) {
  if (pos < columns.size() && columns[pos].is_rowid_alias) program.emit_insn(insn::RowId{table_cursor, dest});
  else program.emit_column(table_cursor, pos, dest);
}

// Presets target to 1 and lets a true comparison jump over the instruction that stores 0. Since
// target is written before the comparison runs, it must not be one of the registers being
// compared. The comparison must already carry the same label, which is bound just past the 0.
void wrap_eval_jump_expr(vdbe::ProgramBuilder& program, vdbe::Insn comparison, std::size_t target,
                         vdbe::BranchOffset label) {
  program.emit_insn(insn::Integer{1, target});
  program.emit_insn(std::move(comparison));
  program.emit_insn(insn::Integer{0, target});
  program.preassign_label_to_next_insn(label);
}

// Same layout as wrap_eval_jump_expr, but the fall-through stores NULL if either operand is NULL
// and 0 otherwise. For 5 = NULL the comparison does not jump, so the preset 1 is replaced by NULL;
// for 5 = 6 it is replaced by 0.
void wrap_eval_jump_expr_zero_or_null(vdbe::ProgramBuilder& program, vdbe::Insn comparison, std::size_t target,
                                      vdbe::BranchOffset label, std::size_t lhs, std::size_t rhs) {
  program.emit_insn(insn::Integer{1, target});
  program.emit_insn(std::move(comparison));
  program.emit_insn(insn::ZeroOrNull{lhs, rhs, target});
  program.preassign_label_to_next_insn(label);
}

// Expects both operands to be evaluated into lhs and rhs already. The expressions are consulted
// only by the comparison operators, for affinity and collation.
QuernResult<void> emit_binary_insn(vdbe::ProgramBuilder& program, ast::Operator op, std::size_t lhs,
                                   std::size_t rhs, std::size_t target, const ast::Expr& lhs_expr,
                                   const ast::Expr& rhs_expr, const TableReferences* referenced_tables) {
  using O = ast::Operator;
  const auto compare = [&]<class Cmp>(bool is_op) {
    vdbe::CmpInsFlags flags;
    flags.with_affinity(comparison_affinity_letter(lhs_expr, rhs_expr, referenced_tables));
    // IS and IS NOT treat NULL as an ordinary value, so NULL IS NULL gives 1. Their result is
    // never NULL, which is why they take the plain 0/1 wrapper below.
    if (is_op) flags.null_eq();
    const vdbe::BranchOffset label = program.allocate_label();
    vdbe::Insn cmp{Cmp{lhs, rhs, label, flags,
                       comparison_sequence(carried_collation(lhs_expr, referenced_tables), rhs_expr,
                                           referenced_tables)}};
    if (is_op) wrap_eval_jump_expr(program, std::move(cmp), target, label);
    else wrap_eval_jump_expr_zero_or_null(program, std::move(cmp), target, label, lhs, rhs);
  };
  switch (op) {
    case O::Add: program.emit_insn(insn::Add{lhs, rhs, target}); break;
    case O::Subtract: program.emit_insn(insn::Subtract{lhs, rhs, target}); break;
    case O::Multiply: program.emit_insn(insn::Multiply{lhs, rhs, target}); break;
    case O::Divide: program.emit_insn(insn::Divide{lhs, rhs, target}); break;
    case O::Modulus: program.emit_insn(insn::Remainder{lhs, rhs, target}); break;
    case O::BitwiseAnd: program.emit_insn(insn::BitAnd{lhs, rhs, target}); break;
    case O::BitwiseOr: program.emit_insn(insn::BitOr{lhs, rhs, target}); break;
    case O::LeftShift: program.emit_insn(insn::ShiftLeft{lhs, rhs, target}); break;
    case O::RightShift: program.emit_insn(insn::ShiftRight{lhs, rhs, target}); break;
    case O::Concat: program.emit_insn(insn::Concat{lhs, rhs, target}); break;
    case O::And: program.emit_insn(insn::And{lhs, rhs, target}); break;
    case O::Or: program.emit_insn(insn::Or{lhs, rhs, target}); break;
    // The function call names just its first argument register and a count of 2, so it reads lhs
    // and lhs + 1. For both arrow operators the caller must therefore have placed the right
    // operand directly after the left one.
    case O::ArrowRight:
      program.emit_insn(insn::Function{0, lhs, target, FuncCtx{JsonFunc::JsonArrowExtract, 2}});
      break;
    case O::ArrowRightShift:
      program.emit_insn(insn::Function{0, lhs, target, FuncCtx{JsonFunc::JsonArrowShiftExtract, 2}});
      break;
    case O::Equals: compare.template operator()<insn::Eq>(false); break;
    case O::NotEquals: compare.template operator()<insn::Ne>(false); break;
    case O::Less: compare.template operator()<insn::Lt>(false); break;
    case O::LessEquals: compare.template operator()<insn::Le>(false); break;
    case O::Greater: compare.template operator()<insn::Gt>(false); break;
    case O::GreaterEquals: compare.template operator()<insn::Ge>(false); break;
    case O::Is: compare.template operator()<insn::Eq>(true); break;
    case O::IsNot: compare.template operator()<insn::Ne>(true); break;
    case O::BitwiseNot: throw InternalFault("~ is a unary operator");
  }
  return {};
}

// Compares lhs_reg with one list item and leaves 1, 0 or NULL in target. With NOT IN, a left value
// of 3 and an item of 3, Ne does not jump and target becomes 0; an item of 4 jumps and keeps the
// 1.
QuernResult<void> translate_in_list_comparison(vdbe::ProgramBuilder& program,
                                               const TableReferences* referenced_tables, const Resolver& resolver,
                                               std::size_t lhs_reg, std::optional<Affinity> lhs_affinity,
                                               std::optional<CarriedCollation> lhs_collation,
                                               const ast::Expr& item, bool not_in, std::size_t target) {
  const std::size_t r = program.allocate_register();
  TRY_VOID(translate_expr(program, referenced_tables, item, r, resolver));
  const std::optional<CollationSeq> collation = comparison_sequence(lhs_collation, item, referenced_tables);
  const vdbe::BranchOffset label = program.allocate_label();
  vdbe::CmpInsFlags flags;
  // Only the left side's affinity counts here; the item is passed as having none, even if it is a
  // column.
  flags.with_affinity(affinity_flag_letter(comparison_affinity(lhs_affinity, std::nullopt)));
  vdbe::Insn cmp = not_in ? vdbe::Insn{insn::Ne{lhs_reg, r, label, flags, collation}}
                          : vdbe::Insn{insn::Eq{lhs_reg, r, label, flags, collation}};
  wrap_eval_jump_expr_zero_or_null(program, std::move(cmp), target, label, lhs_reg, r);
  return {};
}

// Evaluates the arguments into a fresh block of consecutive registers, because the call
// instruction finds them by the first register alone. A null args pointer means a call with no
// arguments.
QuernResult<std::size_t> translate_function(vdbe::ProgramBuilder& program, const std::vector<ast::Expr>* args,
                                            const TableReferences* referenced_tables, const Resolver& resolver,
                                            std::size_t target, FuncCtx func) {
  const std::size_t n = args ? args->size() : 0;
  const std::size_t start = program.allocate_registers(n);
  for (std::size_t i = 0; i < n; ++i) TRY_VOID(translate_expr(program, referenced_tables, (*args)[i], start + i, resolver));
  program.emit_insn(insn::Function{0, start, target, std::move(func)});
  return target;
}

QuernResult<std::size_t> translate_like_base(vdbe::ProgramBuilder& program, const TableReferences* referenced_tables,
                                             const ast::Expr& expr, std::size_t target, const Resolver& resolver) {
  const auto* like = expr.get_if<Expr::Like>();
  if (like == nullptr) return fail(QuernError::parse("expected Like expression"));
  const bool literal_pattern = like->rhs->is<Expr::Literal>();
  // Bit 0 stands for the first argument, the pattern, and is set when that pattern is a literal.
  const std::int32_t mask = literal_pattern ? 1 : 0;
  switch (like->op) {
    case ast::LikeOperator::Match:
      return fail(QuernError::parse("unable to use function MATCH in the requested context"));
    case ast::LikeOperator::Regexp: {
      const std::size_t c = program.allocate_registers(2);
      TRY_VOID(translate_expr(program, referenced_tables, *like->lhs, c + 1, resolver));
      TRY_VOID(translate_expr(program, referenced_tables, *like->rhs, c, resolver));
      if (literal_pattern) program.mark_last_insn_constant();
      program.emit_insn(insn::Function{mask, c, target, FuncCtx{ScalarFunc::Regexp, 2}});
      return target;
    }
    case ast::LikeOperator::Like:
    case ast::LikeOperator::Glob: {
      const bool escape = static_cast<bool>(like->escape);
      const std::size_t c = program.allocate_registers(escape ? 3 : 2);
      // The function takes the pattern first, so the right side goes in c and the left side in c +
      // 1. The left side is still translated first, so that the pattern's instruction is the
      // latest one when it is marked constant.
      TRY_VOID(translate_expr(program, referenced_tables, *like->lhs, c + 1, resolver));
      TRY_VOID(translate_expr(program, referenced_tables, *like->rhs, c, resolver));
      if (literal_pattern) program.mark_last_insn_constant();
      // Must stay after the marking above, or the escape expression would be marked constant in
      // place of the pattern.
      if (escape) TRY_VOID(translate_expr(program, referenced_tables, *like->escape, c + 2, resolver));
      const ScalarFunc f = like->op == ast::LikeOperator::Like ? ScalarFunc::Like : ScalarFunc::Glob;
      program.emit_insn(insn::Function{mask, c, target, FuncCtx{f, escape ? 3u : 2u}});
      return target;
    }
  }
  return target;
}

// Drops the first and last characters and collapses each doubled single quote, so 'it''s' becomes
// it's and a bare pair of quotes becomes an empty string.
std::string sanitize_string(std::string_view literal) {
  if (literal.size() < 2) throw InternalFault("string literal without its quotes");
  const std::string_view body = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    out.push_back(body[i]);
    // Skips the second quote of a pair, so four quotes in the body give two. The bounds check
    // keeps a lone quote at the end.
    if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
  }
  return out;
}

// Peels nested parentheses and returns the inner expression with the number of layers removed:
// ((a)) gives a and 2. A layer holding zero or several expressions, such as (a, b), is an error.
QuernResult<std::pair<ast::Expr, std::size_t>> unwrap_parens_owned(ast::Expr expr) {
  std::size_t removed = 0;
  while (auto* p = expr.get_if<Expr::Parenthesized>()) {
    if (p->exprs.size() != 1) return fail(QuernError::parse("expected single expression in parentheses"));
    // The inner expression lives inside expr, so it is moved to a local first; assigning it
    // directly could destroy the source during the assignment.
    Expr inner = std::move(p->exprs.front());
    expr = std::move(inner);
    ++removed;
  }
  return std::pair{std::move(expr), removed};
}

}  // namespace quern_core
