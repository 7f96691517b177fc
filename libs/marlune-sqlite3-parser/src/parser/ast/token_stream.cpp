#include "quern_sqlite3_parser/parser/ast/token_stream.hpp"

#include <array>

namespace quern_sqlite3_parser::parser::ast {
namespace {

constexpr std::size_t kKindCount = 168;

constexpr std::array<std::string_view, kKindCount> make_texts() {
  std::array<std::string_view, kKindCount> t{};
  using K = TokenKind;
  auto set = [&t](K k, std::string_view s) { t[static_cast<std::size_t>(k)] = s; };
  set(K::SEMICOLON, ";");
  set(K::BEGIN, "BEGIN");
  set(K::TRANSACTION, "TRANSACTION");
  set(K::DEFERRED, "DEFERRED");
  set(K::IMMEDIATE, "IMMEDIATE");
  set(K::EXCLUSIVE, "EXCLUSIVE");
  set(K::COMMIT, "COMMIT");
  set(K::END, "END");
  set(K::ROLLBACK, "ROLLBACK");
  set(K::SAVEPOINT, "SAVEPOINT");
  set(K::RELEASE, "RELEASE");
  set(K::TO, "TO");
  set(K::TABLE, "TABLE");
  set(K::CREATE, "CREATE");
  set(K::IF, "IF");
  set(K::NOT, "NOT");
  set(K::EXISTS, "EXISTS");
  set(K::TEMP, "TEMP");
  set(K::LEFT_PAREN, "(");
  set(K::RIGHT_PAREN, ")");
  set(K::AS, "AS");
  set(K::COMMA, ",");
  set(K::WITHOUT, "WITHOUT");
  set(K::ABORT, "ABORT");
  set(K::ACTION, "ACTION");
  set(K::AFTER, "AFTER");
  set(K::ANALYZE, "ANALYZE");
  set(K::ASC, "ASC");
  set(K::ATTACH, "ATTACH");
  set(K::BEFORE, "BEFORE");
  set(K::BY, "BY");
  set(K::CASCADE, "CASCADE");
  set(K::CAST, "CAST");
  set(K::CONFLICT, "CONFLICT");
  set(K::DATABASE, "DATABASE");
  set(K::DESC, "DESC");
  set(K::DETACH, "DETACH");
  set(K::EACH, "EACH");
  set(K::FAIL, "FAIL");
  set(K::OR, "OR");
  set(K::AND, "AND");
  set(K::IS, "IS");
  set(K::MATCH, "MATCH");
  set(K::BETWEEN, "BETWEEN");
  set(K::IN_, "IN");
  set(K::ISNULL, "ISNULL");
  set(K::NOTNULL, "NOTNULL");
  set(K::NOT_EQUAL, "<>");
  set(K::EQUAL, "=");
  set(K::GREATER, ">");
  set(K::LESS_EQUAL, "<=");
  set(K::LESS, "<");
  set(K::GREATER_EQUAL, ">=");
  set(K::ESCAPE, "ESCAPE");
  set(K::COLUMN, "COLUMN");
  set(K::DO, "DO");
  set(K::FOR, "FOR");
  set(K::IGNORE, "IGNORE");
  set(K::INITIALLY, "INITIALLY");
  set(K::INSTEAD, "INSTEAD");
  set(K::NO, "NO");
  set(K::KEY, "KEY");
  set(K::OF, "OF");
  set(K::OFFSET, "OFFSET");
  set(K::PRAGMA, "PRAGMA");
  set(K::RAISE, "RAISE");
  set(K::RECURSIVE, "RECURSIVE");
  set(K::REPLACE, "REPLACE");
  set(K::RESTRICT, "RESTRICT");
  set(K::ROW, "ROW");
  set(K::ROWS, "ROWS");
  set(K::TRIGGER, "TRIGGER");
  set(K::VACUUM, "VACUUM");
  set(K::VIEW, "VIEW");
  set(K::VIRTUAL, "VIRTUAL");
  set(K::WITH, "WITH");
  set(K::NULLS, "NULLS");
  set(K::FIRST, "FIRST");
  set(K::LAST, "LAST");
  set(K::CURRENT, "CURRENT");
  set(K::FOLLOWING, "FOLLOWING");
  set(K::PARTITION, "PARTITION");
  set(K::PRECEDING, "PRECEDING");
  set(K::RANGE, "RANGE");
  set(K::UNBOUNDED, "UNBOUNDED");
  set(K::EXCLUDE, "EXCLUDE");
  set(K::GROUPS, "GROUPS");
  set(K::OTHERS, "OTHERS");
  set(K::TIES, "TIES");
  set(K::MATERIALIZED, "MATERIALIZED");
  set(K::REINDEX, "REINDEX");
  set(K::RENAME, "RENAME");
  set(K::BIT_AND, "&");
  set(K::BIT_OR, "|");
  set(K::LEFT_SHIFT, "<<");
  set(K::RIGHT_SHIFT, ">>");
  set(K::PLUS, "+");
  set(K::MINUS, "-");
  set(K::STAR, "*");
  set(K::SLASH, "/");
  set(K::PERCENT, "%");
  set(K::CONCAT, "||");
  set(K::COLLATE, "COLLATE");
  set(K::BIT_NOT, "~");
  set(K::ON, "ON");
  set(K::INDEXED, "INDEXED");
  set(K::CONSTRAINT, "CONSTRAINT");
  set(K::DEFAULT, "DEFAULT");
  set(K::NULL_, "NULL");
  set(K::PRIMARY, "PRIMARY");
  set(K::UNIQUE, "UNIQUE");
  set(K::CHECK, "CHECK");
  set(K::REFERENCES, "REFERENCES");
  set(K::AUTOINCREMENT, "AUTOINCREMENT");
  set(K::INSERT, "INSERT");
  set(K::DELETE_, "DELETE");
  set(K::UPDATE, "UPDATE");
  set(K::SET, "SET");
  set(K::DEFERRABLE, "DEFERRABLE");
  set(K::FOREIGN, "FOREIGN");
  set(K::DROP, "DROP");
  set(K::UNION, "UNION");
  set(K::ALL, "ALL");
  set(K::EXCEPT, "EXCEPT");
  set(K::INTERSECT, "INTERSECT");
  set(K::SELECT, "SELECT");
  set(K::VALUES, "VALUES");
  set(K::DISTINCT, "DISTINCT");
  set(K::DOT, ".");
  set(K::FROM, "FROM");
  set(K::JOIN, "JOIN");
  set(K::USING, "USING");
  set(K::ORDER, "ORDER");
  set(K::GROUP, "GROUP");
  set(K::HAVING, "HAVING");
  set(K::LIMIT, "LIMIT");
  set(K::WHERE, "WHERE");
  set(K::RETURNING, "RETURNING");
  set(K::INTO, "INTO");
  set(K::NOTHING, "NOTHING");
  set(K::CASE, "CASE");
  set(K::WHEN, "WHEN");
  set(K::THEN, "THEN");
  set(K::ELSE, "ELSE");
  set(K::INDEX, "INDEX");
  set(K::ALTER, "ALTER");
  set(K::ADD, "ADD");
  set(K::WINDOW, "WINDOW");
  set(K::OVER, "OVER");
  set(K::FILTER, "FILTER");
  return t;
}

constexpr auto kTexts = make_texts();

// Tab, line feed, form feed, carriage return and blank; vertical tab is not
// counted, so a text holding one is written as ordinary text.
bool is_blank_text(std::string_view s) noexcept {
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  }
  return true;
}

// The spacing rule shared by both streams. `write` appends a piece of text
// and reports whether the output took it.
template <class Write>
bool apply_rule(bool& spaced, TokenKind kind, std::optional<std::string_view> text, Write&& write) {
  if (!spaced && kind != TokenKind::SEMICOLON && kind != TokenKind::RIGHT_PAREN && kind != TokenKind::COMMA &&
      kind != TokenKind::DOT) {
    if (!write(" ")) return false;
    spaced = true;
  }
  if (kind == TokenKind::BLOB) {
    // The closing apostrophe ends the token; `spaced` is left as it was.
    if (!write("X'")) return false;
    if (text && !write(*text)) return false;
    return write("'");
  }
  if (auto fixed = fixed_text(kind)) {
    if (!write(*fixed)) return false;
    spaced = kind == TokenKind::LEFT_PAREN || kind == TokenKind::DOT;
  }
  if (text) {
    spaced = is_blank_text(*text);
    if (!write(*text)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> fixed_text(TokenKind kind) noexcept {
  auto i = static_cast<std::size_t>(kind);
  if (i >= kKindCount || kTexts[i].empty()) return std::nullopt;
  return kTexts[i];
}

TokenResult WriteTokenStream::append(TokenKind kind, std::optional<std::string_view> text) {
  apply_rule(spaced_, kind, text, [this](std::string_view s) {
    out_.append(s);
    return true;
  });
  return {};
}

TokenResult FmtTokenStream::append(TokenKind kind, std::optional<std::string_view> text) {
  bool ok = apply_rule(spaced_, kind, text, [this](std::string_view s) {
    out_.write(s.data(), static_cast<std::streamsize>(s.size()));
    return static_cast<bool>(out_);
  });
  if (!ok) return support::unexpected(StreamError{});
  return {};
}

TokenResult double_quote(std::string_view name, TokenStream& stream) {
  if (name.empty()) return stream.append(TokenKind::IDENTIFIER, std::string_view("\"\""));
  return stream.append(TokenKind::IDENTIFIER, name);
}

}  // namespace quern_sqlite3_parser::parser::ast
