/*
 * Implements the SQL text functions for concatenation, for building text from code points, and for
 * LIKE, GLOB and REGEXP matching. The matching functions take registers, turn their operands into
 * text through TextArg, return NULL if the pattern or the text is NULL, and otherwise give 1 or 0.
 * GLOB patterns are translated into a regular expression first, while REGEXP patterns are compiled
 * as written. Both look in an optional RegexMap before compiling and store what they compiled, so
 * a pattern repeated over many rows is compiled once.
 */
#include "quern_core/vdbe/likeop.hpp"

#include <algorithm>
#include <optional>

#include "functions/unicode_case.hpp"
#include "quern_core/value_length.hpp"
#include "support/unicode.hpp"
#include "vdbe/register_value.hpp"

namespace quern_core::vdbe {
namespace {

// Lists the characters that get a backslash to stand for themselves. Letters and digits must stay
// out, since a backslash gives some of them a meaning of their own, as in "\d".
bool is_regex_special(char32_t c) noexcept {
  switch (c) {
    case '#': case '$': case '&': case '(': case ')': case '*': case '+': case '-': case '.': case '?':
    case '[': case '\\': case ']': case '^': case '{': case '|': case '}': case '~':
      return true;
    default:
      return false;
  }
}

// The text operand of a matcher: the value itself when it is text, else its
// conversion to text, which is NULL for NULL.
class TextArg {
 public:
  // Points at the caller's value when it is already text, which avoids a conversion, so that value
  // has to outlive this object.
  explicit TextArg(const Value& v) : value_(&v) {
    if (!v.is_text()) {
      converted_ = v.exec_cast("TEXT");
      value_ = &*converted_;
    }
  }
  // Tested after the conversion, so a number counts as present and only a value that has no text
  // form counts as NULL.
  bool is_null() const noexcept { return !value_->is_text(); }
  std::string_view text() const { return value_->text_view(); }

 private:
  // May point into converted_ of this same object, so a TextArg is meant to stay where it was
  // built.
  const Value* value_;
  std::optional<Value> converted_;
};

}  // namespace

Value exec_concat_strings(std::span<const Register> args) {
  std::string out;
  for (const Register& r : args) {
    const Value& v = register_value(r);
    if (v.is_null()) continue;
    // The length is checked with the next piece counted in, before the piece is appended.
    check_value_length(out.size(), text_or_blob_size(v));
    // Blob bytes are copied unchanged, while other values are written in their text form. With no
    // arguments, or only NULLs, the result is empty text and not NULL.
    if (v.is_blob()) out.append(reinterpret_cast<const char*>(v.as_blob().data()), v.as_blob().size());
    else v.write_text(out);
  }
  check_value_length(out.size());
  return Value::build_text(std::move(out));
}

Value exec_concat_ws(std::span<const Register> args) {
  if (args.empty()) return Value::null();
  const Value& sep_value = register_value(args[0]);
  // Without a usable separator the whole result is NULL, whatever the other arguments are.
  if (sep_value.is_null() || sep_value.is_blob()) return Value::null();
  std::string sep;
  sep_value.write_text(sep);
  std::string out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const Value& v = register_value(args[i]);
    check_value_length(out.size(), (i > 1 ? sep.size() : 0) + (v.is_blob() ? 0 : text_or_blob_size(v)));
    // Index 0 is the separator and 1 the first value, so the separator goes in only from index 2
    // on and never leads the result.
    if (i > 1) out += sep;
    if (v.is_text() || v.is_integer() || v.is_float()) v.write_text(out);
  }
  check_value_length(out.size());
  return Value::build_text(std::move(out));
}

Value exec_char(std::span<const Register> args) {
  std::string out;
  for (const Register& r : args) {
    const Value& v = register_value(r);
    // Anything but an integer adds nothing: 72, NULL, 105 gives "Hi".
    if (!v.is_integer()) continue;
    // A number that is no code point (negative, past U+10FFFF, a surrogate)
    // gives U+FFFD.
    const std::int64_t code = v.as_integer();
    // The test runs on the full 64-bit number before the cast. Cast first, 0x100000041 would lose
    // its high bits and pass as 0x41, the letter "A".
    const bool valid = code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    unicode::append_utf8(out, valid ? static_cast<char32_t>(code) : char32_t{0xFFFD});
  }
  return Value::build_text(std::move(out));
}

void push_char_to_regex_pattern(char32_t c, std::string& pattern) {
  if (is_regex_special(c)) pattern += '\\';
  unicode::append_utf8(pattern, c);
}

// Builds the matcher anew on each call, as no cache is passed in.
bool exec_like_with_escape(std::string_view pattern, std::string_view text, char32_t escape) {
  return construct_like_regex(pattern, escape).matches(text);
}

QuernResult<char32_t> construct_like_escape_arg(const Value& escape) {
  const TextArg arg(escape);
  if (!arg.is_null()) {
    const std::string_view s = arg.text();
    if (!s.empty()) {
      const support::Utf8Char c = support::utf8_char_at(s, 0);
      // Compares the byte length of the first character with that of the whole text, so "é", two
      // bytes in UTF-8, is accepted and "ab" is not. The emptiness test comes first because there
      // must be a character to decode.
      if (c.length == s.size()) return c.code_point;
    }
  }
  return fail(QuernError(QuernError::Constraint, "ESCAPE expression must be a single character"));
}

// The pointer leads into the map and the map keeps ownership; storing the same pattern again
// replaces the regex behind it.
const Regex* RegexMap::find(std::string_view pattern) const {
  auto it = map_.find(pattern);
  return it == map_.end() ? nullptr : &it->second;
}

// The key is copied into a string of its own, as the view may refer to a register's text that
// changes later.
void RegexMap::insert(std::string_view pattern, Regex regex) { map_.insert_or_assign(std::string(pattern), std::move(regex)); }

// Translates the pattern one code point at a time: "a*.c" becomes "^a[^]*\.c$". The anchors make a
// later search cover the whole text and not just a part of it. A bracket expression without its
// end is reported as an error.
QuernResult<Regex> construct_glob_regex(std::string_view pattern) {
  std::string re;
  re.reserve(pattern.size() * 2);
  re += '^';
  std::size_t i = 0;
  // Decodes the character at i and steps past it, so callers first check that i is inside the
  // pattern.
  const auto next = [&]() {
    const support::Utf8Char c = support::utf8_char_at(pattern, i);
    i += c.length;
    return c.code_point;
  };
  // "*" and "?" stand for any characters, a line feed included, as "%" and
  // "_" do in LIKE: "[^]" is the class of every character, where "." would
  // leave out the line feed.
  bool after_star = false;
  while (i < pattern.size()) {
    const char32_t c = next();
    // A run of stars matches what one star matches; keeping one keeps the
    // program small.
    if (c == '*' && after_star) continue;
    after_star = c == '*';
    if (c == '*') {
      re += "[^]*";
    } else if (c == '?') {
      re += "[^]";
    } else if (c == '[') {
      re += '[';
      if (i >= pattern.size()) return fail(QuernError(QuernError::Constraint, "blob pattern is not closed"));
      const char32_t first = next();
      if (first == ']') {
        // A "]" right after the opening bracket is a member and not the end, so "[]a]" becomes
        // "[\]a]". The same holds after "^" below. It also means that "[]" alone is still open and
        // fails.
        re += "\\]";
      } else if (first == '^') {
        re += '^';
        if (i >= pattern.size()) return fail(QuernError(QuernError::Constraint, "blob pattern is not closed"));
        const char32_t second = next();
        if (second == ']') re += "\\]";
        else push_char_to_regex_pattern(second, re);
      } else {
        push_char_to_regex_pattern(first, re);
      }
      bool closed = false;
      while (i < pattern.size()) {
        const char32_t m = next();
        if (m == '-') {
          // Left unescaped so that "[a-z]" stays a range. A "-" in first place goes through
          // push_char_to_regex_pattern instead and is escaped, being an ordinary member there.
          re += '-';
        } else if (m == ']') {
          re += ']';
          closed = true;
          break;
        } else {
          push_char_to_regex_pattern(m, re);
        }
      }
      if (!closed) return fail(QuernError(QuernError::Constraint, "blob pattern is not closed"));
    } else {
      push_char_to_regex_pattern(c, re);
    }
  }
  re += '$';
  // A translation has no counted repetition, so its program grows with the
  // pattern's length and no further: a pattern of any length compiles.
  auto compiled = Regex::compile(re, std::max(Regex::kMaxProgram, re.size() + 16));
  if (!compiled.has_value())
    return fail(QuernError(QuernError::Constraint, "invalid GLOB pattern: " + std::move(compiled).error()));
  return std::move(*compiled);
}

bool exec_glob(RegexMap* cache, std::string_view pattern, std::string_view text) {
  if (cache)
    if (const Regex* re = cache->find(pattern)) return re->search(text);
  auto compiled = construct_glob_regex(pattern);
  if (!compiled.has_value()) {
    // Only a bracket expression left open or a range whose ends are in
    // reverse order ([z-a]) matches nothing; the translation of any other
    // pattern compiles.
    const std::string_view why = compiled.error().text();
    // These strings must equal, letter for letter, the messages made in construct_glob_regex and
    // by the regex compiler. If either wording changes, a pattern that should simply not match
    // ends in the InternalFault below.
    if (why == "blob pattern is not closed" || why == "invalid GLOB pattern: invalid range in character class")
      return false;
    throw InternalFault("GLOB translation rejected: " + std::string(why));
  }
  const bool matched = compiled->search(text);
  // Comes after the search because the regex is moved into the cache. Patterns that failed to
  // compile are not stored and are translated again next time.
  if (cache) cache->insert(pattern, std::move(*compiled));
  return matched;
}

// No anchors are added, so with search a pattern matches anywhere in the text: "b" matches "abc".
QuernResult<Regex> construct_regexp(std::string_view pattern) {
  auto compiled = Regex::compile(pattern);
  if (!compiled.has_value())
    return fail(QuernError(QuernError::Constraint, "invalid REGEXP pattern: " + std::move(compiled).error()));
  return std::move(*compiled);
}

QuernResult<bool> exec_regexp(RegexMap* cache, std::string_view pattern, std::string_view text) {
  if (cache)
    if (const Regex* re = cache->find(pattern)) return re->search(text);
  // A bad pattern is passed on as an error to the caller, where exec_glob treats a malformed one
  // as no match.
  Regex compiled = TRY(construct_regexp(pattern));
  const bool matched = compiled.search(text);
  if (cache) cache->insert(pattern, std::move(compiled));
  return matched;
}

QuernResult<Value> exec_like_function(std::span<const Register> args, LikeCache* cache) {
  if (args.size() < 2 || args.size() > 3) throw InternalFault("like() takes two or three arguments");
  const TextArg pattern(register_value(args[0]));
  const TextArg text(register_value(args[1]));
  // Decided before the escape is looked at, so an invalid escape goes unreported when the pattern
  // or the text is NULL.
  if (pattern.is_null() || text.is_null()) return Value::null();
  if (args.size() == 3) {
    // A NULL escape leaves the outcome unknown, like any NULL operand.
    const Value& escape_value = register_value(args[2]);
    // Has to come before construct_like_escape_arg, which would report NULL as an error.
    if (escape_value.is_null()) return Value::null();
    const char32_t escape = TRY(construct_like_escape_arg(escape_value));
    return Value::from_i64(exec_like_with_escape(pattern.text(), text.text(), escape) ? 1 : 0);
  }
  return Value::from_i64(Value::exec_like(cache, pattern.text(), text.text()) ? 1 : 0);
}

Value exec_glob_function(std::span<const Register> args, RegexMap* cache) {
  // A wrong argument count is an internal fault and not an SQL error.
  if (args.size() != 2) throw InternalFault("glob() takes two arguments");
  const TextArg pattern(register_value(args[0]));
  const TextArg text(register_value(args[1]));
  if (pattern.is_null() || text.is_null()) return Value::null();
  return Value::from_i64(exec_glob(cache, pattern.text(), text.text()) ? 1 : 0);
}

QuernResult<Value> exec_regexp_function(std::span<const Register> args, RegexMap* cache) {
  if (args.size() != 2) throw InternalFault("regexp() takes two arguments");
  const TextArg pattern(register_value(args[0]));
  const TextArg text(register_value(args[1]));
  if (pattern.is_null() || text.is_null()) return Value::null();
  // TRY leaves the function with the error when the pattern does not compile, so matched holds a
  // real outcome.
  const bool matched = TRY(exec_regexp(cache, pattern.text(), text.text()));
  return Value::from_i64(matched ? 1 : 0);
}

}  // namespace quern_core::vdbe
