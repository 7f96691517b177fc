/*
 * Turns CREATE TABLE, CREATE TABLE AS SELECT and CREATE VIRTUAL TABLE into bytecode. Checks on the
 * statement come first and end in a parse error; the program then creates the B-trees or calls the
 * module, writes rows into sqlite_schema and has ParseSchema read them back. Root pages are known
 * only when the program runs, so they travel in registers from CreateBtree to the schema rows. The
 * table name is used in two forms: as written in the SQL text, and as alias_name gives it in the
 * schema rows and in the filter that finds them again, which must agree.
 */
#include "quern_core/translate/create_table.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quern_core/schema/index.hpp"
#include "quern_core/translate/compound_select.hpp"
#include "quern_core/translate/display.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/schema.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/translate/subquery.hpp"
#include "support/ascii.hpp"
#include "quern_core/util.hpp"
#include "translate/sequence.hpp"

namespace quern_core {
namespace {

namespace insn = vdbe::insn;
using Body = ast::CreateTableBody::ColumnsAndConstraints;

// The roots of a table's automatic indexes: `count` consecutive registers
// starting at `first`.
struct AutomaticIndexRegisters {
  // These are register numbers, not page numbers; the roots arrive in the registers when the
  // program runs.
  std::size_t first = 0;
  std::size_t count = 0;
};

support::Unexpected<QuernError> parse_error(std::string message) { return fail(QuernError::parse(std::move(message))); }

// A constraint term that is a plain column name, as written.
const std::string* plain_column_name(const ast::Expr& expr) noexcept {
  // Either of two node kinds can carry a bare name. The pointer leads into `expr` and must not
  // outlive it.
  if (const auto* id = std::get_if<ast::Expr::Id>(&expr.node)) return &id->id.text;
  if (const auto* name = std::get_if<ast::Expr::Name>(&expr.node)) return &name->name.as_str();
  return nullptr;
}

// Stops at the first term that is an expression or names no declared column. Both callers here use
// it as a check and drop the returned names.
QuernResult<std::vector<std::string>> constraint_columns(const std::vector<ast::SortedColumn>& terms,
                                                         const Body& body) {
  std::vector<std::string> names;
  names.reserve(terms.size());
  for (const ast::SortedColumn& term : terms) {
    const std::string* name = plain_column_name(term.expr);
    if (name == nullptr) return parse_error("expressions prohibited in PRIMARY KEY and UNIQUE constraints");
    const bool declared = std::any_of(body.columns.begin(), body.columns.end(),
                                      [&](const auto& column) { return column.first.as_str() == *name; });
    if (!declared) return parse_error("No such column: " + *name);
    names.push_back(*name);
  }
  return names;
}

// WITHOUT ROWID tables declare their primary-key columns first, in key order.
QuernResult<void> check_without_rowid_key(const Body& body, const std::string& table_name) {
  // Key columns are gathered from the table constraints first and the column constraints after.
  // Terms that are not plain names are passed over; check_key_constraints(), which the caller runs
  // next, refuses them.
  std::vector<std::string> key;
  if (body.constraints) {
    for (const ast::NamedTableConstraint& named : *body.constraints) {
      const auto* pk = std::get_if<ast::TableConstraint::PrimaryKey>(&named.constraint.value);
      if (pk == nullptr) continue;
      for (const ast::SortedColumn& term : pk->columns) {
        if (const std::string* name = plain_column_name(term.expr)) key.push_back(normalize_ident(*name));
      }
    }
  }
  for (const auto& [name, column] : body.columns) {
    for (const ast::NamedColumnConstraint& named : column.constraints) {
      if (std::holds_alternative<ast::ColumnConstraint::PrimaryKey>(named.constraint.value)) {
        key.push_back(normalize_ident(name.as_str()));
      }
    }
  }
  if (key.empty()) return parse_error("WITHOUT ROWID table '" + table_name + "' must have a PRIMARY KEY");

  const std::string prefix = "WITHOUT ROWID table '" + table_name + "': PRIMARY KEY column '";
  const std::size_t n = key.size();
  // Key column i must sit at table position i, counted from 0. With columns a, b, c and PRIMARY
  // KEY (b, a), n is 2 and b is found at 1, which is below 2 but not the expected 0, so the last
  // check refuses it. With PRIMARY KEY (a, c), c is found at 2 and the range check refuses it. A
  // column repeated in the key fails as well, since its one position cannot match two indexes.
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<std::size_t> found;
    std::size_t j = 0;
    for (const auto& column : body.columns) {
      if (normalize_ident(column.first.as_str()) == key[i]) {
        found = j;
        break;
      }
      ++j;
    }
    if (!found) return parse_error(prefix + key[i] + "' not found");
    if (*found >= n) {
      return parse_error(prefix + key[i] + "' must be declared in the first " + std::to_string(n) +
                         " column position(s) (found at position " + std::to_string(*found) + ")");
    }
    if (*found != i) {
      return parse_error(prefix + key[i] + "' must appear in PK declaration order as one of the first " +
                         std::to_string(n) + " columns (found at position " + std::to_string(*found) +
                         "; expected position " + std::to_string(i) + ")");
    }
  }
  return {};
}

// Tells whether the keyword was written, at table or column level, and not whether it is allowed
// there. The caller compares this with the flag create_table() sets.
bool declares_autoincrement(const Body& body) {
  if (body.constraints)
    for (const ast::NamedTableConstraint& named : *body.constraints)
      if (const auto* pk = std::get_if<ast::TableConstraint::PrimaryKey>(&named.constraint.value); pk && pk->auto_increment)
        return true;
  for (const auto& [name, column] : body.columns)
    for (const ast::NamedColumnConstraint& named : column.constraints)
      if (const auto* pk = std::get_if<ast::ColumnConstraint::PrimaryKey>(&named.constraint.value); pk && pk->auto_increment)
        return true;
  return false;
}

// The stored text of a table made by AS SELECT: each column by name, with
// its declared type when it has one.
std::string as_select_sql(const std::string& table_name, const std::vector<Column>& columns) {
  // A column a of type INTEGER and an untyped column b give "CREATE TABLE t ( a INTEGER, b )", as
  // long as the names need no quoting.
  std::string sql = "CREATE TABLE " + table_name + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += i == 0 ? " " : ", ";
    sql += sql_identifier(columns[i].name.value_or(""));
    if (!columns[i].ty_str.empty()) sql += " " + columns[i].ty_str;
  }
  sql += " )";
  return sql;
}

// CREATE TABLE ... AS SELECT: the table is created, then filled from the
// SELECT's rows, which a coroutine hands over one at a time.
QuernResult<void> translate_create_table_as_select(const std::string& name, const std::string& stored,
                                                   const ast::Select& select, const Schema& schema,
                                                   const SymbolTable* symbols, vdbe::ProgramBuilder& program) {
  const PlanningSymbols syms{symbols, connection_table_functions()};
  Plan plan = TRY(prepare_select_plan(schema, select, syms, {}, program.table_ref_counter(),
                                      QueryDestination::coroutine_placeholder()));
  const SelectPlan* top = plan.select();
  if (top == nullptr && plan.compound() != nullptr) top = &plan.compound()->right_most;
  if (top == nullptr) return fail(QuernError::internal("CREATE TABLE AS SELECT requires a SELECT statement"));
  std::vector<Column> columns = TRY(columns_from_select_plan(*top));
  if (columns.empty()) return parse_error("cannot create a table without any columns");
  // The text has to be built here, while `columns` is still filled; further down it is moved into
  // the table object.
  const std::string sql = as_select_sql(name, columns);
  TRY_VOID(optimize_plan(plan, schema));

  const std::size_t root_reg = program.allocate_register();
  program.emit_insn(insn::CreateBtree{0, root_reg, CreateBTreeFlags{CreateBTreeFlags::kTable}});
  const auto schema_table = schema.get_btree_table("sqlite_schema");
  if (!schema_table) return fail(QuernError::internal("sqlite_schema table not found"));
  const std::size_t schema_cursor =
      program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{schema_table}});
  // The root of sqlite_schema is page 1, hence the literal. The new table's root is only in
  // root_reg, so its cursor is opened through the register.
  program.emit_insn(insn::OpenWrite{schema_cursor, vdbe::RegisterOrLiteral::literal(1), stored});
  emit_schema_entry(program, schema_cursor, SchemaEntryType::Table, stored, stored, root_reg, sql);

  // The schema does not know the new table while this program is being built, so a description is
  // made by hand to give the cursor its columns.
  auto table = std::make_shared<BTreeTable>();
  table->name = normalize_ident(name);
  table->columns = std::move(columns);
  table->has_rowid = true;

  const SelectCoroutine rows = TRY(emit_select_coroutine(program, plan, schema, symbols));
  const std::size_t yield_reg = rows.yield_reg;
  const std::size_t first_reg = rows.first_value_reg;
  const std::size_t column_count = rows.value_count;

  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{table}});
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::reg(root_reg), stored});
  const vdbe::BranchOffset done = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  program.preassign_label_to_next_insn(loop);
  // Each Yield resumes the SELECT for one more row, left in the registers from first_reg on, and
  // jumps to `done` once there are none. An empty result still leaves a registered table, since
  // its schema row is written before the loop.
  program.emit_insn(insn::Yield{yield_reg, done});
  // The values take the affinities of the columns they go to, as an INSERT
  // gives them; in copies, for the SELECT's registers are its own.
  std::size_t values = first_reg;
  // A column without a declared type, such as one computed by an expression, has Blob affinity and
  // needs no conversion. When that holds for all of them, the record is made straight from the
  // SELECT's registers.
  const bool typed = std::any_of(table->columns.begin(), table->columns.end(),
                                 [](const Column& c) { return affinity(c.ty_str) != Affinity::Blob; });
  if (typed && column_count > 0) {
    values = program.allocate_registers(column_count);
    // Copy takes the number of registers after the first one, so three columns pass 2. The test
    // for column_count > 0 keeps the subtraction from wrapping around.
    program.emit_insn(insn::Copy{first_reg, values, column_count - 1});
    emit_column_affinities(program, table->columns, values);
  }
  const std::size_t record_reg = program.allocate_register();
  program.emit_insn(insn::MakeRecord{values, column_count, record_reg, std::nullopt});
  const std::size_t rowid_reg = program.allocate_register();
  // The rows bring no key of their own, so a fresh rowid is drawn for each before it is inserted.
  program.emit_insn(insn::NewRowid{cursor, rowid_reg, 0});
  program.emit_insn(insn::Insert{cursor, rowid_reg, record_reg, vdbe::InsertFlags{}, stored});
  program.emit_insn(insn::Goto{loop});
  program.preassign_label_to_next_insn(done);

  program.emit_schema_change();
  // Reads the row written above back from sqlite_schema, so that the connection's schema learns of
  // the table. It comes after the fill loop, where the label `done` lands.
  program.emit_insn(
      insn::ParseSchema{schema_cursor, "tbl_name = " + sql_string_literal(stored) + " AND type != 'trigger'"});
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

}  // namespace

// Derives the columns of a new table from a SELECT's results, in result order. A result that
// refers directly to a column takes over its type, declared type text and collation; other
// expressions stay Blob with no type text. For SELECT a, a + 1 with a declared INTEGER, the first
// column is INTEGER and the second is untyped.
QuernResult<std::vector<Column>> columns_from_select_plan(const SelectPlan& plan) {
  std::vector<Column> columns;
  columns.reserve(plan.result_columns.size());
  std::set<std::string> seen;
  const PlanContext context({&plan.table_references});
  for (const ResultSetColumn& result : plan.result_columns) {
    // A result without a name of its own is named by the SQL text of its expression.
    std::string name = result.name(plan.table_references)
                           .value_or(quern_sqlite3_parser::to_sql_string::to_sql_string(result.expr, context));
    name = normalize_ident(name);
    // The comparison is made on normalized names, so two spellings that normalize to the same text
    // are refused as duplicates.
    if (!seen.insert(name).second) return parse_error("duplicate column name: " + name);
    Column column;
    column.name = std::move(name);
    column.ty = Type::Blob;
    if (const auto* ref = result.expr.get_if<ast::Expr::Column>()) {
      const Table* table = plan.table_references.find_table(ref->table);
      // Both lookups may come back empty; the column then keeps its Blob default instead of
      // failing.
      const Column* source = table == nullptr ? nullptr : table->get_column_at(ref->column);
      if (source != nullptr) {
        column.ty = source->ty;
        column.ty_str = source->ty_str;
        column.collation = source->collation;
      }
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

// Checks that key and UNIQUE terms name declared columns and that there is at most one primary
// key. It needs only the parsed body, so it can run before the table object is built.
QuernResult<void> check_key_constraints(const Body& body, const ast::QualifiedName& table_name) {
  const std::string& table = table_name.name.as_str();
  // Shared by both loops, so that a table-level key and a column-level one count together: with a
  // PRIMARY KEY on column a and a PRIMARY KEY (b) below it, the first loop sets the flag and the
  // second loop refuses a.
  bool has_key = false;
  const auto more_than_one = [&] { return parse_error("table " + table + " has more than one primary key"); };

  if (body.constraints) {
    for (const ast::NamedTableConstraint& named : *body.constraints) {
      if (const auto* unique = std::get_if<ast::TableConstraint::Unique>(&named.constraint.value)) {
        TRY_VOID(constraint_columns(unique->columns, body));
      } else if (const auto* key = std::get_if<ast::TableConstraint::PrimaryKey>(&named.constraint.value)) {
        if (has_key) return more_than_one();
        TRY_VOID(constraint_columns(key->columns, body));
        has_key = true;
      }
    }
  }
  for (const auto& [name, column] : body.columns) {
    for (const ast::NamedColumnConstraint& named : column.constraints) {
      if (!std::holds_alternative<ast::ColumnConstraint::PrimaryKey>(named.constraint.value)) continue;
      if (has_key) return more_than_one();
      has_key = true;
    }
  }
  return {};
}

namespace {

// The argument count takes part in the lookup because one name can stand for two functions: in
// SQLite min with one argument is an aggregate and with two a scalar function. A call without an
// argument list counts as 0. An unknown name is not an aggregate and gives false.
bool is_aggregate_call(const ast::Expr::FunctionCall& f) {
  const auto func = Func::resolve_function(normalize_ident(f.name.text), f.args ? f.args->size() : 0);
  return func && func->get_if<AggFunc>() != nullptr;
}

}  // namespace

// Refuses in two steps. A walk over each CHECK expression finds constructs that are prohibited
// outright, then the constraints are compiled into a throwaway program, so that whatever the
// emitter rejects is reported before the real program is touched.
QuernResult<void> validate_check_constraints(const BTreeTable& table, const Schema& schema,
                                             const SymbolTable* symbols) {
  for (const CheckConstraint& check : table.checks) {
    // The first offending node decides the message; later nodes leave it as it is. A call written
    // with a star, such as count(*), is refused without a lookup.
    std::optional<std::string> refused;
    (void)walk_expr(check.expr, [&](const ast::Expr& e) -> QuernResult<void> {
      if (refused) return {};
      if (e.is<ast::Expr::Exists>() || e.is<ast::Expr::Subquery>() || e.is<ast::Expr::InSelect>())
        refused = "subqueries prohibited in CHECK constraints";
      else if (e.is<ast::Expr::Variable>())
        refused = "parameters prohibited in CHECK constraints";
      else if (const auto* f = e.get_if<ast::Expr::FunctionCall>(); f != nullptr && is_aggregate_call(*f))
        refused = "misuse of aggregate function " + f->name.text + "()";
      else if (const auto* star = e.get_if<ast::Expr::FunctionCallStar>())
        refused = "misuse of aggregate function " + star->name.text + "()";
      return {};
    });
    if (refused) return parse_error(*refused);
  }
  // The scratch program is never run and goes away on return; only the success or error of
  // compiling into it matters.
  vdbe::ProgramBuilder scratch(vdbe::ProgramBuilderOptions{});
  // Registers stand in for a row: one for each column and, if the table has one, another for the
  // rowid, so that column references have somewhere to point.
  const std::size_t columns = scratch.allocate_registers(table.columns.size());
  const std::optional<std::size_t> rowid =
      table.has_rowid ? std::optional<std::size_t>(scratch.allocate_register()) : std::nullopt;
  return emit_check_constraints(scratch, table, columns, rowid, std::nullopt, false, Resolver(schema, symbols));
}

// The order of the steps matters: the name is checked first, then the body, and instructions that
// create anything are emitted only after the checks have passed. AS SELECT branches off to its own
// function once the name is accepted.
QuernResult<void> translate_create_table(const ast::QualifiedName& table_name, bool temporary,
                                         const ast::CreateTableBody& body, bool if_not_exists,
                                         const Schema& schema, const SymbolTable* symbols,
                                         vdbe::ProgramBuilder& program) {
  if (temporary) return parse_error("TEMPORARY table not supported yet");
  const std::string& name = table_name.name.as_str();
  const std::string qualified = ast::format(table_name);
  // A virtual table that is unavailable still occupies its name, so it counts as existing.
  if (schema.get_table(name) || schema.unavailable_virtual_table(name)) {
    if (if_not_exists) {
      // With IF NOT EXISTS an existing table is a success: the epilogue alone completes the
      // program, and nothing is created.
      program.epilogue(vdbe::EpilogueTransaction::Write);
      return {};
    }
    return parse_error("Table " + qualified + " already exists");
  }

  // The engine keeps that table's rows itself.
  if (normalize_ident(name) == kSequenceTable)
    return parse_error("object name reserved for internal use: " + std::string(kSequenceTable));

  const auto* columns = std::get_if<Body>(&body.value);
  if (columns == nullptr) {
    const auto& as_select = std::get<ast::CreateTableBody::AsSelect>(body.value);
    return translate_create_table_as_select(name, alias_name(table_name.name), *as_select.select, schema, symbols,
                                            program);
  }

  // Their values would have to be computed on every write and, for the
  // virtual ones, on every read; a table with one is refused instead of
  // holding NULL there.
  for (const auto& [column_name, def] : columns->columns)
    for (const ast::NamedColumnConstraint& c : def.constraints)
      if (std::holds_alternative<ast::ColumnConstraint::Generated>(c.constraint.value))
        return parse_error("generated columns are not supported");

  // Built from the parsed statement, not copied from the input, with the name as written, so that
  // quotes it carries stay in the text.
  const std::string sql = "CREATE TABLE " + name + " " + ast::format(body);
  // The schema rows hold the name without its quotes, as written otherwise.
  const std::string stored = alias_name(table_name.name);
  const bool without_rowid = columns->options.contains(ast::TableOptions::WITHOUT_ROWID);
  if (without_rowid) TRY_VOID(check_without_rowid_key(*columns, name));
  TRY_VOID(check_key_constraints(*columns, table_name));
  // The automatic indexes are counted by the rule the schema loader matches
  // the rows with, so that the table reads back as made. The primary key of
  // a table without rowid is the table's B-tree itself: its row shares the
  // table's root page, and the UNIQUE constraints' indexes follow it.
  std::optional<AutomaticIndexRegisters> automatic;
  bool key_row = false;
  // The first AUTOINCREMENT table brings the table of sequence numbers.
  bool needs_sequence = false;
  // A table without constraints at either level has no automatic indexes, no CHECKs and no
  // AUTOINCREMENT, so the whole block is skipped for it.
  if (columns->constraints || std::any_of(columns->columns.begin(), columns->columns.end(), [](const auto& c) {
        return !c.second.constraints.empty();
      })) {
    // This table object lives only for the checks and the index count; the table that stays is
    // loaded from the schema rows by ParseSchema.
    const BTreeTable table = TRY(create_table(normalize_ident(name), body, 0));
    TRY_VOID(validate_check_constraints(table, schema, symbols));
    // The keyword being present and the flag being set are separate facts. When the keyword is
    // there but create_table() did not set the flag, the key is not of the kind that allows it and
    // the statement is refused.
    if (declares_autoincrement(*columns)) {
      if (without_rowid) return parse_error("AUTOINCREMENT not allowed on WITHOUT ROWID tables");
      if (!table.autoincrement) return parse_error("AUTOINCREMENT is only allowed on an INTEGER PRIMARY KEY");
      // A null result means that the sequence table does not exist yet; a failed lookup ends the
      // statement through TRY.
      needs_sequence = TRY(sequence_table(schema)) == nullptr;
    }
    std::size_t count = Index::automatic_count(table);
    // For a table without rowid the count includes the primary key, which needs no root of its
    // own. A key and one UNIQUE constraint give 2: key_row is set and one register is left for the
    // UNIQUE index. A key alone gives 1: no key row is written and no register is allocated.
    if (without_rowid && count > 0) {
      key_row = count > 1;
      --count;
    }
    if (count > 0) automatic = AutomaticIndexRegisters{program.allocate_registers(count), count};
  }

  const std::size_t root_reg = program.allocate_register();
  // A table without rowid keeps its rows in an index B-tree ordered by the key, so its root is
  // created with the index flag.
  program.emit_insn(insn::CreateBtree{
      0, root_reg, CreateBTreeFlags{without_rowid ? CreateBTreeFlags::kIndex : CreateBTreeFlags::kTable}});
  if (automatic) {
    for (std::size_t i = 0; i < automatic->count; ++i) {
      // Register first + i receives the root of automatic index i; the schema rows below pair them
      // up by the same i.
      program.emit_insn(insn::CreateBtree{0, automatic->first + i, CreateBTreeFlags{CreateBTreeFlags::kIndex}});
    }
  }
  // Holds a valid register only when needs_sequence is set; it is read under the same condition.
  std::size_t sequence_root = 0;
  if (needs_sequence) {
    sequence_root = program.allocate_register();
    program.emit_insn(insn::CreateBtree{0, sequence_root, CreateBTreeFlags{CreateBTreeFlags::kTable}});
  }

  const auto schema_table = schema.get_btree_table("sqlite_schema");
  if (!schema_table) return fail(QuernError::internal("sqlite_schema table not found"));
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{schema_table}});
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(1), stored});

  emit_schema_entry(program, cursor, SchemaEntryType::Table, stored, stored, root_reg, sql);
  // The key's row is given root_reg, the same register as the table's row, and takes the number 1.
  if (key_row)
    emit_schema_entry(program, cursor, SchemaEntryType::Index, "sqlite_autoindex_" + stored + "_1", stored, root_reg,
                      std::nullopt);
  if (automatic) {
    for (std::size_t i = 0; i < automatic->count; ++i) {
      // Names count from 1, and one further when the key row has taken that number. Two UNIQUE
      // constraints on a rowid table give the endings _1 and _2; a table without rowid with a key
      // row starts these at _2. Automatic indexes carry no SQL text, hence the nullopt.
      const std::string index_name = "sqlite_autoindex_" + stored + "_" + std::to_string(i + 1 + (key_row ? 1 : 0));
      emit_schema_entry(program, cursor, SchemaEntryType::Index, index_name, stored, automatic->first + i,
                        std::nullopt);
    }
  }
  // Index rows hold the table's name as their tbl_name, so this one condition loads the table
  // together with its automatic indexes.
  std::string rows = "tbl_name = " + sql_string_literal(stored);
  if (needs_sequence) {
    const std::string sequence(kSequenceTable);
    emit_schema_entry(program, cursor, SchemaEntryType::Table, sequence, sequence, sequence_root,
                      std::string(kSequenceTableSql));
    // The sequence table's row has its own name as tbl_name and would not match the condition
    // above. Without this wider one it would be created on disk but not loaded by this statement.
    rows = "tbl_name IN (" + sql_string_literal(stored) + ", " + sql_string_literal(sequence) + ")";
  }
  program.emit_schema_change();
  program.emit_insn(insn::ParseSchema{cursor, rows + " AND type != 'trigger'"});
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

// A statement without an argument list and one with an empty list give the same result, an empty
// vector.
std::vector<std::string> create_vtable_body_to_str(const ast::Stmt::CreateVirtualTable& create) {
  return create.args ? *create.args : std::vector<std::string>{};
}

// Follows the same course as an ordinary table, except that the module is called through VCreate
// and no B-tree is created. The module must already be registered in `symbols`.
QuernResult<void> translate_create_virtual_table(const ast::Stmt::CreateVirtualTable& create, const Schema& schema,
                                                 const SymbolTable& symbols, vdbe::ProgramBuilder& program) {
  const std::string& module_name = create.module_name.as_str();
  const VTabImpl* module = symbols.vtab_module(module_name);
  if (module == nullptr) return parse_error("no such module: " + module_name);
  // A module can be registered under another kind; only one of kind VirtualTable can back a CREATE
  // VIRTUAL TABLE.
  if (module->kind != quern_ext::VTabKind::VirtualTable)
    return parse_error("module " + module_name + " is not a virtual table");

  const std::string& name = create.tbl_name.name.as_str();
  const std::string stored = alias_name(create.tbl_name.name);
  if (schema.get_table(name) || schema.unavailable_virtual_table(name)) {
    if (create.if_not_exists) {
      program.epilogue(vdbe::EpilogueTransaction::Write);
      return {};
    }
    return parse_error("Table " + ast::format(create.tbl_name) + " already exists");
  }

  const std::size_t module_reg = program.allocate_register();
  program.emit_insn(insn::String8{module_name, module_reg});
  const std::size_t table_reg = program.allocate_register();
  program.emit_insn(insn::String8{stored, table_reg});
  const std::vector<std::string> args = create_vtable_body_to_str(create);
  // Stays empty when there are no arguments, so that VCreate can tell this from a record of
  // arguments.
  std::optional<std::size_t> args_reg;
  if (!args.empty()) {
    // MakeRecord reads a run of consecutive registers, so the arguments are allocated in one block
    // and packed into a single value.
    const std::size_t first = program.allocate_registers(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) program.emit_insn(insn::String8{args[i], first + i});
    args_reg = program.allocate_register();
    program.emit_insn(insn::MakeRecord{first, args.size(), *args_reg, std::nullopt});
  }
  // Emitted ahead of the schema row, so that the module has been called before the table is
  // recorded.
  program.emit_insn(insn::VCreate{module_reg, table_reg, args_reg});

  const auto schema_table = schema.get_btree_table("sqlite_schema");
  if (!schema_table) return fail(QuernError::internal("sqlite_schema table not found"));
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{schema_table}});
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(1), stored});

  // Arguments a and b are written back as "(a, b)"; without arguments the parentheses are left out
  // as well.
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += args[i];
  }
  const std::string sql = "CREATE VIRTUAL TABLE " + std::string(create.if_not_exists ? "IF NOT EXISTS " : "") + " " +
                          name + " USING " + module_name + (joined.empty() ? std::string() : "(" + joined + ")");
  // A 0 is passed where an ordinary table gives its root register, as no B-tree was created here.
  emit_schema_entry(program, cursor, SchemaEntryType::Table, stored, stored, 0, sql);
  program.emit_schema_change();
  // The filter uses the stored name, the same text that went into the row just written; the name
  // as written could still carry quotes and would then find nothing.
  program.emit_insn(insn::ParseSchema{cursor, "tbl_name = " + sql_string_literal(stored) + " AND type != 'trigger'"});
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

}  // namespace quern_core
