#include "quern_core/translate/pragma.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "quern_core/numeric.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/display.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/util.hpp"
#include "quern_sqlite3_parser/to_sql_string.hpp"
#include "support/ascii.hpp"

namespace quern_core {
namespace {

namespace insn = vdbe::insn;
using vdbe::Cookie;
using vdbe::EpilogueTransaction;
using vdbe::ProgramBuilder;

std::optional<PragmaName> pragma_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPragmaCount; ++i)
    if (ast::pragma_name_text(static_cast<PragmaName>(i)) == name) return static_cast<PragmaName>(i);
  return std::nullopt;
}

// The text of a value written as a name (an identifier or a keyword used as
// one), quotes kept.
const std::string* name_text(const ast::Expr& value) {
  // The pointer refers to text inside the expression, so it is valid only as long as the
  // expression is. Numbers and other kinds of expression give null.
  if (const auto* id = value.get_if<ast::Expr::Id>()) return &id->id.text;
  if (const auto* n = value.get_if<ast::Expr::Name>()) return &n->name.as_str();
  return nullptr;
}

void declare_columns(ProgramResultColumns* result_columns, std::initializer_list<const char*> names) {
  // A caller that does not want column names passes null, and nothing is built.
  if (result_columns == nullptr) return;
  auto out = std::make_shared<vdbe::ResultColumnNames>();
  for (const char* name : names) {
    // names and decl_types grow together, one entry each per column, so that an index means the
    // same column in both. The declared type is left empty.
    out->names.emplace_back(name);
    out->decl_types.emplace_back();
  }
  result_columns->names = std::move(out);
}

// A signed number as a 32-bit cookie value: a real number truncated toward
// zero (saturating), then the low 32 bits.
std::int32_t cookie_value(const Value& number) {
  // The detour through unsigned types keeps the low 32 bits without signed overflow: 4294967297
  // becomes 1, and -1 becomes 0xFFFFFFFF, which reads back as -1.
  const auto wide = static_cast<std::uint64_t>(NullableInteger::from(number).value());
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
}

std::uint32_t page_size_of(const SharedDatabaseHeader& header) { return header->lock()->page_size_bytes(); }

// Reads the cookie when the program runs, not when it is translated, so a prepared statement
// reports the value current at execution.
void emit_cookie_read(ProgramBuilder& program, std::size_t r, Cookie cookie) {
  program.emit_insn(insn::ReadCookie{0, r, cookie});
  program.emit_insn(insn::ResultRow{r, 1});
}

// Emits one row of six registers, r to r + 5, for each listed column; the caller must have
// reserved all six. A missing argument, one that is not a name, or an unknown table gives no rows
// rather than an error.
void emit_table_info(const Schema& schema, const ast::Expr* value, const ConnectionRef& connection,
                     ProgramBuilder& program, std::size_t r) {
  const std::string* name = value != nullptr ? name_text(*value) : nullptr;
  if (name == nullptr) return;
  const std::shared_ptr<Table> table = schema.get_table(normalize_ident(*name));
  if (!table) return;
  const PlanContext context;
  std::span<const Column> columns = table->columns();
  // A view's columns are known once its SELECT is planned; a view that does
  // not plan (or names no column) lists nothing.
  std::vector<Column> view_columns;
  if (const auto* view = table->view(); view != nullptr && columns.empty()) {
    const PlanningSymbols syms{connection ? &connection->registry : nullptr, connection_table_functions()};
    if (auto resolved = resolve_view_columns(schema, syms, **view)) {
      view_columns = std::move(*resolved);
      columns = view_columns;
    }
  }
  // A virtual table's hidden columns are not listed; they come last, so the
  // numbers of the others stand.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The number in the first register is the position i in the full column list, counted from 0,
    // so skipping a hidden column does not renumber anything.
    const Column& column = columns[i];
    if (column.hidden) continue;
    program.emit_insn(insn::Integer{static_cast<std::int64_t>(i), r});
    program.emit_insn(insn::String8{column.name.value_or(std::string()), r + 1});
    program.emit_insn(insn::String8{column.ty_str, r + 2});
    program.emit_insn(insn::Integer{column.notnull ? 1 : 0, r + 3});
    // The default is shown as SQL text rebuilt from its expression; a column without one gets
    // NULL, which keeps it distinct from a default of an empty string.
    if (column.default_) {
      program.emit_insn(
          insn::String8{quern_sqlite3_parser::to_sql_string::to_sql_string(*column.default_, context), r + 4});
    } else {
      program.emit_insn(insn::Null{r + 4, std::nullopt});
    }
    program.emit_insn(insn::Integer{column.primary_key ? 1 : 0, r + 5});
    program.emit_insn(insn::ResultRow{r, 6});
  }
}

// Emits eight registers per row, r to r + 7, and one row per referencing column. A key over (a, b)
// gives two rows with the same id and with seq 0 and 1. Unknown tables give no rows.
void emit_foreign_key_list(const Schema& schema, const ast::Expr* value, ProgramBuilder& program, std::size_t r) {
  const std::string* name = value != nullptr ? name_text(*value) : nullptr;
  if (name == nullptr) return;
  const std::shared_ptr<BTreeTable> table = schema.get_btree_table(normalize_ident(*name));
  if (!table) return;
  for (const ForeignKeyDef& key : table->foreign_keys) {
    // At least one row is emitted, so a key that lists no referencing columns still appears, with
    // an empty string in the "from" place.
    const std::size_t rows = std::max<std::size_t>(1, key.from_cols.size());
    for (std::size_t i = 0; i < rows; ++i) {
      program.emit_insn(insn::Integer{key.id, r});
      program.emit_insn(insn::Integer{static_cast<std::int64_t>(i), r + 1});
      program.emit_insn(insn::String8{key.to_table, r + 2});
      program.emit_insn(insn::String8{i < key.from_cols.size() ? key.from_cols[i] : std::string(), r + 3});
      // The constraint may name fewer parent columns than referencing ones, or none; the bounds
      // test comes first, and the unnamed ones are shown as NULL.
      if (i < key.to_cols.size() && !key.to_cols[i].empty()) {
        program.emit_insn(insn::String8{key.to_cols[i], r + 4});
      } else {
        program.emit_insn(insn::Null{r + 4, std::nullopt});
      }
      program.emit_insn(insn::String8{key.on_update, r + 5});
      program.emit_insn(insn::String8{key.on_delete, r + 6});
      program.emit_insn(insn::String8{key.match_clause, r + 7});
      program.emit_insn(insn::ResultRow{r, 8});
    }
  }
}

QuernResult<void> emit_wal_checkpoint(const ast::Expr* value, ProgramBuilder& program, std::size_t r) {
  // Only a name is examined as a mode. With no argument, or with one that is not a name, the
  // checks are skipped and a passive checkpoint is emitted.
  if (const std::string* name = value != nullptr ? name_text(*value) : nullptr) {
    const std::string mode = normalize_ident(*name);
    if (mode == "full" || mode == "restart" || mode == "truncate")
      return fail(QuernError::parse("only Passive mode supported"));
    if (mode != "passive") return fail(QuernError::parse("Unknown Checkpoint Mode: Matching variant not found"));
  }
  // The checkpoint's result occupies three registers from r, which the next instruction returns as
  // one row.
  program.emit_insn(insn::Checkpoint{0, CheckpointMode::Passive, r});
  program.emit_insn(insn::ResultRow{r, 3});
  return {};
}

// The cache size is kept as given; the page cache holds at least 10 pages.
QuernResult<void> set_cache_size(const ast::Expr& value, const SharedDatabaseHeader& header, const PagerRef& pager,
                                 Connection& connection) {
  auto number = parse_signed_number(value);
  if (!number) return fail(QuernError::parse("Invalid value for cache size pragma"));
  // A positive figure counts pages and a negative one counts KiB. Both the connection and the
  // pager are changed here, during translation; no instruction is emitted.
  const std::int64_t v = NullableInteger::from(*number).value();
  std::int64_t pages = v;
  if (v < 0) {
    std::int64_t kib = 0;
    // Computes -v * 1024 as -(v + 1) * 1024 + 1024, because negating the smallest 64-bit integer
    // would overflow. For v = -2000 and 4096-byte pages this is 1999 * 1024 + 1024 = 2048000
    // bytes, which is 500 pages. A product too large for 64 bits saturates.
    if (__builtin_mul_overflow(-(v + 1), std::int64_t{1024}, &kib) ||
        __builtin_add_overflow(kib, std::int64_t{1024}, &kib))
      kib = std::numeric_limits<std::int64_t>::max();
    pages = kib / static_cast<std::int64_t>(page_size_of(header));
  }
  // The floor is tested on pages, not on the figure given: -8 with 4096-byte pages is 2 pages, so
  // both the reported size and the real one become 10. Above the floor the connection keeps the
  // original figure, such as -2000, while the pager gets 500.
  const bool small = pages < 10;
  connection.cache_size = small ? 10 : static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                           v, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));
  TRY_VOID(pager->change_page_cache_size(static_cast<std::size_t>(small ? 10 : pages)));
  return {};
}

// Sets the level on the pager at once, during translation. A name is matched without regard to
// case; anything else must be a number from 0 to 3.
QuernResult<void> set_synchronous(const ast::Expr& value, Pager& pager) {
  if (const std::string* name = name_text(value)) {
    // The position in this array is the level number, so "off" is 0 and "extra" is 3. Reordering
    // the names would change what is stored.
    static constexpr std::array<std::string_view, 4> kLevels = {"off", "normal", "full", "extra"};
    const auto* found = std::find_if(kLevels.begin(), kLevels.end(),
                                     [name](std::string_view level) { return support::ascii_iequals(*name, level); });
    if (found == kLevels.end())
      return fail(QuernError(QuernError::InvalidArgument, "invalid synchronous mode: " + *name));
    pager.set_synchronous(static_cast<std::uint8_t>(found - kLevels.begin()));
    return {};
  }
  const Value number = TRY(parse_signed_number(value));
  const std::int64_t level = NullableInteger::from(number).value();
  if (level < 0 || level > 3) {
    // The range is tested after truncation to an integer, but the message shows a real number as
    // it was given.
    const std::string shown = number.is_float() ? std::to_string(number.as_float()) : std::to_string(level);
    return fail(QuernError(QuernError::InvalidArgument, "invalid synchronous mode value: " + shown));
  }
  pager.set_synchronous(static_cast<std::uint8_t>(level));
  return {};
}

// The mode is the header's: a non-zero largest-root-page field keeps pointer
// maps, and the incremental-vacuum field tells the two modes apart. It is
// changed only while the database holds nothing beyond page 1, inside the
// statement's write transaction: pointer-map pages take fixed places (page 2
// first), which pages already in use may hold.
QuernResult<void> set_auto_vacuum(const ast::Expr& value, ProgramBuilder& program) {
  const std::string* name = name_text(value);
  // A value that is not a name becomes empty text, which matches none of the modes and ends in the
  // error below. A number is therefore refused.
  const std::string_view mode_text = name != nullptr ? std::string_view(*name) : std::string_view();
  AutoVacuumMode mode = AutoVacuumMode::None;
  if (support::ascii_iequals(mode_text, "full")) {
    mode = AutoVacuumMode::Full;
  } else if (support::ascii_iequals(mode_text, "incremental")) {
    mode = AutoVacuumMode::Incremental;
  } else if (!support::ascii_iequals(mode_text, "none")) {
    return fail(QuernError(QuernError::InvalidArgument, "invalid auto vacuum mode"));
  }
  const std::size_t pages = program.allocate_register();
  const std::size_t one = program.allocate_register();
  const vdbe::BranchOffset in_use = program.allocate_label();
  program.emit_insn(insn::PageCount{0, pages});
  program.emit_insn(insn::Integer{1, one});
  // Tested at run time: with more than one page, the jump passes over both cookie writes, so the
  // statement succeeds and leaves the mode as it was.
  program.emit_insn(insn::Gt{pages, one, in_use, vdbe::CmpInsFlags{}, std::nullopt});
  // The two fields are written as a pair: none is 0 and 0, full is 1 and 0, incremental is 1 and
  // 1. emit_auto_vacuum_read decodes the same pairs, so the two must change together.
  program.emit_insn(insn::SetCookie{0, Cookie::LargestRootPageNumber, mode == AutoVacuumMode::None ? 0 : 1, 0});
  program.emit_insn(insn::SetCookie{0, Cookie::IncrementalVacuum, mode == AutoVacuumMode::Incremental ? 1 : 0, 0});
  program.preassign_label_to_next_insn(in_use);
  return {};
}

// The mode in force, read from the header when the statement runs.
void emit_auto_vacuum_read(ProgramBuilder& program) {
  const std::size_t kept = program.allocate_register();
  const std::size_t out = program.allocate_register();
  const vdbe::BranchOffset done = program.allocate_label();
  // The result starts at 0 and is raised step by step: a zero root-page field leaves 0, a zero
  // incremental field after that leaves 1, and otherwise it ends as 2. Each early exit goes to the
  // same ResultRow.
  program.emit_insn(insn::Integer{0, out});
  program.emit_insn(insn::ReadCookie{0, kept, Cookie::LargestRootPageNumber});
  program.emit_insn(insn::IfNot{kept, done, true});
  program.emit_insn(insn::Integer{1, out});
  program.emit_insn(insn::ReadCookie{0, kept, Cookie::IncrementalVacuum});
  program.emit_insn(insn::IfNot{kept, done, true});
  program.emit_insn(insn::Integer{2, out});
  program.preassign_label_to_next_insn(done);
  program.emit_insn(insn::ResultRow{out, 1});
}

}  // namespace

// Every row of a table must have its entry in each index of the table. The
// entry counts are compared by IntegrityCk; here each row's entry is sought
// and a row without one is reported (at most kMissingReported of them), so
// that an index that holds the right number of wrong entries is found too.
// The rows are read only when the trees themselves were found sound.
constexpr std::int64_t kMissingReported = 10;

// Emits nested loops: for each table, each row, and for each of its indexes, build the expected
// key and look it up. The message register must already hold the outcome of the earlier checks,
// and findings are added to it.
void emit_index_entry_check(const Schema& schema, ProgramBuilder& program, std::size_t message,
                            std::size_t max_errors) {
  std::vector<std::pair<std::shared_ptr<BTreeTable>, std::vector<std::shared_ptr<Index>>>> checked;
  for (const auto& [table_name, list] : schema.indexes()) {
    const auto table = schema.get_table(table_name);
    const auto* btree = table ? table->btree() : nullptr;
    // Views and virtual tables have no b-tree to scan, and a tree with a damaged root must not be
    // opened by the cursors below.
    if (btree == nullptr || !(*btree)->root_damage.empty()) continue;
    std::vector<std::shared_ptr<Index>> indexes;
    // Leaves out indexes with no stored tree or a damaged root, and an index that shares the
    // table's own root, since looking rows up in the tree they were read from would prove nothing.
    for (const auto& index : list)
      if (!index->ephemeral && index->root_page != 0 && index->root_page != (*btree)->root_page &&
          index->root_damage.empty())
        indexes.push_back(index);
    if (!indexes.empty()) checked.emplace_back(*btree, std::move(indexes));
  }
  if (checked.empty()) return;
  // Ordering by root page makes the order of the findings independent of how the schema's
  // containers are iterated.
  std::sort(checked.begin(), checked.end(),
            [](const auto& a, const auto& b) { return a.first->root_page < b.first->root_page; });

  const vdbe::BranchOffset done = program.allocate_label();
  const std::size_t ok = program.allocate_register();
  program.emit_insn(insn::String8{"ok", ok});
  // The outcome of the page walk is known only at run time, so this jump skips every scan when the
  // message is anything other than "ok".
  program.emit_insn(insn::Ne{message, ok, done, {}, std::nullopt});
  const std::size_t budget = program.allocate_register();
  // One counter serves all tables and indexes together. With max_errors of 3 it starts at 3; with
  // 100 it starts at 10.
  program.emit_insn(insn::Integer{std::min(kMissingReported, static_cast<std::int64_t>(max_errors)), budget});
  const std::size_t newline = program.allocate_register();
  program.emit_insn(insn::String8{"\n", newline});
  const std::size_t line = program.allocate_register();
  const std::size_t part = program.allocate_register();

  for (const auto& [table, indexes] : checked) {
    // A table without rowid is stored as an index-shaped tree, so its cursor needs an index
    // description made from the table.
    const std::size_t cursor =
        table->has_rowid
            ? program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{table}})
            : program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{
                  std::shared_ptr<const Index>(Index::synthetic_for_without_rowid(*table))}});
    program.emit_insn(insn::OpenRead{cursor, static_cast<std::size_t>(table->root_page)});
    std::vector<std::size_t> index_cursors;
    for (const auto& index : indexes) {
      index_cursors.push_back(program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}}));
      program.emit_insn(insn::OpenRead{index_cursors.back(), static_cast<std::size_t>(index->root_page)});
    }
    const vdbe::BranchOffset rows_done = program.allocate_label();
    const vdbe::BranchOffset row = program.allocate_label();
    // An empty table goes straight to rows_done, so the body does not run without a current row.
    program.emit_insn(insn::Rewind{cursor, rows_done});
    program.preassign_label_to_next_insn(row);
    for (std::size_t x = 0; x < indexes.size(); ++x) {
      const Index& index = *indexes[x];
      // The entry: the index's columns, then the rowid or the primary key.
      std::vector<std::size_t> tail;
      if (auto t = row_key_tail(*table, index)) tail = std::move(*t);
      const std::size_t k = index.columns.size();
      // Example: an index on one column of a rowid table gives k = 1 and n = 2, the column and
      // then the rowid. On a table without rowid whose tail has two columns, n is 3.
      const std::size_t n = k + (table->has_rowid ? 1 : tail.size());
      // The key must lie in one consecutive block, because the lookup takes its first register and
      // a length. Column order must match the order in which the index stores its entries.
      const std::size_t key = program.allocate_registers(n);
      for (std::size_t j = 0; j < k; ++j)
        emit_index_key_column(program, cursor, table->columns, index.columns[j].pos_in_table, key + j);
      if (table->has_rowid) program.emit_insn(insn::RowId{cursor, key + k});
      for (std::size_t j = 0; j < tail.size(); ++j) program.emit_column(cursor, tail[j], key + k + j);
      const vdbe::BranchOffset found = program.allocate_label();
      program.emit_insn(insn::Found{index_cursors[x], found, key, n});
      const vdbe::BranchOffset report = program.allocate_label();
      // While the counter is positive this lowers it by one and jumps to the report. Once it
      // reaches 0, control falls to the Goto and the missing entry goes unreported, though the
      // scan carries on.
      program.emit_insn(insn::IfPos{budget, report, 1});
      program.emit_insn(insn::Goto{found});
      program.preassign_label_to_next_insn(report);
      // "row {rowid} missing from index {name}"; a row without rowid is
      // named by its primary key.
      program.emit_insn(insn::String8{"row ", line});
      // For a rowid table the rowid is already in the key block and is reused. Otherwise the
      // primary key columns are read again, as the key block holds them in index order and not in
      // the order of the primary key.
      const std::vector<std::size_t> named =
          table->has_rowid ? std::vector<std::size_t>{key + k} : [&] {
            std::vector<std::size_t> regs;
            for (const auto& [pk_name, order] : table->primary_key_columns)
              if (const auto column = table->get_column(pk_name)) regs.push_back(column->first);
            // The vector first holds column positions; each is replaced in place by the register
            // the column was read into, so the code after it sees registers in both cases.
            for (std::size_t& r : regs) {
              const std::size_t reg = program.allocate_register();
              program.emit_column(cursor, r, reg);
              r = reg;
            }
            return regs;
          }();
      // Joins the parts with commas: a two-column primary key of 1 and 2 gives "row 1, 2 missing
      // from index " followed by the index name.
      for (std::size_t r = 0; r < named.size(); ++r) {
        if (r > 0) {
          program.emit_insn(insn::String8{", ", part});
          program.emit_insn(insn::Concat{line, part, line});
        }
        program.emit_insn(insn::Concat{line, named[r], line});
      }
      program.emit_insn(insn::String8{" missing from index " + index.name, part});
      program.emit_insn(insn::Concat{line, part, line});
      const vdbe::BranchOffset first = program.allocate_label();
      const vdbe::BranchOffset append = program.allocate_label();
      // The first finding must replace "ok", so the message is emptied before the line is joined
      // on. Later findings differ from "ok" and get a newline first.
      program.emit_insn(insn::Eq{message, ok, first, {}, std::nullopt});
      program.emit_insn(insn::Concat{message, newline, message});
      program.emit_insn(insn::Goto{append});
      program.preassign_label_to_next_insn(first);
      program.emit_insn(insn::String8{"", message});
      program.preassign_label_to_next_insn(append);
      program.emit_insn(insn::Concat{message, line, message});
      // Reached when the entry exists, when the budget is spent and after a report, so the same
      // row goes on to the next index in each case.
      program.preassign_label_to_next_insn(found);
    }
    program.emit_insn(insn::Next{cursor, row});
    program.preassign_label_to_next_insn(rows_done);
  }
  // Placed after the last table's loop, since the test at the top jumps here past all of them.
  program.preassign_label_to_next_insn(done);
}

namespace {

// A line for each table and index whose stored root page cannot be its
// own, known from the schema alone.
std::vector<std::string> root_damage_findings(const Schema& schema) {
  std::vector<std::string> lines;
  for (const auto& [name, table] : schema.tables())
    if (const auto* btree = table->btree(); btree != nullptr && !(*btree)->root_damage.empty())
      lines.push_back("Table " + (*btree)->name + ": " + (*btree)->root_damage);
  for (const auto& [table_name, list] : schema.indexes())
    for (const auto& index : list)
      if (!index->ephemeral && !index->root_damage.empty())
        lines.push_back("Index " + index->name + ": " + index->root_damage);
  // Sorting gives a stable report and also decides what a cap cuts off: lines starting with
  // "Index" come before those starting with "Table".
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Appends `lines` to the report in `message`: "ok" gives way to them.
void emit_root_damage_findings(const std::vector<std::string>& lines, ProgramBuilder& program,
                               std::size_t message) {
  if (lines.empty()) return;
  const std::size_t ok = program.allocate_register();
  program.emit_insn(insn::String8{"ok", ok});
  const std::size_t newline = program.allocate_register();
  program.emit_insn(insn::String8{"\n", newline});
  const std::size_t line = program.allocate_register();
  // Whether the message is still "ok" depends on the page walk, so the choice is emitted as a
  // run-time branch for each line. Starting from "ok", lines A and B give A, a newline, then B.
  for (const std::string& text : lines) {
    program.emit_insn(insn::String8{text, line});
    const vdbe::BranchOffset first = program.allocate_label();
    const vdbe::BranchOffset appended = program.allocate_label();
    program.emit_insn(insn::Eq{message, ok, first, {}, std::nullopt});
    program.emit_insn(insn::Concat{message, newline, message});
    program.emit_insn(insn::Concat{message, line, message});
    program.emit_insn(insn::Goto{appended});
    program.preassign_label_to_next_insn(first);
    program.emit_insn(insn::String8{text, message});
    program.preassign_label_to_next_insn(appended);
  }
}

}  // namespace

// Produces one row with one text, either "ok" or the findings separated by newlines. The stages
// must keep their order: the page walk or a plain "ok" sets the message, the schema findings are
// joined to it, and the row check runs only if it still reads "ok".
void translate_integrity_check(const Schema& schema, ProgramBuilder& program, std::size_t max_errors) {
  // Every b-tree of the schema, tables first in the order of their roots,
  // so that the pages nothing holds can be found once all were walked.
  std::vector<std::size_t> roots;
  for (const auto& [name, table] : schema.tables())
    if (const auto* btree = table->btree()) roots.push_back(static_cast<std::size_t>((*btree)->root_page));
  std::sort(roots.begin(), roots.end());
  std::vector<std::size_t> index_roots;
  for (const auto& [table_name, list] : schema.indexes()) {
    const auto table = schema.get_table(table_name);
    const auto* btree = table ? table->btree() : nullptr;
    for (const auto& index : list) {
      // An index without a root has no tree to walk, and one that shares its table's root is
      // already in the list; adding it again would walk the same pages twice.
      if (index->ephemeral || index->root_page == 0) continue;
      if (btree && (*btree)->root_page == index->root_page) continue;
      index_roots.push_back(static_cast<std::size_t>(index->root_page));
    }
  }
  std::sort(index_roots.begin(), index_roots.end());
  roots.insert(roots.end(), index_roots.begin(), index_roots.end());
  const std::size_t message = program.allocate_register();
  // The findings the schema shows count against the cap first; the walk of
  // the pages gets what is left, and the rows are sought only when nothing
  // else was found.
  std::vector<std::string> damage = root_damage_findings(schema);
  // With a cap of 100 and 3 schema findings, the walk may report 97 more. With 100 or more
  // findings the list is cut to 100 and the walk is left out, so the message is set to "ok" for
  // the findings to replace.
  if (damage.size() > max_errors) damage.resize(max_errors);
  if (damage.size() < max_errors) program.emit_insn(insn::IntegrityCk{max_errors - damage.size(), std::move(roots), message});
  else program.emit_insn(insn::String8{"ok", message});
  emit_root_damage_findings(damage, program, message);
  emit_index_entry_check(schema, program, message, max_errors);
  program.emit_insn(insn::ResultRow{message, 1});
}

QuernResult<void> query_pragma(PragmaName pragma, const Schema& schema, const ast::Expr* value,
                               const SharedDatabaseHeader& header, const PagerRef& pager,
                               const ConnectionRef& connection, ProgramBuilder& program,
                               ProgramResultColumns* result_columns) {
  // This is the first register of the result row. Cases with wider rows reserve the rest before
  // allocating anything else, so that the block is consecutive from r.
  const std::size_t r = program.allocate_register();
  switch (pragma) {
    case PragmaName::ApplicationId:
      emit_cookie_read(program, r, Cookie::ApplicationId);
      declare_columns(result_columns, {"application_id"});
      return {};
    case PragmaName::AutoVacuum:
      // Uses registers of its own rather than r, and declares no column name.
      emit_auto_vacuum_read(program);
      return {};
    case PragmaName::CacheSize:
      // The figure is fixed in the program at translation, unlike the cookie and page count cases,
      // which are read on each run.
      program.emit_insn(insn::Integer{connection->cache_size, r});
      program.emit_insn(insn::ResultRow{r, 1});
      declare_columns(result_columns, {"cache_size"});
      return {};
    case PragmaName::ForeignKeyList:
      // Seven more registers after r make the eight columns named below.
      program.allocate_registers(7);
      declare_columns(result_columns, {"id", "seq", "table", "from", "to", "on_update", "on_delete", "match"});
      emit_foreign_key_list(schema, value, program, r);
      return {};
    case PragmaName::IntegrityCheck: {
      // integrity_check(N) reports at most N findings; N of 0 or less keeps
      // the default.
      std::size_t max_errors = kIntegrityCheckMaxErrors;
      if (value != nullptr) {
        const auto n = parse_signed_number(*value);
        // Only an integer is accepted, so a real number such as 5.0 is an error. An argument of 5
        // caps the report at 5, while 0 or -3 falls back to the default.
        if (!n || n->value_type() != ValueType::Integer)
          return fail(QuernError::parse("integrity_check takes the number of findings to report"));
        if (n->as_integer() > 0) max_errors = static_cast<std::size_t>(n->as_integer());
      }
      translate_integrity_check(schema, program, max_errors);
      return {};
    }
    case PragmaName::JournalMode:
      // The answer is a constant; no state of the pager or header is consulted.
      program.emit_insn(insn::String8{"wal", r});
      program.emit_insn(insn::ResultRow{r, 1});
      declare_columns(result_columns, {"journal_mode"});
      return {};
    case PragmaName::LegacyFileFormat:
      return {};
    case PragmaName::PageCount:
      program.emit_insn(insn::PageCount{0, r});
      program.emit_insn(insn::ResultRow{r, 1});
      declare_columns(result_columns, {"page_count"});
      return {};
    case PragmaName::PageSize:
      program.emit_insn(insn::Integer{page_size_of(header), r});
      program.emit_insn(insn::ResultRow{r, 1});
      declare_columns(result_columns, {"page_size"});
      return {};
    case PragmaName::SchemaVersion:
      emit_cookie_read(program, r, Cookie::SchemaVersion);
      declare_columns(result_columns, {"schema_version"});
      return {};
    case PragmaName::Synchronous:
      program.emit_insn(insn::Integer{pager->synchronous(), r});
      program.emit_insn(insn::ResultRow{r, 1});
      declare_columns(result_columns, {"synchronous"});
      return {};
    case PragmaName::TableInfo:
      program.allocate_registers(5);
      declare_columns(result_columns, {"cid", "name", "type", "notnull", "dflt_value", "pk"});
      emit_table_info(schema, value, connection, program, r);
      return {};
    case PragmaName::UserVersion:
      emit_cookie_read(program, r, Cookie::UserVersion);
      declare_columns(result_columns, {"user_version"});
      return {};
    case PragmaName::WalCheckpoint:
      // Together with r this makes the three registers that the checkpoint fills.
      program.allocate_registers(2);
      return emit_wal_checkpoint(value, program, r);
  }
  throw InternalFault("unknown pragma");
}

// Entry point. Names are checked first, then the statement is either a read, closed with a read
// transaction, or a set form, closed with a write transaction. Errors are returned before any
// epilogue is added.
QuernResult<void> translate_pragma(vdbe::CompileMode /*mode*/, const Schema& schema, const ast::QualifiedName& name,
                                   std::optional<ast::PragmaBody> body, const SharedDatabaseHeader& header,
                                   const PagerRef& pager, const ConnectionRef& connection, ProgramBuilder& program,
                                   ProgramResultColumns* result_columns) {
  QUERN_DIAG(Debug, "translate_pragma");
  program.extend(vdbe::ProgramBuilderOptions{0, 20, 0, vdbe::CompileMode::Normal});
  const std::string& text = name.name.as_str();
  if (support::ascii_iequals(text, "pragma_list")) {
    for (std::size_t i = 0; i < kPragmaCount; ++i) {
      const std::size_t r = program.allocate_register();
      program.emit_insn(insn::String8{std::string(ast::pragma_name_text(static_cast<PragmaName>(i))), r});
      program.emit_insn(insn::ResultRow{r, 1});
    }
    declare_columns(result_columns, {"pragma_list"});
    program.epilogue(EpilogueTransaction::NoTransaction);
    return {};
  }
  const std::optional<PragmaName> pragma = pragma_from_name(text);
  if (!pragma) return fail(QuernError::parse("Not a valid pragma name"));

  const ast::Expr* value = nullptr;
  // Both ways of writing a value, assignment and call, carry an expr member. The pointer refers
  // into body, which this function owns, so it must not be kept after the return.
  if (body) value = std::visit([](const auto& form) { return &form.expr; }, body->value);
  const bool call_form = body && std::holds_alternative<ast::PragmaBody::Call>(body->value);
  if (value == nullptr || *pragma == PragmaName::TableInfo || *pragma == PragmaName::ForeignKeyList ||
      (*pragma == PragmaName::IntegrityCheck && call_form)) {
    TRY_VOID(query_pragma(*pragma, schema, value, header, pager, connection, program, result_columns));
    program.epilogue(EpilogueTransaction::Read);
    return {};
  }

  switch (*pragma) {
    case PragmaName::ApplicationId:
    case PragmaName::SchemaVersion:
    case PragmaName::UserVersion: {
      const Value number = TRY(parse_signed_number(*value));
      const Cookie cookie = *pragma == PragmaName::ApplicationId   ? Cookie::ApplicationId
                            : *pragma == PragmaName::SchemaVersion ? Cookie::SchemaVersion
                                                                   : Cookie::UserVersion;
      // The write happens when the program runs, inside its write transaction, so translating the
      // statement alone changes nothing in the header.
      program.emit_insn(insn::SetCookie{0, cookie, cookie_value(number), 1});
      break;
    }
    case PragmaName::AutoVacuum:
      TRY_VOID(set_auto_vacuum(*value, program));
      break;
    case PragmaName::CacheSize:
      // Takes effect during translation and emits no instructions, as does the synchronous case
      // below; the program then consists of little more than its epilogue.
      TRY_VOID(set_cache_size(*value, header, pager, *connection));
      break;
    case PragmaName::IntegrityCheck:
      return fail(QuernError::parse("integrity_check cannot be set"));
    case PragmaName::JournalMode:
    case PragmaName::PageCount:
      // The assigned value is dropped by passing null, so the statement just reports the current
      // state, as the reading form would.
      TRY_VOID(query_pragma(*pragma, schema, nullptr, header, pager, connection, program, result_columns));
      break;
    case PragmaName::LegacyFileFormat:
      break;
    case PragmaName::PageSize:
      return fail(QuernError::parse("updating page_size is not yet implemented"));
    case PragmaName::Synchronous:
      TRY_VOID(set_synchronous(*value, *pager));
      break;
    case PragmaName::WalCheckpoint:
      // The value is passed on here because it names the checkpoint mode, which is checked before
      // anything is emitted.
      TRY_VOID(query_pragma(*pragma, schema, value, header, pager, connection, program, result_columns));
      break;
    case PragmaName::ForeignKeyList:
    case PragmaName::TableInfo:
      throw InternalFault("read-only pragma reached the set forms");
  }
  // Shared by all the set forms that succeed, including those that changed only the connection or
  // the pager.
  program.epilogue(EpilogueTransaction::Write);
  return {};
}

}  // namespace quern_core
