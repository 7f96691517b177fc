/*
 * Turns pieces of SQL text and syntax tree into the names, numbers, columns and module arguments
 * that other code works with. The identifier functions share one way of removing quotes, and most
 * of them go on to ignore letter case. Numbers are read in two manners: the casts take the longest
 * numeric start of a text and report no error, while the literal readers demand that the whole
 * text be a number. The virtual table functions build on both groups. Nothing is kept between
 * calls, but a returned string_view points into the caller's argument or buffer, which must
 * outlive it.
 */
#include "quern_core/util.hpp"

#include <cmath>
#include <optional>

#include "functions/unicode_case.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "support/ascii.hpp"

namespace quern_core {
namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_exponent(char c) noexcept { return c == 'e' || c == 'E'; }

// Case-sensitive, so the type name tests further down match capital letters only.
bool contains(std::string_view s, std::string_view part) noexcept { return s.find(part) != std::string_view::npos; }

// The closing quote of an opening one, or 0 when `c` opens no identifier.
constexpr char closing_quote(char c) noexcept {
  switch (c) {
    case '"': return '"';
    case '`': return '`';
    case '[': return ']';
    default: return 0;
  }
}

bool is_quoted(std::string_view s) noexcept {
  // Keeps a lone quote character from serving as both its own opening and closing quote, and makes
  // front() and back() valid.
  if (s.size() < 2) return false;
  const char close = closing_quote(s.front());
  return close != 0 && s.back() == close;
}

// The text trimmed of Unicode white space at both ends, as an owned text.
std::string trimmed(std::string_view s) { return std::string(support::trim_white_space(s)); }

// An unsigned 64-bit hexadecimal number after "0x": one leading "+" allowed.
QuernResult<std::uint64_t> read_hex(std::string_view s) {
  if (s.empty()) return fail(QuernError(ParseIntError{ParseIntError::Empty}));
  std::size_t i = 0;
  if (s[0] == '+') ++i;
  if (i == s.size()) return fail(QuernError(ParseIntError{ParseIntError::InvalidDigit}));
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned d;
    if (is_digit(c)) d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return fail(QuernError(ParseIntError{ParseIntError::InvalidDigit}));
    // Tested before the shift: once the top four bits are in use, another digit would push them
    // out. Sixteen significant digits fit and a seventeenth fails, while leading zeros cost
    // nothing.
    if (v >> 60 != 0) return fail(QuernError(ParseIntError{ParseIntError::PosOverflow}));
    v = (v << 4) | d;
  }
  return v;
}

// A decimal float literal: an optional sign, digits with an optional point
// (at least one digit), an optional exponent. The words for infinity and
// not-a-number are not literals.
std::optional<double> read_float_literal(std::string_view s) noexcept {
  // Limits the alphabet before parse_f64 sees the text, so "inf" is refused at its first letter
  // whatever that parser would accept.
  for (char c : s)
    if (!is_digit(c) && c != '.' && c != '+' && c != '-' && !is_exponent(c)) return std::nullopt;
  return support::parse_f64(s);
}

bool starts_with_hex_prefix(std::string_view s) noexcept {
  return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

}  // namespace

// ---------------------------------------------------------------------------
// Identifiers

namespace {

// The characters of an identifier inside its quote pair, a doubled quote
// character of the quoting kind taken as one.
class Unquoted {
 public:
  // quote_ stays 0 for bracketed and bare identifiers, which turns undoubling off: [a""b] keeps
  // both quote characters. Only a view is held, so the identifier must outlive this object.
  explicit Unquoted(std::string_view ident) noexcept
      : text_(strip_quotes(ident)), quote_(is_quoted(ident) && ident.front() != '[' ? ident.front() : 0) {}
  bool next(char& c) noexcept {
    if (at_ >= text_.size()) return false;
    c = text_[at_];
    // Steps over both characters of a doubled quote after yielding the first: "a""b" gives a, then
    // ", then b. The bounds test comes before the look ahead, so a quote at the very end counts as
    // one character.
    at_ += quote_ != 0 && c == quote_ && at_ + 1 < text_.size() && text_[at_ + 1] == quote_ ? 2 : 1;
    return true;
  }
  // The whole text, when no character is doubled in it.
  std::optional<std::string_view> plain() const noexcept {
    // A single quote character inside also answers nullopt. That is harmless, as the caller then
    // reads through next(), which passes an undoubled one through unchanged.
    if (quote_ != 0 && text_.find(quote_) != std::string_view::npos) return std::nullopt;
    return text_;
  }

 private:
  std::string_view text_;
  char quote_;
  std::size_t at_ = 0;
};

}  // namespace

// Unquotes first and lowercases afterwards, so quoting does not preserve case here: "Foo", [FOO]
// and foo all give foo. alias_name is the one that keeps the letters as written.
std::string normalize_ident(std::string_view ident) {
  std::string out;
  Unquoted u(ident);
  if (const auto plain = u.plain()) {
    unicode::append_lower(out, *plain);
    return out;
  }
  std::string undoubled;
  for (char c; u.next(c);) undoubled += c;
  unicode::append_lower(out, undoubled);
  return out;
}

// Spares the copy when the identifier is already in normal form: unquoted, pure ASCII and without
// capitals. The result then views ident and buf is left untouched; otherwise it views buf. Both
// must therefore outlive the result, and buf must not change while the result is in use.
std::string_view normalized_ident(std::string_view ident, std::string& buf) {
  bool plain = !is_quoted(ident);
  for (std::size_t i = 0; plain && i < ident.size(); ++i) {
    // The cast matters where char is signed: bytes of a non-ASCII character would be negative and
    // pass the test against 0x80.
    const auto c = static_cast<unsigned char>(ident[i]);
    plain = c < 0x80 && !(c >= 'A' && c <= 'Z');
  }
  if (plain) return ident;
  buf = normalize_ident(ident);
  return buf;
}

// Removes quotes and undoubles them like normalize_ident but keeps the case: "My""Col" gives
// My"Col. Bracketed names are copied as they stand, since a doubled character has no special
// meaning there.
std::string alias_name(const ast::Name& name) {
  const std::string& s = name.as_str();
  if (!is_quoted(s)) return s;
  const std::string_view inside = std::string_view(s).substr(1, s.size() - 2);
  if (s.front() == '[') return std::string(inside);
  const char q = s.front();
  std::string out;
  out.reserve(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    out += inside[i];
    if (inside[i] == q && i + 1 < inside.size() && inside[i + 1] == q) ++i;
  }
  return out;
}

// Takes off the outer pair only. Doubled quotes inside remain, so "a""b" gives a""b; use Unquoted
// or normalize_ident where the real name is needed.
std::string_view strip_quotes(std::string_view ident) noexcept {
  return is_quoted(ident) ? ident.substr(1, ident.size() - 2) : ident;
}

// Walks both names in step without allocating, so differently quoted spellings such as [Ab] and
// "aB" match. Case is folded for ASCII letters alone; other characters must agree byte for byte.
bool check_ident_equivalency(std::string_view a, std::string_view b) noexcept {
  Unquoted x(a);
  Unquoted y(b);
  for (;;) {
    char c = 0;
    char d = 0;
    const bool more = x.next(c);
    // One name ended before the other: a mere prefix is no match.
    if (more != y.next(d)) return false;
    if (!more) return true;
    if (support::ascii_lower(c) != support::ascii_lower(d)) return false;
  }
}

// ---------------------------------------------------------------------------
// Types and numbers

Affinity affinity(std::string_view t) noexcept {
  // The order of the tests decides when several words occur: "FLOATING POINT" contains INT and so
  // becomes Integer, not Real. The type must arrive in capitals, as "int" would fall through to
  // Numeric.
  if (contains(t, "INT")) return Affinity::Integer;
  if (contains(t, "CHAR") || contains(t, "CLOB") || contains(t, "TEXT")) return Affinity::Text;
  if (t.empty() || contains(t, "BLOB") || contains(t, "ANY")) return Affinity::Blob;
  if (contains(t, "REAL") || contains(t, "FLOA") || contains(t, "DOUB")) return Affinity::Real;
  return Affinity::Numeric;
}

// Finds the longest start of the trimmed text that reads as a number and ignores what follows:
// "12abc" gives Integer with "12", "1.5e+" gives Real with "1.5". The returned prefix views the
// caller's text.
NumericPrefix parse_numeric_str(std::string_view text) noexcept {
  const std::string_view s = support::trim_white_space(text);
  // Without these two tests the loop would accept the exponent letter of "e5" or ".e5" with no
  // digit before it.
  if (s.empty() || is_exponent(s[0])) return {};
  if (s.size() >= 2 && s[0] == '.' && is_exponent(s[1])) return {};
  std::size_t i = 0;
  if (s[0] == '-' || s[0] == '+') ++i;
  bool point = false, exponent = false;
  while (i < s.size()) {
    const char c = s[i];
    if (is_digit(c)) {
      ++i;
    } else if (c == '.' && !point && !exponent) {
      point = true;
      ++i;
    } else if (is_exponent(c) && !exponent) {
      exponent = true;
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    } else {
      break;
    }
  }
  // Nothing numeric at the start, or a sign alone as in "-abc". A lone "." gets past this as Real,
  // and checked_cast_text_to_numeric makes it 0.
  if (i == 0 || (i == 1 && (s[0] == '-' || s[0] == '+'))) return {};
  std::string_view prefix = s.substr(0, i);
  if (exponent) {
    // A dangling exponent letter, or letter and sign, is not part of the
    // number, yet the text still reads as a real.
    if (is_exponent(prefix.back())) prefix.remove_suffix(1);
    else if ((prefix.back() == '+' || prefix.back() == '-') && is_exponent(prefix[prefix.size() - 2]))
      prefix.remove_suffix(2);
  }
  return {point || exponent ? NumericPrefix::Real : NumericPrefix::Integer, prefix};
}

std::int64_t cast_text_to_integer(std::string_view text) noexcept {
  // A sign and the digits after it; a number beyond the range gives the
  // nearest end of the range.
  const std::string_view s = support::trim_white_space(text);
  std::size_t i = 0;
  bool negative = false;
  // Steps past either sign. A second sign is not a digit, so "--5" gives 0, as does any text with
  // no digit here.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
  std::uint64_t magnitude = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    // Tested before the digit goes in: twenty digits wrap 64 bits.
    if (magnitude > kMaxMagnitude / 10) {
      magnitude = kMaxMagnitude + 1;
      break;
    }
    // May still pass the limit by its last digit: 922337203685477580 is let through above, and a
    // following 9 makes 9223372036854775809, which is caught next.
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (magnitude > kMaxMagnitude) {
      magnitude = kMaxMagnitude + 1;
      break;
    }
  }
  // 2^63 has no positive int64 counterpart, so it maps straight to INT64_MIN instead of being cast
  // and negated.
  if (negative) return magnitude >= kMaxMagnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return magnitude >= kMaxMagnitude ? INT64_MAX : static_cast<std::int64_t>(magnitude);
}

std::optional<Value> checked_cast_text_to_numeric(std::string_view text) noexcept {
  const NumericPrefix p = parse_numeric_str(text);
  switch (p.kind) {
    case NumericPrefix::Real: {
      // A text written as a real is an integer when it names one that a
      // real holds exactly ('1.0', '2e3'); '.' names no number at all.
      if (p.text.find_first_of("0123456789") == std::string_view::npos) return Value::from_i64(0);
      const double d = support::parse_f64(p.text).value_or(0.0);
      constexpr double kExact = 2251799813685248.0;  // 2^51
      // The bounds also keep the cast to int64 defined. "1.5" fails the truncation test and stays
      // real, as does a whole number of 2^51 or more.
      if (d > -kExact && d < kExact && d == std::trunc(d)) return Value::from_i64(static_cast<std::int64_t>(d));
      return Value::from_f64(d);
    }
    case NumericPrefix::Integer: {
      if (auto i = support::parse_i64(p.text)) return Value::from_i64(*i);
      // Past the integers, the nearest real: 9223372036854775808 is 2^63
      // exactly, not a number rounded to fewer digits.
      return Value::from_f64(support::parse_f64(p.text).value_or(0.0));
    }
    default: return std::nullopt;
  }
}

// Drops the "_" separators, then tries hexadecimal, integer and real in that order, so "1_000" is
// the integer 1000 and "1e3" the real 1000. Unlike the casts above, text left over after the
// number is an error.
QuernResult<Value> parse_numeric_literal(std::string_view literal) {
  std::string text;
  text.reserve(literal.size());
  for (char c : literal)
    if (c != '_') text += c;
  const std::string_view s = text;
  if (starts_with_hex_prefix(s)) {
    const std::uint64_t bits = TRY(read_hex(s.substr(2)));
    // Hexadecimal gives the bit pattern, not the magnitude: 0xFFFFFFFFFFFFFFFF is -1.
    return Value::from_i64(static_cast<std::int64_t>(bits));
  }
  if (s.size() >= 3 && s[0] == '-' && starts_with_hex_prefix(s.substr(1))) {
    const std::uint64_t bits = TRY(read_hex(s.substr(3)));
    // The negation of 2^63 does not fit a signed 64-bit integer. Other patterns are negated in
    // unsigned arithmetic, where wrapping is defined: -0x10 becomes -16.
    if (bits == std::uint64_t{1} << 63) return fail(QuernError(QuernError::IntegerOverflow));
    return Value::from_i64(static_cast<std::int64_t>(std::uint64_t{0} - bits));
  }
  if (auto i = support::parse_i64(s)) return Value::from_i64(*i);
  if (auto f = read_float_literal(s)) return Value::from_f64(*f);
  return fail(QuernError(ParseFloatError{s.empty() ? ParseFloatError::Empty : ParseFloatError::Invalid}));
}

QuernResult<Value> parse_signed_number(const ast::Expr& expr) {
  auto numeric_text = [](const ast::Expr& e) -> const std::string* {
    const auto* lit = e.get_if<ast::Expr::Literal>();
    return lit != nullptr && lit->value.kind == ast::Literal::Kind::Numeric ? &lit->value.text : nullptr;
  };
  if (const std::string* text = numeric_text(expr)) return parse_numeric_literal(*text);
  if (const auto* u = expr.get_if<ast::Expr::Unary>(); u != nullptr && u->expr) {
    if (const std::string* text = numeric_text(*u->expr)) {
      // The sign is joined to the text before parsing, because 9223372036854775808 alone is past
      // the integers, while with its minus it is exactly INT64_MIN.
      if (u->op == ast::UnaryOperator::Negative) return parse_numeric_literal("-" + *text);
      if (u->op == ast::UnaryOperator::Positive) return parse_numeric_literal(*text);
    }
  }
  return fail(QuernError(QuernError::InvalidArgument, "signed-number must follow the format: ([+|-] numeric-literal)"));
}

// ---------------------------------------------------------------------------
// Virtual tables

QuernResult<std::vector<Column>> columns_from_create_table_body(const ast::NameMap<ast::ColumnDefinition>& columns) {
  std::vector<Column> out;
  out.reserve(columns.size());
  // Hidden columns come last: a table-valued function's arguments fill them
  // in order, after the columns * lists.
  const std::string* hidden = nullptr;
  for (const auto& [name, def] : columns) {
    const bool is_hidden = def.col_type && contains(def.col_type->name, "HIDDEN");
    if (is_hidden && hidden == nullptr) hidden = &name.as_str();
    if (!is_hidden && hidden != nullptr)
      return fail(QuernError::parse("virtual table column " + name.as_str() + " follows the hidden column " + *hidden +
                                    ": hidden columns must come last"));
    Column col;
    col.name = normalize_ident(name.as_str());
    col.hidden = is_hidden;
    if (def.col_type) {
      col.ty_str = def.col_type->name;
      // Cuts the word out wherever it stands and trims the spaces left behind: "TEXT HIDDEN" and
      // "HIDDEN TEXT" both leave TEXT, and a bare HIDDEN leaves an empty type, which becomes
      // Type::Null below.
      if (is_hidden) {
        // The type word HIDDEN is no part of the column's type.
        col.ty_str.erase(col.ty_str.find("HIDDEN"), 6);
        const auto first = col.ty_str.find_first_not_of(' ');
        const auto last = col.ty_str.find_last_not_of(' ');
        col.ty_str = first == std::string::npos ? std::string() : col.ty_str.substr(first, last - first + 1);
      }
      col.ty = col.ty_str.empty() ? Type::Null : type_from_declared(col.ty_str);
    }
    bool have_default = false, have_collation = false, have_conflict = false;
    for (const ast::NamedColumnConstraint& named : def.constraints) {
      const auto& c = named.constraint.value;
      if (const auto* d = std::get_if<ast::ColumnConstraint::Default>(&c)) {
        // The first DEFAULT wins, and the flag records that one was seen. COLLATE and the conflict
        // clause of UNIQUE follow the same rule.
        if (!have_default) col.default_ = d->expr;
        have_default = true;
      } else if (std::holds_alternative<ast::ColumnConstraint::PrimaryKey>(c)) {
        col.primary_key = true;
      } else if (const auto* n = std::get_if<ast::ColumnConstraint::NotNull>(&c)) {
        // An explicit NULL constraint sets nothing, and does not undo an earlier NOT NULL.
        if (!n->nullable) col.notnull = true;
      } else if (const auto* u = std::get_if<ast::ColumnConstraint::Unique>(&c)) {
        col.unique = true;
        if (u->conflict_clause && !have_conflict) {
          col.unique_conflict = *u->conflict_clause;
          have_conflict = true;
        }
      } else if (const auto* k = std::get_if<ast::ColumnConstraint::Collate>(&c)) {
        if (!have_collation) {
          col.collation = TRY(CollationSeq::from_name(strip_quotes(k->collation_name.as_str())));
          have_collation = true;
        }
      } else if (std::holds_alternative<ast::ColumnConstraint::Generated>(c)) {
        col.is_generated = true;
      }
    }
    out.push_back(std::move(col));
  }
  return out;
}

// Takes the word after the first "USING", which must be in capitals: "USING csv(a)" gives csv. The
// result views sql, and is empty when nothing follows the keyword.
QuernResult<std::string_view> module_name_from_sql(std::string_view sql) {
  const std::size_t at = sql.find("USING");
  if (at == std::string_view::npos) return fail(QuernError(QuernError::InvalidArgument, "Expected 'USING' in module name"));
  // The keyword and the one character after it, whole even when it takes
  // more than one byte.
  std::size_t start = at + 5;
  if (start < sql.size()) start += support::utf8_char_at(sql, start).length;
  std::size_t end = start;
  while (end < sql.size()) {
    const support::Utf8Char c = support::utf8_char_at(sql, end);
    if (support::is_white_space(c.code_point) || sql[end] == ';' || sql[end] == '(') break;
    end += c.length;
  }
  return support::trim_white_space(sql.substr(start, end - start));
}

// Splits what lies between the first "(" and the last ")" at commas outside single quotes: (a,
// 'it''s, b') gives a and it's, b. A statement without "(" has no arguments. On success the values
// pass to the caller unreleased.
QuernResult<std::vector<quern_ext::types::Value>> module_args_from_sql(std::string_view sql) {
  using quern_ext::types::Value;
  const std::size_t open = sql.find('(');
  if (open == std::string_view::npos) return std::vector<Value>{};
  const std::size_t close = sql.rfind(')');
  if (close == std::string_view::npos || close < open)
    return fail(QuernError(QuernError::InvalidArgument, "Expected ')' in module argument list"));
  const std::string_view text = sql.substr(open + 1, close - open - 1);

  std::vector<Value> args;
  // Releases what was made when the text turns out to be malformed.
  auto failed = [&args](const char* message) {
    for (Value& v : args) v.free_internal_type();
    args.clear();
    return fail(QuernError(QuernError::InvalidArgument, message));
  };
  std::string current;
  bool in_quotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going byte by byte is enough: UTF-8 uses bytes of 0x80 and above for its longer characters,
    // so none of them can look like a quote or a comma.
    const char c = text[i];
    if (c == '\'') {
      if (!in_quotes) {
        in_quotes = true;
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        current += '\'';
        ++i;
      } else {
        in_quotes = false;
        // Pushed even when empty, so '' is an argument of its own, while an empty unquoted one is
        // dropped. White space at the ends is trimmed inside quotes too.
        args.push_back(Value::from_text(support::trim_white_space(current)));
        current.clear();
        // Only white space may follow the closing quote, up to a comma.
        std::size_t j = i + 1;
        while (j < text.size()) {
          if (text[j] == ',') break;
          const support::Utf8Char ch = support::utf8_char_at(text, j);
          if (!support::is_white_space(ch.code_point)) return failed("Unexpected characters after quoted argument");
          j += ch.length;
        }
        // The loop's own ++i then steps past the comma.
        i = j;  // the comma, or the end
      }
    } else if (c == ',' && !in_quotes) {
      std::string arg = trimmed(current);
      if (!arg.empty()) args.push_back(Value::from_text(arg));
      current.clear();
    } else {
      current += c;
    }
  }
  if (in_quotes) return failed("Unterminated string literal in module arguments");
  // The last argument has no comma to end it. After a quoted one, current is already empty and
  // nothing is added twice.
  const std::string last = trimmed(current);
  if (!last.empty()) args.push_back(Value::from_text(last));
  return args;
}

// Gives one value for each expression, in order. What cannot be expressed becomes Null instead of
// being skipped, so later arguments keep their positions.
std::vector<quern_ext::types::Value> vtable_args(std::span<const ast::Expr> args) {
  using quern_ext::types::Value;
  std::vector<Value> out;
  out.reserve(args.size());
  for (const ast::Expr& e : args) {
    const auto* lit = e.get_if<ast::Expr::Literal>();
    if (lit == nullptr) {
      out.push_back(Value::null());
      continue;
    }
    const std::string& text = lit->value.text;
    switch (lit->value.kind) {
      case ast::Literal::Kind::Numeric: {
        std::optional<Value> v;
        // A point makes the value a float even when it is whole: 5.0 stays a float here, unlike in
        // checked_cast_text_to_numeric.
        if (text.find('.') != std::string::npos) {
          if (auto f = read_float_literal(text)) v = Value::from_float(*f);
        } else if (auto i = support::parse_i64(text)) {
          v = Value::from_integer(*i);
        }
        // Hexadecimal, separated or out-of-range literals read by the
        // literal rules; whatever those refuse is Null.
        if (!v) {
          // Reached by 0x10, which gives the integer 16, by 1e3, which gives the float 1000, and
          // by 1_0.5, refused above for its separator.
          if (auto parsed = parse_numeric_literal(text)) {
            v = parsed->is_integer() ? Value::from_integer(parsed->as_integer()) : Value::from_float(parsed->as_float());
          }
        }
        out.push_back(v.value_or(Value::null()));
        break;
      }
      case ast::Literal::Kind::String: out.push_back(Value::from_text(text)); break;
      case ast::Literal::Kind::Blob:
        out.push_back(Value::from_blob(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        break;
      default: out.push_back(Value::null()); break;
    }
  }
  return out;
}

}  // namespace quern_core
