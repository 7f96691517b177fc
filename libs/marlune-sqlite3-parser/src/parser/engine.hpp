#pragma once
// The table-driven LALR(1) automaton.
//
// `LalrEngine` runs the generated tables (parser/generated/parse_tables.hpp) for
// any set of grammar actions: `Actions` supplies the value type of a stack
// slot (`Minor`, a variant whose case 0 is empty and case 1 the token), the
// context the actions write to (`Context`, with `record_error`), and `reduce`,
// which runs the action of one rule. The production parser uses the actions
// generated from the grammar; tests use a recognizer without values.
//
// The stack lives on the heap and only grows; nothing here recurses. Every
// slot also carries the nesting depth of the tree its value holds, so that
// input nested deeper than kMaxNestingDepth is refused with a ParserError
// before a tree is built that later recursive walks (copy, compare, print,
// destroy) could not handle.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "parser/generated/parse_tables.hpp"
#include "quern_sqlite3_parser/dialect/token.hpp"
#include "quern_sqlite3_parser/parser/error.hpp"
#include "support/result.hpp"

namespace quern_sqlite3_parser::parser {

// Deepest nesting of expressions, subqueries and parenthesized joins that the
// parser accepts. 1000 nested parentheses are within it.
inline constexpr std::uint32_t kMaxNestingDepth = 1000;

inline constexpr const char* kNestingTooDeep = "expression tree is too large (maximum depth 1000)";

// A table or grammar inconsistency; never caused by input.
class InternalParserFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

template <class Actions>
class LalrEngine {
 public:
  using Minor = typename Actions::Minor;
  using Context = typename Actions::Context;

  struct Entry {
    std::uint16_t stateno = 0;
    std::uint16_t major = 0;
    std::uint32_t depth = 0;
    Minor minor{};
  };

  explicit LalrEngine(Context ctx) : ctx_(std::move(ctx)) {
    stack_.reserve(128);
    stack_.emplace_back();
  }

  Context& ctx() { return ctx_; }
  const Context& ctx() const { return ctx_; }

  // Feeds one token (kind 0 is the end of input, with an empty text). A syntax
  // error is recorded in the context; only an action's error is returned.
  support::Result<void, ParserError> feed(std::uint16_t kind, dialect::Token token) {
    using namespace tables;
    std::uint16_t act = stack_[yyidx_].stateno;
    do {
      act = find_shift_action(act, kind);
      if (act >= YY_MIN_REDUCE) {
        const std::uint16_t rule = static_cast<std::uint16_t>(act - YY_MIN_REDUCE);
        if (yyRuleInfoNRhs[rule] == 0 && yyidx_ + 1 == stack_.size()) stack_.emplace_back();
        auto r = reduce(rule);
        if (!r) return support::unexpected(std::move(r).error());
        act = *r;
      } else if (act <= YY_MAX_SHIFTREDUCE) {
        shift(act, kind, token);
        return {};
      } else if (act == YY_ACCEPT_ACTION) {
        --yyidx_;
        return {};
      } else {
        if (kind == 0) ctx_.record_error(ParserError::unexpected_eof());
        else ctx_.record_error(ParserError::syntax_error(std::string(token.text())));
        return {};
      }
    } while (yyidx_ > 0);
    return {};
  }

  // Drops every entry above the bottom one, releasing their values and
  // whatever the actions left in the slots above the top.
  void reset_stack() {
    for (std::size_t i = 1; i < stack_.size(); ++i) stack_[i].minor = Minor{};
    yyidx_ = 0;
  }

  std::size_t depth() const { return yyidx_; }

  // The deepest nesting of any value built since the last call, which
  // starts the count afresh.
  std::uint32_t take_deepest_nesting() noexcept { return std::exchange(deepest_, 0); }

  // Counts reductions per rule into `hits` (YYNRULE entries) while set; used
  // to measure which rules a test corpus exercises.
  void set_rule_hits(std::uint32_t* hits) { rule_hits_ = hits; }

  // Access for the actions: offset 0 is the top entry, -1 the one below.
  Entry& at(int shift) { return stack_[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(yyidx_) + shift)]; }

  // The value of case I in the entry at `shift`, where it stands. An action
  // moves out what it keeps; the rest goes when the slot is next written.
  template <std::size_t I>
  auto& ref(int shift) {
    Minor& m = at(shift).minor;
    if (m.index() != I) throw InternalParserFault("internal error: entered unreachable code");
    return *std::get_if<I>(&m);
  }

  std::uint16_t major(int shift) { return at(shift).major; }

  template <std::size_t I, class T>
  void set(int shift, T&& value) {
    at(shift).minor.template emplace<I>(std::forward<T>(value));
  }

  // A fresh value of case I in the entry at `shift`, for the action to fill.
  template <std::size_t I>
  auto& emplace(int shift) {
    return at(shift).minor.template emplace<I>();
  }

 private:
  [[gnu::always_inline]] static std::uint16_t find_shift_action(std::uint16_t stateno, std::uint16_t kind) {
    using namespace tables;
    if (stateno > YY_MAX_SHIFT) return stateno;
    const std::uint16_t base = yy_shift_ofst[stateno];
    std::uint16_t t = kind;
    for (;;) {
      const std::size_t i = static_cast<std::size_t>(base) + t;
      if (yy_lookahead[i] == t) return yy_action[i];
      const std::uint16_t fb = yyFallback[t];
      if (fb == 0 || fb == t) break;
      t = fb;  // one step: a fallback kind has no fallback of its own
    }
    if (kind != 0) {
      const std::size_t j = static_cast<std::size_t>(base) + YYWILDCARD;
      if (yy_lookahead[j] == YYWILDCARD) return yy_action[j];
    }
    return yy_default[stateno];
  }

  [[gnu::always_inline]] static std::uint16_t find_goto(std::uint16_t stateno, std::uint16_t lhs) {
    using namespace tables;
    if (stateno > YY_REDUCE_COUNT) throw InternalParserFault("assertion failed: stateno <= YY_REDUCE_COUNT");
    const int i = yy_reduce_ofst[stateno] + lhs;
    if (i < 0 || i >= YY_ACTTAB_COUNT || yy_lookahead[i] != lhs) {
      throw InternalParserFault("assertion failed: goto entry present");
    }
    return yy_action[i];
  }

  [[gnu::always_inline]] void shift(std::uint16_t act, std::uint16_t kind, dialect::Token token) {
    using namespace tables;
    if (act > YY_MAX_SHIFT) act = static_cast<std::uint16_t>(act + (YY_MIN_REDUCE - YY_MIN_SHIFTREDUCE));
    ++yyidx_;
    if (yyidx_ == stack_.size()) stack_.emplace_back();
    Entry& e = stack_[yyidx_];
    e.stateno = act;
    e.major = kind;
    e.depth = 0;
    e.minor.template emplace<1>(token);
  }

  [[gnu::always_inline]] support::Result<std::uint16_t, ParserError> reduce(std::uint16_t rule) {
    using namespace tables;
    const int n = -yyRuleInfoNRhs[rule];
    // Nesting depth of the value this rule builds: the deepest of its parts,
    // one more for the rules that nest, and for in-place extensions one more
    // than the parts they add but no more than the value they extend.
    std::uint32_t d = 0;
    const int last_part = yyRuleNest[rule] == 2 ? n - 1 : n;
    for (int k = 0; k < last_part; ++k) d = std::max(d, stack_[yyidx_ - static_cast<std::size_t>(k)].depth);
    if (yyRuleNest[rule] != 0) ++d;
    if (yyRuleNest[rule] == 2) d = std::max(d, stack_[yyidx_ + 1 - static_cast<std::size_t>(n)].depth);
    if (d > kMaxNestingDepth) return support::unexpected(ParserError::custom(kNestingTooDeep));
    deepest_ = std::max(deepest_, d);
    if (rule_hits_ != nullptr) ++rule_hits_[rule];
    auto r = Actions::reduce(*this, rule);
    if (!r) return support::unexpected(std::move(r).error());
    const std::uint16_t lhs = yyRuleInfoLhs[rule];
    const std::uint16_t act = find_goto(stack_[yyidx_ - static_cast<std::size_t>(n)].stateno, lhs);
    yyidx_ = yyidx_ + 1 - static_cast<std::size_t>(n);
    Entry& e = stack_[yyidx_];
    e.stateno = act;
    e.major = lhs;
    e.depth = d;
    return act;
  }

  Context ctx_;
  std::vector<Entry> stack_;
  std::size_t yyidx_ = 0;
  std::uint32_t* rule_hits_ = nullptr;
  std::uint32_t deepest_ = 0;
};

}  // namespace quern_sqlite3_parser::parser
