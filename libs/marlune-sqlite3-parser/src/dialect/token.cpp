/*
 * Maps between SQL words and token kinds, and answers small questions about both. One direction
 * reads a fixed text by kind number; the other finds a keyword, in upper or lower case, through a
 * hash table that is built from the keyword list at compile time. The look-up folds each byte to
 * its capital with a byte table and hashes the folded letters with the function that placed the
 * entries, so both sides must stay in step. The tables are constant, so the functions share no
 * changing state and may be called in any order.
 */
#include "quern_sqlite3_parser/dialect/token.hpp"

#include <array>
#include <cstring>

namespace quern_sqlite3_parser::dialect {

namespace {

// Indexed by the numeric kind, so the position of an entry is its meaning: slot 1 is ";", slot 22
// is "(" and slot 153 is "NOTHING". Inserting or dropping one entry shifts every text after it. A
// null entry marks a kind with no fixed text, for which as_str() returns nothing.
constexpr std::array<const char*, kTerminalCount> kFixedText = {
    nullptr, ";", "EXPLAIN", "QUERY", "PLAN", "BEGIN", "TRANSACTION", "DEFERRED",
    "IMMEDIATE", "EXCLUSIVE", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE", "TO",
    "TABLE", "CREATE", "IF", "NOT", "EXISTS", "TEMP", "(", ")",
    "AS", ",", "WITHOUT", "ABORT", "ACTION", "AFTER", "ANALYZE", "ASC",
    "ATTACH", "BEFORE", "BY", "CASCADE", "CAST", "CONFLICT", "DATABASE", "DESC",
    "DETACH", "EACH", "FAIL", "OR", "AND", "IS", nullptr, "MATCH",
    nullptr, "BETWEEN", "IN", "ISNULL", "NOTNULL", "<>", "=", ">",
    "<=", "<", ">=", "ESCAPE", nullptr, "COLUMN", "DO", "FOR",
    "IGNORE", "INITIALLY", "INSTEAD", "NO", "KEY", "OF", "OFFSET", "PRAGMA",
    "RAISE", "RECURSIVE", "REPLACE", "RESTRICT", "ROW", "ROWS", "TRIGGER", "VACUUM",
    "VIEW", "VIRTUAL", "WITH", "NULLS", "FIRST", "LAST", "CURRENT", "FOLLOWING",
    "PARTITION", "PRECEDING", "RANGE", "UNBOUNDED", "EXCLUDE", "GROUPS", "OTHERS", "TIES",
    "GENERATED", "ALWAYS", "MATERIALIZED", "REINDEX", "RENAME", nullptr, nullptr, "&",
    "|", "<<", ">>", "+", "-", "*", "/", "%",
    "||", nullptr, "COLLATE", "~", "ON", "INDEXED", nullptr, nullptr,
    "CONSTRAINT", "DEFAULT", "NULL", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES", "AUTOINCREMENT",
    "INSERT", "DELETE", "UPDATE", "SET", "DEFERRABLE", "FOREIGN", "DROP", "UNION",
    "ALL", "EXCEPT", "INTERSECT", "SELECT", "VALUES", "DISTINCT", ".", "FROM",
    "JOIN", "USING", "ORDER", "GROUP", "HAVING", "LIMIT", "WHERE", "RETURNING",
    "INTO", "NOTHING", nullptr, nullptr, nullptr, nullptr, "CASE", "WHEN",
    "THEN", "ELSE", "INDEX", "ALTER", "ADD", "WINDOW", "OVER", "FILTER",
};

// Kinds that may stand for IDENTIFIER: 2-5, 7-9, 11-14, 18, 21, 26-42, 47-48, 61-101, 153.
constexpr bool in_fallback(std::uint16_t k) {
  // The ranges are positions in kFixedText: 18 is IF and 21 is TEMP, while 19 (NOT) and 20
  // (EXISTS) between them are left out and stay reserved. Renumbering the kinds means redoing
  // these ranges, since nothing here ties them to the names.
  return (k >= 2 && k <= 5) || (k >= 7 && k <= 9) || (k >= 11 && k <= 14) || k == 18 || k == 21 ||
         (k >= 26 && k <= 42) || k == 47 || k == 48 || (k >= 61 && k <= 101) || k == 153;
}

struct KeywordEntry {
  std::string_view word;  // in capitals
  TokenType kind;
};

// Each word must be in capitals, made of letters and "_", and 2 to kMaxKeywordLength bytes long,
// or keyword() could not find it. Several words may share a kind: LEFT, CROSS and NATURAL all give
// JOIN_WORD, and TEMPORARY gives TEMP, so code that must tell them apart needs the token's text.
// The order affects just which entry is probed first when slots collide.
constexpr KeywordEntry kKeywords[] = {
    {"ABORT", TokenType::ABORT},
    {"ACTION", TokenType::ACTION},
    {"ADD", TokenType::ADD},
    {"AFTER", TokenType::AFTER},
    {"ALL", TokenType::ALL},
    {"ALTER", TokenType::ALTER},
    {"ALWAYS", TokenType::ALWAYS},
    {"ANALYZE", TokenType::ANALYZE},
    {"AND", TokenType::AND},
    {"AS", TokenType::AS},
    {"ASC", TokenType::ASC},
    {"ATTACH", TokenType::ATTACH},
    {"AUTOINCREMENT", TokenType::AUTOINCREMENT},
    {"BEFORE", TokenType::BEFORE},
    {"BEGIN", TokenType::BEGIN},
    {"BETWEEN", TokenType::BETWEEN},
    {"BY", TokenType::BY},
    {"CASCADE", TokenType::CASCADE},
    {"CASE", TokenType::CASE},
    {"CAST", TokenType::CAST},
    {"CHECK", TokenType::CHECK},
    {"COLLATE", TokenType::COLLATE},
    {"COLUMN", TokenType::COLUMN},
    {"COMMIT", TokenType::COMMIT},
    {"CONFLICT", TokenType::CONFLICT},
    {"CONSTRAINT", TokenType::CONSTRAINT},
    {"CREATE", TokenType::CREATE},
    {"CROSS", TokenType::JOIN_WORD},
    {"CURRENT", TokenType::CURRENT},
    {"CURRENT_DATE", TokenType::CTIME_WORD},
    {"CURRENT_TIME", TokenType::CTIME_WORD},
    {"CURRENT_TIMESTAMP", TokenType::CTIME_WORD},
    {"DATABASE", TokenType::DATABASE},
    {"DEFAULT", TokenType::DEFAULT},
    {"DEFERRABLE", TokenType::DEFERRABLE},
    {"DEFERRED", TokenType::DEFERRED},
    {"DELETE", TokenType::DELETE_},
    {"DESC", TokenType::DESC},
    {"DETACH", TokenType::DETACH},
    {"DISTINCT", TokenType::DISTINCT},
    {"DO", TokenType::DO},
    {"DROP", TokenType::DROP},
    {"EACH", TokenType::EACH},
    {"ELSE", TokenType::ELSE},
    {"END", TokenType::END},
    {"ESCAPE", TokenType::ESCAPE},
    {"EXCEPT", TokenType::EXCEPT},
    {"EXCLUDE", TokenType::EXCLUDE},
    {"EXCLUSIVE", TokenType::EXCLUSIVE},
    {"EXISTS", TokenType::EXISTS},
    {"EXPLAIN", TokenType::EXPLAIN},
    {"FAIL", TokenType::FAIL},
    {"FILTER", TokenType::FILTER},
    {"FIRST", TokenType::FIRST},
    {"FOLLOWING", TokenType::FOLLOWING},
    {"FOR", TokenType::FOR},
    {"FOREIGN", TokenType::FOREIGN},
    {"FROM", TokenType::FROM},
    {"FULL", TokenType::JOIN_WORD},
    {"GENERATED", TokenType::GENERATED},
    {"GLOB", TokenType::LIKE_WORD},
    {"GROUP", TokenType::GROUP},
    {"GROUPS", TokenType::GROUPS},
    {"HAVING", TokenType::HAVING},
    {"IF", TokenType::IF},
    {"IGNORE", TokenType::IGNORE},
    {"IMMEDIATE", TokenType::IMMEDIATE},
    {"IN", TokenType::IN_},
    {"INDEX", TokenType::INDEX},
    {"INDEXED", TokenType::INDEXED},
    {"INITIALLY", TokenType::INITIALLY},
    {"INNER", TokenType::JOIN_WORD},
    {"INSERT", TokenType::INSERT},
    {"INSTEAD", TokenType::INSTEAD},
    {"INTERSECT", TokenType::INTERSECT},
    {"INTO", TokenType::INTO},
    {"IS", TokenType::IS},
    {"ISNULL", TokenType::ISNULL},
    {"JOIN", TokenType::JOIN},
    {"KEY", TokenType::KEY},
    {"LAST", TokenType::LAST},
    {"LEFT", TokenType::JOIN_WORD},
    {"LIKE", TokenType::LIKE_WORD},
    {"LIMIT", TokenType::LIMIT},
    {"MATCH", TokenType::MATCH},
    {"MATERIALIZED", TokenType::MATERIALIZED},
    {"NATURAL", TokenType::JOIN_WORD},
    {"NO", TokenType::NO},
    {"NOT", TokenType::NOT},
    {"NOTHING", TokenType::NOTHING},
    {"NOTNULL", TokenType::NOTNULL},
    {"NULL", TokenType::NULL_},
    {"NULLS", TokenType::NULLS},
    {"OF", TokenType::OF},
    {"OFFSET", TokenType::OFFSET},
    {"ON", TokenType::ON},
    {"OR", TokenType::OR},
    {"ORDER", TokenType::ORDER},
    {"OTHERS", TokenType::OTHERS},
    {"OUTER", TokenType::JOIN_WORD},
    {"OVER", TokenType::OVER},
    {"PARTITION", TokenType::PARTITION},
    {"PLAN", TokenType::PLAN},
    {"PRAGMA", TokenType::PRAGMA},
    {"PRECEDING", TokenType::PRECEDING},
    {"PRIMARY", TokenType::PRIMARY},
    {"QUERY", TokenType::QUERY},
    {"RAISE", TokenType::RAISE},
    {"RANGE", TokenType::RANGE},
    {"RECURSIVE", TokenType::RECURSIVE},
    {"REFERENCES", TokenType::REFERENCES},
    {"REGEXP", TokenType::LIKE_WORD},
    {"REINDEX", TokenType::REINDEX},
    {"RELEASE", TokenType::RELEASE},
    {"RENAME", TokenType::RENAME},
    {"REPLACE", TokenType::REPLACE},
    {"RESTRICT", TokenType::RESTRICT},
    {"RETURNING", TokenType::RETURNING},
    {"RIGHT", TokenType::JOIN_WORD},
    {"ROLLBACK", TokenType::ROLLBACK},
    {"ROW", TokenType::ROW},
    {"ROWS", TokenType::ROWS},
    {"SAVEPOINT", TokenType::SAVEPOINT},
    {"SELECT", TokenType::SELECT},
    {"SET", TokenType::SET},
    {"TABLE", TokenType::TABLE},
    {"TEMP", TokenType::TEMP},
    {"TEMPORARY", TokenType::TEMP},
    {"THEN", TokenType::THEN},
    {"TIES", TokenType::TIES},
    {"TO", TokenType::TO},
    {"TRANSACTION", TokenType::TRANSACTION},
    {"TRIGGER", TokenType::TRIGGER},
    {"UNBOUNDED", TokenType::UNBOUNDED},
    {"UNION", TokenType::UNION},
    {"UNIQUE", TokenType::UNIQUE},
    {"UPDATE", TokenType::UPDATE},
    {"USING", TokenType::USING},
    {"VACUUM", TokenType::VACUUM},
    {"VALUES", TokenType::VALUES},
    {"VIEW", TokenType::VIEW},
    {"VIRTUAL", TokenType::VIRTUAL},
    {"WHEN", TokenType::WHEN},
    {"WHERE", TokenType::WHERE},
    {"WINDOW", TokenType::WINDOW},
    {"WITH", TokenType::WITH},
    {"WITHOUT", TokenType::WITHOUT},
};

// The length of CURRENT_TIMESTAMP, the longest entry. A longer keyword needs a larger value here,
// because keyword() turns longer words away before it hashes them.
constexpr std::size_t kMaxKeywordLength = 17;
constexpr std::size_t kTableSize = 512;  // power of two, load factor below 0.3

// The length and three letters (the first two and the last) spread the
// keywords over the table; the comparison after the look-up settles the rest,
// so a word is read once.
constexpr std::uint32_t hash_word(std::size_t size, char first, char second, char last) {
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended, so the
  // result is the same whether char is signed or not.
  const auto c = [](char ch) { return static_cast<std::uint32_t>(static_cast<unsigned char>(ch)); };
  // The arithmetic is unsigned and wraps modulo 2^32, which is well defined. Each input has its
  // own odd multiplier, so swapping the first two letters changes the terms that are combined.
  std::uint32_t h = (static_cast<std::uint32_t>(size) * 0x9E3779B1u) ^ (c(first) * 0x85EBCA77u) ^
                    (c(second) * 0xC2B2AE3Du) ^ (c(last) * 0x27D4EB2Fu);
  // The callers keep just the low nine bits of the hash, so the higher bits are folded down to let
  // them take part in choosing the slot.
  return h ^ (h >> 15);
}

// Reads the second byte without a check, so the word must have at least two. The shortest entries,
// such as AS and BY, just meet this.
constexpr std::uint32_t hash_word(std::string_view upper) {
  return hash_word(upper.size(), upper[0], upper[1], upper[upper.size() - 1]);
}

// Open addressing with linear probing; slot value is index + 1 into kKeywords, 0 when empty.
constexpr std::array<std::uint8_t, kTableSize> build_table() {
  std::array<std::uint8_t, kTableSize> table{};
  for (std::size_t i = 0; i < std::size(kKeywords); ++i) {
    // The mask works as a modulo because the table size is a power of two: 512 - 1 keeps the low
    // nine bits. RELEASE and REPLACE have the same length, first two letters and last letter,
    // hence the same hash; RELEASE comes first in the list, so REPLACE moves on to a later free
    // slot.
    std::size_t slot = hash_word(kKeywords[i].word) & (kTableSize - 1);
    while (table[slot] != 0) slot = (slot + 1) & (kTableSize - 1);
    // The 1 is added so that index 0 is not mistaken for an empty slot. The value must fit in one
    // byte, which limits the list to 255 words; it holds 147 now.
    table[slot] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}

// Built by the compiler, so there is no start-up cost and no initialisation order to care about.
constexpr std::array<std::uint8_t, kTableSize> kTable = build_table();

// The capital of each byte that keywords are made of (letters and "_"),
// 0 for every other byte.
constexpr std::array<char, 256> kKeywordByte = [] {
  std::array<char, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) {
    t[static_cast<std::size_t>(c)] = static_cast<char>(c);
    // In ASCII a small letter is its capital plus 32, so "a" (97) and "A" (65) both map to "A".
    t[static_cast<std::size_t>(c + 32)] = static_cast<char>(c);
  }
  // Needed for CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP; without it their underscore would
  // fold to 0 and they would never match.
  t['_'] = '_';
  return t;
}();

}  // namespace

// Returns nothing for a number past the last kind as well as for a kind whose text varies. The
// range test has to come first, because it guards the array access. The view points at a string
// literal, so it stays valid for the whole run.
std::optional<std::string_view> as_str(std::uint16_t kind) {
  if (kind >= kTerminalCount || kFixedText[kind] == nullptr) return std::nullopt;
  return std::string_view(kFixedText[kind]);
}

std::optional<std::string_view> as_str(TokenType t) { return as_str(to_u16(t)); }

// True for a keyword that may also serve as a plain name. TEMP qualifies, SELECT does not.
bool falls_back_to_identifier(TokenType t) { return in_fallback(to_u16(t)); }

// Folds the word while reading it, without making a copy, then walks the same probe sequence that
// build_table() used. "replace" hashes to the slot sequence of RELEASE, fails there at the third
// letter, and is found further along.
std::optional<TokenType> keyword(std::string_view word) {
  // Besides saving work, the lower limit protects upper(1) below, which would read past the end of
  // a one-byte word.
  if (word.size() < 2 || word.size() > kMaxKeywordLength) return std::nullopt;
  const auto upper = [word](std::size_t i) { return kKeywordByte[static_cast<unsigned char>(word[i])]; };
  std::size_t slot = hash_word(word.size(), upper(0), upper(1), upper(word.size() - 1)) & (kTableSize - 1);
  // The walk stops at the first empty slot, since build_table() would have put the word there at
  // the latest. It ends because the table has far more slots than keywords.
  while (kTable[slot] != 0) {
    const KeywordEntry& e = kKeywords[kTable[slot] - 1];
    if (e.word.size() == word.size()) {
      // A byte that no keyword has maps to 0 and matches nothing.
      std::size_t i = 0;
      while (i < word.size() && e.word[i] == upper(i)) ++i;
      if (i == word.size()) return e.kind;
    }
    // Must step and wrap exactly as the insertion does, or entries that were displaced past the
    // end of the table would be missed.
    slot = (slot + 1) & (kTableSize - 1);
  }
  return std::nullopt;
}

std::size_t keyword_count() { return std::size(kKeywords); }

// Checks the form of the bytes and not the meaning: "select" passes although it is a keyword, so a
// caller that cares must also ask keyword(). Quoted names fail, as a quote is not an accepted
// byte. The empty text fails too.
bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  auto start_byte = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
  };
  if (!start_byte(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Digits and "$" are accepted from the second byte on, so "a1$" passes and "1a" does not.
    // Bytes from 0x80 up count as letters, without a check that they form valid UTF-8.
    if (!start_byte(c) && !(c >= '0' && c <= '9') && c != '$') return false;
  }
  return true;
}

// Escapes quotes and backslashes so that the end of the text stays recognisable; other bytes, line
// breaks included, are written as they are.
std::ostream& operator<<(std::ostream& os, const Token& token) {
  os << "Token(\"";
  for (char c : token.text()) {
    if (c == '"' || c == '\\') os << '\\';
    os << c;
  }
  return os << "\")";
}

}  // namespace quern_sqlite3_parser::dialect
