#pragma once
// LIKE patterns: "%" matches any run of characters, "_" any one character,
// every other character (backslash included) itself, without regard to
// letter case; the whole subject must match. With an ESCAPE character, the
// character after it stands for itself, "%" and "_" included.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quern_core {

class LikePattern {
 public:
  bool matches(std::string_view subject) const noexcept;

 private:
  friend LikePattern construct_like_regex(std::string_view pattern);
  friend LikePattern construct_like_regex(std::string_view pattern, char32_t escape);
  // Case-folded code points; kAnyRun and kAnyOne stand for "%" and "_".
  static constexpr char32_t kAnyRun = 0xFFFFFFFE;
  static constexpr char32_t kAnyOne = 0xFFFFFFFD;
  std::vector<char32_t> items_;
};

// Compiles a pattern; cannot fail.
LikePattern construct_like_regex(std::string_view pattern);
// Compiles a pattern with an escape character. The escape test comes first,
// so "%" or "_" may serve as the escape; an escape at the very end of the
// pattern is dropped.
LikePattern construct_like_regex(std::string_view pattern, char32_t escape);

// The per-statement cache of compiled constant patterns, keyed by pattern
// text. Entries stay for the whole run; the run state empties the cache when
// it is reset.
class LikeCache {
 public:
  // The compiled pattern, compiled and kept on first use.
  const LikePattern& get(std::string_view pattern);
  void clear() noexcept { map_.clear(); }
  std::size_t size() const noexcept { return map_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, LikePattern, Hash, std::equal_to<>> map_;
};

}  // namespace quern_core
