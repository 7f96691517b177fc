// Constants, register moves, arithmetic, bit and logic operators,
// comparisons and control flow. None of these waits for I/O.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ops.hpp"
#include "quern_core/vtab.hpp"
#include "quern_core/numeric.hpp"
#include "quern_core/vdbe/execute/numeric.hpp"
#include "support/numeric.hpp"

namespace quern_core::vdbe::execute {

namespace {

using R = QuernResult<InsnFunctionStepResult>;

// Three-valued truth of a numeric view: none for NULL.
std::optional<bool> truth(const Value& v) noexcept {
  // Text goes through the numeric reading too, so conditions and the logic operators judge it by
  // its number.
  const Numeric n = Numeric::from(v);
  switch (n.kind()) {
    case Numeric::Integer:
      return n.as_integer() != 0;
    case Numeric::Float:
      return n.as_float() != 0.0;
    case Numeric::Null:
      break;
  }
  return std::nullopt;
}

// Both operands are read into numbers before the destination is written, so dest may be the same
// register as lhs or rhs.
template <class T, class F>
R binary_numeric(ProgramState& state, const Insn& insn, F op) {
  const T& i = expect<T>(insn);
  const Numeric a = Numeric::from(state.value(i.lhs));
  const Numeric b = Numeric::from(state.value(i.rhs));
  state.set_value(i.dest, op(a, b).to_value());
  return advance(state);
}

// Works like binary_numeric on operands read as integers. A NULL on either side gives NULL without
// calling op, so op sees only real integers.
template <class T, class F>
R binary_integer(ProgramState& state, const Insn& insn, F op) {
  const T& i = expect<T>(insn);
  const NullableInteger a = NullableInteger::from(state.value(i.lhs));
  const NullableInteger b = NullableInteger::from(state.value(i.rhs));
  state.set_value(i.dest, a.is_null() || b.is_null() ? Value() : Value::from_i64(op(a.value(), b.value())));
  return advance(state);
}

// lhs shifted left by s (right by -s), the way ShiftLeft does it.
std::int64_t shift_left(std::int64_t lhs, std::int64_t s) noexcept {
  // The shift is done unsigned, so bits may run through the sign. From 64 on, the language leaves
  // the shift undefined, and 0 is given because every bit has left.
  if (s > 0) return s < 64 ? static_cast<std::int64_t>(static_cast<std::uint64_t>(lhs) << s) : 0;
  // A negative count shifts right with the sign kept: -8 shifted by -1 is -4. Counts of -64 and
  // below must not be negated, as the lowest integer has no positive counterpart; they give 0 or
  // -1, the sign alone.
  if (s > -64) return lhs >> -s;
  return lhs >> 63;
}

// The mirror of shift_left: positive counts keep the sign, negative ones shift left and fill with
// zeros. 1 shifted by -3 is 8, and a count of -64 or less gives 0.
std::int64_t shift_right(std::int64_t lhs, std::int64_t s) noexcept {
  if (s > 0) return s < 64 ? lhs >> s : lhs >> 63;
  if (s > -64) return static_cast<std::int64_t>(static_cast<std::uint64_t>(lhs) << -s);
  return 0;
}

enum class Relation : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

bool holds(Relation rel, std::partial_ordering c) noexcept {
  switch (rel) {
    case Relation::Eq:
      return c == 0;
    case Relation::Ne:
      // Written as a negated equality, so an unordered pair counts as different, while Eq does not
      // hold for it.
      return !(c == 0);
    case Relation::Lt:
      return c < 0;
    case Relation::Le:
      return c <= 0;
    case Relation::Gt:
      return c > 0;
    case Relation::Ge:
      return c >= 0;
  }
  return false;
}

// The collation matters only between two texts; other pairs follow the general order of values.
std::partial_ordering order_of(const Value& a, const Value& b, CollationSeq collation) noexcept {
  if (a.is_text() && b.is_text()) return collation.compare_strings(a.text_view(), b.text_view());
  return a <=> b;
}

// Shared by the six comparison instructions: it jumps to target_pc when the relation holds and
// goes on to the next instruction otherwise. NULL is settled first, then affinity is applied, then
// the operands are ordered.
template <class T>
R comparison(ProgramState& state, const T& i, Relation rel) {
  const BranchOffset target = i.target_pc;
  (void)target.as_offset_int();
  // A flag letter that names no affinity is treated as Blob.
  const Affinity affinity = affinity_from_letter(i.flags.affinity()).value_or(Affinity::Blob);
  const Value& a = state.value(i.lhs);
  const Value& b = state.value(i.rhs);
  // Two integers need neither affinity nor collation, so they are compared at once.
  if (a.is_integer() && b.is_integer()) {
    return holds(rel, a.as_integer() <=> b.as_integer()) ? jump(state, target) : advance(state);
  }
  if (a.is_null() || b.is_null()) {
    bool take = i.flags.has_jump_if_null();
    // With null_eq, NULL counts as an ordinary value for Eq and Ne, overriding jump_if_null: NULL
    // against NULL is equal, NULL against 5 is different. The ordering relations still follow
    // jump_if_null.
    if (i.flags.has_null_eq() && (rel == Relation::Eq || rel == Relation::Ne)) {
      const bool both = a.is_null() && b.is_null();
      take = rel == Relation::Eq ? both : !both;
    }
    return take ? jump(state, target) : advance(state);
  }
  const CollationSeq collation = i.collation.value_or(CollationSeq::Binary);
  // Each conversion is also told whether the other side is text, and both look at the operands as
  // stored, so converting one does not influence the other.
  std::optional<Value> ca = comparison_operand(a, affinity, b.is_text());
  std::optional<Value> cb = comparison_operand(b, affinity, a.is_text());
  // The conversion holds for this comparison only: a register compared
  // under one affinity (a constant computed once for the whole run, say)
  // keeps its value for the next comparison, which may apply another.
  const std::partial_ordering c = order_of(ca ? *ca : a, cb ? *cb : b, collation);
  // A NaN against a number has no order, which answers an ordering no more
  // than a NULL does: the end test of a rowid range, which asks for the
  // jump on NULL, then ends the range.
  if (c == std::partial_ordering::unordered && rel != Relation::Eq && rel != Relation::Ne)
    return i.flags.has_jump_if_null() ? jump(state, target) : advance(state);
  return holds(rel, c) ? jump(state, target) : advance(state);
}

}  // namespace

void cursor_not_in_table(std::size_t id) {
  throw InternalFault("cursor id " + std::to_string(id) + " is not in the cursor table");
}

// ---- Constants and moves

QUERN_OP(op_integer) {
  const auto& i = expect<insn::Integer>(insn);
  state.set_value(i.dest, Value::from_i64(i.value));
  return advance(state);
}

QUERN_OP(op_int64) {
  const auto& i = expect<insn::Int64>(insn);
  state.set_value(i.out_reg, Value::from_i64(i.value));
  return advance(state);
}

QUERN_OP(op_real) {
  const auto& i = expect<insn::Real>(insn);
  state.set_value(i.dest, Value::from_f64(i.value));
  return advance(state);
}

QUERN_OP(op_string8) {
  const auto& i = expect<insn::String8>(insn);
  state.set_value(i.dest, Value::build_text(std::string_view(i.value)));
  return advance(state);
}

QUERN_OP(op_blob) {
  const auto& i = expect<insn::Blob>(insn);
  state.set_value(i.dest, Value::from_blob(i.value));
  return advance(state);
}

QUERN_OP(op_null) {
  std::size_t dest = 0;
  std::optional<std::size_t> dest_end;
  // Serves two instructions that clear registers. A NULL left in a return register is what lets a
  // Return with can_fallthrough go on to the next instruction.
  if (const auto* n = std::get_if<insn::Null>(&static_cast<const InsnVariant&>(insn))) {
    dest = n->dest;
    dest_end = n->dest_end;
  } else {
    const auto& b = expect<insn::BeginSubrtn>(insn);
    dest = b.dest;
    dest_end = b.dest_end;
  }
  if (!dest_end) {
    state.set_value(dest, Value());
  } else {
    // dest_end is included in the range: dest 3 and dest_end 5 clear three registers.
    for (std::size_t r = dest; r <= *dest_end; ++r) state.set_value(r, Value());
  }
  return advance(state);
}

QUERN_OP(op_soft_null) {
  state.set_value(expect<insn::SoftNull>(insn).reg, Value());
  return advance(state);
}

QUERN_OP(op_variable) {
  const auto& i = expect<insn::Variable>(insn);
  state.set_value(i.dest, state.get_parameter(i.index));
  return advance(state);
}

QUERN_OP(op_move) {
  const auto& i = expect<insn::Move>(insn);
  // Goes upwards one register at a time, so the ranges may overlap when the destination lies below
  // the source. With the destination above, a source would be overwritten before its turn.
  for (std::size_t k = 0; k < i.count; ++k) {
    Register moved = std::move(state.reg(i.source_reg + k));
    // Cleared before the destination is written, so that a move of a register onto itself keeps
    // its value.
    state.reg(i.source_reg + k).content = Value();
    state.reg(i.dest_reg + k) = std::move(moved);
  }
  return advance(state);
}

QUERN_OP(op_copy) {
  const auto& i = expect<insn::Copy>(insn);
  // amount counts the registers beyond the first, so 0 copies one register and 2 copies three.
  for (std::size_t k = 0; k <= i.amount; ++k) {
    if (i.src_reg + k == i.dst_reg + k) continue;
    state.reg(i.dst_reg + k) = state.reg(i.src_reg + k);
  }
  return advance(state);
}

// ---- Arithmetic, bits and logic

QUERN_OP(op_add) {
  return binary_numeric<insn::Add>(state, insn, [](Numeric a, Numeric b) { return a + b; });
}
QUERN_OP(op_subtract) {
  return binary_numeric<insn::Subtract>(state, insn, [](Numeric a, Numeric b) { return a - b; });
}
QUERN_OP(op_multiply) {
  return binary_numeric<insn::Multiply>(state, insn, [](Numeric a, Numeric b) { return a * b; });
}
QUERN_OP(op_divide) {
  return binary_numeric<insn::Divide>(state, insn, [](Numeric a, Numeric b) { return a / b; });
}

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// The test is negated so that a NaN counts as past the integers too. A real of exactly -2^63 is
// also included, although an integer could hold it.
bool past_integers(const Numeric& n) { return n.kind() == Numeric::Float && !(std::fabs(n.as_float()) < kTwo63); }

// |x| mod b for a whole real x of at least 2^63 and b > 0, exactly: x is an
// integer below 2^53 times a power of two, whose remainder comes by squaring.
std::uint64_t whole_real_mod(double x, std::uint64_t b) {
  __extension__ using UInt128 = unsigned __int128;
  // Both factors are below b, which is at most 2^63, so the product needs more than 64 bits before
  // it is reduced.
  const auto times = [b](std::uint64_t p, std::uint64_t q) {
    return static_cast<std::uint64_t>(static_cast<UInt128>(p) * q % b);
  };
  int e = 0;
  // Splits |x| into a whole number of at most 53 bits and a power of two. For 1e19 these are
  // 4882812500000000 and 2^11. Since x is at least 2^63, e is at least 64 and the exponent e - 53
  // stays positive.
  const double f = std::frexp(std::fabs(x), &e);
  std::uint64_t r = static_cast<std::uint64_t>(std::ldexp(f, 53)) % b;
  std::uint64_t square = 2 % b;
  // Takes one bit of the exponent per round. For 1e19 and 7 the start is 6; the exponent 11 has
  // bits 1, 2 and 8 set, whose powers of two leave 2, 4 and 4, so r goes 6, 5, 6, 3.
  for (auto k = static_cast<unsigned>(e - 53); k != 0; k >>= 1, square = times(square, square))
    if (k & 1) r = times(r, square);
  return r;
}

// The remainder when an operand is a real past the integers, which has no
// integer to stand for it: that of its whole part, taken exactly, as a real
// (1e19 % 7 is the remainder of 10^19, not of the largest integer). NULL
// for a divisor whose whole part is 0 and for an infinite dividend.
Value remainder_past_integers(const Numeric& a, const Numeric& b, std::int64_t whole_a, std::int64_t whole_b) {
  // Turns a negative zero into plain 0.0.
  const auto real = [](double r) { return Value::from_f64(r == 0 ? 0.0 : r); };
  if (!past_integers(a)) {
    // The divisor is larger than any integer dividend, which is then its own
    // remainder, but for -2^63 by 2^63.
    const bool divides = whole_a == std::numeric_limits<std::int64_t>::min() && std::fabs(b.as_float()) == kTwo63;
    // Only an integer dividend can be -2^63 here, since a real of that size already counts as past
    // the integers.
    return real(divides ? 0.0 : static_cast<double>(whole_a));
  }
  // whole_a and whole_b are used only for an operand within the integers; for one past them, the
  // caller's whole number is saturated and of no use.
  const double x = std::trunc(a.as_float());
  if (!std::isfinite(x)) return Value::null();
  if (past_integers(b)) return real(std::fmod(x, std::trunc(b.as_float())));  // exact for whole reals
  if (whole_b == 0) return Value::null();
  // The magnitude is negated in unsigned arithmetic because -2^63 has no positive 64-bit integer.
  const std::uint64_t m = whole_real_mod(
      x, whole_b < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(whole_b) : static_cast<std::uint64_t>(whole_b));
  // The sign follows the dividend, as with integers: -1e19 % 7 is -3.0.
  return real(x < 0 ? -static_cast<double>(m) : static_cast<double>(m));
}

}  // namespace

QUERN_OP(op_remainder) {
  const auto& i = expect<insn::Remainder>(insn);
  const Value& lhs = state.value(i.lhs);
  const Value& rhs = state.value(i.rhs);
  // Each operand is read as a number first ('1e2' is 100.0, not 1), then
  // truncated to an integer; a real operand makes the result real.
  const Numeric na = Numeric::from(lhs);
  const Numeric nb = Numeric::from(rhs);
  const auto whole = [](const Numeric& n) {
    return n.kind() == Numeric::Float ? support::saturating_cast<std::int64_t>(n.as_float()) : n.as_integer();
  };
  Value result;
  if (na.is_null() || nb.is_null()) {
    result = Value::null();
  } else if (past_integers(na) || past_integers(nb)) {
    result = remainder_past_integers(na, nb, whole(na), whole(nb));
  } else if (whole(nb) != 0) {
    const std::int64_t a = whole(na), b = whole(nb);
    // The remainder by -1 is 0 for every dividend, and computing it for the lowest integer would
    // overflow.
    const std::int64_t r = b == -1 ? 0 : a % b;
    // A real on either side makes the result real: 7.5 % 2 takes 7 % 2 and gives 1.0. A divisor
    // such as 0.5 truncates to 0, misses this branch and leaves NULL.
    const bool as_float = na.kind() == Numeric::Float || nb.kind() == Numeric::Float;
    result = as_float ? Value::from_f64(static_cast<double>(r)) : Value::from_i64(r);
  }
  state.set_value(i.dest, std::move(result));
  return advance(state);
}

QUERN_OP(op_bit_and) {
  return binary_integer<insn::BitAnd>(state, insn, [](std::int64_t a, std::int64_t b) { return a & b; });
}
QUERN_OP(op_bit_or) {
  return binary_integer<insn::BitOr>(state, insn, [](std::int64_t a, std::int64_t b) { return a | b; });
}
QUERN_OP(op_shift_left) {
  return binary_integer<insn::ShiftLeft>(state, insn, shift_left);
}
QUERN_OP(op_shift_right) {
  return binary_integer<insn::ShiftRight>(state, insn, shift_right);
}

QUERN_OP(op_bit_not) {
  const auto& i = expect<insn::BitNot>(insn);
  const NullableInteger a = NullableInteger::from(state.value(i.reg));
  state.set_value(i.dest, a.is_null() ? Value() : Value::from_i64(~a.value()));
  return advance(state);
}

QUERN_OP(op_and) {
  const auto& i = expect<insn::And>(insn);
  const std::optional<bool> a = truth(state.value(i.lhs));
  const std::optional<bool> b = truth(state.value(i.rhs));
  Value r;
  // A single false decides the result even against a NULL: 0 AND NULL is 0, while 1 AND NULL stays
  // NULL.
  if ((a && !*a) || (b && !*b)) r = Value::from_i64(0);
  else if (a && b) r = Value::from_i64(1);
  state.set_value(i.dest, std::move(r));
  return advance(state);
}

QUERN_OP(op_or) {
  const auto& i = expect<insn::Or>(insn);
  const std::optional<bool> a = truth(state.value(i.lhs));
  const std::optional<bool> b = truth(state.value(i.rhs));
  Value r;
  // A single true decides the result even against a NULL: 1 OR NULL is 1, while 0 OR NULL stays
  // NULL.
  if ((a && *a) || (b && *b)) r = Value::from_i64(1);
  else if (a && b) r = Value::from_i64(0);
  state.set_value(i.dest, std::move(r));
  return advance(state);
}

QUERN_OP(op_not) {
  const auto& i = expect<insn::Not>(insn);
  const std::optional<bool> a = truth(state.value(i.reg));
  state.set_value(i.dest, a ? Value::from_i64(*a ? 0 : 1) : Value());
  return advance(state);
}

QUERN_OP(op_concat) {
  const auto& i = expect<insn::Concat>(insn);
  Value r = state.value(i.lhs).exec_concat(state.value(i.rhs));
  state.set_value(i.dest, std::move(r));
  return advance(state);
}

// ---- NULL tests

QUERN_OP(op_is_null) {
  const auto& i = expect<insn::IsNull>(insn);
  // Looks at the register's content directly, so a register holding something other than a value,
  // such as a record, counts as not NULL.
  const Value* v = std::get_if<Value>(&state.reg(i.reg).content);
  return v != nullptr && v->is_null() ? jump(state, i.target_pc) : advance(state);
}

QUERN_OP(op_not_null) {
  const auto& i = expect<insn::NotNull>(insn);
  return !state.value(i.reg).is_null() ? jump(state, i.target_pc) : advance(state);
}

QUERN_OP(op_zero_or_null) {
  const auto& i = expect<insn::ZeroOrNull>(insn);
  const bool any_null = state.value(i.rg1).is_null() || state.value(i.rg2).is_null();
  state.set_value(i.dest, any_null ? Value() : Value::from_i64(0));
  return advance(state);
}

// ---- Comparisons

QUERN_OP(op_comparison) {
  const auto& v = static_cast<const InsnVariant&>(insn);
  if (const auto* i = std::get_if<insn::Eq>(&v)) return comparison(state, *i, Relation::Eq);
  if (const auto* i = std::get_if<insn::Ne>(&v)) return comparison(state, *i, Relation::Ne);
  if (const auto* i = std::get_if<insn::Lt>(&v)) return comparison(state, *i, Relation::Lt);
  if (const auto* i = std::get_if<insn::Le>(&v)) return comparison(state, *i, Relation::Le);
  if (const auto* i = std::get_if<insn::Gt>(&v)) return comparison(state, *i, Relation::Gt);
  // The five relations above are ruled out by now, so the instruction has to be Ge.
  return comparison(state, expect<insn::Ge>(insn), Relation::Ge);
}

// Compares two runs of registers column by column and leaves the outcome in last_comparison for
// the Jump that follows. The second run has to start at or after the end of the first.
QUERN_OP(op_compare) {
  const auto& i = expect<insn::Compare>(insn);
  if (i.start_reg_b < i.start_reg_a + i.count) return fail(QuernError::internal("Compare registers overlap"));
  const CollationSeq collation = i.collation.value_or(CollationSeq::Binary);
  std::optional<std::strong_ordering> result;
  for (std::size_t k = 0; k < i.count; ++k) {
    result = total_order(state.value(i.start_reg_a + k), state.value(i.start_reg_b + k), collation);
    // The first differing column decides. With a count of 0 no outcome is stored, and a following
    // Jump fails.
    if (*result != 0) break;
  }
  state.last_comparison = result;
  return advance(state);
}

QUERN_OP(op_jump) {
  const auto& i = expect<insn::Jump>(insn);
  const std::optional<std::strong_ordering> c = state.last_comparison;
  // The outcome is used up, so each Jump needs a Compare of its own and cannot act on an old one.
  state.last_comparison.reset();
  if (!c) return fail(QuernError::internal("Jump without compare"));
  if (*c < 0) return jump(state, i.target_pc_lt);
  if (*c == 0) return jump(state, i.target_pc_eq);
  return jump(state, i.target_pc_gt);
}

// ---- Control flow

QUERN_OP(op_goto) { return jump(state, expect<insn::Goto>(insn).target_pc); }

QUERN_OP(op_init) { return jump(state, expect<insn::Init>(insn).target_pc); }

QUERN_OP(op_gosub) {
  const auto& i = expect<insn::Gosub>(insn);
  const std::uint32_t target = i.target_pc.as_offset_int();
  // Stores the address after this instruction for op_return: a Gosub at 12 leaves 13. The counter
  // is widened before the addition so that it cannot wrap at 32 bits.
  state.set_value(i.return_reg, Value::from_i64(std::int64_t{state.pc} + 1));
  state.pc = target;
  return InsnFunctionStepResult::Step;
}

QUERN_OP(op_return) {
  const auto& i = expect<insn::Return>(insn);
  const Value& v = state.value(i.return_reg);
  // Without an address in the register, the subroutine's code was reached by plain flow and not
  // through a Gosub; can_fallthrough allows this and carries on after the Return.
  if (!v.is_integer()) {
    if (i.can_fallthrough) return advance(state);
    return fail(QuernError::internal("Return register is not an integer"));
  }
  const std::int64_t address = v.as_integer();
  if (address < 0 || address > std::int64_t{UINT32_MAX})
    throw InternalFault("Return register is negative: " + std::to_string(address));
  state.pc = static_cast<std::uint32_t>(address);
  return InsnFunctionStepResult::Step;
}

QUERN_OP(op_if) {
  const auto& i = expect<insn::If>(insn);
  const std::optional<bool> t = truth(state.value(i.reg));
  // NULL is neither true nor false, so the instruction itself says whether to jump. op_if_not uses
  // the same flag, so NULL does not simply count as false there.
  const bool take = t ? *t : i.jump_if_null;
  return take ? jump(state, i.target_pc) : advance(state);
}

QUERN_OP(op_if_not) {
  const auto& i = expect<insn::IfNot>(insn);
  const std::optional<bool> t = truth(state.value(i.reg));
  const bool take = t ? !*t : i.jump_if_null;
  return take ? jump(state, i.target_pc) : advance(state);
}

QUERN_OP(op_if_pos) {
  const auto& i = expect<insn::IfPos>(insn);
  const Value& v = state.value(i.reg);
  if (!v.is_integer()) return fail(QuernError::internal("IfPos: the value in the register is not an integer"));
  const std::int64_t n = v.as_integer();
  // A value of 0 or less is left as it is; only a positive one is lowered. With a decrement of 1,
  // a counter of 2 jumps twice, going to 1 and 0, and then falls through.
  if (n <= 0) return advance(state);
  const std::uint32_t target = i.target_pc.as_offset_int();
  state.set_value(i.reg, Value::from_i64(static_cast<std::int64_t>(static_cast<std::uint64_t>(n) -
                                                                   static_cast<std::uint64_t>(i.decrement_by))));
  state.pc = target;
  return InsnFunctionStepResult::Step;
}

QUERN_OP(op_decr_jump_zero) {
  const auto& i = expect<insn::DecrJumpZero>(insn);
  const Value& v = state.value(i.reg);
  if (!v.is_integer()) throw InternalFault("DecrJumpZero on non-integer register");
  const std::uint32_t target = i.target_pc.as_offset_int();
  // Subtracted unsigned, so the lowest integer wraps instead of overflowing. Only reaching exactly
  // 0 jumps: 1 jumps, while 0 becomes -1 and goes on.
  const auto n = static_cast<std::int64_t>(static_cast<std::uint64_t>(v.as_integer()) - 1);
  state.set_value(i.reg, Value::from_i64(n));
  if (n == 0) {
    state.pc = target;
    return InsnFunctionStepResult::Step;
  }
  return advance(state);
}

QUERN_OP(op_offset_limit) {
  const auto& i = expect<insn::OffsetLimit>(insn);
  const Value& limit = state.value(i.limit_reg);
  if (!limit.is_integer()) return fail(QuernError::internal("OffsetLimit: the value in limit_reg is not an integer"));
  const Value& offset = state.value(i.offset_reg);
  if (!offset.is_integer())
    return fail(QuernError::internal("OffsetLimit: the value in offset_reg is not an integer"));
  // The combined count is how many rows are needed in all: limit 10 with offset 5 gives 15. A
  // negative offset counts as 0, and -1 is stored when the limit is not positive or the sum
  // overflows.
  std::int64_t combined = -1;
  std::int64_t sum = 0;
  if (limit.as_integer() > 0 &&
      !__builtin_add_overflow(limit.as_integer(), std::max<std::int64_t>(offset.as_integer(), 0), &sum))
    combined = sum;
  state.set_value(i.combined_reg, Value::from_i64(combined));
  return advance(state);
}

namespace {

// The integer a float equals exactly, when there is one.
std::optional<std::int64_t> exact_integer(double f) noexcept {
  // NaN fails the first test, as it differs from itself; the infinities fail the range. The upper
  // bound is excluded because 2^63 is one more than the largest integer, while -2^63 fits.
  if (std::trunc(f) != f || f < -9223372036854775808.0 || f >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(f);
}

}  // namespace

QUERN_OP(op_must_be_int) {
  const auto& i = expect<insn::MustBeInt>(insn);
  const Value& v = state.value(i.reg);
  std::optional<std::int64_t> n;
  if (v.is_integer()) return advance(state);
  // Only the integer a value equals exactly: truncating '2.5' to 2 or
  // saturating 2^64 to 2^63 - 1 would store another number than the one
  // given, under a key that then finds neither. A text is weighed by its
  // digits, not by the real nearest to it: '4.61168601842739e+18' is not
  // the integer its real is, nor '2.0000000000000001' the integer 2.
  if (v.is_float()) {
    n = exact_integer(v.as_float());
  } else if (v.is_text()) {
    n = exact_integer_of_text(v.text_view());
  }
  // NULL and blobs arrive here without a number as well, so they are refused like a text that
  // spells no integer.
  if (!n) return fail(QuernError::parse("datatype mismatch"));
  state.set_value(i.reg, Value::from_i64(*n));
  return advance(state);
}

// ---- Affinity

QUERN_OP(op_affinity) {
  const auto& i = expect<insn::Affinity>(insn);
  if (i.affinities.size() != i.count)
    return fail(QuernError::internal("Affinity: the length of affinities does not match the count"));
  for (std::size_t k = 0; k < i.count; ++k) {
    const std::optional<Affinity> a = affinity_from_letter(i.affinities[k]);
    // Registers before the invalid letter have already been converted when this fails.
    if (!a) return fail(QuernError::internal(std::string("Invalid affinity character: ") + i.affinities[k]));
    apply_affinity_char(state.reg(i.start_reg + k), *a);
  }
  return advance(state);
}

QUERN_OP(op_real_affinity) {
  const auto& i = expect<insn::RealAffinity>(insn);
  const Value& v = state.value(i.register_);
  // Only integers change, 3 becoming 3.0; text, blobs, NULL and reals stay as they are.
  if (v.is_integer()) state.set_value(i.register_, Value::from_f64(static_cast<double>(v.as_integer())));
  return advance(state);
}

// ---- Cursors

QUERN_OP(op_null_row) {
  const auto& i = expect<insn::NullRow>(insn);
  const CursorType& type = cursor_type(program, i.cursor_id);
  // The cases are positions of the alternatives in the cursor type, so their order there must
  // match the numbers here.
  switch (type.repr.index()) {
    case 0:  // table
    case 1:  // index
      break;
    case 2:
      return fail(QuernError::internal("NullRow on pseudo cursor"));
    case 3:
      return fail(QuernError::internal("NullRow on sorter cursor"));
    default: {
      // The unmatched side of an outer join: the virtual cursor reads NULLs
      // until its next filter or step.
      CursorSlots slots = state.cursors();
      slots.get(i.cursor_id).as_virtual().null_row = true;
      return advance(state);
    }
  }
  // A seek deferred to the cursor is void: the NULL row is what it reads.
  if (i.cursor_id < state.deferred_seeks.size()) state.deferred_seeks[i.cursor_id].reset();
  CursorSlots slots = state.cursors();
  slots.get(i.cursor_id).as_btree().null_row = true;
  return advance(state);
}

}  // namespace quern_core::vdbe::execute
