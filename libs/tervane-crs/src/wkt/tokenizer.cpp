/*
 * Splits WKT text into a flat list of brackets, commas, words, numbers and quoted texts in one
 * pass from left to right. The first character at each position picks the branch, which consumes a
 * whole token or a blank. One flag, set by the bracket after a date keyword, makes bare dates
 * readable as text until the next bracket. Failure gives an error and no partial list; whether
 * brackets pair up is not checked here.
 */
#include "tervane_crs/wkt/tokenizer.hpp"

#include "support/numeric.hpp"

namespace tervane_crs::wkt::tokenizer {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

// Plain ASCII ranges, independent of the locale. Bytes of multi-byte characters belong to none of
// them and are accepted only inside quotes or bare date values.
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_word_char(char c) noexcept { return is_alpha(c) || is_digit(c) || c == '_'; }

// Elements whose values the grammar lets stand unquoted as dates and times
// (TIMEORIGIN[0000-01-01], TIMEEXTENT[2013-01-01,2013-12-31]).
bool takes_bare_datetime(const std::vector<Token>& tokens) noexcept {
  // Expects the opening bracket to have been pushed already, so the keyword is the token before
  // it.
  if (tokens.size() < 2 || tokens.back().kind != Token::Kind::Open) return false;
  const Token& keyword = tokens[tokens.size() - 2];
  if (keyword.kind != Token::Kind::Word) return false;
  const auto is = [&](std::string_view k) {
    if (keyword.text.size() != k.size()) return false;
    for (std::size_t i = 0; i < k.size(); ++i) {
      const char c = keyword.text[i];
      // Only the keyword is folded to upper case, so the names passed in must be upper case
      // themselves.
      if (((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c) != k[i]) return false;
    }
    return true;
  };
  return is("TIMEORIGIN") || is("TIMEEXTENT");
}

}  // namespace

ProjResult<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Inside an element of dates and times, the values since its bracket.
  bool datetime_values = false;
  while (i < n) {
    const char c = text[i];
    if (datetime_values && c != '"' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ']' &&
        c != ')' && c != '[' && c != '(') {
      // A date or time without quotes is its text; a plain number stays one.
      const std::size_t start = i;
      while (i < n && text[i] != ',' && text[i] != ']' && text[i] != ')' && text[i] != '[' && text[i] != '(' &&
             text[i] != '"')
        ++i;
      std::size_t end = i;
      // Blanks inside a value are kept, those at its end dropped.
      while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                             text[end - 1] == '\r'))
        --end;
      const std::string_view item = text.substr(start, end - start);
      // TIMEEXTENT[2013,2013-12-31] gives the number 2013 and the text 2013-12-31.
      if (const auto value = support::parse_f64(item)) tokens.push_back(Token::num(*value));
      else tokens.push_back(Token::quoted(std::string(item)));
      continue;
    }
    // Must come before the bracket branches, as an opening bracket may set the flag again. After a
    // nested element the flag stays off.
    if (c == ']' || c == ')' || c == '[' || c == '(') datetime_values = false;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '[' || c == '(') {
      tokens.push_back(Token::punct(Token::Kind::Open));
      datetime_values = takes_bare_datetime(tokens);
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
          // A doubled quote stands for one quote character: "a""b" reads as a"b.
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
      // The scan accepts shapes such as 1.2.3 or a lone sign; the parse is what refuses them.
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
