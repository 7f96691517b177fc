#pragma once
// Token kinds of the SQL dialect, the text carrier of a token and the keyword
// table.
//
// The numbering of TokenType is fixed: the parse tables are indexed by it, and
// the syntax tree writes tokens back by kind. Kinds 0 to 167 are the grammar's
// terminals; ILLEGAL (185) marks text the tokenizer cannot read and never
// reaches the parser. The numbers 168 to 184 name no token.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quern_sqlite3_parser::dialect {

// Enumerators whose natural spelling collides with a common macro carry a
// trailing underscore (NULL_, DELETE_, IN_); their numbers are unchanged.
enum class TokenType : std::uint16_t {
  EOI = 0,
  SEMICOLON = 1,
  EXPLAIN = 2,
  QUERY = 3,
  PLAN = 4,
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
  SPARE = 46,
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
  GENERATED = 96,
  ALWAYS = 97,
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
  INTEGER = 156,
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
  ILLEGAL = 185,
};

// Number of terminal kinds the grammar knows (0 to 167).
inline constexpr std::uint16_t kTerminalCount = 168;

constexpr std::uint16_t to_u16(TokenType t) { return static_cast<std::uint16_t>(t); }

// The fixed text of a kind: the keyword in capitals, or the punctuation or
// operator text. Nothing for kinds whose text varies and for numbers outside
// 0..167.
std::optional<std::string_view> as_str(TokenType t);
std::optional<std::string_view> as_str(std::uint16_t kind);

// True for the keyword kinds that may stand where the grammar expects an
// identifier (the parser retries them as IDENTIFIER).
bool falls_back_to_identifier(TokenType t);

// Keyword lookup, ASCII case-insensitive, over the 147 keyword spellings.
std::optional<TokenType> keyword(std::string_view word);

// Number of spellings in the keyword table.
std::size_t keyword_count();

// True when `text` may be written as a bare SQL name: not empty, first byte an
// ASCII letter, '_' or a byte >= 0x80, further bytes one of those, a digit or '$'.
bool is_identifier(std::string_view text);

// The text of one token, and the byte range of the whole token in the source
// (which differs from the text for a numbered parameter or a blob literal).
// The text views the source, which outlives every token the parser makes
// from it; `unwrap` gives the owned copy that goes into the syntax tree.
class Token {
 public:
  constexpr Token() = default;
  constexpr explicit Token(std::string_view text) : text_(text) {}
  constexpr Token(std::string_view text, std::size_t start, std::size_t end) : text_(text), start_(start), end_(end) {}

  constexpr std::string_view text() const { return text_; }
  std::string unwrap() const { return std::string(text_); }
  constexpr std::size_t start() const { return start_; }
  constexpr std::size_t end() const { return end_; }

  friend bool operator==(const Token& a, const Token& b) { return a.text_ == b.text_; }

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The token's text as an owned string; the kind is not consulted.
inline std::string from_token(std::uint16_t /*kind*/, const Token& token) { return token.unwrap(); }

// Debug form: Token("text").
std::ostream& operator<<(std::ostream& os, const Token& token);

}  // namespace quern_sqlite3_parser::dialect
