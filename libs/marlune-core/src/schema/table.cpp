/*
 * Rebuilds table and view definitions from stored CREATE texts and writes a table back out as SQL.
 * BTreeTable::from_sql parses the text and hands the body to create_table, which reads the table
 * constraints, then the columns, and only after both settles rowid alias, foreign keys and unique
 * sets. Identifiers are normalized on the way in, and get_column normalizes its argument to match.
 * View::from_sql shares the parsing step but keeps the SELECT tree. The rest gives one way to
 * reach the columns of any kind of table and frees nested subquery plans without deep recursion.
 */
#include "quern_core/schema/table.hpp"

#include <algorithm>
#include <sstream>

#include "quern_core/util.hpp"
#include "quern_sqlite3_parser/dialect/token.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"
#include "schema/sql_reader.hpp"

namespace quern_core {
namespace {

// The texts end up in ForeignKeyDef, where to_sql compares them with "NO ACTION" to leave out the
// default, so that spelling has to match in both places.
std::string_view ref_act_text(ast::RefAct a) noexcept {
  switch (a) {
    case ast::RefAct::SetNull: return "SET NULL";
    case ast::RefAct::SetDefault: return "SET DEFAULT";
    case ast::RefAct::Cascade: return "CASCADE";
    case ast::RefAct::Restrict: return "RESTRICT";
    case ast::RefAct::NoAction: break;
  }
  return "NO ACTION";
}

std::string_view resolve_text(ast::ResolveType r) noexcept {
  switch (r) {
    case ast::ResolveType::Rollback: return "ROLLBACK";
    case ast::ResolveType::Abort: return "ABORT";
    case ast::ResolveType::Fail: return "FAIL";
    case ast::ResolveType::Ignore: return "IGNORE";
    case ast::ResolveType::Replace: return "REPLACE";
  }
  return "ABORT";
}

// Changes only the bytes a to z, so the result does not depend on the locale and the bytes of a
// multi-byte UTF-8 character pass through as they are. For example, 'a' is 97 and becomes 65, 'A'.
std::string ascii_upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

QuernError prohibited_expression() {
  return QuernError::parse("expressions prohibited in PRIMARY KEY and UNIQUE constraints");
}

// A name as SQL text: bare when it reads back as the same name, otherwise
// in double quotes with inner double quotes doubled.
void append_name(std::string& out, std::string_view name) {
  namespace dialect = quern_sqlite3_parser::dialect;
  const auto kw = dialect::keyword(name);
  // A name shaped like an identifier can still be a keyword. It stays bare only if the parser can
  // fall back to reading that keyword as an identifier; otherwise the written text would not parse
  // as a name.
  if (dialect::is_identifier(name) && (!kw || dialect::falls_back_to_identifier(*kw))) {
    out += name;
    return;
  }
  // The name a"b comes out as "a""b".
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_name_list(std::string& out, const std::vector<std::string>& names) {
  out += '(';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    append_name(out, names[i]);
  }
  out += ')';
}

// Ascending is the SQL default, so only a descending column gets a word: a ascending and b
// descending give (a, b DESC).
void append_sorted_list(std::string& out, const std::vector<std::pair<std::string, ast::SortOrder>>& cols) {
  out += '(';
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) out += ", ";
    append_name(out, cols[i].first);
    if (cols[i].second == ast::SortOrder::Desc) out += " DESC";
  }
  out += ')';
}

// ABORT is what create_table fills in for a UNIQUE without a conflict clause, so leaving it out
// here reads back as the same setting.
void append_conflict(std::string& out, ast::ResolveType r) {
  if (r == ast::ResolveType::Abort) return;
  out += " ON CONFLICT ";
  out += resolve_text(r);
}

// One column of a UNIQUE constraint being built.
struct UniqueColumnProps {
  std::string name;
  ast::SortOrder order;
};

}  // namespace

// The child column names must arrive normalized; the parent's names are normalized here. An empty
// to_cols means that the clause named no parent columns. If an action is written twice the last
// one wins, since each argument overwrites the field, and a field without an argument keeps its
// default.
ForeignKeyDef build_fk_def(std::uint32_t id, std::vector<std::string> from_cols, const ast::ForeignKeyClause& clause) {
  ForeignKeyDef fk;
  fk.id = id;
  fk.from_cols = std::move(from_cols);
  fk.to_table = normalize_ident(clause.tbl_name.as_str());
  if (clause.columns)
    for (const ast::IndexedColumn& c : *clause.columns) fk.to_cols.push_back(normalize_ident(c.col_name.as_str()));
  for (const ast::RefArg& arg : clause.args) {
    if (const auto* d = std::get_if<ast::RefArg::OnDelete>(&arg.value)) fk.on_delete = ref_act_text(d->action);
    else if (const auto* u = std::get_if<ast::RefArg::OnUpdate>(&arg.value)) fk.on_update = ref_act_text(u->action);
    else if (const auto* m = std::get_if<ast::RefArg::Match>(&arg.value)) fk.match_clause = m->name.as_str();
  }
  return fk;
}

// An entry without a plain statement and one of another kind are both reported as corruption,
// while a text that does not parse returns the parser's own error. The stored name, the text and
// the nesting depth are filled in here because create_table receives none of them.
QuernResult<BTreeTable> BTreeTable::from_sql(std::string_view sql, PageNumber root_page) {
  std::uint32_t nesting = 0;
  std::optional<ast::Stmt> stmt = TRY(schema_detail::first_plain_statement(sql, &nesting));
  auto* create = stmt ? std::get_if<ast::Stmt::CreateTable>(&stmt->node) : nullptr;
  if (create == nullptr)
    return fail(QuernError::corrupt("malformed sqlite_schema entry: expected a CREATE TABLE statement, got: " +
                                    std::string(sql)));
  // Only the body is moved out of the tree; the name has to stay intact because it is read again
  // for stored_name.
  BTreeTable t = TRY(create_table(normalize_ident(create->tbl_name.name.as_str()), std::move(create->body), root_page));
  t.stored_name = alias_name(create->tbl_name.name);
  t.sql = std::string(sql);
  t.nesting = nesting;
  return t;
}

// Takes the body by value and keeps it alive until the return, which the pointers collected in fks
// depend on. The work goes in two passes, table constraints and then columns, followed by the
// steps that need the results of both.
QuernResult<BTreeTable> create_table(std::string name, ast::CreateTableBody body, PageNumber root_page) {
  auto* defs = std::get_if<ast::CreateTableBody::ColumnsAndConstraints>(&body.value);
  if (defs == nullptr)
    return fail(QuernError::corrupt(
        "malformed sqlite_schema entry: CREATE TABLE ... AS SELECT must not appear in persisted schema text for table '" +
        name + "'"));

  BTreeTable t;
  t.root_page = root_page;
  std::vector<std::pair<std::vector<UniqueColumnProps>, ast::ResolveType>> uniques;
  // Each clause pointer leads into body, so the constraint lists must not be moved from or changed
  // before build_fk_def has read them.
  std::vector<std::pair<std::vector<std::string>, const ast::ForeignKeyClause*>> fks;
  // Held back until the columns are read, so that t.checks lists the checks of columns ahead of
  // those of the table, as they stand in the text.
  std::vector<CheckConstraint> table_checks;
  // Collects the keyword from a key declared on a column or on the table; it takes effect only
  // once a rowid alias has been found.
  bool autoincrement = false;
  const auto constraint_name = [](const std::optional<ast::Name>& n) -> std::optional<std::string> {
    if (!n) return std::nullopt;
    return std::string(strip_quotes(n->as_str()));
  };

  if (defs->constraints) {
    for (const ast::NamedTableConstraint& named : *defs->constraints) {
      const auto& c = named.constraint.value;
      if (const auto* pk = std::get_if<ast::TableConstraint::PrimaryKey>(&c)) {
        for (const ast::SortedColumn& term : pk->columns) {
          std::string col;
          if (auto ident = schema_detail::identifier_text(term.expr)) {
            col = normalize_ident(*ident);
          } else if (const auto* lit = term.expr.get_if<ast::Expr::Literal>();
                     lit != nullptr && lit->value.kind == ast::Literal::Kind::String) {
            // A string literal can name a key column too. The quotes around its text are taken
            // off, so 'id' becomes id.
            std::string_view s = lit->value.text;
            while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
            while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
            col = s;
          } else {
            // A key is made of columns, so a term such as a + b fails the whole table.
            return fail(prohibited_expression());
          }
          t.primary_key_columns.emplace_back(std::move(col), term.order.value_or(ast::SortOrder::Asc));
        }
        if (pk->conflict_clause) t.primary_key_conflict = *pk->conflict_clause;
        autoincrement = autoincrement || pk->auto_increment;
      } else if (const auto* u = std::get_if<ast::TableConstraint::Unique>(&c)) {
        // The columns keep the order they are written in: it is the order of
        // the automatic index's keys, which files written elsewhere share.
        // Of several terms with one name only the last one stays.
        std::vector<UniqueColumnProps> set;
        for (const ast::SortedColumn& term : u->columns) {
          auto ident = schema_detail::identifier_text(term.expr);
          if (!ident) return fail(prohibited_expression());
          UniqueColumnProps props{normalize_ident(*ident), term.order.value_or(ast::SortOrder::Asc)};
          // Erasing before appending moves a repeated name to its last position: UNIQUE (a, b, a
          // DESC) ends up as b, a DESC.
          std::erase_if(set, [&](const UniqueColumnProps& p) { return p.name == props.name; });
          set.push_back(std::move(props));
        }
        uniques.emplace_back(std::move(set), u->conflict_clause.value_or(ast::ResolveType::Abort));
      } else if (const auto* fk = std::get_if<ast::TableConstraint::ForeignKey>(&c)) {
        std::vector<std::string> from;
        for (const ast::IndexedColumn& col : fk->columns) from.push_back(normalize_ident(col.col_name.as_str()));
        fks.emplace_back(std::move(from), &fk->clause);
      } else if (const auto* check = std::get_if<ast::TableConstraint::Check>(&c)) {
        table_checks.push_back(CheckConstraint{constraint_name(named.name), check->expr});
      }
    }
  }

  std::vector<std::pair<std::string, ast::SortOrder>> column_pks;
  for (auto& [col_name, def] : defs->columns) {
    Column col;
    col.name = normalize_ident(col_name.as_str());
    if (def.col_type) {
      const std::string u = ascii_upper(def.col_type->name);
      // These five names are stored in capitals however they were written, so Integer becomes
      // INTEGER, while another type such as Varchar keeps its spelling. The rowid alias test
      // further down relies on this when it compares ty_str with INTEGER.
      const bool plain = u == "INT" || u == "INTEGER" || u == "TEXT" || u == "BLOB" || u == "REAL";
      col.ty_str = plain ? u : def.col_type->name;
      col.ty = type_from_declared(col.ty_str);
    }
    // Empty as long as the column has no PRIMARY KEY of its own; a key written without a direction
    // counts as ascending.
    std::optional<ast::SortOrder> pk_order;
    for (ast::NamedColumnConstraint& named : def.constraints) {
      auto& c = named.constraint.value;
      if (const auto* pk = std::get_if<ast::ColumnConstraint::PrimaryKey>(&c)) {
        pk_order = pk->order.value_or(ast::SortOrder::Asc);
        if (pk->conflict_clause) t.primary_key_conflict = *pk->conflict_clause;
        autoincrement = autoincrement || pk->auto_increment;
      } else if (const auto* n = std::get_if<ast::ColumnConstraint::NotNull>(&c)) {
        // An explicit NULL arrives as the same kind of constraint with nullable set, and must not
        // make the column NOT NULL.
        if (!n->nullable) col.notnull = true;
      } else if (const auto* u = std::get_if<ast::ColumnConstraint::Unique>(&c)) {
        col.unique = true;
        col.unique_conflict = u->conflict_clause.value_or(ast::ResolveType::Abort);
      } else if (const auto* d = std::get_if<ast::ColumnConstraint::Default>(&c)) {
        col.default_ = d->expr;
      } else if (const auto* k = std::get_if<ast::ColumnConstraint::Collate>(&c)) {
        // A collation name that from_name does not accept fails the whole table.
        col.collation = TRY(CollationSeq::from_name(strip_quotes(k->collation_name.as_str())));
      } else if (const auto* f = std::get_if<ast::ColumnConstraint::ForeignKey>(&c)) {
        // REFERENCES on a column is a foreign key with one child column, so it joins the same list
        // as the table's FOREIGN KEY constraints.
        fks.emplace_back(std::vector<std::string>{*col.name}, &f->clause);
      } else if (std::holds_alternative<ast::ColumnConstraint::Generated>(c)) {
        col.is_generated = true;
      } else if (const auto* check = std::get_if<ast::ColumnConstraint::Check>(&c)) {
        t.checks.push_back(CheckConstraint{constraint_name(named.name), check->expr});
      }
    }
    if (pk_order) {
      t.primary_key_columns.emplace_back(*col.name, *pk_order);
      col.primary_key = true;
    }
    t.columns.push_back(std::move(col));
  }

  for (CheckConstraint& check : table_checks) t.checks.push_back(std::move(check));

  t.has_rowid = !defs->options.contains(ast::TableOptions::WITHOUT_ROWID);
  t.is_strict = defs->options.contains(ast::TableOptions::STRICT);

  const bool single = t.primary_key_columns.size() == 1;
  // Runs after both passes because a key declared on the table is known only by its column names
  // until now. Matching by name marks those columns as primary key just like the ones that carry
  // the constraint themselves.
  for (Column& col : t.columns) {
    col.is_rowid_alias = false;
    if (t.primary_key_columns.empty() || !col.name) continue;
    const auto hit = std::find_if(t.primary_key_columns.begin(), t.primary_key_columns.end(),
                                  [&](const auto& pk) { return pk.first == *col.name; });
    if (hit == t.primary_key_columns.end()) continue;
    col.primary_key = true;
    // Only the sole key column of a rowid table with the type INTEGER stands for the rowid. A
    // column id INTEGER PRIMARY KEY qualifies; id INT PRIMARY KEY does not, nor does either column
    // of PRIMARY KEY (a, b), nor a key of a WITHOUT ROWID table.
    col.is_rowid_alias = t.has_rowid && single && col.ty_str == "INTEGER";
    // The keyword means nothing on any other key (CREATE TABLE refuses it
    // there; a stored text may still carry it).
    t.autoincrement = autoincrement && col.is_rowid_alias;
  }

  // The ids follow the order of collection, table constraints before columns. With one REFERENCES
  // on a column and one FOREIGN KEY on the table, the table's gets 0 and the column's gets 1,
  // although the column comes first in the text.
  for (std::size_t i = 0; i < fks.size(); ++i)
    t.foreign_keys.push_back(build_fk_def(static_cast<std::uint32_t>(i), std::move(fks[i].first), *fks[i].second));

  // Without a UNIQUE on the table, unique_sets stays unset. A UNIQUE on a column is not entered
  // here; it lives in the column's own unique flag.
  if (!uniques.empty()) {
    std::vector<UniqueSet> sets;
    for (std::size_t i = 0; i < uniques.size(); ++i) {
      // A constraint is compared with the one written just before it, by names and conflict clause
      // but not by sort order. UNIQUE (a, b) written three times in a row leaves one set, since a
      // skipped entry still serves as the next one's neighbour; UNIQUE (a), UNIQUE (b), UNIQUE (a)
      // leaves three.
      if (i > 0) {
        const auto& prev = uniques[i - 1];
        const auto& cur = uniques[i];
        const bool same_names = std::equal(prev.first.begin(), prev.first.end(), cur.first.begin(), cur.first.end(),
                                           [](const auto& a, const auto& b) { return a.name == b.name; });
        if (same_names && prev.second == cur.second) continue;
      }
      UniqueSet set;
      for (const UniqueColumnProps& p : uniques[i].first) set.columns.emplace_back(p.name, p.order);
      set.resolve = uniques[i].second;
      sets.push_back(std::move(set));
    }
    t.unique_sets = std::move(sets);
  }
  t.name = std::move(name);
  return t;
}

// Searches in column order and returns the first match with its position. The pointer leads into
// columns, so a change to that vector can leave it dangling.
std::optional<std::pair<std::size_t, const Column*>> BTreeTable::get_column(std::string_view name) const {
  // Backs the normalized key when a new string is needed, so it has to live as long as the search.
  std::string buf;
  const std::string_view key = normalized_ident(name, buf);
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name && *columns[i].name == key) return std::make_pair(i, &columns[i]);
  return std::nullopt;
}

// Keeps one entry per column, empty where no COLLATE was declared, so a column's position can be
// used as the index.
std::vector<std::optional<CollationSeq>> BTreeTable::column_collations() const {
  std::vector<std::optional<CollationSeq>> out;
  out.reserve(columns.size());
  for (const Column& c : columns) out.push_back(c.collation);
  return out;
}

// Builds the text from the fields, not from the stored sql, and throws InternalFault on a column
// without a name. A STRICT table t with the sole column a, an INTEGER key, gives CREATE TABLE t (
// a INTEGER PRIMARY KEY ) STRICT.
std::string BTreeTable::to_sql() const {
  std::string out = "CREATE TABLE ";
  append_name(out, name);
  out += " (";
  // A single primary-key column is marked on the column; a composite key,
  // or one whose order differs from the columns', is a table constraint.
  const bool pk_on_column = primary_key_columns.size() <= 1;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& col = columns[i];
    if (!col.name) throw InternalFault("column name is None");
    if (i > 0) out += ',';
    out += ' ';
    append_name(out, *col.name);
    out += ' ';
    // A STRICT table only reads back with its own type names.
    out += is_strict ? std::string_view(col.ty_str) : type_sql_text(col.ty);
    if (col.unique) {
      out += " UNIQUE";
      append_conflict(out, col.unique_conflict);
    }
    // The flag is also set for a key declared on the table, so a PRIMARY KEY (a) constraint comes
    // back as a mark on column a. The grammar fixes the order of what follows: direction, conflict
    // clause, AUTOINCREMENT.
    if (col.primary_key && pk_on_column) {
      out += " PRIMARY KEY";
      if (!primary_key_columns.empty() && primary_key_columns[0].second == ast::SortOrder::Desc) out += " DESC";
      append_conflict(out, primary_key_conflict);
      if (autoincrement) out += " AUTOINCREMENT";
    }
    if (col.default_) {
      std::ostringstream text;
      text << *col.default_;
      out += " DEFAULT ";
      out += text.str();
    }
    if (col.notnull) out += " NOT NULL";
    if (col.collation) {
      out += " COLLATE ";
      out += ascii_upper(col.collation->name());
    }
  }
  if (!pk_on_column) {
    out += ", PRIMARY KEY ";
    append_sorted_list(out, primary_key_columns);
    append_conflict(out, primary_key_conflict);
  }
  if (unique_sets) {
    for (const UniqueSet& u : *unique_sets) {
      out += ", UNIQUE ";
      append_sorted_list(out, u.columns);
      append_conflict(out, u.resolve);
    }
  }
  // Foreign keys declared on a column are written as table constraints too. Their order in the
  // text is the order of this list, so reading it back numbers them the same way.
  for (const ForeignKeyDef& fk : foreign_keys) {
    out += ", FOREIGN KEY ";
    append_name_list(out, fk.from_cols);
    out += " REFERENCES ";
    append_name(out, fk.to_table);
    // Without a column list, SQL takes the reference to mean the parent's primary key.
    if (!fk.to_cols.empty()) {
      out += ' ';
      append_name_list(out, fk.to_cols);
    }
    if (fk.on_delete != "NO ACTION") out += " ON DELETE " + fk.on_delete;
    if (fk.on_update != "NO ACTION") out += " ON UPDATE " + fk.on_update;
    // NONE marks the absence of a MATCH clause and is not written.
    if (fk.match_clause != "NONE") {
      out += " MATCH ";
      out += fk.match_clause;
    }
  }
  out += " )";
  if (!has_rowid) out += " WITHOUT ROWID";
  // Table options are separated by commas, so STRICT needs one only when WITHOUT ROWID stands
  // before it.
  if (is_strict) out += has_rowid ? " STRICT" : ", STRICT";
  return out;
}

// The view's name is taken from the statement; row_name serves only the error message.
QuernResult<View> View::from_sql(std::string_view sql, std::string_view row_name) {
  std::uint32_t nesting = 0;
  std::optional<ast::Stmt> stmt = TRY(schema_detail::first_plain_statement(sql, &nesting));
  auto* create = stmt ? std::get_if<ast::Stmt::CreateView>(&stmt->node) : nullptr;
  if (create == nullptr)
    return fail(QuernError::corrupt("malformed sqlite_schema entry: expected a CREATE VIEW statement for " +
                                    std::string(row_name) + ", got: " + std::string(sql)));
  View v;
  v.name = normalize_ident(create->view_name.name.as_str());
  v.nesting = nesting;
  // Stays unset when the view lists no column names, which keeps that case apart from a list.
  if (create->columns) {
    std::vector<std::string> names;
    for (const ast::IndexedColumn& c : *create->columns) names.push_back(normalize_ident(c.col_name.as_str()));
    v.explicit_column_names = std::move(names);
  }
  v.sql = sql;
  // Moves the tree out of the parsed statement, so create->select must not be read after this.
  v.select = std::make_shared<ast::Select>(std::move(create->select));
  return v;
}

// The span borrows the column list of the table held in kind_, so it must not outlive that table
// or a change to its columns. A new alternative in kind_ will not compile until Visit has an
// overload that accepts it.
std::span<const Column> Table::columns() const noexcept {
  struct Visit {
    std::span<const Column> operator()(const std::shared_ptr<BTreeTable>& t) const noexcept { return t->columns; }
    std::span<const Column> operator()(const std::shared_ptr<PseudoTable>& t) const noexcept { return t->columns; }
    std::span<const Column> operator()(const std::shared_ptr<VirtualTable>& t) const noexcept { return t->columns; }
    std::span<const Column> operator()(const FromClauseSubquery& t) const noexcept { return t.columns; }
    std::span<const Column> operator()(const std::shared_ptr<View>& t) const noexcept { return t->columns; }
  };
  return std::visit(Visit{}, kind_);
}

// A position past the end gives null, so callers can probe without knowing the column count.
const Column* Table::get_column_at(std::size_t pos) const noexcept {
  const std::span<const Column> cols = columns();
  return pos < cols.size() ? &cols[pos] : nullptr;
}

// Freeing a plan can destroy further subqueries inside it, and plain recursion would use stack in
// proportion to the nesting. Here a nested destructor only queues its plan. With a holding b and b
// holding c, freeing a queues b, the loop frees b, which queues c, and the call depth stays the
// same throughout.
FromClauseSubquery::~FromClauseSubquery() {
  if (!plan) return;
  // The outermost destructor on this thread drains the list; the nested ones
  // it sets off only hand their plans over.
  thread_local std::vector<std::unique_ptr<SubqueryPlan>>* pending = nullptr;
  if (pending != nullptr) {
    pending->push_back(std::move(plan));
    return;
  }
  std::vector<std::unique_ptr<SubqueryPlan>> list;
  list.push_back(std::move(plan));
  pending = &list;
  while (!list.empty()) {
    // The plan is taken off the list before it is freed, because freeing it can push onto the same
    // vector and reallocate it.
    std::unique_ptr<SubqueryPlan> next = std::move(list.back());
    list.pop_back();
    next.reset();
  }
  // Has to be cleared before list goes out of scope, or the next destructor on this thread would
  // push into a dead vector.
  pending = nullptr;
}

}  // namespace quern_core
