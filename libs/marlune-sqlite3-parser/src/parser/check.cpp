// Checks of complete statements: what the grammar accepts but the engine
// refuses. They only read the tree.

#include "quern_sqlite3_parser/parser/constructors.hpp"
#include "support/ascii.hpp"

namespace quern_sqlite3_parser::parser::ast {

namespace {

// Wraps the message as a custom parser error; the result converts to VoidResult, so a check can
// return it directly.
support::Unexpected<ParserError> fail(std::string message) {
  return support::unexpected(ParserError::custom(std::move(message)));
}

// T is a constraint alternative, matched by type alone; the constraint's own contents are not
// looked at.
template <class T>
bool has_constraint(const ColumnDefinition& col) {
  for (const auto& c : col.constraints) {
    if (std::holds_alternative<T>(c.constraint.value)) return true;
  }
  return false;
}

// Compares the number of listed columns with the number of values supplied. Without a column list
// there is nothing to compare here, so the statement passes.
VoidResult check_insert(const Stmt::Insert& ins) {
  if (!ins.columns) return {};
  const std::size_t listed = ins.columns->size();
  // This case must return before the std::get below, which throws if the body does not hold a
  // Select.
  if (std::holds_alternative<InsertBody::DefaultValues>(ins.body.value)) {
    return fail("0 values for " + std::to_string(listed) + " columns");
  }
  const auto& sel = std::get<InsertBody::Select>(ins.body.value);
  // An empty column_count means the width is not known from the tree, so the check is skipped. A
  // count of 3 against 2 listed columns gives "3 values for 2 columns".
  if (const auto n = column_count(*sel.select->body.select); n && *n != listed) {
    return fail(std::to_string(*n) + " values for " + std::to_string(listed) + " columns");
  }
  return {};
}

VoidResult check_view(const Stmt::CreateView& view) {
  if (!view.columns) return {};
  const auto& cols = *view.columns;
  // Each pair is compared once, and this runs before the width check, so a list with both faults
  // reports the duplicate.
  for (std::size_t i = 0; i < cols.size(); ++i) {
    for (std::size_t j = i + 1; j < cols.size(); ++j) {
      if (cols[i].col_name == cols[j].col_name) return fail("duplicate column name: " + display(cols[i].col_name));
    }
  }
  if (const auto n = column_count(*view.select.body.select); n && *n != cols.size()) {
    return fail("expected " + std::to_string(cols.size()) + " columns for " + display(view.view_name) + " but got " +
                std::to_string(*n));
  }
  return {};
}

}  // namespace

// Bodies other than a column list pass unchecked. The checks run in a fixed order and stop at the
// first failure, which decides the message the user sees.
VoidResult check_create_table_body(const CreateTableBody& body, const QualifiedName& tbl_name) {
  const auto* def = std::get_if<CreateTableBody::ColumnsAndConstraints>(&body.value);
  if (def == nullptr) return {};
  for (const auto& [name, col] : def->columns) {
    if (name == std::string_view("rowid")) return fail("cannot use reserved word: ROWID");
  }
  // Starts true and stays so only if each column is generated, so an empty column list is refused
  // too.
  bool all_generated = true;
  for (const auto& [name, col] : def->columns) all_generated = all_generated && has_constraint<ColumnConstraint::Generated>(col);
  if (all_generated) return fail("must have at least one non-generated column");
  // STRICT tables need a type on each column, and the whole type name must equal one of the six
  // below, ignoring ASCII case: "int" passes, "VARCHAR" does not.
  if (def->options.contains(TableOptions::STRICT)) {
    for (const auto& [name, col] : def->columns) {
      if (!col.col_type) return fail("missing datatype for " + display(tbl_name) + "." + display(name));
      const std::string& t = col.col_type->name;
      bool known = false;
      for (const char* k : {"INT", "INTEGER", "REAL", "TEXT", "BLOB", "ANY"}) known = known || support::ascii_iequals(t, k);
      if (!known) {
        return fail("unknown datatype for " + display(tbl_name) + "." + display(name) + ": \"" + t + "\"");
      }
    }
  }
  // Without a rowid the table needs a declared key, which may stand on a column or among the table
  // constraints, so both places are searched.
  if (def->options.contains(TableOptions::WITHOUT_ROWID)) {
    bool has_pk = false;
    for (const auto& [name, col] : def->columns) has_pk = has_pk || has_constraint<ColumnConstraint::PrimaryKey>(col);
    if (def->constraints) {
      for (const auto& c : *def->constraints) {
        has_pk = has_pk || std::holds_alternative<TableConstraint::PrimaryKey>(c.constraint.value);
      }
    }
    if (!has_pk) return fail("PRIMARY KEY missing on table " + display(tbl_name));
  }
  return {};
}

// Picks the check by the statement's type. With if constexpr, only the matching branch is
// instantiated for each type, so a branch may use fields the other statements lack. Types with no
// branch pass.
VoidResult check_stmt(const Stmt& stmt) {
  return std::visit(
      [](const auto& s) -> VoidResult {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Stmt::AlterTable>) {
          // Only ADD COLUMN is examined; other alterations pass. The first offending constraint in
          // source order decides the message.
          if (const auto* add = std::get_if<AlterTableBody::AddColumn>(&s.body.value)) {
            for (const auto& c : add->column.constraints) {
              if (std::holds_alternative<ColumnConstraint::PrimaryKey>(c.constraint.value)) {
                return fail("Cannot add a PRIMARY KEY column");
              }
              if (std::holds_alternative<ColumnConstraint::Unique>(c.constraint.value)) {
                return fail("Cannot add a UNIQUE column");
              }
            }
          }
          return {};
        } else if constexpr (std::is_same_v<T, Stmt::CreateTable>) {
          // A temporary table may be unqualified or carry the TEMP schema; another schema, as in
          // CREATE TEMP TABLE main.t, is refused.
          if (s.temporary && s.tbl_name.db_name && !(*s.tbl_name.db_name == std::string_view("TEMP"))) {
            return fail("temporary table name must be unqualified");
          }
          return check_create_table_body(s.body, s.tbl_name);
        } else if constexpr (std::is_same_v<T, Stmt::CreateView>) {
          return check_view(s);
        } else if constexpr (std::is_same_v<T, Stmt::Delete>) {
          // ORDER BY only matters here for choosing which rows a LIMIT keeps, so it is refused
          // alone; LIMIT alone passes.
          if (s.order_by && !s.limit) return fail("ORDER BY without LIMIT on DELETE");
          return {};
        } else if constexpr (std::is_same_v<T, Stmt::Update>) {
          if (s.order_by && !s.limit) return fail("ORDER BY without LIMIT on UPDATE");
          return {};
        } else if constexpr (std::is_same_v<T, Stmt::Insert>) {
          return check_insert(s);
        } else {
          return {};
        }
      },
      stmt.node);
}

}  // namespace quern_sqlite3_parser::parser::ast
