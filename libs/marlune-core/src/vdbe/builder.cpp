#include "quern_core/vdbe/builder.hpp"

#include <algorithm>
#include <numeric>
#include <queue>
#include <string>

#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/vdbe/execute/numeric.hpp"

namespace quern_core::vdbe {

ProgramBuilder::ProgramBuilder(ProgramBuilderOptions options) {
  instructions_.reserve(options.instruction_hint);
  emission_index_.reserve(options.instruction_hint);
  cursor_table_.reserve(options.cursor_hint);
  labels_.reserve(options.label_hint);
  if (options.mode == CompileMode::Explain) comments_.emplace();
}

void ProgramBuilder::extend(const ProgramBuilderOptions& options) {
  instructions_.reserve(instructions_.size() + options.instruction_hint);
  emission_index_.reserve(emission_index_.size() + options.instruction_hint);
  cursor_table_.reserve(cursor_table_.size() + options.cursor_hint);
  labels_.reserve(labels_.size() + options.label_hint);
}

void ProgramBuilder::reserve_instructions(std::size_t more) {
  const std::size_t wanted = instructions_.size() + more;
  if (wanted <= instructions_.capacity()) return;
  // A little more than asked, for what the statement emits after the list.
  const std::size_t room = std::max(wanted + wanted / 16, 2 * instructions_.capacity());
  instructions_.reserve(room);
  emission_index_.reserve(room);
}

void ProgramBuilder::begin_program() {
  if (nesting_depth_ != 0) return;
  init_label_ = allocate_label();
  emit_insn(insn::Init{init_label_});
  start_offset_ = BranchOffset::offset(static_cast<std::uint32_t>(instructions_.size()));
}

void ProgramBuilder::emit_insn(Insn insn) {
  QUERN_DIAG(Trace, "emit_insn{insn=", insn.debug(), "}");
  InsnFunction handler = insn.to_function();
  emission_index_.push_back(instructions_.size());
  instructions_.emplace_back(std::move(insn), handler);
}

void ProgramBuilder::replace_insn(std::size_t position, Insn insn) {
  if (position >= instructions_.size()) throw InternalFault("replace_insn past the last instruction");
  InsnFunction handler = insn.to_function();
  instructions_[position].first = std::move(insn);
  instructions_[position].second = handler;
}

bool ProgramBuilder::close_subquery() {
  if (subqueries_.empty()) throw InternalFault("close_subquery without an open subquery");
  const bool reads_outside = subqueries_.back().reads_outside;
  subqueries_.pop_back();
  return reads_outside;
}

void ProgramBuilder::note_table_read(std::uint64_t table_id) noexcept {
  for (auto it = subqueries_.rbegin(); it != subqueries_.rend() && table_id < it->first_table_id; ++it)
    it->reads_outside = true;
}

std::size_t ProgramBuilder::alloc_registers_and_init_w_null(std::size_t n) {
  std::size_t first = allocate_registers(n);
  std::optional<std::size_t> last;
  if (n != 1) last = first + n - 1;
  emit_insn(insn::Null{first, last});
  return first;
}

namespace {

namespace ast = quern_sqlite3_parser::parser::ast;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of a string literal as written: enclosing quotes dropped,
// doubled quotes made single.
std::string unquote(std::string_view text) {
  if (text.size() < 2) return std::string(text);
  char q = text.front();
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
  }
  return out;
}

// The value of a DEFAULT expression that is a plain literal; none for any
// other expression and for the keyword and current-time literals.
std::optional<Value> literal_value(const std::optional<ast::Expr>& expr) {
  if (!expr) return std::nullopt;
  const auto* lit = expr->get_if<ast::Expr::Literal>();
  if (lit == nullptr) return std::nullopt;
  const ast::Literal& l = lit->value;
  switch (l.kind) {
    case ast::Literal::Kind::Numeric: {
      // Read as the expression is when a row is inserted: hexadecimal and
      // integers past 64 bits included.
      auto v = parse_numeric_literal(l.text);
      if (!v) return std::nullopt;
      return std::move(v).value();
    }
    case ast::Literal::Kind::String:
      return Value::build_text(unquote(l.text));
    case ast::Literal::Kind::Blob: {
      Blob bytes;
      bytes.reserve(l.text.size() / 2);
      for (std::size_t i = 0; i + 1 < l.text.size(); i += 2) {
        int hi = hex_digit(l.text[i]);
        int lo = hex_digit(l.text[i + 1]);
        if (hi < 0 || lo < 0) throw InternalFault("blob literal with a non-hexadecimal digit: " + l.text);
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
      return Value::from_blob(std::move(bytes));
    }
    case ast::Literal::Kind::Null_:
      return Value::null();
    default:
      return std::nullopt;
  }
}

// What a row stored before its column was added reads: the value a row
// inserted without one gets, the column's affinity applied.
std::optional<Value> literal_default(const std::optional<ast::Expr>& expr, Affinity affinity) {
  std::optional<Value> value = literal_value(expr);
  if (!value) return value;
  Register reg{std::move(*value)};
  apply_affinity_char(reg, affinity);
  return std::get<Value>(std::move(reg.content));
}

}  // namespace

void ProgramBuilder::emit_column(std::size_t cursor_id, std::size_t column, std::size_t dest) {
  if (cursor_id >= cursor_table_.size()) {
    throw InternalFault("emit_column: cursor " + std::to_string(cursor_id) + " was never allocated");
  }
  auto out_of_range = [&] {
    return InternalFault("emit_column: column " + std::to_string(column) + " is out of range of cursor " +
                         std::to_string(cursor_id));
  };
  std::optional<Value> default_value;
  const auto& type = cursor_table_[cursor_id].second.repr;
  if (const auto* t = std::get_if<CursorType::BTreeTable>(&type); t != nullptr && t->table) {
    if (column >= t->table->columns.size()) throw out_of_range();
    const Column& c = t->table->columns[column];
    default_value = literal_default(c.default_, affinity(c.ty_str));
  } else if (const auto* ix = std::get_if<CursorType::BTreeIndex>(&type); ix != nullptr && ix->index) {
    if (column >= ix->index->columns.size()) throw out_of_range();
    const IndexColumn& c = ix->index->columns[column];
    default_value = literal_default(c.default_, c.affinity);
  }
  emit_insn(insn::Column{cursor_id, column, dest, std::move(default_value)});
}

void ProgramBuilder::emit_schema_change() {
  emit_insn(insn::SetCookie{0, Cookie::SchemaVersion, static_cast<std::int32_t>(schema_cookie_ + 1u), 0});
}

void ProgramBuilder::add_comment(std::string_view text) {
  if (comments_) comments_->emplace_back(static_cast<std::uint32_t>(instructions_.size()), text);
}

void ProgramBuilder::mark_last_insn_constant() {
  if (constant_span_open()) return;
  std::size_t last = instructions_.empty() ? 0 : instructions_.size() - 1;
  constant_spans_.emplace_back(last, last);
  span_cover_.emplace_back();
  cover_span(constant_spans_.size() - 1);
}

std::optional<std::size_t> ProgramBuilder::open_constant_span() {
  if (constant_span_open()) return std::nullopt;
  constant_spans_.emplace_back(instructions_.size(), kOpenSpan);
  span_cover_.emplace_back();
  return constant_spans_.size() - 1;
}

void ProgramBuilder::close_constant_span(std::size_t position) {
  if (position >= constant_spans_.size()) {
    throw InternalFault("constant span " + std::to_string(position) + " does not exist");
  }
  auto& span = constant_spans_[position];
  if (span.second == kOpenSpan) {
    span.second = instructions_.empty() ? 0 : instructions_.size() - 1;
    cover_span(position);
  }
}

void ProgramBuilder::close_open_constant_span() {
  if (constant_span_open()) close_constant_span(constant_spans_.size() - 1);
}

void ProgramBuilder::truncate_constant_spans(std::size_t count) {
  while (constant_spans_.size() > count) {
    uncover_last_span();
    constant_spans_.pop_back();
  }
}

// Only the last span can be open, so spans close in the order they were
// recorded and the runs change in that order: forgetting the last span
// undoes the last change.
void ProgramBuilder::cover_span(std::size_t position) {
  if (position + 1 != constant_spans_.size()) throw InternalFault("a constant span closed out of order");
  auto [first, last] = constant_spans_[position];
  if (last < first) return;
  SpanCover& cover = span_cover_[position];
  cover.covers = true;
  cover.merged_from = merged_runs_.size();
  // Runs the span overlaps or touches are merged into one.
  while (!covered_runs_.empty() && first <= covered_runs_.back().last + 1 && covered_runs_.back().first <= last + 1) {
    first = std::min(first, covered_runs_.back().first);
    last = std::max(last, covered_runs_.back().last);
    merged_runs_.push_back(covered_runs_.back());
    covered_runs_.pop_back();
  }
  if (!covered_runs_.empty() && covered_runs_.back().last > last) {
    // A span before a run already covered: spans start where the program
    // ends, so this does not happen; the runs would no longer be ordered.
    throw InternalFault("a constant span starts before a covered one");
  }
  covered_runs_.push_back({first, last});
}

void ProgramBuilder::uncover_last_span() {
  const SpanCover cover = span_cover_.back();
  span_cover_.pop_back();
  if (!cover.covers) return;
  covered_runs_.pop_back();
  while (merged_runs_.size() > cover.merged_from) {
    covered_runs_.push_back(merged_runs_.back());
    merged_runs_.pop_back();
  }
}

bool ProgramBuilder::constant_span_open() const noexcept {
  return !constant_spans_.empty() && constant_spans_.back().second == kOpenSpan;
}

BranchOffset ProgramBuilder::allocate_label() {
  labels_.emplace_back();
  return BranchOffset::label(static_cast<std::uint32_t>(labels_.size() - 1));
}

std::uint32_t ProgramBuilder::label_number(BranchOffset label) {
  if (!label.is_label()) throw InternalFault("BranchOffset " + label.debug() + " is not a label");
  return label.value();
}

void ProgramBuilder::preassign_label_to_next_insn(BranchOffset label) {
  std::uint32_t n = label_number(label);
  if (n >= labels_.size()) throw InternalFault("label " + std::to_string(n) + " was never allocated");
  // The binding is relative to the last instruction; before the first one
  // there is nothing to follow (every program starts with Init).
  if (instructions_.empty()) throw InternalFault("label " + std::to_string(n) + " bound before any instruction");
  // Constants emitted last move behind the body: the label follows the last
  // instruction that stays where it is.
  std::size_t last = instructions_.size() - 1;
  if (!constant_span_open()) {
    // The run holding `last`, if any; the instruction before a run is not
    // covered, runs being maximal.
    auto after = std::upper_bound(covered_runs_.begin(), covered_runs_.end(), last,
                                  [](std::size_t i, const Run& run) { return i < run.first; });
    if (after != covered_runs_.begin() && std::prev(after)->last >= last) {
      const std::size_t first = std::prev(after)->first;
      last = first > 0 ? first - 1 : 0;
    }
  }
  labels_[n] = BoundLabel{static_cast<std::uint32_t>(last), JumpTarget::AfterInstruction};
}

void ProgramBuilder::resolve_label(BranchOffset label, BranchOffset to, JumpTarget target) {
  std::uint32_t n = label_number(label);
  if (!to.is_offset()) throw InternalFault("BranchOffset " + to.debug() + " is not an offset");
  if (n >= labels_.size()) throw InternalFault("label " + std::to_string(n) + " was never allocated");
  labels_[n] = BoundLabel{to.value(), target};
}

namespace {

// A cursor on a table without rowid reads its key B-tree; the index that
// describes it is made here, once per program, not each time a run opens
// the cursor.
void add_table_key(CursorType& type) {
  auto* t = std::get_if<CursorType::BTreeTable>(&type.repr);
  if (t != nullptr && t->table && !t->table->has_rowid && !t->key)
    t->key = Index::synthetic_for_without_rowid(*t->table);
}

}  // namespace

std::size_t ProgramBuilder::alloc_cursor_id(CursorType type) {
  add_table_key(type);
  std::size_t id = next_cursor_++;
  cursor_table_.emplace_back(std::nullopt, std::move(type));
  if (cursor_table_.size() != next_cursor_) throw InternalFault("cursor table out of step with cursor ids");
  return id;
}

std::size_t ProgramBuilder::alloc_cursor_id_keyed(CursorKey key, CursorType type) {
  if (find_cursor_id(key)) throw InternalFault("duplicate cursor key");
  add_table_key(type);
  std::size_t id = next_cursor_++;
  keyed_cursors_[key.table_reference_id].push_back(id);
  cursor_table_.emplace_back(std::move(key), std::move(type));
  if (cursor_table_.size() != next_cursor_) throw InternalFault("cursor table out of step with cursor ids");
  return id;
}

std::optional<std::size_t> ProgramBuilder::find_cursor_id(const CursorKey& key) const {
  for (const std::size_t id : cursors_of_table(key.table_reference_id))
    if (*cursor_table_[id].first == key) return id;
  return std::nullopt;
}

const std::vector<std::size_t>& ProgramBuilder::cursors_of_table(TableReferenceId table_reference_id) const {
  static const std::vector<std::size_t> none;
  const auto it = keyed_cursors_.find(table_reference_id);
  return it == keyed_cursors_.end() ? none : it->second;
}

std::size_t ProgramBuilder::resolve_cursor_id(const CursorKey& key) const {
  if (const std::optional<std::size_t> id = find_cursor_id(key)) return *id;
  throw InternalFault("Cursor not found: " + key.debug());
}

void ProgramBuilder::hoist_constants() {
  if (constant_spans_.empty()) return;
  // Sort key of an instruction: 0 for the body, 1 + the start of the first
  // span holding it for a constant. Spans are opened in increasing order, so
  // ordering by start groups constants by span in opening order.
  //
  // The keys are found in one sweep over the emission indices: spans enter
  // as the sweep reaches their start and leave once it passes their end;
  // the first recorded of those entered and not left holds the index.
  const std::size_t n = instructions_.size();
  std::vector<std::size_t> by_start(constant_spans_.size());
  std::iota(by_start.begin(), by_start.end(), std::size_t{0});
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return constant_spans_[a].first < constant_spans_[b].first; });
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> holding;
  // Keys and places fit the 32 bits of a branch offset, which keeps these
  // arrays half the size for a program of a long list.
  std::vector<std::uint32_t> key_of_emission(n, 0);
  std::size_t entering = 0;
  for (std::size_t index = 0; index < n; ++index) {
    while (entering < by_start.size() && constant_spans_[by_start[entering]].first <= index)
      holding.push(by_start[entering++]);
    while (!holding.empty() && constant_spans_[holding.top()].second < index) holding.pop();
    if (!holding.empty()) key_of_emission[index] = static_cast<std::uint32_t>(constant_spans_[holding.top()].first + 1);
  }
  // A counting sort by key, which keeps the current order within a key.
  const auto key = [&](std::size_t i) {
    const std::size_t index = emission_index_[i];
    if (index >= n) throw InternalFault("emission index past the instruction count");
    return key_of_emission[index];
  };
  std::vector<std::uint32_t> place(n + 2, 0);
  for (std::size_t i = 0; i < n; ++i) ++place[key(i) + 1];
  std::partial_sum(place.begin(), place.end(), place.begin());
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[place[key(i)]++] = static_cast<std::uint32_t>(i);
  // The instructions move in place, one cycle of the permutation at a time,
  // rather than into a second copy of the program.
  std::vector<bool> placed(n, false);
  for (std::size_t start = 0; start < n; ++start) {
    if (placed[start] || order[start] == start) continue;
    auto held = std::move(instructions_[start]);
    const std::size_t held_index = emission_index_[start];
    std::size_t at = start;
    for (std::size_t from = order[at]; from != start; at = from, from = order[at]) {
      instructions_[at] = std::move(instructions_[from]);
      emission_index_[at] = emission_index_[from];
      placed[at] = true;
    }
    instructions_[at] = std::move(held);
    emission_index_[at] = held_index;
    placed[at] = true;
  }
}

std::vector<std::uint32_t> ProgramBuilder::positions_by_emission() const {
  std::vector<std::uint32_t> position(emission_index_.size(), kNoPosition);
  for (std::size_t i = 0; i < emission_index_.size(); ++i) {
    const std::size_t index = emission_index_[i];
    if (index >= position.size()) throw InternalFault("emission index past the instruction count");
    position[index] = static_cast<std::uint32_t>(i);
  }
  return position;
}

void ProgramBuilder::epilogue(EpilogueTransaction txn) {
  if (nesting_depth_ > 0) return;
  emit_insn(insn::Halt{0, {}});
  std::uint32_t init = label_number(init_label_);
  labels_.at(init) = BoundLabel{static_cast<std::uint32_t>(instructions_.size() - 1), JumpTarget::AfterInstruction};
  if (txn != EpilogueTransaction::NoTransaction) {
    emit_insn(insn::Transaction{txn == EpilogueTransaction::Write, schema_cookie_});
  }
  hoist_constants();
  const std::vector<std::uint32_t> position = positions_by_emission();
  const auto position_of = [&](std::uint32_t emission_index, const char* what) {
    if (emission_index >= position.size() || position[emission_index] == kNoPosition) throw InternalFault(what);
    return position[emission_index];
  };
  for (auto& label : labels_) {
    if (label) label->offset = position_of(label->offset, "label target must exist");
  }
  if (comments_) {
    for (auto& comment : *comments_) comment.first = position_of(comment.first, "comment must exist");
  }
  emit_insn(insn::Goto{start_offset_});
}

void ProgramBuilder::resolve_labels() {
  for (auto& emitted : instructions_) {
    for_each_operand(emitted.first, [&](std::string_view, auto& operand) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(operand)>, BranchOffset>) {
        if (!operand.is_label()) return;
        std::uint32_t n = operand.value();
        if (n >= labels_.size() || !labels_[n]) {
          throw InternalFault("Reference to undefined or unresolved label in " +
                              std::string(emitted.first.kind_name()) + ": " + std::to_string(n));
        }
        const BoundLabel& bound = *labels_[n];
        std::uint32_t after = bound.target == JumpTarget::AfterInstruction ? 1 : 0;
        operand = BranchOffset::offset(bound.offset + after);
      }
    });
  }
  labels_.clear();
}

Program ProgramBuilder::build(SharedDatabaseHeader header, bool counts_changes) && {
  resolve_labels();
  Program program;
  program.instructions = std::move(instructions_);
  program.cursor_table = std::move(cursor_table_);
  program.comments = std::move(comments_);
  program.header = std::move(header);
  program.schema_generation = schema_generation_;
  program.register_count = next_register_;
  program.change_count = 0;
  program.counts_changes = counts_changes;
  program.parameters = std::move(parameters_);
  instructions_.clear();
  emission_index_.clear();
  constant_spans_.clear();
  span_cover_.clear();
  covered_runs_.clear();
  merged_runs_.clear();
  return program;
}

}  // namespace quern_core::vdbe
