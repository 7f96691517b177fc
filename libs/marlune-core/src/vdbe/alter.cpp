#include "quern_core/vdbe/alter.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/util.hpp"
#include "quern_sqlite3_parser/dialect/token.hpp"
#include "quern_sqlite3_parser/lexer/scan.hpp"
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

// The CREATE TABLE text with every reference to the column `from` (key
// form) written as `to`: the column's own name, and the names in CHECK,
// DEFAULT and generated-column expressions and in key lists. The text is
// edited in place, so that everything else in it stays as it was written.
// Left alone are the table's name, type words, constraint and collation
// names, function names, and the columns of the table a foreign key refers to.
std::optional<std::string> rename_column_in_table_sql(std::string_view sql, std::string_view from,
                                                      std::string_view to) {
  using dialect::TokenType;
  quern_sqlite3_parser::lexer::Scanner scanner;
  struct Token {
    TokenType kind;
    std::size_t start, end;
    std::string_view text;
  };
  std::vector<Token> tokens;
  for (;;) {
    auto scanned = scanner.scan(sql);
    if (!scanned) return std::nullopt;
    if (!scanned->token) break;
    tokens.push_back(Token{scanned->token->kind, scanned->start, scanned->end, scanned->token->text});
  }
  const auto starts_constraint = [](TokenType k) {
    switch (k) {
      case TokenType::CONSTRAINT: case TokenType::PRIMARY: case TokenType::NOT: case TokenType::NULL_:
      case TokenType::UNIQUE: case TokenType::CHECK: case TokenType::DEFAULT: case TokenType::COLLATE:
      case TokenType::REFERENCES: case TokenType::GENERATED: case TokenType::AS: case TokenType::FOREIGN:
        return true;
      default:
        return false;
    }
  };
  std::vector<std::pair<std::size_t, std::size_t>> edits;  // byte ranges to replace
  std::size_t i = 0;
  while (i < tokens.size() && tokens[i].kind != TokenType::LEFT_PAREN) ++i;
  int depth = 0;
  bool at_definition_start = true;
  bool in_type = false;
  int references_depth = -1;  // the depth of a REFERENCES clause's column list being skipped
  for (; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenType::LEFT_PAREN) {
      ++depth;
      if (depth == 1) at_definition_start = true;
      continue;
    }
    if (t.kind == TokenType::RIGHT_PAREN) {
      if (depth == references_depth) references_depth = -1;
      if (--depth == 0) break;
      continue;
    }
    if (depth == 1 && t.kind == TokenType::COMMA) {
      at_definition_start = true;
      in_type = false;
      continue;
    }
    const bool is_name = t.kind == TokenType::IDENTIFIER;
    if (at_definition_start) {
      at_definition_start = false;
      if (!starts_constraint(t.kind) && is_name) {
        // A column definition: its name, then its type words.
        if (normalize_ident(t.text) == from) edits.emplace_back(t.start, t.end);
        in_type = true;
        continue;
      }
    }
    if (in_type) {
      if (depth > 1 || !starts_constraint(t.kind)) continue;
      in_type = false;
    }
    if (t.kind == TokenType::REFERENCES) {
      // The table referred to, and its column list.
      if (i + 2 < tokens.size() && tokens[i + 2].kind == TokenType::LEFT_PAREN) references_depth = depth + 1;
      ++i;
      continue;
    }
    if (references_depth != -1 || !is_name) continue;
    const TokenType before = i > 0 ? tokens[i - 1].kind : TokenType::EOI;
    if (before == TokenType::CONSTRAINT || before == TokenType::COLLATE) continue;
    if (i + 1 < tokens.size() && tokens[i + 1].kind == TokenType::LEFT_PAREN) continue;  // a function
    if (i + 1 < tokens.size() && tokens[i + 1].kind == TokenType::DOT) continue;         // a qualifier
    if (normalize_ident(t.text) == from) edits.emplace_back(t.start, t.end);
  }
  std::string out(sql);
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) out.replace(it->first, it->second - it->first, to);
  return out;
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
        // The renamed column keeps its place among the others; every
        // reference to the column, in key lists and expressions as well, is
        // renamed too: left alone it would name a column that no longer
        // exists.
        const auto edited = rename_column_in_table_sql(sql, from, written_name(to).as_str());
        if (!edited) return fail(malformed("ALTER TABLE RENAME COLUMN", sql));
        new_sql = Value::build_text(*edited);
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
