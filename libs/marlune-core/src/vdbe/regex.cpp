/*
 * Compiles a pattern into a small instruction program and tells whether it matches anywhere in a
 * text, without backtracking. Regex::compile has Parser build a tree of Node, which Emitter
 * flattens into character tests, position tests, Split and Jump, with a final Match; character
 * classes go into a side table that instructions refer to by index. Regex::search then follows all
 * alternatives at once by keeping the set of program addresses alive at the current position, so
 * the work for one character is bounded by the program's size. The answer is only yes or no, so
 * the program records neither groups nor which match is preferred.
 */
#include "quern_core/vdbe/regex.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "support/unicode.hpp"

namespace quern_core::vdbe {
namespace {

using Inst = Regex::Inst;
using CharClass = Regex::CharClass;

// Bounds that keep a hostile pattern from exhausting the stack or memory.
constexpr int kMaxNesting = 250;
// Limits one count only. Nested repeats such as (a{1000}){1000} multiply, and it is the Emitter's
// size limit that stops those.
constexpr int kMaxRepeat = 1000;
// The top of char32_t and not the last Unicode code point, so a negated class covers whatever
// value the decoder returns. Adding one to it wraps to 0, which normalize and complement have to
// avoid.
constexpr char32_t kMaxChar = std::numeric_limits<char32_t>::max();

// The parsed pattern.
struct Node {
  // Any excludes the newline and Every does not. Empty is what the parser returns along with an
  // error; an empty group or branch is a Concat without kids.
  enum Kind : std::uint8_t {
    Empty, Char, Any, Every, Class, Begin, End, WordBoundary, NotWordBoundary, Concat, Alternate, Repeat
  };
  Node() = default;
  explicit Node(Kind k) : kind(k) {}

  Kind kind = Empty;
  char32_t c = 0;
  // Index into the class table that the parser fills, used by Class nodes only.
  std::uint32_t cls = 0;
  int min = 0, max = 0;  // Repeat; max -1 is unbounded
  std::vector<Node> kids;
};

// Sorts the ranges and merges those that overlap or touch, as complement and class_contains need.
// For a-c and d-f, 'd' is not above 'c' + 1, so they become a-f. The test against kMaxChar comes
// first because the sum would wrap to 0.
CharClass normalize(CharClass ranges) {
  std::sort(ranges.begin(), ranges.end());
  CharClass out;
  for (const auto& r : ranges) {
    if (!out.empty() && (out.back().second == kMaxChar || r.first <= out.back().second + 1))
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

// Needs normalized input and collects the gaps between the ranges. For a-c (0x61 to 0x63) it gives
// 0 to 0x60 and 0x64 to kMaxChar; for an empty class it gives the full range.
CharClass complement(const CharClass& ranges) {
  CharClass out;
  char32_t next = 0;
  bool done = false;
  for (const auto& [lo, hi] : ranges) {
    if (lo > next) out.emplace_back(next, lo - 1);
    // Nothing lies above this range, and hi + 1 would wrap to 0 and add a wrong last range.
    if (hi == kMaxChar) {
      done = true;
      break;
    }
    next = hi + 1;
  }
  if (!done) out.emplace_back(next, kMaxChar);
  return out;
}

const CharClass& digit_class() {
  static const CharClass c = {{'0', '9'}};
  return c;
}
// Written in sorted order with gaps between the ranges, since it is searched without going through
// normalize.
const CharClass& word_class() {
  static const CharClass c = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  return c;
}
const CharClass& space_class() {
  static const CharClass c = normalize({{0x09, 0x0D}, {0x20, 0x20}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A},
                                        {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
                                        {0xFEFF, 0xFEFF}});
  return c;
}

// Finds the first range that starts above c; only the one before it can hold c. For '^' (0x5E) in
// the word class that is A-Z, which ends at 0x5A, so the answer is no. Ranges that are unsorted or
// overlap would break this.
bool class_contains(const CharClass& cls, char32_t c) noexcept {
  auto it = std::upper_bound(cls.begin(), cls.end(), c, [](char32_t v, const auto& r) { return v < r.first; });
  return it != cls.begin() && c <= std::prev(it)->second;
}

bool is_word_char(char32_t c) noexcept { return class_contains(word_class(), c); }

// Recursive descent in which alternation calls concatenation, which calls atom, which calls
// alternation again for a group. The first error is kept in error_ and the callers stop on it, so
// a node returned after an error must not be used.
class Parser {
 public:
  Parser(std::string_view pattern, std::vector<CharClass>& classes) : s_(pattern), classes_(classes) {}

  support::Result<Node, std::string> parse() {
    Node n = parse_alternation(0);
    if (!error_.empty()) return support::unexpected(error_);
    // The top-level alternation stops only at the end or at a ')' that no group opened, so
    // anything left over means the latter.
    if (pos_ < s_.size()) return support::unexpected(std::string("unmatched ')'"));
    return n;
  }

 private:
  bool at_end() const noexcept { return pos_ >= s_.size(); }
  // Does no bounds check; callers test at_end first.
  char peek() const noexcept { return s_[pos_]; }
  char32_t next_char() {
    const support::Utf8Char c = support::utf8_char_at(s_, pos_);
    pos_ += c.length;
    return c.code_point;
  }
  // Keeps the first message, so a later failure while unwinding does not hide the cause.
  void set_error(const char* text) {
    if (error_.empty()) error_ = text;
  }

  Node parse_alternation(int depth) {
    if (depth > kMaxNesting) {
      set_error("pattern nested too deeply");
      return {};
    }
    Node first = parse_concat(depth);
    // A lone branch is returned as it is, without an Alternate around it.
    if (at_end() || peek() != '|') return first;
    Node alt{Node::Alternate};
    alt.kids.push_back(std::move(first));
    while (error_.empty() && !at_end() && peek() == '|') {
      ++pos_;
      alt.kids.push_back(parse_concat(depth));
    }
    return alt;
  }

  // May return a Concat without kids, as for "()" or the last branch of "a|"; it emits nothing and
  // so matches the empty string. A single kid is unwrapped, which also lets compile see a '^' that
  // is the whole pattern.
  Node parse_concat(int depth) {
    Node cat{Node::Concat};
    while (error_.empty() && !at_end() && peek() != '|' && peek() != ')') {
      Node atom = parse_atom(depth);
      if (!error_.empty()) break;
      cat.kids.push_back(parse_quantifiers(std::move(atom)));
    }
    if (cat.kids.size() == 1) return std::move(cat.kids.front());
    return cat;
  }

  // A count of a {m,n} quantifier; none when no digit is there.
  std::optional<int> parse_count() {
    const std::size_t start = pos_;
    long v = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      // Held at kMaxRepeat + 1, so a long run of digits cannot overflow and still fails the limit
      // check: {99999} reads as 1001.
      v = std::min<long>(v * 10 + (peek() - '0'), kMaxRepeat + 1);
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return static_cast<int>(v);
  }

  // Reads "{m}", "{m,}" or "{m,n}" at pos_ ('{'); on anything else pos_
  // stays and the brace is an ordinary character.
  bool parse_braces(int& min, int& max) {
    const std::size_t start = pos_;
    ++pos_;
    const auto lo = parse_count();
    if (!lo) {
      // "{,5}" ends here, since a lower count is required, and its brace is then read as a plain
      // character.
      pos_ = start;
      return false;
    }
    min = max = *lo;
    if (!at_end() && peek() == ',') {
      ++pos_;
      const auto hi = parse_count();
      // "{2,}" has no upper count and becomes -1, unbounded, while "{2}" keeps max equal to min.
      max = hi ? *hi : -1;
    }
    if (at_end() || peek() != '}') {
      pos_ = start;
      return false;
    }
    ++pos_;
    return true;
  }

  // At most one quantifier per atom: "a**" is rejected like an atom-less
  // quantifier, which also keeps the tree's depth bounded by the nesting.
  Node parse_quantifiers(Node atom) {
    if (error_.empty() && !at_end()) {
      int min = 0, max = 0;
      const char q = peek();
      if (q == '*') min = 0, max = -1, ++pos_;
      else if (q == '+') min = 1, max = -1, ++pos_;
      else if (q == '?') min = 0, max = 1, ++pos_;
      else if (q == '{' && parse_braces(min, max)) {
        if (min > kMaxRepeat || max > kMaxRepeat) {
          set_error("repetition count too large");
          return atom;
        }
        // An unbounded max is -1 and would otherwise look smaller than min.
        if (max != -1 && max < min) {
          set_error("numbers out of order in {} quantifier");
          return atom;
        }
      } else {
        return atom;
      }
      if (!at_end() && peek() == '?') ++pos_;  // lazy: the same set of matches
      // These nodes test a position and consume nothing, so a quantifier on them is an error.
      if (atom.kind == Node::Begin || atom.kind == Node::End || atom.kind == Node::WordBoundary ||
          atom.kind == Node::NotWordBoundary) {
        set_error("nothing to repeat");
        return atom;
      }
      Node rep{Node::Repeat};
      rep.min = min;
      rep.max = max;
      rep.kids.push_back(std::move(atom));
      // A further quantifier is an error, but a '{' that does not form a count stays in place and
      // becomes the next atom, as in "a*{x".
      if (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) {
        int lo = 0, hi = 0;
        if (peek() != '{' || parse_braces(lo, hi)) set_error("nothing to repeat");
      }
      return rep;
    }
    return atom;
  }

  // The index is the table size before the push. Sorting here covers escapes such as \W outside
  // brackets, which come straight from parse_escape.
  std::uint32_t add_class(CharClass cls) {
    classes_.push_back(normalize(std::move(cls)));
    return static_cast<std::uint32_t>(classes_.size() - 1);
  }

  // The character of a single-character escape; none for a class escape
  // (filled into `cls`) or an error.
  std::optional<char32_t> parse_escape(CharClass* cls, bool& is_class) {
    is_class = false;
    if (at_end()) {
      set_error("trailing backslash");
      return std::nullopt;
    }
    const char32_t c = next_char();
    switch (c) {
      case 'n': return U'\n';
      case 'r': return U'\r';
      case 't': return U'\t';
      case 'f': return U'\f';
      case 'v': return U'\v';
      // Takes the single digit only, so "\01" is the NUL character followed by '1'.
      case '0': return U'\0';
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S': {
        const CharClass& base = c == 'd' || c == 'D' ? digit_class() : c == 'w' || c == 'W' ? word_class() : space_class();
        const bool negate = c == 'D' || c == 'W' || c == 'S';
        const CharClass add = negate ? complement(base) : base;
        // Appends instead of assigning, because inside brackets cls already holds the members read
        // so far, as in [a\d].
        cls->insert(cls->end(), add.begin(), add.end());
        is_class = true;
        return std::nullopt;
      }
      default: break;
    }
    // Letters and digits without a meaning above are refused; other characters, such as "\." or
    // "\]", stand for themselves.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      set_error("unknown escape sequence");
      return std::nullopt;
    }
    return c;
  }

  Node parse_class() {
    // pos_ is past '['.
    bool negate = false;
    if (!at_end() && peek() == '^') {
      negate = true;
      ++pos_;
    }
    CharClass ranges;
    while (true) {
      if (at_end()) {
        set_error("missing ']'");
        return {};
      }
      // Tested before the first member too, so "[]" is an empty class that matches no character
      // and "[^]" is its complement.
      if (peek() == ']') {
        ++pos_;
        break;
      }
      // One class member: a character, or a class escape.
      const auto member = [&](bool& is_class) -> std::optional<char32_t> {
        is_class = false;
        if (peek() == '\\') {
          ++pos_;
          return parse_escape(&ranges, is_class);
        }
        return next_char();
      };
      bool lo_is_class = false;
      const auto lo = member(lo_is_class);
      if (!error_.empty()) return {};
      // A class escape cannot start a range, so in [\d-z] the '-' is read next as a member of its
      // own.
      if (lo_is_class) continue;
      // A range, unless the '-' is the last member.
      if (pos_ + 1 < s_.size() && peek() == '-' && s_[pos_ + 1] != ']') {
        ++pos_;
        bool hi_is_class = false;
        const auto hi = member(hi_is_class);
        if (!error_.empty()) return {};
        if (hi_is_class) {
          set_error("invalid range in character class");
          return {};
        }
        // Equal ends are allowed: a-a is one character, while z-a is refused.
        if (*hi < *lo) {
          set_error("invalid range in character class");
          return {};
        }
        ranges.emplace_back(*lo, *hi);
      } else {
        ranges.emplace_back(*lo, *lo);
      }
    }
    CharClass cls = normalize(std::move(ranges));
    // Normalizing comes first because complement relies on sorted, separate ranges.
    if (negate) cls = complement(cls);
    // A class of every character ("[^]", as GLOB's wildcards are written)
    // needs no look-up.
    if (cls.size() == 1 && cls.front().first == 0 && cls.front().second == kMaxChar) return Node{Node::Every};
    Node n{Node::Class};
    n.cls = add_class(std::move(cls));
    return n;
  }

  Node parse_atom(int depth) {
    const char c = peek();
    switch (c) {
      case '(': {
        // "(" and "(?:" are treated alike, since nothing is captured.
        ++pos_;
        if (s_.substr(pos_, 2) == "?:") pos_ += 2;
        else if (!at_end() && peek() == '?') {
          set_error("unsupported group syntax");
          return {};
        }
        Node inner = parse_alternation(depth + 1);
        if (!error_.empty()) return {};
        if (at_end() || peek() != ')') {
          set_error("missing ')'");
          return {};
        }
        ++pos_;
        return inner;
      }
      case '[': ++pos_; return parse_class();
      case '.': ++pos_; return Node{Node::Any};
      case '^': ++pos_; return Node{Node::Begin};
      case '$': ++pos_; return Node{Node::End};
      case '*': case '+': case '?':
        set_error("nothing to repeat");
        return {};
      case '{': {
        int lo = 0, hi = 0;
        if (parse_braces(lo, hi)) {
          set_error("nothing to repeat");
          return {};
        }
        // Not a valid count, so the brace falls through to the plain character case below.
        break;
      }
      case '\\': {
        ++pos_;
        // Word boundaries are handled before parse_escape, which knows no 'b'; inside brackets
        // "\b" is therefore an unknown escape.
        if (!at_end() && (peek() == 'b' || peek() == 'B')) {
          const bool word = peek() == 'b';
          ++pos_;
          return Node{word ? Node::WordBoundary : Node::NotWordBoundary};
        }
        CharClass cls;
        bool is_class = false;
        const auto ch = parse_escape(&cls, is_class);
        if (!error_.empty()) return {};
        if (is_class) {
          Node n{Node::Class};
          n.cls = add_class(std::move(cls));
          return n;
        }
        Node n{Node::Char};
        n.c = *ch;
        return n;
      }
      default: break;
    }
    Node n{Node::Char};
    n.c = next_char();
    return n;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<CharClass>& classes_;
  std::string error_;
};

// Walks the tree once and appends instructions, filling in forward targets when the address is
// known. emit answers false once a limit is passed, and the program is then incomplete and must be
// dropped.
class Emitter {
 public:
  Emitter(std::vector<Inst>& program, std::size_t max_program) : p_(program), max_(max_program) {}

  bool emit(const Node& n) {
    // Empty groups repeated inside repetitions emit nothing yet cost time.
    if (p_.size() > max_ || ++calls_ / 4 > max_) return false;
    switch (n.kind) {
      case Node::Empty: break;
      case Node::Char: p_.push_back({Inst::Char, n.c, 0, 0}); break;
      case Node::Any: p_.push_back({Inst::AnyButNewline, 0, 0, 0}); break;
      case Node::Every: p_.push_back({Inst::AnyChar, 0, 0, 0}); break;
      case Node::Class: p_.push_back({Inst::Class, 0, n.cls, 0}); break;
      case Node::Begin: p_.push_back({Inst::Begin, 0, 0, 0}); break;
      case Node::End: p_.push_back({Inst::End, 0, 0, 0}); break;
      case Node::WordBoundary: p_.push_back({Inst::WordBoundary, 0, 0, 0}); break;
      case Node::NotWordBoundary: p_.push_back({Inst::NotWordBoundary, 0, 0, 0}); break;
      case Node::Concat:
        for (const Node& k : n.kids)
          if (!emit(k)) return false;
        break;
      // "a|b" becomes 0: split 1, 3; 1: a; 2: jump 4; 3: b, with 4 as whatever follows. The split
      // is reached by index and not by reference because emitting the branch can move the vector's
      // storage.
      case Node::Alternate: {
        // split L1, next; L1: a; jump end; next: split L2, ... ; last
        std::vector<std::size_t> jumps;
        for (std::size_t i = 0; i + 1 < n.kids.size(); ++i) {
          const std::size_t split = here();
          p_.push_back({Inst::Split, 0, static_cast<std::uint32_t>(split + 1), 0});
          if (!emit(n.kids[i])) return false;
          jumps.push_back(here());
          p_.push_back({Inst::Jump, 0, 0, 0});
          p_[split].y = static_cast<std::uint32_t>(here());
        }
        if (!emit(n.kids.back())) return false;
        // The jumps all lead behind the last branch, an address known only now.
        for (std::size_t j : jumps) p_[j].x = static_cast<std::uint32_t>(here());
        break;
      }
      case Node::Repeat: {
        const Node& k = n.kids.front();
        // The required copies are written out in full, so "a+" becomes one a followed by the loop
        // for "a*".
        for (int i = 0; i < n.min; ++i)
          if (!emit(k)) return false;
        if (n.max == -1) {
          // L: split body, end; body; jump L
          const std::size_t split = here();
          p_.push_back({Inst::Split, 0, static_cast<std::uint32_t>(split + 1), 0});
          if (!emit(k)) return false;
          p_.push_back({Inst::Jump, 0, static_cast<std::uint32_t>(split), 0});
          p_[split].y = static_cast<std::uint32_t>(here());
        } else {
          // Each optional copy may be skipped to the very end.
          std::vector<std::size_t> splits;
          // "a{2,4}" becomes a, a, split 3, 6; a; split 5, 6; a, with both splits leaving to
          // address 6.
          for (int i = n.min; i < n.max; ++i) {
            splits.push_back(here());
            p_.push_back({Inst::Split, 0, static_cast<std::uint32_t>(here() + 1), 0});
            if (!emit(k)) return false;
          }
          for (std::size_t s : splits) p_[s].y = static_cast<std::uint32_t>(here());
        }
        break;
      }
    }
    return p_.size() <= max_;
  }

 private:
  // The address that the next instruction will get.
  std::size_t here() const noexcept { return p_.size(); }
  std::vector<Inst>& p_;
  std::size_t max_;
  std::size_t calls_ = 0;
};

// Sets of program addresses with constant-time insert, test and clear.
struct ThreadList {
  std::vector<std::uint32_t> dense;
  std::vector<std::uint32_t> sparse;
  std::size_t size = 0;

  // Grows but never shrinks, so one list serves programs of different sizes. Old entries left in
  // the arrays do no harm, as contains checks them against size and dense.
  void reset(std::size_t capacity) {
    if (sparse.size() < capacity) {
      sparse.resize(capacity);
      dense.resize(capacity);
    }
    size = 0;
  }
  // sparse[pc] may be left from an earlier use, so it counts only if it lies below size and dense
  // points back to pc.
  bool contains(std::uint32_t pc) const noexcept { return sparse[pc] < size && dense[sparse[pc]] == pc; }
  void insert(std::uint32_t pc) noexcept {
    sparse[pc] = static_cast<std::uint32_t>(size);
    dense[size++] = pc;
  }
};

struct Scratch {
  ThreadList a, b;
  std::vector<std::uint32_t> stack;
};

}  // namespace

support::Result<Regex, std::string> Regex::compile(std::string_view pattern, std::size_t max_program) {
  Regex re;
  Parser parser(pattern, re.classes_);
  auto tree = parser.parse();
  if (!tree.has_value()) return support::unexpected(std::move(tree).error());
  Emitter emitter(re.program_, max_program);
  if (!emitter.emit(*tree)) return support::unexpected(std::string("pattern too large"));
  // Being last, Match gives every other instruction a valid pc + 1 and is where jumps out of a
  // final alternative or loop land. It is added after the limit check, so the program can be one
  // longer than max_program.
  re.program_.push_back({Inst::Match, 0, 0, 0});
  const Node& root = *tree;
  // Recognizes only a '^' at the very front of the whole pattern. "^a|b" is an Alternate and not
  // anchored, since b may match further on; its Begin instruction still tests the position.
  re.anchored_ = root.kind == Node::Begin ||
                 (root.kind == Node::Concat && !root.kids.empty() && root.kids.front().kind == Node::Begin);
  return re;
}

// Returns as soon as Match is reached. For "b" in "ab", the start is added at position 0 and fails
// on 'a', then is added again at position 1, where 'b' leads to Match.
bool Regex::search(std::string_view text) const {
  // Reused between calls so that matching row after row does not allocate.
  thread_local Scratch scratch;
  ThreadList* clist = &scratch.a;
  ThreadList* nlist = &scratch.b;
  const std::size_t n = program_.size();
  clist->reset(n);
  nlist->reset(n);
  auto& stack = scratch.stack;

  char32_t prev = support::kInvalidCodePoint;
  bool has_prev = false;
  // Adds pc and every address it reaches without reading a character;
  // answers whether Match was reached.
  const auto add = [&](ThreadList& list, std::uint32_t start, std::size_t pos, char32_t next, bool has_next) {
    stack.clear();
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint32_t pc = stack.back();
      stack.pop_back();
      // Stops loops that consume nothing, as in "(a*)*", and keeps an address from being followed
      // twice at one position.
      if (list.contains(pc)) continue;
      list.insert(pc);
      const Inst& in = program_[pc];
      switch (in.op) {
        case Inst::Jump: stack.push_back(in.x); break;
        case Inst::Split:
          stack.push_back(in.y);
          stack.push_back(in.x);
          break;
        case Inst::Begin:
          // A test that fails leaves its address in the list but adds no successor, so that thread
          // ends there.
          if (pos == 0) stack.push_back(pc + 1);
          break;
        case Inst::End:
          if (pos == text.size()) stack.push_back(pc + 1);
          break;
        case Inst::WordBoundary:
        case Inst::NotWordBoundary: {
          // The ends of the text count as non-word characters, so \b holds before the first letter
          // of "ab" and after its last.
          const bool boundary = (has_prev && is_word_char(prev)) != (has_next && is_word_char(next));
          if (boundary == (in.op == Inst::WordBoundary)) stack.push_back(pc + 1);
          break;
        }
        case Inst::Match: return true;
        default: break;
      }
    }
    return false;
  };

  std::size_t pos = 0;
  while (true) {
    char32_t c = 0;
    std::size_t len = 0;
    if (pos < text.size()) {
      const support::Utf8Char u = support::utf8_char_at(text, pos);
      c = u.code_point;
      len = u.length;
    }
    const bool has_c = pos < text.size();
    // Unanchored patterns start a new attempt at each position, the end of the text included, so
    // "$" and the empty pattern can match there.
    if (pos == 0 || !anchored_) {
      if (add(*clist, 0, pos, c, has_c)) return true;
    } else if (clist->size == 0) {
      // An anchored pattern gets no new starts, so once no thread is left the rest of the text
      // need not be read.
      return false;
    }
    // Comes after the start was added, so matches that need no further character have been found
    // by now.
    if (!has_c) return false;
    // The character after c, for the word-boundary tests of the next step.
    char32_t after = 0;
    const bool has_after = pos + len < text.size();
    if (has_after) after = support::utf8_char_at(text, pos + len).code_point;
    const char32_t this_char = c;
    // Must be set before the adds below, which test boundaries at the position after this
    // character: prev is then the character just read and after the one that follows.
    prev = this_char;
    has_prev = true;
    nlist->size = 0;
    for (std::size_t i = 0; i < clist->size; ++i) {
      const std::uint32_t pc = clist->dense[i];
      const Inst& in = program_[pc];
      bool ok = false;
      switch (in.op) {
        case Inst::Char: ok = in.c == this_char; break;
        case Inst::AnyButNewline: ok = this_char != U'\n'; break;
        case Inst::AnyChar: ok = true; break;
        case Inst::Class: ok = class_contains(classes_[in.x], this_char); break;
        // Jumps, splits and position tests are in the list too, but add has already followed them
        // and they read no character.
        default: break;
      }
      if (!ok) continue;
      if (add(*nlist, pc + 1, pos + len, after, has_after)) return true;
    }
    // The threads that survived become the current ones; the other list is emptied before its next
    // use.
    std::swap(clist, nlist);
    pos += len;
  }
}

}  // namespace quern_core::vdbe
