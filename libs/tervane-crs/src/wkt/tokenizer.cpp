#include "tervane_crs/wkt/tokenizer.hpp"

#include "support/numeric.hpp"

namespace tervane_crs::wkt::tokenizer {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_word_char(char c) noexcept { return is_alpha(c) || is_digit(c) || c == '_'; }

}  // namespace

ProjResult<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '[' || c == '(') {
      tokens.push_back(Token::punct(Token::Kind::Open));
      ++i;
    } else if (c == ']' || c == ')') {
      tokens.push_back(Token::punct(Token::Kind::Close));
      ++i;
    } else if (c == ',') {
      tokens.push_back(Token::punct(Token::Kind::Comma));
      ++i;
    } else if (c == '"') {
      // Bytes inside quotes are copied as they are, so multi-byte UTF-8
      // sequences pass through whole.
      std::string s;
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            s.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        s.push_back(text[i]);
        ++i;
      }
      if (!closed) return fail(ProjError::InvalidSyntax);
      tokens.push_back(Token::quoted(std::move(s)));
    } else if (is_digit(c) || c == '+' || c == '-' || c == '.') {
      // A sign is part of the number only first or right after the exponent
      // letter; "12abc" therefore ends the number before the word.
      const std::size_t start = i;
      ++i;
      while (i < n) {
        const char d = text[i];
        if (is_digit(d) || d == '.' || d == 'e' || d == 'E') {
          ++i;
        } else if ((d == '+' || d == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E')) {
          ++i;
        } else {
          break;
        }
      }
      const auto value = support::parse_f64(text.substr(start, i - start));
      if (!value) return fail(ProjError::InvalidSyntax);
      tokens.push_back(Token::num(*value));
    } else if (is_alpha(c) || c == '_') {
      const std::size_t start = i;
      while (i < n && is_word_char(text[i])) ++i;
      tokens.push_back(Token::word(std::string(text.substr(start, i - start))));
    } else {
      return fail(ProjError::InvalidSyntax);
    }
  }
  return tokens;
}

}  // namespace tervane_crs::wkt::tokenizer
