/*
 * Compiles LIKE patterns into a flat list of items, folded characters mixed with wildcard markers,
 * and matches subjects against it one UTF-8 character at a time. Both sides go through the same
 * fold, which makes matching ignore case. Value::exec_like takes the compiled pattern from a cache
 * if given one, else builds it for that call.
 */
#include "quern_core/functions/like.hpp"

#include "functions/unicode_case.hpp"
#include "quern_core/types.hpp"
#include "support/unicode.hpp"

namespace quern_core {

namespace {

// No character decodes to this value, so it never matches an escape.
constexpr char32_t kNoEscape = 0xFFFFFFFC;

}  // namespace

LikePattern construct_like_regex(std::string_view pattern) { return construct_like_regex(pattern, kNoEscape); }

LikePattern construct_like_regex(std::string_view pattern, char32_t escape) {
  LikePattern p;
  p.items_.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    const support::Utf8Char c = support::utf8_char_at(pattern, i);
    i += c.length;
    // Tested before the wildcards, so even "%" or "_" can serve as the escape. An escape that ends
    // the pattern adds no item.
    if (c.code_point == escape) {
      if (i < pattern.size()) {
        const support::Utf8Char lit = support::utf8_char_at(pattern, i);
        i += lit.length;
        p.items_.push_back(unicode::fold(lit.code_point));
      }
    } else if (c.code_point == '%') {
      // Adjacent runs match what one run matches.
      if (p.items_.empty() || p.items_.back() != LikePattern::kAnyRun) p.items_.push_back(LikePattern::kAnyRun);
    } else if (c.code_point == '_') {
      p.items_.push_back(LikePattern::kAnyOne);
    } else {
      p.items_.push_back(unicode::fold(c.code_point));
    }
  }
  return p;
}

bool LikePattern::matches(std::string_view s) const noexcept {
  // Greedy matching that backtracks to the most recent "%" only: enough,
  // since a later "%" can absorb whatever an earlier one would have.
  std::size_t p = 0, i = 0;
  std::size_t star_p = std::string_view::npos, star_i = 0;
  const std::size_t np = items_.size();
  while (i < s.size()) {
    const support::Utf8Char c = support::utf8_char_at(s, i);
    if (p < np && items_[p] == kAnyRun) {
      star_p = p++;
      star_i = i;
      continue;
    }
    if (p < np && (items_[p] == kAnyOne || items_[p] == unicode::fold(c.code_point))) {
      ++p;
      i += c.length;
      continue;
    }
    // On a mismatch, or with items used up too early, the last "%" takes one more character and
    // the items after it start over. For "%ab" on "aab", "b" fails at index 1, so star_i becomes 1
    // and "ab" then matches.
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    star_i += support::utf8_char_at(s, star_i).length;
    i = star_i;
  }
  while (p < np && items_[p] == kAnyRun) ++p;
  return p == np;
}

const LikePattern& LikeCache::get(std::string_view pattern) {
  auto it = map_.find(pattern);
  // Compiles only on a miss; the key is an owned copy of the pattern text.
  if (it == map_.end()) it = map_.emplace(std::string(pattern), construct_like_regex(pattern)).first;
  return it->second;
}

bool Value::exec_like(LikeCache* cache, std::string_view pattern, std::string_view subject) {
  if (!cache) return construct_like_regex(pattern).matches(subject);
  return cache->get(pattern).matches(subject);
}

}  // namespace quern_core
