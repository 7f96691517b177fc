// The sorter cursor, aggregate accumulation in a register, and coroutines.
// None of these waits for I/O.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ops.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/json/json.hpp"
#include "quern_core/numeric.hpp"
#include "quern_core/value_length.hpp"
#include "quern_core/vdbe/execute/numeric.hpp"
#include "quern_core/vdbe/sorter.hpp"

namespace quern_core::vdbe::execute {

namespace {

// ---- aggregates

// The accumulator an aggregate starts from.
AggContext initial_accumulator(const AggFunc& f) {
  // The starting value decides what a group of only NULL arguments yields: sum() starts at NULL
  // and stays there, total() starts at 0.0. Total shares the Sum accumulator, and the JSON
  // aggregates share GroupConcat with an empty blob to append to.
  switch (f.kind) {
    // Starting the sum in floating point keeps the average real: 1 and 2 add up to 3.0, and 3.0 /
    // 2 gives 1.5 where integers would give 1.
    case AggFunc::Avg: return {AggContext::Avg{Value::from_f64(0.0), Value::from_i64(0)}};
    case AggFunc::Count:
    case AggFunc::Count0: return {AggContext::Count{Value::from_i64(0)}};
    case AggFunc::GroupConcat:
    case AggFunc::StringAgg: return {AggContext::GroupConcat{Value::null()}};
    case AggFunc::Max: return {AggContext::Max{std::nullopt}};
    case AggFunc::Min: return {AggContext::Min{std::nullopt}};
    case AggFunc::Sum: return {AggContext::Sum{Value::null()}};
    case AggFunc::Total: return {AggContext::Sum{Value::from_f64(0.0)}};
    case AggFunc::JsonbGroupArray:
    case AggFunc::JsonGroupArray:
    case AggFunc::JsonbGroupObject:
    case AggFunc::JsonGroupObject: return {AggContext::GroupConcat{Value::from_blob(Blob{})}};
    case AggFunc::External: {
      // A function without an aggregate entry, or one lacking init, cannot provide the state that
      // the later step and finalize calls are given.
      const auto* ext = f.ext ? std::get_if<ExtFunc::Aggregate>(&f.ext->kind) : nullptr;
      if (ext == nullptr || ext->init == nullptr) throw InternalFault("scalar function called in aggregate context");
      return {AggContext::External{ext->init(), ext->argc, ext->step, ext->finalize, std::nullopt}};
    }
  }
  throw InternalFault("internal error: entered unreachable code");
}

// Hands `count` registers from `start` to an extension's step entry point;
// the converted values are released afterwards.
void external_step(AggContext::External& e, ProgramState& state, std::size_t start) {
  const std::size_t count = e.argc < 0 ? 0 : static_cast<std::size_t>(e.argc);
  const std::span<Register> regs = register_range(state, start, count);
  std::vector<quern_ext::types::Value> ffi;
  ffi.reserve(count);
  // The destructor runs on every way out, so values already converted are released even when a
  // later register turns out not to hold a value.
  struct Release {
    std::vector<quern_ext::types::Value>& v;
    ~Release() {
      for (auto& x : v) x.free_internal_type();
    }
  } release{ffi};
  for (std::size_t k = 0; k < count; ++k) {
    const Value* v = std::get_if<Value>(&regs[k].content);
    if (v == nullptr) throw InternalFault("aggregate argument " + std::to_string(start + k) + " is not a value");
    ffi.push_back(v->to_ffi());
  }
  e.step(e.state, static_cast<std::int32_t>(count), ffi.empty() ? nullptr : ffi.data());
}

// Checks that the register holds the accumulator kind this function works on. A step and a final
// that disagree about the function fault here instead of reading the wrong alternative.
template <class K>
K& accumulator_as(AggContext& acc, const AggFunc& f) {
  K* k = std::get_if<K>(&acc.state);
  if (k == nullptr) [[unlikely]]
    throw InternalFault("Unexpected accumulator " + acc.debug() + " for " + std::string(f.to_string()));
  return *k;
}

// What group_concat joins of a value: the bytes of a text or a blob as they
// are, the display text of a number, nothing for NULL.
void append_joined_bytes(std::string& out, const Value& v) {
  if (v.is_blob()) out.append(reinterpret_cast<const char*>(v.as_blob().data()), v.as_blob().size());
  else v.write_text(out);
}

// Adds a number to a running sum: text is read as a number, an integer
// overflow continues in floating point, a NaN result becomes NULL.
void add_numeric(Value& sum, const Value& arg) {
  const Numeric n = Numeric::from(arg);
  sum = sum.is_null() ? n.to_value() : (Numeric::from(sum) + n).to_value();
}

// The integer an argument of sum() stands for: an integer, or a text that
// wholly spells one ('5', not '5.5', '5x' or 'z'); none for anything else.
std::optional<std::int64_t> integer_argument(const Value& arg) noexcept {
  // A none sends sum() over to floating point for the rest of the group, so this test settles
  // whether the result is an integer or a real.
  if (arg.is_integer()) return arg.as_integer();
  if (!arg.is_text()) return std::nullopt;
  const std::optional<Value> n = numeric_text_value(arg.text_view());
  if (!n || !n->is_integer()) return std::nullopt;
  return n->as_integer();
}

// max and min keep the greatest (least) non-NULL argument in value order
// (numbers below text below blobs; integers and floats compare by value).
// Texts compare under the argument's collation.
// Compared in the order of ORDER BY and of indexes, where a NaN lies below
// every other number, so that the answer does not hang on the order of the
// rows.
void fold_extreme(std::optional<Value>& kept, const Value& arg, bool greatest, CollationSeq collation) {
  if (arg.is_null()) return;
  if (!kept) {
    kept = arg;
    return;
  }
  // On a tie the value kept first stays, which shows when equal values look different, such as 1
  // and 1.0, or two texts equal under the collation.
  const std::strong_ordering o = total_order(arg, *kept, collation);
  if (greatest ? o > 0 : o < 0) kept = arg;
}

}  // namespace

// Runs once for each row of a group. It finds or creates the accumulator in acc_reg, then folds in
// the argument from register col; op_agg_final later turns the accumulator into the result.
QUERN_OP(op_agg_step) {
  const auto& i = expect<insn::AggStep>(insn);
  Register& acc_reg = state.reg(i.acc_reg);
  AggBox* box = std::get_if<AggBox>(&acc_reg.content);
  // Whatever else the register holds, such as the NULL of a fresh group, is replaced by a new
  // accumulator. Clearing the register is therefore enough to start the next group.
  if (box == nullptr || box->get() == nullptr) box = &acc_reg.content.emplace<AggBox>(initial_accumulator(i.func));
  AggContext& acc = *box->get();
  // An extension takes a run of registers starting at col, so it is stepped before the
  // single-argument path below reads that register.
  if (i.func.kind == AggFunc::External) {
    external_step(accumulator_as<AggContext::External>(acc, i.func), state, i.col);
    return advance(state);
  }
  // Has to return before the argument is fetched, since col need not name a register with a value
  // for this function.
  if (i.func.kind == AggFunc::Count0) {  // reads no argument
    accumulator_as<AggContext::Count>(acc, i.func).value += 1;
    return advance(state);
  }
  const Value& arg = state.value(i.col);
  switch (i.func.kind) {
    case AggFunc::Avg: {
      auto& a = accumulator_as<AggContext::Avg>(acc, i.func);
      if (arg.is_null()) break;
      add_numeric(a.sum, arg);
      a.count += 1;
      break;
    }
    case AggFunc::Count: {
      auto& c = accumulator_as<AggContext::Count>(acc, i.func);
      if (!arg.is_null()) c.value += 1;
      break;
    }
    case AggFunc::Count0: break;
    case AggFunc::GroupConcat:
    case AggFunc::StringAgg: {
      auto& g = accumulator_as<AggContext::GroupConcat>(acc, i.func);
      if (arg.is_null()) break;
      // The first non-NULL argument is stored without a delimiter, so the delimiter appears only
      // between arguments.
      if (g.value.is_null()) {
        g.value = arg;  // a lone argument keeps its kind until the final step
        break;
      }
      // The second argument is what forces text: the kept number or blob is rewritten as its
      // joined bytes before anything is appended. A first argument of 1 followed by 2 with
      // delimiter ',' becomes '1', then '1,2'.
      if (!g.value.is_text()) {
        std::string first;
        append_joined_bytes(first, g.value);
        g.value = Value::build_text(std::move(first));
      }
      Text& joined = g.value.text_mut();
      // Checked before appending, so that an oversized text or blob is refused before the buffer
      // grows to hold it.
      check_value_length(joined.value.size(), text_or_blob_size(state.value(i.delimiter)) + text_or_blob_size(arg));
      // The first argument may have brought along another text subtype, which no longer describes
      // the joined string.
      joined.subtype = TextSubtype::Text;
      append_joined_bytes(joined.value, state.value(i.delimiter));
      append_joined_bytes(joined.value, arg);
      // Measures what was really appended, including the display text of numbers, which exists
      // only once it is written.
      check_value_length(joined.value.size());
      break;
    }
    case AggFunc::Max:
      fold_extreme(accumulator_as<AggContext::Max>(acc, i.func).value, arg, true,
                   i.collation.value_or(CollationSeq::Binary));
      break;
    case AggFunc::Min:
      fold_extreme(accumulator_as<AggContext::Min>(acc, i.func).value, arg, false,
                   i.collation.value_or(CollationSeq::Binary));
      break;
    case AggFunc::Sum: {
      auto& s = accumulator_as<AggContext::Sum>(acc, i.func);
      if (arg.is_null()) break;
      // Once the sum has turned real it stays real, so later integers are no longer added to the
      // exact total.
      const std::optional<std::int64_t> n = s.real ? std::nullopt : integer_argument(arg);
      if (n) {
        // Exact whatever the order of the rows: a total that passes the
        // 64-bit range on the way may come back into it.
        s.integers += *n;
        // The cast through unsigned keeps the low 64 bits, so the value may be wrapped for a
        // while. INT64_MAX, 1, -1 shows INT64_MIN after the second row and INT64_MAX again after
        // the third; op_agg_final judges the range by the integers field, not by this value.
        s.value = Value::from_i64(static_cast<std::int64_t>(static_cast<std::uint64_t>(s.integers)));
        break;
      }
      if (!s.real) {
        s.real = true;
        // The change to real starts from the exact total, because the stored value may have
        // wrapped. A sum that is still NULL stays so, and the argument below then becomes the
        // first term.
        if (!s.value.is_null()) s.value = Value::from_f64(static_cast<double>(s.integers));
      }
      add_numeric(s.value, arg);
      // With a NULL sum the argument's own number becomes the sum and may be an integer. It is
      // made real so that the result agrees with the real flag.
      if (s.value.is_integer()) s.value = Value::from_f64(static_cast<double>(s.value.as_integer()));
      break;
    }
    case AggFunc::Total: {
      auto& s = accumulator_as<AggContext::Sum>(acc, i.func);
      if (!arg.is_null()) add_numeric(s.value, arg);
      break;
    }
    case AggFunc::JsonbGroupArray:
    case AggFunc::JsonGroupArray: {
      auto& g = accumulator_as<AggContext::GroupConcat>(acc, i.func);
      TRY_VOID(json::json_group_array_step(g.value.blob_mut(), arg));
      break;
    }
    case AggFunc::JsonbGroupObject:
    case AggFunc::JsonGroupObject: {
      auto& g = accumulator_as<AggContext::GroupConcat>(acc, i.func);
      // The second argument of the object aggregates travels in the delimiter register.
      TRY_VOID(json::json_group_object_step(g.value.blob_mut(), arg, state.value(i.delimiter)));
      break;
    }
    case AggFunc::External: break;  // stepped above
  }
  return advance(state);
}

// Replaces the accumulator in the register by the finished value. It can run once per group: a
// second run would find a plain value, which is a fault unless it is NULL.
QUERN_OP(op_agg_final) {
  const auto& i = expect<insn::AggFinal>(insn);
  Register& reg = state.reg(i.register_);
  AggBox* box = std::get_if<AggBox>(&reg.content);
  AggContext* acc = box == nullptr ? nullptr : box->get();
  // No accumulator means that no row was stepped, and the register must then still be NULL. The
  // counts give 0 and total() gives 0.0; for the other functions the NULL already there is the
  // answer.
  if (acc == nullptr) {
    const Value* v = std::get_if<Value>(&reg.content);
    if (v == nullptr || !v->is_null())
      throw InternalFault("Unexpected value " + (v ? v->debug() : std::string("record")) + " in AggFinal");
    switch (i.func.kind) {
      case AggFunc::Count:
      case AggFunc::Count0: state.set_value(i.register_, Value::from_i64(0)); break;
      case AggFunc::Total: state.set_value(i.register_, Value::from_f64(0.0)); break;
      default: break;
    }
    return advance(state);
  }
  Value out;
  switch (i.func.kind) {
    case AggFunc::Avg: {
      auto& a = accumulator_as<AggContext::Avg>(*acc, i.func);
      // Leaves the result at NULL instead of dividing by zero.
      if (a.count.is_integer() && a.count.as_integer() == 0) break;  // only NULL arguments
      out = a.sum.is_null() ? Value::null() : std::move(a.sum) / a.count;
      break;
    }
    case AggFunc::Count:
    case AggFunc::Count0: out = std::move(accumulator_as<AggContext::Count>(*acc, i.func).value); break;
    case AggFunc::GroupConcat:
    case AggFunc::StringAgg:
      out = std::move(accumulator_as<AggContext::GroupConcat>(*acc, i.func).value);
      // A single number is the text of that number; a single blob stays the
      // same bytes.
      if (out.is_integer() || out.is_float()) out = out.exec_cast("TEXT");
      break;
    case AggFunc::Max: {
      auto& m = accumulator_as<AggContext::Max>(*acc, i.func).value;
      if (m) out = std::move(*m);
      break;
    }
    case AggFunc::Min: {
      auto& m = accumulator_as<AggContext::Min>(*acc, i.func).value;
      if (m) out = std::move(*m);
      break;
    }
    case AggFunc::Sum:
    case AggFunc::Total: {
      AggContext::Sum& sum = accumulator_as<AggContext::Sum>(*acc, i.func);
      // The exact total is tested only here, at the end, so a sum that left the 64-bit range and
      // came back is accepted. A real sum has no such limit, and total() does not raise this
      // error.
      if (i.func.kind == AggFunc::Sum && !sum.real && sum.value.is_integer() &&
          (sum.integers < INT64_MIN || sum.integers > INT64_MAX))
        return fail(QuernError(QuernError::IntegerOverflow));
      Value& s = sum.value;
      // A sum() still NULL here saw no non-NULL argument and falls through both branches, leaving
      // the result NULL.
      if (s.is_integer() || s.is_float()) {
        out = std::move(s);
      } else if (i.func.kind == AggFunc::Total || !s.is_null()) {
        out = Value::from_f64(0.0);
      }
      break;
    }
    case AggFunc::JsonbGroupArray:
    case AggFunc::JsonGroupArray:
    case AggFunc::JsonbGroupObject:
    case AggFunc::JsonGroupObject: {
      const bool as_blob = i.func.kind == AggFunc::JsonbGroupArray || i.func.kind == AggFunc::JsonbGroupObject;
      const Value& bytes = accumulator_as<AggContext::GroupConcat>(*acc, i.func).value;
      out = TRY(json::json_from_raw_bytes_agg(bytes.as_blob(), as_blob));
      break;
    }
    case AggFunc::External: {
      auto& e = accumulator_as<AggContext::External>(*acc, i.func);
      if (!e.result) e.result = TRY(Value::from_ffi(e.finalize(e.state)));
      out = *e.result;
      break;
    }
  }
  // Assigned last, because it destroys the accumulator that the code above still reads through
  // acc.
  reg.content = std::move(out);
  return advance(state);
}

// ---- sorter

QUERN_OP(op_sorter_open) {
  const auto& i = expect<insn::SorterOpen>(insn);
  CursorSlots slots = state.cursors();
  // Puts a new, empty sorter into the slot. The rows are then inserted, sorted once, and read by
  // alternating SorterData and SorterNext.
  slots.slot(i.cursor_id) = Cursor{std::make_shared<Sorter>(i.order, i.collations)};
  return advance(state);
}

QUERN_OP(op_sorter_insert) {
  const auto& i = expect<insn::SorterInsert>(insn);
  const auto* rec = std::get_if<ImmutableRecord>(&state.reg(i.record_reg).content);
  if (rec == nullptr) throw InternalFault("SorterInsert on non-record register");
  CursorSlots slots = state.cursors();
  slots.get(i.cursor_id).as_sorter().insert(*rec);
  return advance(state);
}

QUERN_OP(op_sorter_sort) {
  const auto& i = expect<insn::SorterSort>(insn);
  CursorSlots slots = state.cursors();
  // sort() also tells whether there is a first row; without one the program jumps past the loop
  // that reads the rows.
  const bool has_rows = slots.get(i.cursor_id).as_sorter().sort();
  return has_rows ? advance(state) : jump(state, i.pc_if_empty);
}

QUERN_OP(op_sorter_data) {
  const auto& i = expect<insn::SorterData>(insn);
  CursorSlots slots = state.cursors();
  const ImmutableRecord* row = slots.get(i.cursor_id).as_sorter().current();
  // Without a current row, the destination register and the pseudo cursor keep what they held.
  if (row == nullptr) return advance(state);
  // The row goes to two places: the destination register holds it as a record, and the pseudo
  // cursor lets column reads address it like a table row.
  PseudoCursor& pseudo = slots.get(i.pseudo_cursor).as_pseudo();
  Register& dest = state.reg(i.dest_reg);
  if (auto* old = std::get_if<ImmutableRecord>(&dest.content)) {
    *old = *row;
  } else {
    dest.content = *row;
  }
  if (pseudo.record) {
    *pseudo.record = *row;
  } else {
    pseudo.record = *row;
  }
  return advance(state);
}

QUERN_OP(op_sorter_next) {
  const auto& i = expect<insn::SorterNext>(insn);
  CursorSlots slots = state.cursors();
  const bool more = slots.get(i.cursor_id).as_sorter().next();
  // Jumps back to the head of the loop while rows remain, and falls through after the last one.
  return more ? jump(state, i.pc_if_next) : advance(state);
}

// ---- coroutines

namespace {

// The yield register's number also indexes the ended flags, so each coroutine needs a yield
// register of its own.
std::size_t coroutine_bit(const ProgramState& state, std::size_t yield_reg) {
  if (yield_reg >= state.ended_coroutines.size()) throw InternalFault("yield register out of range");
  return yield_reg;
}

// Registers hold 64-bit integers while the program counter has 32 bits, so the value is checked
// before it is narrowed.
std::uint32_t resume_pc(std::int64_t v, const char* what) {
  if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX))
    throw InternalFault(std::string(what) + ": pc overflow: " + std::to_string(v));
  return static_cast<std::uint32_t>(v);
}

std::int64_t yield_value(ProgramState& state, std::size_t yield_reg) {
  const Value* v = std::get_if<Value>(&state.reg(yield_reg).content);
  if (v == nullptr || !v->is_integer())
    throw InternalFault("yield_reg " + std::to_string(yield_reg) +
                        " contains non-integer value: " + (v ? v->debug() : std::string("non-value register")));
  return v->as_integer();
}

}  // namespace

// Prepares a coroutine without running it: the yield register gets the address of its first
// instruction, and the first Yield goes there.
QUERN_OP(op_init_coroutine) {
  const auto& i = expect<insn::InitCoroutine>(insn);
  if (!i.jump_on_definition.is_offset()) (void)i.jump_on_definition.as_offset_int();
  const std::uint32_t start = i.start_offset.as_offset_int();
  const std::size_t bit = coroutine_bit(state, i.yield_reg);
  state.set_value(i.yield_reg, Value::from_i64(start));
  // Clears the mark of an earlier run, so that the same coroutine can be started again.
  state.ended_coroutines[bit] = false;
  // An offset of 0 means no jump. Otherwise the jump skips the coroutine's body, which follows the
  // definition.
  if (i.jump_on_definition.value() != 0) return jump(state, i.jump_on_definition);
  return advance(state);
}

// Swaps the program counter with the yield register, so the same instruction both enters the
// coroutine and returns from it. With the register at 10, a Yield at 30 stores 31 and goes to 10;
// a Yield at 15 then stores 16 and goes to 31.
QUERN_OP(op_yield) {
  const auto& i = expect<insn::Yield>(insn);
  const std::int64_t v = yield_value(state, i.yield_reg);
  // Tested before the swap: an ended coroutine has nothing to resume, and its register must not be
  // overwritten.
  if (state.ended_coroutines[coroutine_bit(state, i.yield_reg)]) return jump(state, i.end_offset);
  const std::uint32_t target = resume_pc(v, "Yield");
  state.set_value(i.yield_reg, Value::from_i64(std::int64_t{state.pc} + 1));
  state.pc = target;
  return InsnFunctionStepResult::Step;
}

// Returns to the caller's Yield itself, not to the instruction after it. If that Yield sits at 30,
// the register holds 31 and the counter becomes 30; the Yield runs again, finds the ended mark and
// jumps to its end_offset.
QUERN_OP(op_end_coroutine) {
  const auto& i = expect<insn::EndCoroutine>(insn);
  const std::int64_t v = yield_value(state, i.yield_reg);
  state.ended_coroutines[coroutine_bit(state, i.yield_reg)] = true;
  const std::uint32_t target = resume_pc(v, "EndCoroutine");
  // A target of 0 has no instruction before it, and the unsigned subtraction below would wrap.
  if (target == 0) throw InternalFault("EndCoroutine: pc overflow: -1");
  state.pc = target - 1;
  return InsnFunctionStepResult::Step;
}

}  // namespace quern_core::vdbe::execute
