#include "quern_core/schema/loading.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <string>
#include <utility>

#include "quern_core/stack_room.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/util.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"

namespace quern_core {
namespace {

using quern_sqlite3_parser::lexer::sql::Parser;

// Columns of "SELECT * FROM sqlite_schema".
constexpr std::size_t kType = 0, kName = 1, kTblName = 2, kRootPage = 3, kSql = 4;

QuernResult<std::string_view> read_text(const RowSource& rows, std::size_t index) {
  const Value* v = rows.column(index);
  if (v == nullptr || !v->is_text()) return fail(QuernError(QuernError::ConversionError, "Expected text value"));
  return std::string_view(v->as_text().value);
}

QuernResult<std::int64_t> read_integer(const RowSource& rows, std::size_t index) {
  const Value* v = rows.column(index);
  if (v == nullptr || !v->is_integer()) return fail(QuernError(QuernError::ConversionError, "Expected integer value"));
  return v->as_integer();
}

// A page number wider than 32 bits or below 0 names no page; taking it
// modulo 2^32 would point the entry at some unrelated page.
QuernResult<PageNumber> read_root_page(const RowSource& rows) {
  const std::int64_t v = TRY(read_integer(rows, kRootPage));
  if (v < 0 || v > std::numeric_limits<PageNumber>::max())
    return fail(QuernError::corrupt("invalid root page in sqlite_schema: " + std::to_string(v)));
  return static_cast<PageNumber>(v);
}

bool mentions_create_virtual(std::string_view sql) noexcept {
  constexpr std::string_view needle = "create virtual";
  if (sql.size() < needle.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= sql.size(); ++i) {
    std::size_t k = 0;
    for (; k < needle.size(); ++k) {
      char c = sql[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != needle[k]) break;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

// Runs the query to its end, handing each row to `on_row`. Interrupted and
// busy queries end the reading as if the rows had run out.
template <class OnRow>
QuernResult<void> for_each_row(RowSource& rows, IO& io, OnRow&& on_row) {
  for (;;) {
    switch (TRY(rows.step())) {
      case RowSource::Step::IO:
        TRY_VOID(io.run_once());
        break;
      case RowSource::Step::Row:
        if (!rows.has_row()) throw InternalFault("invariant: row available after StepResult::Row");
        TRY_VOID(on_row());
        break;
      case RowSource::Step::Done:
      case RowSource::Step::Interrupt:
      case RowSource::Step::Busy:
        return {};
    }
  }
}

// An index row with SQL text, parsed once every table is filed.
struct UnparsedFromSqlIndex {
  std::string table_name;
  PageNumber root_page;
  std::string sql;
};

// The automatic-index rows of one table, in row order.
struct AutomaticIndexGroup {
  std::string table_name;
  std::vector<std::pair<std::string, PageNumber>> rows;
};

class SchemaRowFiler {
 public:
  SchemaRowFiler(const RowSource& rows, Schema& schema, VirtualTableProvider& virtual_tables)
      : rows_(rows), schema_(schema), virtual_tables_(virtual_tables) {}

  QuernResult<void> file_row() {
    const std::string_view type = TRY(read_text(rows_, kType));
    if (type == "table") return file_table();
    if (type == "index") return defer_index();
    if (type == "view") return file_view();
    return {};
  }

  QuernResult<void> file_indexes() {
    for (const UnparsedFromSqlIndex& u : deferred_) {
      const auto table = schema_.get_btree_table(u.table_name);
      if (!table) return fail(QuernError::internal("invariant: table must exist before index is added"));
      Index index = TRY(Index::from_sql(u.sql, u.root_page, *table));
      TRY_VOID(file_index(std::move(index)));
    }
    for (AutomaticIndexGroup& g : automatic_) {
      const auto table = schema_.get_btree_table(g.table_name);
      if (!table) return fail(QuernError::internal("invariant: table must exist before automatic index"));
      auto indexes = TRY(Index::automatic_from_primary_key_and_unique(*table, std::move(g.rows)));
      for (Index& index : indexes) TRY_VOID(file_index(std::move(index)));
    }
    return {};
  }

 private:
  // Index names are unique in a database: a second row of the same name (a
  // damaged schema table) would have every statement on the table keep
  // that index twice.
  QuernResult<void> file_index(Index index) {
    if (schema_.find_index(index.name))
      return fail(QuernError::corrupt("index " + index.name + " is stored twice in sqlite_schema"));
    schema_.add_index(std::make_shared<Index>(std::move(index)));
    return {};
  }

  QuernResult<void> file_table() {
    const PageNumber root_page = TRY(read_root_page(rows_));
    const std::string_view sql = TRY(read_text(rows_, kSql));
    if (root_page != 0 || !mentions_create_virtual(sql)) {
      schema_.add_btree_table(std::make_shared<BTreeTable>(TRY(BTreeTable::from_sql(sql, root_page))));
      return {};
    }
    const std::string_view name = TRY(read_text(rows_, kName));
    if (auto known = virtual_tables_.registered(name)) {
      schema_.add_virtual_table(std::move(known));
      return {};
    }
    const std::string module_name = TRY(stored_module_name(sql));
    auto args = TRY(module_args_from_sql(sql));
    auto created = virtual_tables_.create(name, module_name, std::move(args));
    if (!created) {
      // A table the connection cannot make (its module is not registered
      // here, or refuses) is left out; the rest of the schema still loads,
      // and the first such failure is reported once loading is done.
      if (created.error() != QuernError::ExtensionError) return fail(std::move(created).error());
      if (!skipped_) skipped_ = std::move(created).error();
      schema_.add_unavailable_virtual_table(name, module_name);
      return {};
    }
    schema_.add_virtual_table(std::move(*created));
    return {};
  }

  // The module of a stored CREATE VIRTUAL TABLE text: read from the parsed
  // statement when the text parses (a table name holding "USING" would
  // mislead the raw reading), else by the raw reading.
  static QuernResult<std::string> stored_module_name(std::string_view sql) {
    Parser parser(sql);
    if (auto cmd = parser.next(); cmd && *cmd && (*cmd)->kind == ast::Cmd::Kind::Stmt)
      if (const auto* create = std::get_if<ast::Stmt::CreateVirtualTable>(&(*cmd)->stmt.node))
        return create->module_name.as_str();
    return std::string(TRY(module_name_from_sql(sql)));
  }

 public:
  // The first virtual table that could not be made, if any.
  std::optional<QuernError> skipped_;

 private:

  QuernResult<void> defer_index() {
    const PageNumber root_page = TRY(read_root_page(rows_));
    const Value* sql = rows_.column(kSql);
    if (sql != nullptr && sql->is_text()) {
      const std::string_view table_name = TRY(read_text(rows_, kTblName));
      deferred_.push_back({std::string(table_name), root_page, sql->as_text().value});
      return {};
    }
    const std::string_view name = TRY(read_text(rows_, kName));
    const std::string_view table_name = TRY(read_text(rows_, kTblName));
    auto group = std::find_if(automatic_.begin(), automatic_.end(),
                              [&](const AutomaticIndexGroup& g) { return g.table_name == table_name; });
    if (group == automatic_.end()) group = automatic_.insert(automatic_.end(), {std::string(table_name), {}});
    group->rows.emplace_back(std::string(name), root_page);
    return {};
  }

  QuernResult<void> file_view() {
    const std::string_view name = TRY(read_text(rows_, kName));
    const std::string_view sql = TRY(read_text(rows_, kSql));
    auto view = View::from_sql(sql, name);
    if (view) {
      schema_.add_view(std::make_shared<View>(std::move(view).value()));
    } else {
      QUERN_DIAG(Warn, "skipping malformed view ", name, " in sqlite_schema: ", view.error().message());
    }
    return {};
  }

  const RowSource& rows_;
  Schema& schema_;
  VirtualTableProvider& virtual_tables_;
  std::vector<UnparsedFromSqlIndex> deferred_;
  std::vector<AutomaticIndexGroup> automatic_;
};

// The next word of `s` between runs of Unicode white space, from `pos` on;
// empty at the end.
std::string_view next_word(std::string_view s, std::size_t& pos) noexcept {
  while (pos < s.size()) {
    const auto c = support::utf8_char_at(s, pos);
    if (!support::is_white_space(c.code_point)) break;
    pos += c.length;
  }
  const std::size_t start = pos;
  while (pos < s.size()) {
    const auto c = support::utf8_char_at(s, pos);
    if (support::is_white_space(c.code_point)) break;
    pos += c.length;
  }
  return s.substr(start, pos - start);
}

void file_stat_row(const RowSource& rows, SchemaStats& stats) {
  const auto tbl = read_text(rows, 0);
  if (!tbl) return;
  const auto idx = read_text(rows, 1);
  const auto stat = read_text(rows, 2);
  if (!stat) return;

  std::size_t pos = 0;
  const std::string_view first_word = next_word(*stat, pos);
  if (first_word.empty()) return;
  const auto row_count = support::parse_i64(first_word);
  if (!row_count) return;

  auto it = stats.tables.find(*tbl);
  if (it == stats.tables.end()) it = stats.tables.emplace(std::string(*tbl), TableStat{}).first;
  TableStat& table = it->second;
  table.row_count = std::max(table.row_count, *row_count);
  if (!idx) return;

  std::vector<std::int64_t> numbers;
  for (std::string_view word = next_word(*stat, pos); !word.empty(); word = next_word(*stat, pos)) {
    const auto n = support::parse_i64(word);
    if (!n) break;
    numbers.push_back(*n);
  }
  table.index_stats.insert_or_assign(std::string(*idx), std::move(numbers));
}

}  // namespace

QuernResult<void> parse_schema_rows(std::unique_ptr<RowSource> rows, Schema& schema, IO& io,
                                    VirtualTableProvider& virtual_tables) {
  if (!rows) return {};
  // A stored statement may be nested as deep as the parser allows, and its
  // expressions are copied into the schema by recursion: the schema loads
  // alike on every thread, whatever its stack.
  constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();
  return with_stack_room(stack_needed_for_text(kAnyLength), [&]() -> QuernResult<void> {
    SchemaRowFiler filer(*rows, schema, virtual_tables);
    TRY_VOID(for_each_row(*rows, io, [&] { return filer.file_row(); }));
    TRY_VOID(filer.file_indexes());
    if (filer.skipped_) return fail(std::move(*filer.skipped_));
    return {};
  });
}

void mark_damaged_roots(Schema& schema, std::uint64_t database_size) {
  struct Owner {
    PageNumber root;
    std::string what;  // "table t" or "index i"
    std::string* damage;
  };
  std::vector<Owner> owners;
  // The key index of a table without rowid shares the table's root.
  std::vector<std::pair<Index*, const BTreeTable*>> key_indexes;
  for (const auto& [key, table] : schema.tables()) {
    const auto* btree = table->btree();
    if (btree == nullptr || (*btree)->name == "sqlite_schema") continue;
    owners.push_back({(*btree)->root_page, "table " + (*btree)->name, &(*btree)->root_damage});
  }
  for (const auto& [table_name, list] : schema.indexes()) {
    const auto table = schema.get_btree_table(table_name);
    for (const std::shared_ptr<Index>& index : list) {
      if (index->ephemeral) continue;
      if (table && !table->has_rowid && index->root_page == table->root_page) {
        key_indexes.emplace_back(index.get(), table.get());
        continue;
      }
      owners.push_back({index->root_page, "index " + index->name, &index->root_damage});
    }
  }
  std::sort(owners.begin(), owners.end(),
            [](const Owner& a, const Owner& b) { return std::tie(a.root, a.what) < std::tie(b.root, b.what); });
  const std::string root_text = "root page ";
  std::vector<Owner*> healthy;
  for (Owner& o : owners) {
    if (!o.damage->empty()) continue;
    const std::string root = root_text + std::to_string(o.root);
    if (o.root == 0) *o.damage = root + " names no page";
    else if (o.root == 1) *o.damage = root + " is the schema table's";
    else if (o.root > database_size)
      *o.damage = root + " is past the end of the database (" + std::to_string(database_size) + " pages)";
    else healthy.push_back(&o);
  }
  for (std::size_t i = 0; i < healthy.size(); ++i) {
    const Owner* same = nullptr;
    if (i > 0 && healthy[i - 1]->root == healthy[i]->root) same = healthy[i - 1];
    else if (i + 1 < healthy.size() && healthy[i + 1]->root == healthy[i]->root) same = healthy[i + 1];
    if (same != nullptr)
      *healthy[i]->damage = root_text + std::to_string(healthy[i]->root) + " is also the root of " + same->what;
  }
  for (const auto& [index, table] : key_indexes) index->root_damage = table->root_damage;
}

QuernResult<void> load_stat1(std::unique_ptr<RowSource> rows, Schema& schema, IO& io) {
  if (!rows) return {};
  return for_each_row(*rows, io, [&]() -> QuernResult<void> {
    file_stat_row(*rows, schema.stats());
    return {};
  });
}

}  // namespace quern_core
