#include "quern_core/vdbe/alter.hpp"

#include <string>
#include <string_view>

#include "quern_core/util.hpp"
#include "quern_sqlite3_parser/dialect/token.hpp"
#include "schema/sql_reader.hpp"
#include "vdbe/register_value.hpp"

namespace quern_core::vdbe {
namespace {

namespace ast = quern_sqlite3_parser::parser::ast;
namespace dialect = quern_sqlite3_parser::dialect;

const Value& text_arg(const Register& r, const char* fault) {
  const Value& v = register_value(r);
  if (!v.is_text()) throw InternalFault(fault);
  return v;
}

// The new name as it is written into a statement. Names arrive in key form;
// one that is not a bare identifier, or is a keyword, is enclosed in quote
// characters it does not contain, so that the stored statement parses again
// and its key form is the same name.
ast::Name written_name(std::string_view key) {
  if (dialect::is_identifier(key) && !dialect::keyword(key)) return ast::Name(std::string(key));
  std::string open = "\"", close = "\"";
  if (key.find('"') != std::string_view::npos) {
    if (key.find(']') == std::string_view::npos) open = "[", close = "]";
    else if (key.find('`') == std::string_view::npos) open = close = "`";
  }
  return ast::Name(open + std::string(key) + close);
}

// Renames a bare column reference; other expressions stay as they are.
void rename_column_ref(ast::Expr& e, std::string_view from, const ast::Name& to) {
  if (auto* id = e.get_if<ast::Expr::Id>()) {
    if (normalize_ident(id->id.text) == from) id->id.text = to.as_str();
  } else if (auto* name = e.get_if<ast::Expr::Name>()) {
    if (normalize_ident(name->name.as_str()) == from) name->name = to;
  }
}

QuernError malformed(std::string_view what, std::string_view sql) {
  return QuernError::corrupt("malformed sqlite_schema entry during " + std::string(what) + ": " + std::string(sql));
}

// The row's type, rootpage and sql pass through; name and tbl_name are
// checked here.
struct RowArgs {
  const Value& type;
  const Value& name;
  const Value& tbl_name;
  const Value& rootpage;
  const Value& sql;
};

RowArgs read_row(std::span<const Register> args, std::size_t want) {
  if (args.size() != want) throw InternalFault("ALTER TABLE rename function called with a wrong register count");
  const Value& rootpage = register_value(args[3]);
  const Value& name = text_arg(args[1], "sqlite_schema.name should be TEXT");
  const Value& tbl_name = text_arg(args[2], "sqlite_schema.tbl_name should be TEXT");
  if (!rootpage.is_integer()) throw InternalFault("sqlite_schema.root_page should be INTEGER");
  return RowArgs{register_value(args[0]), name, tbl_name, rootpage, register_value(args[4])};
}

}  // namespace

QuernResult<SchemaRowValues> exec_alter_table(AlterTableFunc func, std::span<const Register> args) {
  return func == AlterTableFunc::RenameTable ? exec_rename_table(args) : exec_rename_column(args);
}

QuernResult<SchemaRowValues> exec_rename_table(std::span<const Register> args) {
  const RowArgs row = read_row(args, 7);
  const std::string from = normalize_ident(text_arg(args[5], "rename_from parameter should be TEXT").text_view());
  const std::string to = normalize_ident(text_arg(args[6], "rename_to parameter should be TEXT").text_view());

  // Stored names are compared in key form too: a table filed as "MyTab" is
  // the table mytab, and its row must follow its statement.
  const std::string name = normalize_ident(row.name.text_view());
  const std::string prefix = "sqlite_autoindex_" + from + "_";
  Value new_name;
  if (name.starts_with(prefix)) new_name = Value::build_text("sqlite_autoindex_" + to + "_" + std::string(name.substr(prefix.size())));
  else if (name == from) new_name = Value::build_text(to);
  else new_name = row.name;
  Value new_tbl_name = normalize_ident(row.tbl_name.text_view()) == from ? Value::build_text(to) : row.tbl_name;

  Value new_sql = row.sql;
  if (row.sql.is_text()) {
    const std::string_view sql = row.sql.text_view();
    auto stmt = TRY(schema_detail::first_plain_statement(sql));
    if (!stmt) return fail(malformed("ALTER TABLE RENAME", "expected a statement, got: " + std::string(sql)));
    if (auto* index = std::get_if<ast::Stmt::CreateIndex>(&stmt->node)) {
      if (normalize_ident(index->tbl_name.as_str()) == from) {
        index->tbl_name = written_name(to);
        new_sql = Value::build_text(ast::format(*stmt));
      }
    } else if (auto* table = std::get_if<ast::Stmt::CreateTable>(&stmt->node)) {
      if (normalize_ident(table->tbl_name.name.as_str()) == from) {
        table->tbl_name = ast::QualifiedName::single(written_name(to));
        new_sql = Value::build_text(ast::format(*stmt));
      }
    } else if (!std::holds_alternative<ast::Stmt::CreateTrigger>(stmt->node) &&
               !std::holds_alternative<ast::Stmt::CreateView>(stmt->node) &&
               !std::holds_alternative<ast::Stmt::CreateVirtualTable>(stmt->node)) {
      return fail(malformed("ALTER TABLE RENAME",
                            "expected a CREATE TABLE/INDEX/VIEW/TRIGGER/VIRTUAL TABLE statement, got: " + std::string(sql)));
    }
  }
  return SchemaRowValues{row.type, std::move(new_name), std::move(new_tbl_name), row.rootpage, std::move(new_sql)};
}

QuernResult<SchemaRowValues> exec_rename_column(std::span<const Register> args) {
  const RowArgs row = read_row(args, 8);
  const std::string table = normalize_ident(text_arg(args[5], "table parameter should be TEXT").text_view());
  const std::string from = normalize_ident(text_arg(args[6], "rename_from parameter should be TEXT").text_view());
  const std::string to = normalize_ident(text_arg(args[7], "rename_to parameter should be TEXT").text_view());

  Value new_sql = row.sql;
  if (normalize_ident(row.tbl_name.text_view()) == table && row.sql.is_text()) {
    const std::string_view sql = row.sql.text_view();
    auto stmt = TRY(schema_detail::first_plain_statement(sql));
    if (!stmt) return fail(malformed("ALTER TABLE RENAME COLUMN", "expected a statement, got: " + std::string(sql)));
    if (auto* index = std::get_if<ast::Stmt::CreateIndex>(&stmt->node)) {
      if (normalize_ident(index->tbl_name.as_str()) == table) {
        const ast::Name new_key = written_name(to);
        for (ast::SortedColumn& column : index->columns) rename_column_ref(column.expr, from, new_key);
        new_sql = Value::build_text(ast::format(*stmt));
      }
    } else if (auto* create = std::get_if<ast::Stmt::CreateTable>(&stmt->node)) {
      if (normalize_ident(create->tbl_name.name.as_str()) == table) {
        auto* body = std::get_if<ast::CreateTableBody::ColumnsAndConstraints>(&create->body.value);
        if (!body)
          return fail(malformed("ALTER TABLE RENAME COLUMN",
                                "expected a CREATE TABLE statement with explicit columns, got: " + std::string(sql)));
        // Column names compare in key form, as every other name here.
        bool found = false;
        for (const auto& [key, def] : body->columns) {
          const std::string k = normalize_ident(key.as_str());
          if (k == from) found = true;
          else if (k == to) throw InternalFault("column being renamed to should not be present");
        }
        if (!found) throw InternalFault("column being renamed should be present");
        // The renamed column keeps its place among the others.
        const ast::Name new_key = written_name(to);
        ast::NameMap<ast::ColumnDefinition> columns;
        for (auto& [key, def] : body->columns) {
          if (normalize_ident(key.as_str()) == from) {
            def.col_name = new_key;
            (void)columns.insert(new_key, std::move(def));
          } else {
            (void)columns.insert(std::move(key), std::move(def));
          }
        }
        body->columns = std::move(columns);
        // Key and foreign-key column lists name columns directly; left
        // alone they would name a column that no longer exists, and the
        // stored table would lose its key when read back.
        if (body->constraints) {
          for (ast::NamedTableConstraint& named : *body->constraints) {
            auto& c = named.constraint.value;
            if (auto* pk = std::get_if<ast::TableConstraint::PrimaryKey>(&c)) {
              for (ast::SortedColumn& term : pk->columns) rename_column_ref(term.expr, from, new_key);
            } else if (auto* unique = std::get_if<ast::TableConstraint::Unique>(&c)) {
              for (ast::SortedColumn& term : unique->columns) rename_column_ref(term.expr, from, new_key);
            } else if (auto* fk = std::get_if<ast::TableConstraint::ForeignKey>(&c)) {
              for (ast::IndexedColumn& col : fk->columns)
                if (normalize_ident(col.col_name.as_str()) == from) col.col_name = new_key;
            }
          }
        }
        new_sql = Value::build_text(ast::format(*stmt));
      }
    } else if (!std::holds_alternative<ast::Stmt::CreateTrigger>(stmt->node) &&
               !std::holds_alternative<ast::Stmt::CreateView>(stmt->node) &&
               !std::holds_alternative<ast::Stmt::CreateVirtualTable>(stmt->node)) {
      return fail(malformed("ALTER TABLE RENAME COLUMN",
                            "expected a CREATE TABLE/INDEX/VIEW/TRIGGER/VIRTUAL TABLE statement, got: " + std::string(sql)));
    }
  }
  return SchemaRowValues{row.type, row.name, row.tbl_name, row.rootpage, std::move(new_sql)};
}

}  // namespace quern_core::vdbe
