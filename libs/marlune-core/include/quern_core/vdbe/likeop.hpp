#pragma once
// String concatenation, char() and the pattern matchers LIKE, GLOB and
// REGEXP as the interpreter's function instruction runs them.
//
// Argument order of the matchers: the pattern first, then the text to test,
// then (LIKE only) the escape character; "x LIKE p" evaluates p into the
// first register. Function bodies read registers that must hold values (any
// other register content is an InternalFault).

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quern_core/error.hpp"
#include "quern_core/functions/like.hpp"
#include "quern_core/types.hpp"
#include "quern_core/vdbe/regex.hpp"

namespace quern_core::vdbe {

// concat(...): NULL adds nothing, a blob its bytes unchanged, anything else
// its text form.
Value exec_concat_strings(std::span<const Register> args);
// concat_ws(sep, ...): NULL without arguments or with a NULL or blob
// separator. Every argument after the first is preceded by the separator;
// NULL and blob arguments add nothing else.
Value exec_concat_ws(std::span<const Register> args);
// char(...): each integer adds the character of its low 8 bits; other
// values add nothing.
Value exec_char(std::span<const Register> args);

// Appends a character to a pattern for the engine of regex.hpp, behind a
// backslash when it is one of # $ & ( ) * + - . ? [ \ ] ^ { | } ~.
void push_char_to_regex_pattern(char32_t c, std::string& pattern);

// Whether the text matches the LIKE pattern with its escape character. The
// pattern is compiled for this call only.
bool exec_like_with_escape(std::string_view pattern, std::string_view text, char32_t escape);

// The escape character of LIKE ... ESCAPE e: a value of exactly one
// character, read through its text form. Constraint "ESCAPE expression must
// be a single character" otherwise.
QuernResult<char32_t> construct_like_escape_arg(const Value& escape);

// Compiled patterns by pattern text (exact bytes); entries stay until the
// map is dropped.
class RegexMap {
 public:
  const Regex* find(std::string_view pattern) const;
  void insert(std::string_view pattern, Regex regex);
  void clear() noexcept { map_.clear(); }
  std::size_t size() const noexcept { return map_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Regex, Hash, std::equal_to<>> map_;
};

// The compiled literal patterns of one statement. Resetting the statement
// empties `like` only.
struct RegexCache {
  LikeCache like;
  RegexMap glob;
  RegexMap regexp;
};

// The GLOB pattern as an expression: "*" any run and "?" any one character
// (neither crosses a line feed), "[...]" a bracket expression with ranges
// and "^" negation, in which a leading "]" is literal; everything else
// literal, case-sensitive, and the whole text must match. Constraint "blob
// pattern is not closed" for an unclosed bracket expression, Constraint
// "invalid GLOB pattern: {}" for one the engine rejects (a reversed range).
QuernResult<Regex> construct_glob_regex(std::string_view pattern);
// Whether the text matches; a pattern that does not compile matches
// nothing. The cache, when given, keeps the compiled pattern.
bool exec_glob(RegexMap* cache, std::string_view pattern, std::string_view text);

// The pattern as written; Constraint "invalid REGEXP pattern: {}" with the
// engine's description when it is rejected.
QuernResult<Regex> construct_regexp(std::string_view pattern);
// Whether the pattern matches anywhere in the text. Rejected patterns are
// returned as errors and never cached.
QuernResult<bool> exec_regexp(RegexMap* cache, std::string_view pattern, std::string_view text);

// The three matchers as SQL functions over their argument registers
// (pattern, text[, escape]). A non-text pattern or text is read as text;
// NULL gives NULL, a match the integer 1, no match 0. The cache (the
// statement's, for a literal pattern) may be null.
QuernResult<Value> exec_like_function(std::span<const Register> args, LikeCache* cache);
Value exec_glob_function(std::span<const Register> args, RegexMap* cache);
QuernResult<Value> exec_regexp_function(std::span<const Register> args, RegexMap* cache);

}  // namespace quern_core::vdbe
