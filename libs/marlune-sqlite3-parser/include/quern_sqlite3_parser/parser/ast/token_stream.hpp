#pragma once
// Writing syntax-tree nodes back as SQL text.
//
// A node writes itself as a sequence of tokens handed to a TokenStream; the
// stream alone decides where blanks go, so one tree always renders to one
// text. The stored text of CREATE statements and the names of result columns
// are produced this way, which makes the spacing rule part of the on-disk
// format: change it and stored schemas no longer compare equal to freshly
// rendered ones.

#include "support/result.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quern_sqlite3_parser::parser::ast {

// Token kinds used by the rendering, numbered as the tokenizer numbers them
// (the numbering is shared with the parser tables, so a value converts to
// and from the tokenizer's kind by a plain cast). Kinds the rendering never
// writes are not listed.
enum class TokenKind : std::uint16_t {
  SEMICOLON = 1,
  BEGIN = 5,
  TRANSACTION = 6,
  DEFERRED = 7,
  IMMEDIATE = 8,
  EXCLUSIVE = 9,
  COMMIT = 10,
  END = 11,
  ROLLBACK = 12,
  SAVEPOINT = 13,
  RELEASE = 14,
  TO = 15,
  TABLE = 16,
  CREATE = 17,
  IF = 18,
  NOT = 19,
  EXISTS = 20,
  TEMP = 21,
  LEFT_PAREN = 22,
  RIGHT_PAREN = 23,
  AS = 24,
  COMMA = 25,
  WITHOUT = 26,
  ABORT = 27,
  ACTION = 28,
  AFTER = 29,
  ANALYZE = 30,
  ASC = 31,
  ATTACH = 32,
  BEFORE = 33,
  BY = 34,
  CASCADE = 35,
  CAST = 36,
  CONFLICT = 37,
  DATABASE = 38,
  DESC = 39,
  DETACH = 40,
  EACH = 41,
  FAIL = 42,
  OR = 43,
  AND = 44,
  IS = 45,
  MATCH = 47,
  LIKE_WORD = 48,
  BETWEEN = 49,
  IN_ = 50,
  ISNULL = 51,
  NOTNULL = 52,
  NOT_EQUAL = 53,
  EQUAL = 54,
  GREATER = 55,
  LESS_EQUAL = 56,
  LESS = 57,
  GREATER_EQUAL = 58,
  ESCAPE = 59,
  IDENTIFIER = 60,
  COLUMN = 61,
  DO = 62,
  FOR = 63,
  IGNORE = 64,
  INITIALLY = 65,
  INSTEAD = 66,
  NO = 67,
  KEY = 68,
  OF = 69,
  OFFSET = 70,
  PRAGMA = 71,
  RAISE = 72,
  RECURSIVE = 73,
  REPLACE = 74,
  RESTRICT = 75,
  ROW = 76,
  ROWS = 77,
  TRIGGER = 78,
  VACUUM = 79,
  VIEW = 80,
  VIRTUAL = 81,
  WITH = 82,
  NULLS = 83,
  FIRST = 84,
  LAST = 85,
  CURRENT = 86,
  FOLLOWING = 87,
  PARTITION = 88,
  PRECEDING = 89,
  RANGE = 90,
  UNBOUNDED = 91,
  EXCLUDE = 92,
  GROUPS = 93,
  OTHERS = 94,
  TIES = 95,
  MATERIALIZED = 98,
  REINDEX = 99,
  RENAME = 100,
  CTIME_WORD = 101,
  WILDCARD = 102,
  BIT_AND = 103,
  BIT_OR = 104,
  LEFT_SHIFT = 105,
  RIGHT_SHIFT = 106,
  PLUS = 107,
  MINUS = 108,
  STAR = 109,
  SLASH = 110,
  PERCENT = 111,
  CONCAT = 112,
  ARROW = 113,
  COLLATE = 114,
  BIT_NOT = 115,
  ON = 116,
  INDEXED = 117,
  STRING = 118,
  JOIN_WORD = 119,
  CONSTRAINT = 120,
  DEFAULT = 121,
  NULL_ = 122,
  PRIMARY = 123,
  UNIQUE = 124,
  CHECK = 125,
  REFERENCES = 126,
  AUTOINCREMENT = 127,
  INSERT = 128,
  DELETE_ = 129,
  UPDATE = 130,
  SET = 131,
  DEFERRABLE = 132,
  FOREIGN = 133,
  DROP = 134,
  UNION = 135,
  ALL = 136,
  EXCEPT = 137,
  INTERSECT = 138,
  SELECT = 139,
  VALUES = 140,
  DISTINCT = 141,
  DOT = 142,
  FROM = 143,
  JOIN = 144,
  USING = 145,
  ORDER = 146,
  GROUP = 147,
  HAVING = 148,
  LIMIT = 149,
  WHERE = 150,
  RETURNING = 151,
  INTO = 152,
  NOTHING = 153,
  BLOB = 154,
  FLOAT = 155,
  VARIABLE = 157,
  CASE = 158,
  WHEN = 159,
  THEN = 160,
  ELSE = 161,
  INDEX = 162,
  ALTER = 163,
  ADD = 164,
  WINDOW = 165,
  OVER = 166,
  FILTER = 167,
};

// The fixed text of a kind (a keyword in capitals, or an operator or
// punctuation text); none for the kinds whose text varies with the token.
std::optional<std::string_view> fixed_text(TokenKind kind) noexcept;

// The only way a stream fails: the output it writes to refused the text.
struct StreamError {
  bool operator==(const StreamError&) const = default;
};

using TokenResult = support::Result<void, StreamError>;

// A sink for tokens; implementations apply the spacing rule.
class TokenStream {
 public:
  virtual ~TokenStream() = default;
  virtual TokenResult append(TokenKind kind, std::optional<std::string_view> text) = 0;
  TokenResult append(TokenKind kind) { return append(kind, std::nullopt); }
};

// Appends to a string; never fails.
class WriteTokenStream final : public TokenStream {
 public:
  explicit WriteTokenStream(std::string& out) : out_(out) {}
  using TokenStream::append;
  TokenResult append(TokenKind kind, std::optional<std::string_view> text) override;

 private:
  std::string& out_;
  bool spaced_ = true;
};

// Writes to an output stream; fails at the first write the stream refuses.
// Used by the display forms of the tree's values.
class FmtTokenStream final : public TokenStream {
 public:
  explicit FmtTokenStream(std::ostream& out) : out_(out) {}
  using TokenStream::append;
  TokenResult append(TokenKind kind, std::optional<std::string_view> text) override;

 private:
  std::ostream& out_;
  bool spaced_ = true;
};

// Writes one name as an identifier token: the text exactly as written, or
// two double quotes for an empty name. Nothing is quoted or escaped here; a
// name keeps the quoting it was written with.
TokenResult double_quote(std::string_view name, TokenStream& stream);

}  // namespace quern_sqlite3_parser::parser::ast
