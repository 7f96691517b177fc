/*
 * Walks a name's bytes without the surrounding quotes through one iterator, and builds the
 * unquoted text, the hash and both equality tests on that walk. Quoted and bare spellings of a
 * name therefore agree. Hash and comparison fold ASCII letters alike, so equal names have equal
 * hashes. The iterator points into the name's own text, so it must not outlive that text or span a
 * change to it.
 */
#include "quern_sqlite3_parser/parser/ast/name.hpp"

#include "quern_sqlite3_parser/parser/ast/token_stream.hpp"

#include <cstdint>

namespace quern_sqlite3_parser::parser::ast {
namespace {

bool is_quote(char c) noexcept { return c == '"' || c == '\'' || c == '`' || c == '['; }

unsigned char fold(char c) noexcept {
  auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

}  // namespace

std::optional<char> QuotedIterator::next() noexcept {
  if (pos_ >= end_) return std::nullopt;
  char b = *pos_++;
  // A doubled quote yields one byte: with the escape ' the bytes a''b come out as a'b. The pos_ <
  // end_ test keeps the look-ahead inside the range.
  if (escape_ && b == *escape_ && pos_ < end_ && *pos_ == *escape_) ++pos_;
  // A lone escape character (never produced by the tokenizer) is taken as an
  // ordinary byte.
  return b;
}

QuotedIterator Name::as_bytes() const noexcept {
  const char* begin = text_.data();
  const char* end = begin + text_.size();
  if (text_.empty() || !is_quote(text_.front())) return {begin, end, std::nullopt};
  // A quoted name shorter than its two quote characters yields nothing.
  if (text_.size() < 2) return {end, end, std::nullopt};
  std::optional<char> escape;
  // Square brackets get no escape, so the bytes between them are taken as they stand.
  if (text_.front() != '[') escape = text_.front();
  return {begin + 1, end - 1, escape};
}

std::string Name::unquoted() const {
  std::string out;
  out.reserve(text_.size());
  auto it = as_bytes();
  while (auto b = it.next()) out.push_back(*b);
  return out;
}

std::size_t Name::hash() const noexcept {
  // FNV-1a over the folded unquoted bytes.
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto it = as_bytes();
  while (auto b = it.next()) {
    h ^= fold(*b);
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h);
}

bool operator==(const Name& a, const Name& b) noexcept {
  auto x = a.as_bytes();
  auto y = b.as_bytes();
  for (;;) {
    auto p = x.next();
    auto q = y.next();
    // Both walks must end together, otherwise one name is only a prefix of the other.
    if (!p || !q) return !p && !q;
    if (fold(*p) != fold(*q)) return false;
  }
}

bool operator==(const Name& a, std::string_view b) noexcept {
  auto x = a.as_bytes();
  std::size_t i = 0;
  for (;;) {
    auto p = x.next();
    if (!p) return i == b.size();
    if (i == b.size() || fold(*p) != fold(b[i])) return false;
    ++i;
  }
}

std::ostream& operator<<(std::ostream& os, const Name& name) {
  FmtTokenStream stream(os);
  (void)double_quote(name.as_str(), stream);
  return os;
}

}  // namespace quern_sqlite3_parser::parser::ast
