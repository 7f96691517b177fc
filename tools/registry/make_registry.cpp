// make_registry: builds the bundled CRS registry image from registry.sql.
//
//   make_registry <registry.sql> <image.cpp>
//
// The SQL text is cut into statements and each is read by the engine's own
// parser. CREATE TABLE and CREATE INDEX statements define the schema (their
// texts are stored as written); INSERT ... VALUES statements give the rows.
// The image is then written with the engine's storage code: a pager over an
// in-memory database, one B-tree per table and per index, the column
// affinities applied to the literal values, and the schema table on page 1.
// The output is a C++ source defining tervane_db::registry_image().
//
// Anything the generator cannot place exactly (an unknown table or column, a
// value that is not a literal, a duplicate key) stops the build.

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/io/memory.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/database.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/storage/wal.hpp"
#include "quern_core/types.hpp"
#include "quern_core/util.hpp"
#include "quern_core/vdbe/execute/numeric.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace {

using namespace quern_core;
namespace ast = quern_sqlite3_parser::parser::ast;

constexpr std::uint32_t kPageSize = 4096;

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

template <class T>
T check(QuernResult<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(r).value();
}

// ---------------------------------------------------------------------------
// Statements.

// The statements of `text`, cut at every ";" outside quotes; comments are
// dropped and each statement is trimmed.
std::vector<std::string> split_statements(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    const auto b = cur.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      const auto e = cur.find_last_not_of(" \t\r\n");
      out.push_back(cur.substr(b, e - b + 1));
    }
    cur.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = text.find(c, i + 1);
      if (end == std::string_view::npos) die("unterminated quote");
      cur.append(text.substr(i, end - i + 1));
      i = end;  // a doubled quote reopens on the next round
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
      cur.push_back('\n');
    } else if (c == ';') {
      flush();
    } else {
      cur.push_back(c);
    }
  }
  flush();
  return out;
}

ast::Stmt parse_statement(const std::string& sql) {
  quern_sqlite3_parser::lexer::sql::Parser parser(sql);
  auto cmd = parser.next();
  if (!cmd) die("cannot parse: " + cmd.error().message() + "\n  in: " + sql.substr(0, 200));
  if (!cmd->has_value()) die("empty statement");
  return std::move(**cmd).stmt;
}

// ---------------------------------------------------------------------------
// Values.

// A numeric literal: an integer when it is written with digits only and fits
// 64 bits, otherwise the nearest double. Read with from_chars, which rounds
// correctly, so that every registry number is stored exactly as written.
Value number_value(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    std::int64_t i = 0;
    const auto r = std::from_chars(first, last, i);
    if (r.ec == std::errc() && r.ptr == last) return Value::from_i64(i);
  }
  double d = 0;
  const auto r = std::from_chars(first, last, d);
  if (r.ec != std::errc() || r.ptr != last) die("bad number " + text);
  return Value::from_f64(d);
}

Value literal_value(const ast::Expr& e) {
  if (const auto* u = e.get_if<ast::Expr::Unary>()) {
    if (u->op != ast::UnaryOperator::Negative && u->op != ast::UnaryOperator::Positive) die("unsupported operator");
    Value v = literal_value(*u->expr);
    if (u->op == ast::UnaryOperator::Positive) return v;
    if (v.value_type() == ValueType::Integer) return Value::from_i64(-v.as_integer());
    if (v.value_type() == ValueType::Float) return Value::from_f64(-v.as_float());
    die("negated value is no number");
  }
  const auto* lit = e.get_if<ast::Expr::Literal>();
  if (!lit) die("a value that is not a literal");
  const ast::Literal& l = lit->value;
  switch (l.kind) {
    case ast::Literal::Kind::Null_:
      return Value::null();
    case ast::Literal::Kind::Numeric:
      return number_value(l.text);
    case ast::Literal::Kind::String: {
      std::string s;
      for (std::size_t i = 1; i + 1 < l.text.size(); ++i) {
        s.push_back(l.text[i]);
        if (l.text[i] == '\'') ++i;
      }
      return Value::build_text(std::move(s));
    }
    default:
      die("unsupported literal " + l.text);
  }
}

// The value as a column of that affinity stores it.
Value with_affinity(Value v, Affinity aff) {
  switch (aff) {
    case Affinity::Integer:
    case Affinity::Numeric:
      if (v.value_type() == ValueType::Text) {
        if (auto n = vdbe::numeric_text_value(v.as_text().value)) v = *n;
      }
      if (v.value_type() == ValueType::Float) {
        const double f = v.as_float();
        vdbe::try_float_to_integer_affinity(v, f);
      }
      return v;
    case Affinity::Real:
      if (v.value_type() == ValueType::Text) {
        if (auto n = vdbe::numeric_text_value(v.as_text().value)) v = *n;
      }
      if (v.value_type() == ValueType::Integer) return Value::from_f64(static_cast<double>(v.as_integer()));
      return v;
    case Affinity::Text:
      if (v.value_type() == ValueType::Integer || v.value_type() == ValueType::Float) vdbe::stringify_value(v);
      return v;
    case Affinity::Blob:
      return v;
  }
  return v;
}

// ---------------------------------------------------------------------------
// Schema objects.

struct IndexDef {
  std::string name;  // as stored in the schema table
  std::string sql;   // empty for an automatic index
  std::vector<std::size_t> columns;
  bool unique = false;
};

struct TableDef {
  std::string name;
  std::string sql;
  std::shared_ptr<BTreeTable> table;
  std::vector<Affinity> affinities;
  std::vector<std::size_t> pk;  // key column positions, in key order
  std::vector<IndexDef> indexes;
  std::vector<std::vector<Value>> rows;
};

std::size_t column_position(const BTreeTable& t, const std::string& name) {
  auto c = t.get_column(name);
  if (!c) die("table " + t.name + " has no column " + name);
  return c->first;
}

class Registry {
 public:
  void add(const std::string& sql) {
    ast::Stmt stmt = parse_statement(sql);
    if (std::get_if<ast::Stmt::CreateTable>(&stmt.node)) return add_table(sql);
    if (const auto* ci = std::get_if<ast::Stmt::CreateIndex>(&stmt.node)) return add_index(sql, *ci);
    if (const auto* ins = std::get_if<ast::Stmt::Insert>(&stmt.node)) return add_rows(*ins);
    die("unsupported statement: " + sql.substr(0, 60));
  }

  std::vector<TableDef>& tables() { return tables_; }

 private:
  TableDef& find(const std::string& name) {
    const std::string key = normalize_ident(name);
    for (TableDef& t : tables_)
      if (t.table->name == key) return t;
    die("no table " + name);
  }

  void add_table(const std::string& sql) {
    TableDef t;
    t.table = std::make_shared<BTreeTable>(check(BTreeTable::from_sql(sql, 0), "CREATE TABLE"));
    t.name = t.table->name;
    t.sql = sql;
    for (const Column& c : t.table->columns) t.affinities.push_back(affinity(c.ty_str));
    for (const auto& [name, order] : t.table->primary_key_columns) t.pk.push_back(column_position(*t.table, name));
    if (!t.table->has_rowid) {
      // The key B-tree holds whole rows, key columns first: the schema puts
      // them first so the stored row is the table row as declared.
      for (std::size_t i = 0; i < t.pk.size(); ++i)
        if (t.pk[i] != i) die("table " + t.name + ": key columns must lead the column list");
    } else {
      int automatic = 0;
      if (t.pk.size() > 1 || (t.pk.size() == 1 && !t.table->columns[t.pk[0]].is_rowid_alias)) {
        t.indexes.push_back({"sqlite_autoindex_" + t.name + "_" + std::to_string(++automatic), "", t.pk, true});
      }
      for (const Column& c : t.table->columns)
        if (c.unique) die("table " + t.name + ": column UNIQUE is not supported");
      if (t.table->unique_sets) {
        for (const UniqueSet& set : *t.table->unique_sets) {
          IndexDef idx{"sqlite_autoindex_" + t.name + "_" + std::to_string(++automatic), "", {}, true};
          for (const auto& [name, order] : set.columns) idx.columns.push_back(column_position(*t.table, name));
          if (idx.columns == t.pk) die("table " + t.name + ": UNIQUE repeats the primary key");
          t.indexes.push_back(std::move(idx));
        }
      }
    }
    tables_.push_back(std::move(t));
  }

  void add_index(const std::string& sql, const ast::Stmt::CreateIndex& ci) {
    TableDef& t = find(ci.tbl_name.as_str());
    const Index index = check(Index::from_sql(sql, 0, *t.table), "CREATE INDEX");
    IndexDef def{ci.idx_name.name.as_str(), sql, {}, index.unique};
    for (const IndexColumn& c : index.columns) def.columns.push_back(c.pos_in_table);
    t.indexes.push_back(std::move(def));
  }

  void add_rows(const ast::Stmt::Insert& ins) {
    TableDef& t = find(ins.tbl_name.name.as_str());
    std::vector<std::size_t> targets;
    if (ins.columns) {
      for (const ast::Name& n : *ins.columns) targets.push_back(column_position(*t.table, n.unquoted()));
    } else {
      for (std::size_t i = 0; i < t.table->columns.size(); ++i) targets.push_back(i);
    }
    const auto* body = std::get_if<ast::InsertBody::Select>(&ins.body.value);
    if (!body || body->select->body.compounds) die("INSERT into " + t.name + " must use one VALUES list");
    const auto* values = std::get_if<ast::OneSelect::Values>(&body->select->body.select->value);
    if (!values) die("INSERT into " + t.name + " must use VALUES");
    for (const std::vector<ast::Expr>& row : values->rows) {
      if (row.size() != targets.size()) die("INSERT into " + t.name + ": wrong number of values");
      std::vector<Value> rec(t.table->columns.size(), Value::null());
      for (std::size_t i = 0; i < row.size(); ++i)
        rec[targets[i]] = with_affinity(literal_value(row[i]), t.affinities[targets[i]]);
      for (std::size_t i = 0; i < rec.size(); ++i)
        if (t.table->columns[i].notnull && rec[i].value_type() == ValueType::Null)
          die("table " + t.name + ": NULL in NOT NULL column " + t.table->columns[i].name.value_or(""));
      t.rows.push_back(std::move(rec));
    }
  }

  std::vector<TableDef> tables_;
};

// ---------------------------------------------------------------------------
// The image.

struct Storage {
  std::shared_ptr<MemoryIO> io;
  PagerRef pager;
};

template <class F>
auto drive(Storage& s, F&& op) {
  for (int i = 0; i < 10000; ++i) {
    auto r = op();
    if (!r) die("storage: " + r.error().message());
    if (r->is_done()) return r;
    check(s.io->run_once(), "I/O");
  }
  die("storage operation never finished");
}

// drive() for an operation whose result carries nothing.
template <class F>
void run(Storage& s, F&& op) {
  (void)drive(s, std::forward<F>(op));
}

Storage open_empty() {
  // One page: the empty schema table, a table leaf whose header follows the
  // 100-byte file header.
  std::vector<std::uint8_t> page(kPageSize, 0);
  page[100] = 13;
  page[105] = static_cast<std::uint8_t>(kPageSize >> 8);
  page[106] = static_cast<std::uint8_t>(kPageSize & 0xff);
  DatabaseHeader header;
  header.page_size = static_cast<std::uint16_t>(kPageSize);
  header.database_size = 1;
  encode_database_header(header, page);

  Storage s;
  s.io = std::make_shared<MemoryIO>();
  auto file = MemoryFile::from_bytes(page);
  DatabaseStorageRef storage = std::make_shared<DatabaseFile>(file);
  SharedDatabaseHeader shared = check(Pager::begin_open(storage), "open");
  check(s.io->run_once(), "open");
  auto wal_shared = check(WalFileShared::open_shared_inner(s.io, "registry.db-wal", kPageSize, false), "log");
  auto pool = std::make_shared<BufferPool>(kPageSize);
  auto wal = std::make_shared<WalFile>(s.io, kPageSize, wal_shared, pool);
  // Every page stays in the cache until the image is read out.
  s.pager = Pager::finish_open(shared, storage, wal, s.io, make_page_cache(1u << 20), pool);
  return s;
}

std::uint32_t create_tree(Storage& s, std::uint8_t flags) {
  return drive(s, [&] { return s.pager->btree_create(CreateBTreeFlags{flags}); })->value();
}

// A text that orders keys the way the B-tree does not matter here; it only
// has to tell equal keys apart.
std::string key_text(const std::vector<Value>& row, const std::vector<std::size_t>& cols) {
  std::vector<Value> key;
  for (std::size_t c : cols) key.push_back(row[c]);
  const ImmutableRecord r = ImmutableRecord::from_values(key);
  return std::string(r.payload().begin(), r.payload().end());
}

void insert_index_entries(Storage& s, const TableDef& t, const IndexDef& idx, std::uint32_t root) {
  std::vector<std::size_t> cols = idx.columns;
  if (!t.table->has_rowid) {
    for (std::size_t c : t.pk)
      if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
  }
  const std::size_t key_columns = cols.size() + (t.table->has_rowid ? 1 : 0);
  IndexKeyLayout layout{0, t.table->has_rowid, key_columns};
  BTreeCursor cursor = BTreeCursor::new_index(s.pager, root, layout, std::vector<CollationSeq>(key_columns));
  std::set<std::string> seen;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    if (idx.unique && !seen.insert(key_text(t.rows[r], idx.columns)).second)
      die("index " + idx.name + ": duplicate key in row " + std::to_string(r + 1));
    std::vector<Value> key;
    for (std::size_t c : cols) key.push_back(t.rows[r][c]);
    if (t.table->has_rowid) key.push_back(Value::from_i64(static_cast<std::int64_t>(r + 1)));
    const ImmutableRecord rec = ImmutableRecord::from_values(key);
    run(s, [&] { return cursor.insert(BTreeKey::index(&rec), false); });
  }
}

void insert_rows(Storage& s, const TableDef& t, std::uint32_t root) {
  if (t.table->has_rowid) {
    BTreeCursor cursor = BTreeCursor::new_table(s.pager, root);
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      const ImmutableRecord rec = ImmutableRecord::from_values(t.rows[r]);
      run(s, [&] { return cursor.insert(BTreeKey::table(static_cast<std::int64_t>(r + 1), &rec), false); });
    }
    return;
  }
  const std::size_t n = t.table->columns.size();
  BTreeCursor cursor = BTreeCursor::new_index(s.pager, root, IndexKeyLayout{0, false, n}, std::vector<CollationSeq>(n));
  std::set<std::string> seen;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    if (!seen.insert(key_text(t.rows[r], t.pk)).second)
      die("table " + t.name + ": duplicate key in row " + std::to_string(r + 1));
    const ImmutableRecord rec = ImmutableRecord::from_values(t.rows[r]);
    run(s, [&] { return cursor.insert(BTreeKey::index(&rec), false); });
  }
}

std::vector<std::uint8_t> build_image(Registry& registry) {
  Storage s = open_empty();
  std::vector<std::vector<Value>> schema_rows;
  auto schema_row = [&](const char* type, const std::string& name, const std::string& table, std::uint32_t root,
                        const std::string& sql) {
    schema_rows.push_back({Value::build_text(type), Value::build_text(name), Value::build_text(table),
                           Value::from_i64(root), sql.empty() ? Value::null() : Value::build_text(sql)});
  };
  for (const TableDef& t : registry.tables()) {
    const std::uint32_t root = create_tree(s, t.table->has_rowid ? CreateBTreeFlags::kTable : CreateBTreeFlags::kIndex);
    schema_row("table", t.name, t.name, root, t.sql);
    insert_rows(s, t, root);
    for (const IndexDef& idx : t.indexes) {
      const std::uint32_t iroot = create_tree(s, CreateBTreeFlags::kIndex);
      schema_row("index", idx.name, t.name, iroot, idx.sql);
      insert_index_entries(s, t, idx, iroot);
    }
  }
  BTreeCursor schema = BTreeCursor::new_table(s.pager, 1);
  for (std::size_t r = 0; r < schema_rows.size(); ++r) {
    const ImmutableRecord rec = ImmutableRecord::from_values(schema_rows[r]);
    run(s, [&] { return schema.insert(BTreeKey::table(static_cast<std::int64_t>(r + 1), &rec), false); });
  }

  DatabaseHeader header;
  {
    auto locked = s.pager->db_header()->lock();
    locked->write_version = 1;
    locked->read_version = 1;
    locked->change_counter = 1;
    locked->version_valid_for = 1;
    locked->schema_cookie = 1;
    locked->schema_format = 4;
    locked->text_encoding = 1;
    header = *locked;
  }
  check(s.pager->write_database_header(header), "header");
  if (header.freelist_pages != 0) die("the image has free pages");

  std::vector<std::uint8_t> image;
  image.reserve(std::size_t{header.database_size} * kPageSize);
  for (std::uint32_t no = 1; no <= header.database_size; ++no) {
    PageRef page = check(s.pager->read_page(no), "read page");
    if (!page->is_loaded()) die("page " + std::to_string(no) + " is not loaded");
    const auto bytes = page->get_contents().as_slice();
    if (bytes.size() != kPageSize) die("page " + std::to_string(no) + " has a wrong size");
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  return image;
}

void write_source(const std::vector<std::uint8_t>& image, const std::string& path) {
  std::ostringstream out;
  out << "// Generated by make_registry from tools/registry/registry.sql; do not edit.\n"
         "#include \"tervane_db/registry_image.hpp\"\n\n"
         "namespace tervane_db {\nnamespace {\n\n"
         "alignas(8) constexpr std::uint8_t kRegistryImage["
      << image.size() << "] = {\n";
  for (std::size_t i = 0; i < image.size(); ++i) {
    out << static_cast<unsigned>(image[i]) << ',';
    if (i % 32 == 31) out << '\n';
  }
  out << "};\n\n}  // namespace\n\n"
         "std::span<const std::uint8_t> registry_image() noexcept { return kRegistryImage; }\n\n"
         "}  // namespace tervane_db\n";
  const std::string text = out.str();
  // Rewritten only when it changed, so an unchanged registry compiles nothing.
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::stringstream prev;
    prev << old.rdbuf();
    if (prev.str() == text) return;
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) die("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_registry <registry.sql> <image.cpp>\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) die(std::string("cannot read ") + argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    Registry registry;
    for (const std::string& sql : split_statements(text.str())) registry.add(sql);
    write_source(build_image(registry), argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "make_registry: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
