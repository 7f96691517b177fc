/*
 * Turns an SQL expression tree into virtual-machine instructions that leave its value in a
 * register picked by the caller. translate_expr is the entry and the point of recursion: it opens
 * or ends a constant span, copies a value the Resolver already holds, or else dispatches through
 * translate_node, whose handlers call translate_expr again for their operands. The ProgramBuilder
 * is the shared state, so instructions run in the order they are emitted here, apart from constant
 * spans, which move out of the body. Errors in the statement come back as a failed QuernResult,
 * while broken internal expectations throw InternalFault.
 */
#include "quern_core/translate/expr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "quern_core/collate.hpp"
#include "quern_core/functions/datetime.hpp"
#include "quern_core/stack_room.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/subquery.hpp"
#include "quern_core/util.hpp"
#include "support/ascii.hpp"

namespace quern_core {

namespace insn = vdbe::insn;
using ast::Expr;

// Looks for a register already holding the value of an equivalent expression. The match is by
// exprs_are_equivalent and not by address, so a second, separately parsed copy of a cached
// expression is found too. The search is linear, and hoistable repeats it for the nodes of a
// constant expression whenever a cache has entries.
std::optional<std::size_t> Resolver::cached_register(const Expr& expr) const {
  // The owned entries are searched first, so they win when both caches hold an equivalent
  // expression.
  for (const auto& [e, reg] : owned_expr_to_reg_cache)
    if (exprs_are_equivalent(e, expr)) return reg;
  for (const auto& [e, reg] : expr_to_reg_cache)
    if (exprs_are_equivalent(*e, expr)) return reg;
  // No entry is an ordinary outcome: the caller then generates the code for the expression.
  return std::nullopt;
}

// The argument is ignored because a single text serves the whole enum; a further reason would need
// a real switch here, as this text goes into the diagnostic of translate_expr_no_constant_opt.
std::string_view to_string(NoConstantOptReason) noexcept { return "RegisterReuse"; }

namespace {

using Refs = const TableReferences*;

QuernError parse_error(std::string text) { return QuernError::parse(std::move(text)); }

// Changes ASCII letters alone, byte by byte, so the length stays the same and the result does not
// depend on the locale.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = support::ascii_upper(c);
  return out;
}

// Loads a parsed number as an Integer or a Real instruction. Whatever is not an integer is read as
// a float, so v must be numeric, as the result of parse_numeric_literal is for the callers here.
void emit_numeric(vdbe::ProgramBuilder& program, const Value& v, std::size_t target) {
  if (v.is_integer()) program.emit_insn(insn::Integer{v.as_integer(), target});
  else program.emit_insn(insn::Real{v.as_float(), target});
}

// Value of one hexadecimal digit in either case: '7' gives 7, 'b' gives 11, 'F' gives 15. The
// character is not checked; whatever is neither a decimal digit nor a lowercase letter up to 'f'
// is taken as uppercase, so the caller must pass hexadecimal digits.
std::uint8_t hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return static_cast<std::uint8_t>(c - 'A' + 10);
}

// Loads a literal with a single instruction. The text still has its source form here, so numbers
// are parsed, strings go through sanitize_string and blobs are decoded during translation, and a
// number that does not parse fails the statement before it runs.
QuernResult<void> translate_literal(vdbe::ProgramBuilder& program, const ast::Literal& lit, std::size_t target) {
  using K = ast::Literal::Kind;
  switch (lit.kind) {
    case K::Numeric: {
      Value v = TRY(parse_numeric_literal(lit.text));
      emit_numeric(program, v, target);
      return {};
    }
    case K::String:
      program.emit_insn(insn::String8{sanitize_string(lit.text), target});
      return {};
    case K::Blob: {
      std::vector<std::uint8_t> bytes;
      bytes.reserve(lit.text.size() / 2);
      // Two digits make one byte, the high half first: "4A" becomes 4 << 4 | 10, which is 74.
      // Testing i + 1 keeps both reads inside the text, and an empty text gives an empty blob.
      for (std::size_t i = 0; i + 1 < lit.text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(hex_digit(lit.text[i]) << 4 | hex_digit(lit.text[i + 1])));
      program.emit_insn(insn::Blob{std::move(bytes), target});
      return {};
    }
    case K::Null_:
      program.emit_insn(insn::Null{target, std::nullopt});
      return {};
    case K::CurrentDate:
    case K::CurrentTime:
    case K::CurrentTimestamp: {
      TimeOutputKind kind;
      kind.kind = lit.kind == K::CurrentDate   ? TimeOutputKind::Date
                  : lit.kind == K::CurrentTime ? TimeOutputKind::Time
                                               : TimeOutputKind::DateTime;
      // The clock is read during translation and its text is placed in the program as a constant,
      // so the rows of a run see one and the same value. The literal's kind decides whether the
      // text holds a date, a time or both.
      Value now = exec_datetime({}, kind);
      program.emit_insn(insn::String8{now.is_text() ? std::string(now.text_view()) : std::string(), target});
      return {};
    }
    // A keyword literal has no value of its own, so it leaves the switch and ends in the throw
    // below.
    case K::Keyword:
      break;
  }
  throw InternalFault("keyword literal reached expression translation");
}

// The complement of a float truncated toward zero, saturating at the limits.
std::int64_t truncate_saturating(double f) noexcept {
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases are
  // settled before the cast. The complement itself is taken by the caller, translate_unary.
  if (std::isnan(f)) return 0;
  // The constant has no exact double and rounds up to 2^63, which is one more than the largest
  // int64. That is why the test is >= and not >: 2^63 itself must not reach the cast.
  if (f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// Folds a sign or a ~ in front of a numeric literal into a single load, and otherwise evaluates
// the operand into a register of its own and applies the operator from there into target.
QuernResult<void> translate_unary(vdbe::ProgramBuilder& program, Refs refs, const Expr::Unary& u, std::size_t target,
                                  const Resolver& resolver) {
  const Expr& operand = *u.expr;
  const auto* lit = operand.get_if<Expr::Literal>();
  const bool numeric_literal = lit != nullptr && lit->value.kind == ast::Literal::Kind::Numeric;
  switch (u.op) {
    // A unary plus leaves its operand as it is, with no conversion to a number, so the operand can
    // be written straight into target.
    case ast::UnaryOperator::Positive:
      TRY_VOID(translate_expr(program, refs, operand, target, resolver));
      return {};
    case ast::UnaryOperator::Not: {
      const std::size_t r = program.allocate_register();
      TRY_VOID(translate_expr(program, refs, operand, r, resolver));
      program.emit_insn(insn::Not{r, target});
      return {};
    }
    case ast::UnaryOperator::Negative: {
      if (numeric_literal) {
        // The sign is parsed together with the digits, because the smallest 64-bit integer cannot
        // be read in two steps: 9223372036854775808 alone exceeds the int64 range, while
        // -9223372036854775808 fits.
        Value v = TRY(parse_numeric_literal("-" + lit->value.text));
        emit_numeric(program, v, target);
        return {};
      }
      const std::size_t r = program.allocate_register();
      TRY_VOID(translate_expr(program, refs, operand, r, resolver));
      // Negation of a computed value is emitted as 0 - r. The zero is the same for each row, so
      // its load is marked constant by itself, even where the operand depends on the row.
      const std::size_t zero = program.allocate_register();
      program.emit_insn(insn::Integer{0, zero});
      program.mark_last_insn_constant();
      program.emit_insn(insn::Subtract{zero, r, target});
      return {};
    }
    case ast::UnaryOperator::BitwiseNot: {
      // The literal is complemented here, after a float has been cut to an integer: ~5 gives -6,
      // and ~2.7 becomes ~2, which is -3.
      if (numeric_literal) {
        Value v = TRY(parse_numeric_literal(lit->value.text));
        const std::int64_t i = v.is_integer() ? v.as_integer() : truncate_saturating(v.as_float());
        program.emit_insn(insn::Integer{~i, target});
        return {};
      }
      // The complement of NULL is NULL, so a plain load is enough and no BitNot is emitted.
      if (lit != nullptr && lit->value.kind == ast::Literal::Kind::Null_) {
        program.emit_insn(insn::Null{target, std::nullopt});
        return {};
      }
      const std::size_t r = program.allocate_register();
      TRY_VOID(translate_expr(program, refs, operand, r, resolver));
      program.emit_insn(insn::BitNot{r, target});
      return {};
    }
  }
  return {};
}

// x BETWEEN a AND b as x >= a AND x <= b (NOT BETWEEN: x < a OR x > b),
// with x evaluated once: it may be costly, may differ between evaluations
// (random(), a subquery) and may itself hold a BETWEEN, which copies of it
// would double at every level. x is the left operand of both comparisons,
// so its collation comes before a bound's of the same strength. Each
// comparison reads a copy of x, since a comparison may convert its
// operands in place, each under its own affinity.
QuernResult<void> translate_between(vdbe::ProgramBuilder& program, Refs refs, const Expr::Between& b,
                                    std::size_t target, const Resolver& resolver) {
  // The negated form swaps each comparison for its opposite and joins the two with OR. For x = 5
  // with the bounds 1 and 3, BETWEEN gives 1 AND 0, which is 0, and NOT BETWEEN gives 0 OR 1,
  // which is 1. Both bounds are evaluated in either form, with no jump past the second.
  const ast::Operator low_op = b.not_ ? ast::Operator::Less : ast::Operator::GreaterEquals;
  const ast::Operator high_op = b.not_ ? ast::Operator::Greater : ast::Operator::LessEquals;
  const std::size_t x = program.allocate_register();
  // One block of six registers: a copy of x beside its bound for each comparison, then the two
  // outcomes that the last instruction joins.
  const std::size_t r = program.allocate_registers(6);
  const std::size_t low_x = r, low_bound = r + 1, high_x = r + 2, high_bound = r + 3, low = r + 4, high = r + 5;
  TRY_VOID(translate_expr(program, refs, *b.lhs, x, resolver));
  TRY_VOID(translate_expr(program, refs, *b.start, low_bound, resolver));
  program.emit_insn(insn::Copy{x, low_x, 0});
  // The source expressions go along with the registers, since the registers hold bare values and
  // the affinity and collation of a comparison come from the expressions.
  TRY_VOID(emit_binary_insn(program, low_op, low_x, low_bound, low, *b.lhs, *b.start, refs));
  TRY_VOID(translate_expr(program, refs, *b.end, high_bound, resolver));
  program.emit_insn(insn::Copy{x, high_x, 0});
  TRY_VOID(emit_binary_insn(program, high_op, high_x, high_bound, high, *b.lhs, *b.end, refs));
  return emit_binary_insn(program, b.not_ ? ast::Operator::Or : ast::Operator::And, low, high, target, *b.start,
                          *b.end, refs);
}

// Emits the pairs as a chain of tests. A failed test jumps to the next pair, a THEN value is
// written to target and followed by a jump to the end, and the code after the last pair supplies
// the ELSE value. At run time one branch at most writes target.
QuernResult<void> translate_case(vdbe::ProgramBuilder& program, Refs refs, const Expr::Case& c, std::size_t target,
                                 const Resolver& resolver) {
  const vdbe::BranchOffset end = program.allocate_label();
  vdbe::BranchOffset next_case = program.allocate_label();
  std::optional<std::size_t> base_reg;
  std::size_t when_reg = 0;
  // With a base, its value is computed once and kept for the tests of all pairs. when_reg is
  // shared by the pairs in both forms, each WHEN overwriting the one before it.
  if (c.base) {
    base_reg = program.allocate_registers(2);
    when_reg = *base_reg + 1;
    TRY_VOID(translate_expr(program, refs, *c.base, *base_reg, resolver));
  } else {
    when_reg = program.allocate_register();
  }
  // CASE x WHEN y compares as x = y does, under the affinity and the
  // collation of that comparison.
  const auto base_collation = c.base ? carried_collation(*c.base, refs) : std::nullopt;
  const std::optional<Affinity> base_affinity = c.base ? expr_affinity(*c.base, refs) : std::nullopt;
  constexpr auto kReuse = NoConstantOptReason::RegisterReuse;
  // A pair takes at least its WHEN value, the test, its THEN value and the jump.
  program.reserve_instructions(4 * c.when_then_pairs.size());
  for (const auto& [when, then] : c.when_then_pairs) {
    // when_reg and target are each written by several branches. A constant hoisted out of its
    // branch would be loaded once ahead of time and overwrite, or be overwritten by, the value of
    // another branch, so these expressions must stay where they are emitted.
    TRY_VOID(translate_expr_no_constant_opt(program, refs, when, when_reg, resolver, kReuse));
    if (base_reg) {
      vdbe::CmpInsFlags flags;
      // A comparison with NULL counts as no match and moves on to the next pair, so CASE NULL WHEN
      // NULL THEN 1 ELSE 2 END gives 2.
      flags.jump_if_null().with_affinity(
          affinity_flag_letter(comparison_affinity(base_affinity, expr_affinity(when, refs))));
      program.emit_insn(
          insn::Ne{*base_reg, when_reg, next_case, flags, comparison_sequence(base_collation, when, refs)});
    } else {
      program.emit_insn(insn::IfNot{when_reg, next_case, true});
    }
    TRY_VOID(translate_expr_no_constant_opt(program, refs, then, target, resolver, kReuse));
    program.emit_insn(insn::Goto{end});
    // The label of the failed test is bound right after the Goto, where the next pair begins, or
    // the ELSE code after the last pair. It must then be replaced by a fresh one, because a label
    // stands for a single place.
    program.preassign_label_to_next_insn(next_case);
    next_case = program.allocate_label();
  }
  // Without an ELSE the result is NULL. It has to be loaded explicitly, since target may still
  // hold the value of an earlier row.
  if (c.else_expr) TRY_VOID(translate_expr_no_constant_opt(program, refs, *c.else_expr, target, resolver, kReuse));
  else program.emit_insn(insn::Null{target, std::nullopt});
  program.preassign_label_to_next_insn(end);
  return {};
}

// The cursors of an enclosing query's table as its level opened them: the
// table cursor when there is one, else the index cursor of a covering scan
// (with its index).
struct OuterCursors {
  // Takes precedence over the index: callers turn to index_cursor only while this is false.
  bool has_table_cursor = false;
  // A slot number in the program's cursor table, used directly as a cursor number by
  // translate_rowid.
  std::optional<std::size_t> index_cursor;
  // Set together with index_cursor. translate_column needs it to find where a table column sits
  // inside the index.
  std::shared_ptr<const Index> index;
};

// Finds out what is open for a table by looking at the cursors registered in the program so far.
// The enclosing level must therefore have allocated its cursors before the subquery's expressions
// are translated.
OuterCursors outer_cursors(const vdbe::ProgramBuilder& program, vdbe::TableReferenceId id) {
  OuterCursors out;
  const auto& slots = program.cursor_table();
  for (const std::size_t i : program.cursors_of_table(id)) {
    const auto& key = slots[i].first;
    // A key without an index stands for the table's own cursor. Among index cursors the first
    // B-tree one is kept and later ones are ignored.
    if (!key->index) {
      out.has_table_cursor = true;
    } else if (!out.index_cursor) {
      if (const auto* idx = std::get_if<vdbe::CursorType::BTreeIndex>(&slots[i].second.repr)) {
        out.index_cursor = i;
        out.index = idx->index;
      }
    }
  }
  return out;
}

// Reads one column from wherever the row currently lives: a virtual table cursor, the result
// registers of a FROM subquery, an index cursor or the table cursor. It first settles which table
// and index the reference means, then rules out the kinds of table that have no B-tree cursor, and
// chooses between index and table last.
QuernResult<void> translate_column(vdbe::ProgramBuilder& program, Refs refs, const Expr::Column& c,
                                   std::size_t target) {
  if (refs == nullptr) throw InternalFault("column reference without table references");
  // Recorded for each column read, before the kind of table is known. translate_expr makes the
  // same note when it takes the value from a cached register, so that both ways of reading leave
  // the same record.
  program.note_table_read(c.table.value);
  const Table* table = nullptr;
  std::shared_ptr<const Index> index;
  bool covering = false;
  // Tables of this query level are looked up before those of enclosing levels. For these the
  // access plan already says which index is used and whether it covers the query, so the open
  // cursors need not be examined.
  if (const JoinedTable* jt = refs->find_joined_table(c.table)) {
    table = &jt->table;
    if (const std::shared_ptr<Index>* op_index = jt->op.index()) index = *op_index;
    covering = jt->utilizes_covering_index();
  } else if (const OuterQueryReference* o = refs->find_outer_query_ref(c.table)) {
    table = &o->table;
    // A correlated subquery reads the enclosing row through whatever cursor
    // its level opened: the table's, or the index's of a covering scan.
    if (table->btree() != nullptr) {
      const OuterCursors oc = outer_cursors(program, c.table.value);
      if (!oc.has_table_cursor && oc.index_cursor) {
        index = oc.index;
        covering = true;
      }
    }
  } else {
    throw InternalFault("table reference should be found");
  }
  // The position comes from the bound reference; a null result means the table has no such column,
  // and this is reported as an error of the statement.
  const Column* column = table->get_column_at(c.column);
  if (column == nullptr) return fail(parse_error("column index out of bounds"));

  const vdbe::TableReferenceId id = c.table.value;
  if (table->virtual_table() != nullptr) {
    program.emit_insn(insn::VColumn{program.resolve_cursor_id({id, nullptr}), c.column, target});
    return {};
  }
  // The subquery's result columns lie in consecutive registers, so column 2 of a result starting
  // at register 10 is in register 12. The start must have been set before any expression reads it,
  // hence the throw.
  if (const FromClauseSubquery* sub = table->subquery()) {
    if (!sub->result_columns_start_reg) throw InternalFault("Subquery result_columns_start_reg must be set");
    program.emit_insn(insn::Copy{*sub->result_columns_start_reg + c.column, target, 0});
    return {};
  }
  if (table->view() != nullptr) return fail(parse_error("view must be expanded into a subquery before column access"));
  if (table->pseudo() != nullptr) throw InternalFault("Column access on pseudo table");

  // Resolved whenever an index is in use, covering or not, because a rowid can be taken from the
  // index in both cases.
  const std::optional<std::size_t> index_cursor =
      index != nullptr ? std::optional<std::size_t>(program.resolve_cursor_id({id, index})) : std::nullopt;
  // A lambda so that the table cursor is looked up only by the branches that use it: a covering
  // scan may have opened none.
  const auto table_cursor = [&] { return program.resolve_cursor_id({id, nullptr}); };
  // The column is another name for the rowid, so it is read as the rowid and not as a stored
  // column. Index entries carry the rowid, which is why an index cursor is enough even when the
  // index does not cover the query.
  if (c.is_rowid_alias) {
    if (index_cursor) program.emit_insn(insn::IdxRowId{*index_cursor, target});
    else if (covering) throw InternalFault("Either index or table cursor must be opened");
    else program.emit_insn(insn::RowId{table_cursor(), target});
  } else if (covering && index_cursor) {
    // An index stores its columns in its own order, so the table position must be mapped to an
    // index position. For a table (a, b, c) and an index on (c, a), the positions in the table are
    // 2 and 0, and column a, number 0, is found at index position 1.
    const auto& cols = index->columns;
    auto it = std::find_if(cols.begin(), cols.end(), [&](const IndexColumn& ic) { return ic.pos_in_table == c.column; });
    if (it == cols.end()) {
      throw InternalFault("covering index " + index->name + " does not contain column number " +
                          std::to_string(c.column) + " of table " + (*table->btree())->name);
    }
    program.emit_column(*index_cursor, static_cast<std::size_t>(it - cols.begin()), target);
  } else {
    if (covering) throw InternalFault("index cursor should be opened when use_covering_index=true");
    program.emit_column(table_cursor(), c.column, target);
  }
  // A REAL column may have a whole number stored as an integer to save space, so the value read is
  // turned back into a float. This also holds when the value came from an index.
  if (column->ty == Type::Real) program.emit_insn(insn::RealAffinity{target});
  return {};
}

// Reads the rowid through the index cursor when the scan is covered by an index, and through the
// table cursor otherwise. The choice follows translate_column, but for a table of this level the
// index serves here only if it is covering.
QuernResult<void> translate_rowid(vdbe::ProgramBuilder& program, Refs refs, const Expr::RowId& r,
                                  std::size_t target) {
  if (refs == nullptr) throw InternalFault("rowid reference without table references");
  program.note_table_read(r.table.value);
  const vdbe::TableReferenceId id = r.table.value;
  if (const JoinedTable* jt = refs->find_joined_table(r.table); jt != nullptr && jt->utilizes_covering_index()) {
    const std::shared_ptr<Index>* index = jt->op.index();
    if (index == nullptr) throw InternalFault("covering read without an index");
    program.emit_insn(insn::IdxRowId{program.resolve_cursor_id({id, *index}), target});
    return {};
  }
  // For a table of an enclosing level the plan is not at hand, so the cursors opened for it
  // decide. The test for a joined table comes first because a table of this level must not take
  // this road.
  if (refs->find_joined_table(r.table) == nullptr && refs->find_outer_query_ref(r.table) != nullptr) {
    const OuterCursors oc = outer_cursors(program, id);
    if (!oc.has_table_cursor && oc.index_cursor) {
      program.emit_insn(insn::IdxRowId{*oc.index_cursor, target});
      return {};
    }
  }
  // Reached by a table of this level without a covering index, and by an outer table whose own
  // cursor is open. A reference found in neither list also ends here and depends on
  // resolve_cursor_id.
  program.emit_insn(insn::RowId{program.resolve_cursor_id({id, nullptr}), target});
  return {};
}

// Evaluates the left operand once, compares it with each item and folds the outcomes into target.
// All items are evaluated; there is no jump out after a match.
QuernResult<void> translate_in_list(vdbe::ProgramBuilder& program, Refs refs, const Expr::InList& in,
                                    std::size_t target, const Resolver& resolver) {
  if (!in.rhs || in.rhs->empty()) {
    // Nothing is in an empty list, whatever the left operand holds.
    TRY_VOID(translate_unreached(program, refs, *in.lhs, resolver));
    // IN over an empty list is 0 and NOT IN is 1, even when the left operand is NULL. The operand
    // was still translated above, so a wrong name in it is reported.
    program.emit_insn(insn::Integer{in.not_ ? 1 : 0, target});
    return {};
  }
  const std::size_t lhs = program.allocate_register();
  TRY_VOID(translate_expr(program, refs, *in.lhs, lhs, resolver));
  // Each item is compared as lhs = item would be.
  const auto lhs_collation = carried_collation(*in.lhs, refs);
  const auto& items = *in.rhs;
  // Worked out once for the whole list, since the left operand is the same in each comparison.
  const std::optional<Affinity> lhs_affinity = expr_affinity(*in.lhs, refs);
  // An item takes at least its value, the comparison, its outcome and the
  // fold into the target.
  program.reserve_instructions(5 * items.size());
  // The first outcome goes straight into target and starts the fold, which is why the loop begins
  // at item 1. The list is known not to be empty here.
  TRY_VOID(translate_in_list_comparison(program, refs, resolver, lhs, lhs_affinity, lhs_collation, items.front(),
                                        in.not_, target));
  for (std::size_t k = 1; k < items.size(); ++k) {
    const std::size_t s = program.allocate_register();
    TRY_VOID(
        translate_in_list_comparison(program, refs, resolver, lhs, lhs_affinity, lhs_collation, items[k], in.not_, s));
    // IN needs one match and is joined with OR; NOT IN needs all items to differ and is joined
    // with AND. For 5 IN (1, 5) the outcomes 0 and 1 give 1; for 5 NOT IN (1, 5) the outcomes 1
    // and 0 give 0.
    if (in.not_) program.emit_insn(insn::And{target, s, target});
    else program.emit_insn(insn::Or{target, s, target});
  }
  return {};
}


// Messages of argument-count checks; {} is the function's SQL name.
std::string msg(std::string_view pattern, std::string_view name) {
  std::string out;
  // The pattern must contain "{}", because the position found is used without a check, and only
  // the first one is replaced. "function {}() requires exactly 3 arguments" with the name replace
  // becomes "function replace() requires exactly 3 arguments".
  const std::size_t at = pattern.find("{}");
  out.append(pattern.substr(0, at));
  out.append(name);
  out.append(pattern.substr(at + 2));
  return out;
}

// Evaluates the arguments into a run of adjacent registers and emits the call itself. The
// instruction names just the first register and the count, so the arguments must be adjacent and
// in order. Argument counts are checked by the callers, before any code is emitted.
QuernResult<void> emit_r(vdbe::ProgramBuilder& program, Refs refs, const std::vector<Expr>* args, std::size_t target,
                         const Resolver& resolver, Func func, std::int32_t constant_mask = 0) {
  const std::size_t n = args ? args->size() : 0;
  // At least one register is taken even for a call without arguments, so that start is a register
  // reserved for this call.
  const std::size_t start = program.allocate_registers(std::max<std::size_t>(n, 1));
  for (std::size_t i = 0; i < n; ++i) TRY_VOID(translate_expr(program, refs, (*args)[i], start + i, resolver));
  program.emit_insn(insn::Function{constant_mask, start, target, FuncCtx{std::move(func), n}});
  return {};
}

// Leaves the arguments and the call to translate_function, where emit_r above does both itself.
// Only the argument count, 0 for a missing list, is worked out here.
QuernResult<void> emit_g(vdbe::ProgramBuilder& program, Refs refs, const std::vector<Expr>* args, std::size_t target,
                         const Resolver& resolver, Func func) {
  const std::size_t n = args ? args->size() : 0;
  TRY_VOID(translate_function(program, args, refs, resolver, target, FuncCtx{std::move(func), n}));
  return {};
}

// Emits a call without evaluating anything. The register at start is reserved but not filled, so n
// should be 0, as it is for the calls made here.
QuernResult<void> emit_n(vdbe::ProgramBuilder& program, std::size_t n, std::size_t target, Func func) {
  const std::size_t start = program.allocate_register();
  program.emit_insn(insn::Function{0, start, target, FuncCtx{std::move(func), n}});
  return {};
}

// The probability is checked and then dropped: it leaves no trace in the program, and the result
// is simply the value of the first argument.
QuernResult<void> translate_likelihood(vdbe::ProgramBuilder& program, Refs refs, const std::vector<Expr>* args,
                                       std::size_t target, const Resolver& resolver) {
  if (!args) return fail(parse_error("likelihood() function with no arguments"));
  if (args->size() != 2) return fail(parse_error("likelihood() function must have exactly 2 arguments"));
  const auto* lit = (*args)[1].get_if<Expr::Literal>();
  if (lit == nullptr || lit->value.kind != ast::Literal::Kind::Numeric)
    return fail(parse_error("second argument of likelihood() must be a numeric literal"));
  const std::string& text = lit->value.text;
  double p = 0;
  try {
    // std::stod stops at the first character it cannot use, so the number of characters consumed
    // must equal the whole length, or a text with a tail would pass. The exceptions stod throws
    // for malformed or out-of-range text reach the same handler.
    std::size_t used = 0;
    p = std::stod(text, &used);
    if (used != text.size()) throw std::invalid_argument(text);
  } catch (const std::exception&) {
    return fail(parse_error("second argument of likelihood() must be a floating point constant"));
  }
  // Written as a negated range test so that NaN, for which every comparison is false, is rejected
  // as well.
  if (!(p >= 0.0 && p <= 1.0)) return fail(parse_error("second argument of likelihood() must be between 0.0 and 1.0"));
  // The spelling matters and not just the value: 1.0 is accepted, while 1 and 5e-1 are turned down
  // for lack of a decimal point.
  if (text.find('.') == std::string::npos)
    return fail(parse_error("second argument of likelihood() must be a floating point number with decimal point"));
  const std::size_t r = program.allocate_register();
  TRY_VOID(translate_expr(program, refs, (*args)[0], r, resolver));
  program.emit_insn(insn::Copy{r, target, 0});
  return {};
}

// min(a, b, ...) and max(a, b, ...) compare their arguments under the
// collation of the first from the left that carries one (a column's, or a
// COLLATE's), BINARY when none does. The function does the comparing on
// every road, so that NULLs and equal arguments follow one rule whatever
// the collation: the function's operand carries it.
QuernResult<void> translate_min_max(vdbe::ProgramBuilder& program, Refs refs, bool is_max,
                                    const std::vector<Expr>& args, std::size_t target, const Resolver& resolver) {
  const std::size_t n = args.size();
  const std::size_t start = program.allocate_registers(n);
  std::optional<CarriedCollation> collation;
  for (std::size_t i = 0; i < n; ++i) {
    TRY_VOID(translate_expr(program, refs, args[i], start + i, resolver));
    // The search stops at the first argument that carries a collation, even if it is BINARY. In
    // max(a COLLATE BINARY, b COLLATE NOCASE) the second collation therefore has no effect.
    if (!collation) collation = carried_collation(args[i], refs);
  }
  std::optional<CollationSeq> texts;
  // BINARY is what the function uses when no collation is given, so it is left out of the call and
  // both cases look the same at run time.
  if (collation && collation->first != CollationSeq::Binary) texts = collation->first;
  program.emit_insn(insn::Function{0, start, target, FuncCtx{is_max ? ScalarFunc::Max : ScalarFunc::Min, n, texts}});
  return {};
}

// Checks the argument count of a built-in scalar function and then picks the shape of its code: a
// plain call, a call with its own register layout, or jumps for the functions that must not
// evaluate all their arguments. args may be null when the call has no list, and n is 0 then, so
// args must not be read before a check has ruled that out.
QuernResult<void> translate_scalar(vdbe::ProgramBuilder& program, Refs refs, ScalarFunc f,
                                   const std::vector<Expr>* args, std::size_t target, const Resolver& resolver) {
  using S = ScalarFunc;
  const std::string_view name = to_string(f);
  const std::size_t n = args ? args->size() : 0;
  constexpr auto kReuse = NoConstantOptReason::RegisterReuse;
  switch (f) {
    case S::Changes:
    case S::TotalChanges:
      if (n > 0) return fail(parse_error(msg("{} function with more than 0 arguments", name)));
      return emit_n(program, n, target, f);
    case S::Random:
      if (n > 0) return fail(parse_error(msg("{} function with arguments", name)));
      return emit_n(program, n, target, f);
    case S::LastInsertRowid:
      // Its arguments are neither evaluated nor given a register, so the
      // call reads none of them.
      return emit_n(program, 0, target, f);
    case S::Char:
    case S::Printf:
      return emit_g(program, refs, args, target, resolver, f);
    // No count is checked here because these functions take a variable number of arguments, none
    // included.
    case S::Date: case S::Time: case S::DateTime: case S::JulianDay: case S::StrfTime:
      return emit_r(program, refs, args, target, resolver, f);
    case S::Abs: case S::Upper: case S::Lower: case S::RandomBlob: case S::Length: case S::OctetLength:
    case S::Sign: case S::Soundex: case S::Typeof: case S::Unicode: case S::Quote: case S::ZeroBlob:
    case S::LoadExtension:
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n != 1) return fail(parse_error(msg("{} function called with not exactly 1 arguments", name)));
      return emit_r(program, refs, args, target, resolver, f);
    case S::Instr:
    case S::Nullif:
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n != 2) return fail(parse_error(msg("{} function must have two argument", name)));
      return emit_r(program, refs, args, target, resolver, f);
    case S::TimeDiff:
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n != 2) return fail(parse_error(msg("{} function called with not exactly 2 arguments", name)));
      return emit_r(program, refs, args, target, resolver, f);
    case S::Trim: case S::LTrim: case S::RTrim: case S::Round: case S::Unhex:
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n > 2) return fail(parse_error(msg("{} function called with more than 2 arguments", name)));
      return emit_r(program, refs, args, target, resolver, f);
    case S::Concat:
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      return emit_r(program, refs, args, target, resolver, f);
    case S::Glob: case S::Like: case S::Regexp: {
      // like() takes an ESCAPE character as its third argument; glob() and
      // regexp() have none.
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n < 2) return fail(parse_error(msg("{} function with less than 2 arguments", name)));
      if (f == S::Like && n > 3) return fail(parse_error("like function called with more than 3 arguments"));
      if (f != S::Like && n > 2) return fail(parse_error(msg("{} function called with more than 2 arguments", name)));
      return emit_r(program, refs, args, target, resolver, f, 1);
    }
    case S::Substr: case S::Substring: {
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n != 2 && n != 3) return fail(parse_error(msg("{} function with wrong number of arguments", name)));
      // Three registers are reserved even for two arguments. The third is then left unfilled, and
      // the count in the call says whether it belongs to the arguments.
      const std::size_t start = program.allocate_registers(3);
      for (std::size_t i = 0; i < n; ++i) TRY_VOID(translate_expr(program, refs, (*args)[i], start + i, resolver));
      program.emit_insn(insn::Function{0, start, target, FuncCtx{f, n}});
      return {};
    }
    case S::Min: case S::Max:
      if (!args) return fail(parse_error(std::string(name) + " function with no arguments"));
      if (n == 0) return fail(parse_error(std::string(name) + " function with less than one argument"));
      return translate_min_max(program, refs, f == S::Max, *args, target, resolver);
    case S::Hex: case S::Likely:
      if (!args) return fail(parse_error(std::string(name) + " function with no arguments"));
      if (n != 1) return fail(parse_error(std::string(name) + " function must have exactly 1 argument"));
      return emit_r(program, refs, args, target, resolver, f);
    case S::SqliteVersion: case S::SqliteSourceId: {
      if (n > 0) return fail(parse_error(std::string(name) + " function with arguments"));
      // The result is formed in a register of its own and then copied to target.
      const std::size_t r = program.allocate_register();
      program.emit_insn(insn::Function{0, r, r, FuncCtx{f, 0}});
      program.emit_insn(insn::Copy{r, target, 0});
      return {};
    }
    case S::UnixEpoch: {
      if (n > 1) return fail(parse_error("epoch function with > 1 arguments. Modifiers are not yet supported."));
      // Without an argument, start stays 0 and names no register of this call; the count of 0 says
      // that there is nothing to read.
      std::size_t start = 0;
      if (n == 1) {
        start = program.allocate_register();
        TRY_VOID(translate_expr(program, refs, args->front(), start, resolver));
      }
      program.emit_insn(insn::Function{0, start, target, FuncCtx{f, n}});
      return {};
    }
    case S::Replace: {
      // This one test also covers a missing list, for which n is 0, so no separate check for null
      // is needed.
      if (n != 3) return fail(parse_error(msg("function {}() requires exactly 3 arguments", name)));
      return emit_r(program, refs, args, target, resolver, f);
    }
    // Evaluates the arguments one after another into target and leaves at the first that is not
    // NULL, so later arguments are not evaluated. For coalesce(NULL, 7, 9), NULL is loaded, the
    // test falls through, 7 is loaded and the jump skips 9. No call to a function is emitted.
    case S::Coalesce: {
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n < 2) return fail(parse_error(msg("{} function with less than 2 arguments", name)));
      const vdbe::BranchOffset done = program.allocate_label();
      for (std::size_t i = 0; i < n; ++i) {
        // All arguments share target, so a constant among them must not be hoisted: 9 loaded ahead
        // of the body would be in the wrong place in this order.
        TRY_VOID(translate_expr_no_constant_opt(program, refs, (*args)[i], target, resolver, kReuse));
        // The last argument needs no test, because its value is the result even when it is NULL.
        if (i + 1 < n) program.emit_insn(insn::NotNull{target, done});
      }
      program.preassign_label_to_next_insn(done);
      return {};
    }
    case S::ConcatWs: {
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n < 2) return fail(parse_error(msg("{} function with less than 2 arguments", name)));
      // Allocated before the argument block, so the result has a register that is neither an
      // argument nor target until the final copy.
      const std::size_t d = program.allocate_register();
      const std::size_t start = program.allocate_registers(n);
      for (std::size_t i = 0; i < n; ++i) TRY_VOID(translate_expr(program, refs, (*args)[i], start + i, resolver));
      program.emit_insn(insn::Function{0, start, d, FuncCtx{f, n}});
      program.emit_insn(insn::Copy{d, target, 0});
      return {};
    }
    // Works like coalesce for two arguments, but in a register of its own that is copied to target
    // at the end. Both arguments are written to r, so neither may be hoisted as a constant.
    case S::IfNull: {
      if (!args) return fail(parse_error(msg("{} function requires arguments", name)));
      if (n != 2) return fail(parse_error(msg("{} function requires exactly 2 arguments", name)));
      const std::size_t r = program.allocate_register();
      TRY_VOID(translate_expr_no_constant_opt(program, refs, (*args)[0], r, resolver, kReuse));
      const vdbe::BranchOffset done = program.allocate_label();
      program.emit_insn(insn::NotNull{r, done});
      TRY_VOID(translate_expr_no_constant_opt(program, refs, (*args)[1], r, resolver, kReuse));
      program.preassign_label_to_next_insn(done);
      program.emit_insn(insn::Copy{r, target, 0});
      return {};
    }
    // Emits a branch instead of a call, so only the chosen value is evaluated. Both branches write
    // target, which is why their constants must stay inside them.
    case S::Iif: {
      if (n != 3) return fail(parse_error(msg("{} requires exactly 3 arguments", name)));
      const std::size_t r = program.allocate_register();
      TRY_VOID(translate_expr_no_constant_opt(program, refs, (*args)[0], r, resolver, kReuse));
      const vdbe::BranchOffset else_label = program.allocate_label();
      program.emit_insn(insn::IfNot{r, else_label, true});
      TRY_VOID(translate_expr_no_constant_opt(program, refs, (*args)[1], target, resolver, kReuse));
      const vdbe::BranchOffset done = program.allocate_label();
      // Keeps the first value from running on into the code of the second, which would overwrite
      // target.
      program.emit_insn(insn::Goto{done});
      program.preassign_label_to_next_insn(else_label);
      TRY_VOID(translate_expr_no_constant_opt(program, refs, (*args)[2], target, resolver, kReuse));
      program.preassign_label_to_next_insn(done);
      return {};
    }
    case S::Likelihood:
      return translate_likelihood(program, refs, args, target, resolver);
    // A CAST has its own node, and translate_node emits its call directly, so reaching this case
    // by name is an internal fault.
    case S::Cast:
      break;
  }
  throw InternalFault("the cast function is never called by name");
}

// Checks the argument counts of the JSON functions and passes the call on. As in translate_scalar,
// a missing list and a count are tested separately, and the list must be known to exist before it
// is read.
QuernResult<void> translate_json(vdbe::ProgramBuilder& program, Refs refs, JsonFunc f, const std::vector<Expr>* args,
                                 std::size_t target, const Resolver& resolver) {
  using J = JsonFunc;
  const std::string_view name = to_string(f);
  const std::size_t n = args ? args->size() : 0;
  switch (f) {
    case J::Json: case J::Jsonb: case J::JsonQuote:
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n != 1) return fail(parse_error(msg("{} function called with not exactly 1 arguments", name)));
      return emit_g(program, refs, args, target, resolver, f);
    case J::JsonArrayLength: case J::JsonType: case J::JsonPretty:
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n > 2) return fail(parse_error(msg("{} function called with more than 2 arguments", name)));
      return emit_g(program, refs, args, target, resolver, f);
    case J::JsonObject: case J::JsonbObject:
      // Arguments come as pairs of a name and a value. Zero is even, so a call without arguments
      // passes and makes an empty object.
      if (n % 2 != 0) return fail(parse_error(msg("{} function requires an even number of arguments", name)));
      return emit_g(program, refs, args, target, resolver, f);
    case J::JsonErrorPosition:
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n != 1) return fail(parse_error(msg("{} function with not exactly 1 argument", name)));
      return emit_r(program, refs, args, target, resolver, f);
    case J::JsonPatch: case J::JsonbPatch:
      if (!args) return fail(parse_error(msg("{} function with no arguments", name)));
      if (n != 2) return fail(parse_error(msg("{} function called with not exactly 2 arguments", name)));
      return emit_g(program, refs, args, target, resolver, f);
    case J::JsonRemove:
      // A missing list is accepted here, and emit_r then emits a call with a count of 0.
      if (!args) return emit_r(program, refs, args, target, resolver, f);
      return emit_g(program, refs, args, target, resolver, f);
    case J::JsonArrowExtract: case J::JsonArrowShiftExtract:
      throw InternalFault("the JSON arrow extractors are only reached through their operators");
    // No count is checked here for the remaining functions; the call goes to translate_function as
    // it is.
    default:
      return emit_g(program, refs, args, target, resolver, f);
  }
}

// Resolves the name to a function and hands the call to the handler of its kind. Aggregates are
// rejected, built-in or external, because their value is built up over many rows and cannot be
// computed in place; one already computed would have been found in the resolver's cache before
// this point.
QuernResult<void> translate_function_call(vdbe::ProgramBuilder& program, Refs refs, const Expr::FunctionCall& call,
                                          std::size_t target, const Resolver& resolver) {
  // Expressions that were never bound (those of a CHECK, say) are checked
  // here.
  TRY_VOID(check_call_clauses(call));
  const std::string name = normalize_ident(call.name.text);
  const std::vector<Expr>* args = call.args ? &*call.args : nullptr;
  const std::size_t n = args ? args->size() : 0;
  std::optional<Func> func;
  // Built-in functions come first, so an external function of the same name is considered only
  // when the built-in lookup finds nothing.
  if (auto builtin = Func::resolve_function(name, n)) {
    func = std::move(*builtin);
  } else if (resolver.symbol_table != nullptr) {
    if (auto ext = resolver.symbol_table->resolve_function(name)) func = Func(std::move(ext));
  }
  if (!func) return fail(parse_error("unknown function " + call.name.text));

  if (func->get_if<AggFunc>() != nullptr) return fail(parse_error("aggregation function in non-aggregation context"));
  if (func->get_if<AlterTableFunc>() != nullptr) throw InternalFault("ALTER TABLE functions are never called by name");
  if (const auto* ext = func->get_if<std::shared_ptr<const ExternalFunc>>()) {
    // Whether an external function is an aggregate is known only from its registration, so it
    // needs a check apart from the one for built-in aggregates.
    if ((*ext)->func && std::holds_alternative<ExtFunc::Aggregate>((*ext)->func->kind))
      return fail(parse_error("aggregation function in non-aggregation context"));
    return emit_g(program, refs, args, target, resolver, std::move(*func));
  }
  if (const ScalarFunc* s = func->get_if<ScalarFunc>()) return translate_scalar(program, refs, *s, args, target, resolver);
  if (const JsonFunc* j = func->get_if<JsonFunc>()) return translate_json(program, refs, *j, args, target, resolver);
  if (const VectorFunc* v = func->get_if<VectorFunc>()) {
    const std::string_view vname = to_string(*v);
    if (!args) return fail(parse_error(msg("{} function with no arguments", vname)));
    // The cosine distance compares two vectors; the other vector functions take one argument.
    if (*v == VectorFunc::VectorDistanceCos) {
      if (n != 2) return fail(parse_error(msg("{} function called with not exactly 2 arguments", vname)));
    } else if (n != 1) {
      return fail(parse_error(msg("{} function called with not exactly 1 arguments", vname)));
    }
    return emit_r(program, refs, args, target, resolver, *v);
  }
  // All other kinds have returned or thrown by now, and the pointer is used without a check. A new
  // kind of function must be handled above this line.
  const MathFunc m = *func->get_if<MathFunc>();
  const std::string_view mname = to_string(m);
  switch (arity(m)) {
    case MathFuncArity::Nullary:
      if (n > 0) return fail(parse_error(msg("{} function with arguments", mname)));
      // No register is allocated: with a count of 0 the start register has no meaning.
      program.emit_insn(insn::Function{0, 0, target, FuncCtx{m, 0}});
      return {};
    case MathFuncArity::Unary:
      if (!args) return fail(parse_error(msg("{} function with no arguments", mname)));
      if (n != 1) return fail(parse_error(msg("{} function called with not exactly 1 arguments", mname)));
      break;
    case MathFuncArity::Binary:
      if (!args) return fail(parse_error(msg("{} function with no arguments", mname)));
      if (n != 2) return fail(parse_error(msg("{} function called with not exactly 2 arguments", mname)));
      break;
    case MathFuncArity::UnaryOrBinary:
      if (!args) return fail(parse_error(msg("{} function with no arguments", mname)));
      if (n > 2) return fail(parse_error(msg("{} function called with more than 2 arguments", mname)));
      break;
  }
  return emit_r(program, refs, args, target, resolver, m);
}

// Whether the expression may be computed once for the whole run. A value
// the resolver holds in a register is filled while the rows are read, so an
// expression that reads one is not, constant or not.
bool hoistable(const Expr& expr, const Resolver& resolver) {
  if (!is_constant(expr, resolver.symbol_table)) return false;
  // With both caches empty no node can match, so the walk over the tree is saved.
  if (resolver.expr_to_reg_cache.empty() && resolver.owned_expr_to_reg_cache.empty()) return true;
  bool reads_cache = false;
  (void)walk_expr(expr, [&](const Expr& e) -> QuernResult<void> {
    // One cached node anywhere in the tree is enough. A constant expression that contains a value
    // taken from a register would otherwise be computed before that register is filled.
    reads_cache = reads_cache || resolver.cached_register(e).has_value();
    return {};
  });
  return !reads_cache;
}

// Picks the code for a node by its type, without looking at the cache or at constant spans, which
// translate_expr has dealt with before. Operands must therefore go back through translate_expr and
// not through this function, or they would miss both.
QuernResult<void> translate_node(vdbe::ProgramBuilder& program, Refs refs, const Expr& expr, std::size_t target,
                                 const Resolver& resolver) {
  const auto& node = expr.node;
  if (const auto* b = std::get_if<Expr::Binary>(&node)) {
    // The two arrow operators are kept out of the shared-register case, so their operands end up
    // in adjacent registers, left then right.
    const bool arrow = b->op == ast::Operator::ArrowRight || b->op == ast::Operator::ArrowRightShift;
    // Equivalent operands, as in a + a, are evaluated once and the register is given to both
    // sides. The source expressions are still passed separately.
    if (!arrow && exprs_are_equivalent(*b->lhs, *b->rhs)) {
      const std::size_t r = program.allocate_register();
      TRY_VOID(translate_expr(program, refs, *b->lhs, r, resolver));
      TRY_VOID(emit_binary_insn(program, b->op, r, r, target, *b->lhs, *b->rhs, refs));
    } else {
      const std::size_t r = program.allocate_registers(2);
      TRY_VOID(translate_expr(program, refs, *b->lhs, r, resolver));
      TRY_VOID(translate_expr(program, refs, *b->rhs, r + 1, resolver));
      TRY_VOID(emit_binary_insn(program, b->op, r, r + 1, target, *b->lhs, *b->rhs, refs));
    }
    return {};
  }
  if (const auto* b = std::get_if<Expr::Between>(&node)) return translate_between(program, refs, *b, target, resolver);
  if (const auto* c = std::get_if<Expr::Case>(&node)) return translate_case(program, refs, *c, target, resolver);
  if (const auto* c = std::get_if<Expr::Cast>(&node)) {
    if (!c->type_name) return fail(parse_error("CAST without a type name is not supported"));
    // The CAST call takes its two arguments from adjacent registers: the value in r and the name
    // of the type in r + 1.
    const std::size_t r = program.allocate_registers(2);
    TRY_VOID(translate_expr(program, refs, *c->expr, r, resolver));
    // The type name is put in uppercase, so integer and INTEGER give the same argument. It does
    // not depend on the row, so its load is marked constant even when the value being cast is not.
    program.emit_insn(insn::String8{upper_ascii(c->type_name->name), r + 1});
    program.mark_last_insn_constant();
    program.emit_insn(insn::Function{0, r, target, FuncCtx{ScalarFunc::Cast, 2}});
    return {};
  }
  if (const auto* c = std::get_if<Expr::Collate>(&node)) {
    // The value is the operand's; what compares it reads the collation from
    // the tree (carried_collation). An unknown name is reported here.
    TRY_VOID(translate_expr(program, refs, *c->expr, target, resolver));
    TRY_VOID(CollationSeq::from_name(c->collation));
    return {};
  }
  if (const auto* f = std::get_if<Expr::FunctionCall>(&node))
    return translate_function_call(program, refs, *f, target, resolver);
  if (const auto* f = std::get_if<Expr::FunctionCallStar>(&node))
    return fail(parse_error(f->name.text + "(*) is invalid: '*' may only be used with an aggregate function"));
  if (const auto* i = std::get_if<Expr::Id>(&node)) {
    // TRUE and FALSE are names only where no column takes them.
    if (support::ascii_iequals(i->id.text, "true") || support::ascii_iequals(i->id.text, "false")) {
      program.emit_insn(insn::Integer{support::ascii_iequals(i->id.text, "true") ? 1 : 0, target});
      return {};
    }
    return fail(parse_error("no such column: " + i->id.text + " - should this be a string literal in single-quotes?"));
  }
  if (const auto* c = std::get_if<Expr::Column>(&node)) return translate_column(program, refs, *c, target);
  if (const auto* r = std::get_if<Expr::RowId>(&node)) return translate_rowid(program, refs, *r, target);
  if (const auto* in = std::get_if<Expr::InList>(&node)) return translate_in_list(program, refs, *in, target, resolver);
  if (const auto* n = std::get_if<Expr::IsNull>(&node)) {
    const std::size_t r = program.allocate_register();
    TRY_VOID(translate_expr(program, refs, *n->expr, r, resolver));
    // The answer 1 is loaded first and the jump skips the 0 if the operand is NULL. The operand
    // needs its own register, as target is overwritten before the test. The result is 1 or 0,
    // never NULL.
    program.emit_insn(insn::Integer{1, target});
    const vdbe::BranchOffset l = program.allocate_label();
    program.emit_insn(insn::IsNull{r, l});
    program.emit_insn(insn::Integer{0, target});
    program.preassign_label_to_next_insn(l);
    return {};
  }
  if (const auto* n = std::get_if<Expr::NotNull>(&node)) {
    const std::size_t r = program.allocate_register();
    TRY_VOID(translate_expr(program, refs, *n->expr, r, resolver));
    // The same pattern as for IS NULL with the opposite jump: 1 stays if the operand is not NULL.
    program.emit_insn(insn::Integer{1, target});
    const vdbe::BranchOffset l = program.allocate_label();
    program.emit_insn(insn::NotNull{r, l});
    program.emit_insn(insn::Integer{0, target});
    program.preassign_label_to_next_insn(l);
    return {};
  }
  if (const auto* l = std::get_if<Expr::Like>(&node)) {
    if (!l->not_) {
      TRY_VOID(translate_like_base(program, refs, expr, target, resolver));
      return {};
    }
    // The match is formed in a separate register and negated from there into target.
    const std::size_t r = program.allocate_register();
    TRY_VOID(translate_like_base(program, refs, expr, r, resolver));
    program.emit_insn(insn::Not{r, target});
    return {};
  }
  if (const auto* l = std::get_if<Expr::Literal>(&node)) return translate_literal(program, l->value, target);
  if (const auto* p = std::get_if<Expr::Parenthesized>(&node)) {
    // A single expression in parentheses is the expression itself. More than one would be a row
    // value, which has no single register to go to.
    if (p->exprs.empty()) return fail(parse_error("parenthesized expression with no arguments"));
    if (p->exprs.size() > 1) return fail(parse_error("parenthesized expression should have exactly one expression"));
    TRY_VOID(translate_expr(program, refs, p->exprs.front(), target, resolver));
    return {};
  }
  if (const auto* u = std::get_if<Expr::Unary>(&node)) return translate_unary(program, refs, *u, target, resolver);
  if (const auto* v = std::get_if<Expr::Variable>(&node)) {
    // The program assigns the number from the parameter's text, and a name it refuses fails the
    // translation here.
    const std::size_t index = TRY(program.parameters().index_for(v->text));
    program.emit_insn(insn::Variable{index, target});
    return {};
  }
  if (const auto* ex = std::get_if<Expr::Exists>(&node)) {
    // Planning takes the enclosing tables by reference, so that the subquery can read their
    // columns. Without them the pointer must not be followed, and the case is reported as an
    // error.
    if (refs == nullptr) return fail(parse_error("EXISTS subquery requires an enclosing query with table references"));
    PlannedExprSubquery sub = TRY(plan_expr_subquery(program, resolver, *refs, *ex->select));
    return emit_scalar_or_exists_subquery(program, resolver, sub, true, target);
  }
  if (const auto* sq = std::get_if<Expr::Subquery>(&node)) {
    if (refs == nullptr) return fail(parse_error("scalar subquery requires an enclosing query with table references"));
    PlannedExprSubquery sub = TRY(plan_expr_subquery(program, resolver, *refs, *sq->select));
    return emit_scalar_or_exists_subquery(program, resolver, sub, false, target);
  }
  if (const auto* in = std::get_if<Expr::InSelect>(&node)) {
    if (refs == nullptr) return fail(parse_error("IN (SELECT ...) requires an enclosing query with table references"));
    const std::size_t lhs = program.allocate_register();
    // The left operand is translated before the subquery is planned and emitted, so its value is
    // ready when the subquery's values are searched.
    TRY_VOID(translate_expr(program, refs, *in->lhs, lhs, resolver));
    PlannedExprSubquery sub = TRY(plan_expr_subquery(program, resolver, *refs, *in->rhs));
    // The values are found as the comparison lhs = value would find them.
    const auto collation =
        comparison_collation(carried_collation(*in->lhs, refs), result_column_collation(sub.plan, 0));
    // The right side's affinity comes from the subquery's first result column and has to be looked
    // up among the subquery's own tables, since its references mean nothing in the outer list. A
    // plan without result columns contributes none.
    const Affinity affinity =
        comparison_affinity(expr_affinity(*in->lhs, refs),
                            sub.plan.result_columns.empty()
                                ? std::nullopt
                                : expr_affinity(sub.plan.result_columns[0].expr, &sub.plan.table_references));
    TRY_VOID(emit_in_subquery(program, resolver, sub, lhs, target, in->not_, named_collation(collation), affinity));
    return {};
  }
  if (expr.is<Expr::InTable>()) return fail(parse_error("IN with a table name is not supported"));
  // A qualified name no table of the statement bound (the VALUES of an
  // INSERT read none).
  if (expr.is<Expr::Qualified>() || expr.is<Expr::DoublyQualified>())
    return fail(parse_error("no such column: " + ast::display(expr)));
  if (expr.is<Expr::Raise>()) return fail(parse_error("RAISE is only allowed inside a trigger"));
  // What is left are nodes that earlier stages should have replaced, so meeting one is an internal
  // fault and not an error in the statement.
  throw InternalFault("expression reached translation unbound or unrewritten: " + ast::display(expr));
}

}  // namespace

// The one way in for an expression and for its operands in turn. The value ends up in target,
// which is also returned; a cached value is copied there, so callers can rely on target in either
// case.
QuernResult<std::size_t> translate_expr(vdbe::ProgramBuilder& program, const TableReferences* referenced_tables,
                                        const ast::Expr& expr, std::size_t target, const Resolver& resolver) {
  // Nested expressions make this function call itself once or more per level, so a very deep tree
  // is turned into an error here before the native stack runs out.
  TRY_VOID(check_stack_room());
  // A constant expression is computed once, behind the body: it opens a span
  // unless an enclosing constant expression already did. Anything else ends
  // the open span, so it runs where it is emitted.
  std::optional<std::size_t> opened;
  if (hoistable(expr, resolver)) opened = program.open_constant_span();
  else program.close_open_constant_span();
  if (std::optional<std::size_t> cached = resolver.cached_register(expr)) {
    // A row value of an enclosing level held in a register is read outside
    // the subquery reading it, as its columns would be.
    (void)walk_expr(expr, [&](const Expr& e) -> QuernResult<void> {
      if (const auto* c = e.get_if<Expr::Column>()) program.note_table_read(c->table.value);
      else if (const auto* r = e.get_if<Expr::RowId>()) program.note_table_read(r->table.value);
      return {};
    });
    // A copy, because the cached register may be read again and the caller may change target.
    program.emit_insn(insn::Copy{*cached, target, 0});
  } else {
    TRY_VOID(translate_node(program, referenced_tables, expr, target, resolver));
  }
  // Only the call that opened the span closes it. In 1 + 2 the sum opens a span, the operands find
  // it open and get none of their own, and the whole sum stays one unit.
  if (opened) program.close_constant_span(*opened);
  return target;
}

// Starts code that is translated for its errors but skipped at run time. An open span is ended
// first, so that the Goto does not become part of a constant expression. The result must be handed
// to end_unreached, which binds the label the Goto jumps to.
UnreachedCode begin_unreached(vdbe::ProgramBuilder& program) {
  program.close_open_constant_span();
  // The span count is taken before any of the skipped code exists, so it marks exactly the spans
  // that code adds.
  const UnreachedCode code{program.allocate_label(), program.constant_span_count()};
  program.emit_insn(insn::Goto{code.past});
  return code;
}

void end_unreached(vdbe::ProgramBuilder& program, const UnreachedCode& code) {
  // Spans recorded since the start are forgotten; otherwise constants of the skipped code would be
  // moved out from behind the Goto and run after all.
  program.truncate_constant_spans(code.constant_spans);
  program.preassign_label_to_next_insn(code.past);
}

// Translates an expression whose value is not needed, so that unknown names and wrong argument
// counts in it are still reported. The register for its value is never read.
QuernResult<void> translate_unreached(vdbe::ProgramBuilder& program, const TableReferences* referenced_tables,
                                      const ast::Expr& expr, const Resolver& resolver) {
  if (expr.is<ast::Expr::Literal>()) return {};  // names nothing
  const UnreachedCode unreached = begin_unreached(program);
  TRY_VOID(translate_expr(program, referenced_tables, expr, program.allocate_register(), resolver));
  end_unreached(program, unreached);
  return {};
}

// Translates as translate_expr does but keeps constant parts where they are emitted. Callers need
// this when several pieces of code write the same register, or when a piece lies behind a jump.
QuernResult<std::size_t> translate_expr_no_constant_opt(vdbe::ProgramBuilder& program,
                                                        const TableReferences* referenced_tables,
                                                        const ast::Expr& expr, std::size_t target,
                                                        const Resolver& resolver, NoConstantOptReason reason) {
  QUERN_DIAG(Debug, "translate_expr_no_constant_opt: expr=", ast::display(expr), ", deopt_reason=", to_string(reason));
  // Spans present before the call belong to other expressions and are kept. With 2 of them and an
  // expression that adds a third, cutting back to 2 drops only the new one, and its code stays in
  // the body.
  const std::size_t spans = program.constant_span_count();
  TRY_VOID(translate_expr(program, referenced_tables, expr, target, resolver));
  program.truncate_constant_spans(spans);
  return target;
}

}  // namespace quern_core
