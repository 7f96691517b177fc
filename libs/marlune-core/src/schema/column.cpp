/*
 * Turns a parsed column definition into the schema's Column and maps declared type names to the
 * storage type they stand for. Column::from keeps the declared type text, passes it through
 * type_from_declared, then folds the constraints into flags and values on the column.
 */
#include "quern_core/schema/column.hpp"

#include "quern_core/util.hpp"

namespace quern_core {
namespace {

bool contains(std::string_view s, std::string_view part) noexcept { return s.find(part) != std::string_view::npos; }

}  // namespace

std::string_view type_sql_text(Type ty) noexcept {
  switch (ty) {
    case Type::Text: return "TEXT";
    case Type::Numeric: return "NUMERIC";
    case Type::Integer: return "INTEGER";
    case Type::Real: return "REAL";
    case Type::Blob: return "BLOB";
    case Type::Null: break;
  }
  return "";
}

// Tests run in a fixed order over the upper-cased name and the first hit wins: "CHARINT" holds
// both INT and CHAR and gives Integer, while "DECIMAL(10,2)" matches nothing and falls through to
// Numeric.
Type type_from_declared(std::string_view type_name) {
  std::string u(type_name);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (contains(u, "INT")) return Type::Integer;
  if (contains(u, "CHAR") || contains(u, "CLOB") || contains(u, "TEXT")) return Type::Text;
  if (contains(u, "BLOB") || u.empty()) return Type::Blob;
  if (contains(u, "REAL") || contains(u, "FLOA") || contains(u, "DOUB")) return Type::Real;
  return Type::Numeric;
}

QuernResult<Column> Column::from(ast::ColumnDefinition def) {
  Column col;
  col.name = def.col_name.as_str();
  if (def.col_type) {
    col.ty_str = std::move(def.col_type->name);
    // Reads col.ty_str because the name has just been moved out of def.
    col.ty = type_from_declared(col.ty_str);
  }
  // Constraints apply in written order, so a later DEFAULT or COLLATE replaces an earlier one.
  for (ast::NamedColumnConstraint& named : def.constraints) {
    auto& c = named.constraint.value;
    if (std::holds_alternative<ast::ColumnConstraint::PrimaryKey>(c)) {
      col.primary_key = true;
    } else if (const auto* n = std::get_if<ast::ColumnConstraint::NotNull>(&c)) {
      // An explicit NULL constraint also arrives as NotNull, with nullable set, and leaves the
      // flag alone.
      if (!n->nullable) col.notnull = true;
    } else if (const auto* u = std::get_if<ast::ColumnConstraint::Unique>(&c)) {
      col.unique = true;
      if (u->conflict_clause) col.unique_conflict = *u->conflict_clause;
    } else if (auto* d = std::get_if<ast::ColumnConstraint::Default>(&c)) {
      col.default_ = std::move(d->expr);
    } else if (const auto* k = std::get_if<ast::ColumnConstraint::Collate>(&c)) {
      col.collation = TRY(CollationSeq::from_name(strip_quotes(k->collation_name.as_str())));
    } else if (std::holds_alternative<ast::ColumnConstraint::Generated>(c)) {
      col.is_generated = true;
    }
  }
  col.is_rowid_alias = col.primary_key && col.ty == Type::Integer;
  return col;
}

}  // namespace quern_core
