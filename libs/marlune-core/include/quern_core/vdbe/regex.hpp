#pragma once
// The regular-expression engine behind GLOB and REGEXP.
//
// Syntax: literal characters; "." (any character but a line feed); bracket
// classes "[...]" with ranges and a leading "^" for negation ("[]" matches
// nothing, "[^]" anything); the escapes \d \D \w \W \s \S, \n \r \t \f \v
// \0, \b \B (word boundaries), and a backslash before any other character
// that is neither a letter nor a digit, which stands for that character;
// "^" and "$" (the very start and end of the text); groups "(...)" and
// "(?:...)"; alternation "|"; the quantifiers * + ? {m} {m,} {m,n}, each
// optionally followed by "?" (lazy and greedy forms match the same texts);
// a quantifier directly after another is rejected.
//
// Characters are Unicode scalar values read from UTF-8; a byte that starts
// no valid sequence is a character of its own. Matching simulates all paths
// at once: time is linear in the text for a given pattern and the stack
// depth does not grow with the text. A Regex may be shared between threads.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"

namespace quern_core::vdbe {

class Regex {
 public:
  // Programs of more instructions than this are refused ("pattern too
  // large"), which keeps a few bytes of repetition counts from asking for
  // gigabytes.
  static constexpr std::size_t kMaxProgram = 100000;

  // The compiled pattern, or the reason it is rejected (a short English
  // description, such as "missing ')'"). `max_program` bounds the program's
  // size; a caller whose patterns cannot grow beyond their own length (they
  // hold no counted repetition) may raise it.
  static support::Result<Regex, std::string> compile(std::string_view pattern,
                                                     std::size_t max_program = kMaxProgram);

  // Whether the pattern matches anywhere in the text.
  bool search(std::string_view text) const;

  // One step of the compiled program; public for the compiler's helpers.
  struct Inst {
    enum Op : std::uint8_t {
      Char, AnyButNewline, AnyChar, Class, Split, Jump, Begin, End, WordBoundary, NotWordBoundary, Match
    };
    Op op = Match;
    char32_t c = 0;       // Char
    std::uint32_t x = 0;  // Split, Jump: first target; Class: class number
    std::uint32_t y = 0;  // Split: second target
  };
  // A set of characters as sorted, disjoint, inclusive ranges.
  using CharClass = std::vector<std::pair<char32_t, char32_t>>;

 private:
  std::vector<Inst> program_;
  std::vector<CharClass> classes_;
  bool anchored_ = false;  // every match starts at the start of the text
};

}  // namespace quern_core::vdbe
