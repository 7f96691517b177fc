#pragma once
// Identifiers as the user wrote them.
//
// A Name keeps its quote characters so that a statement rendered again shows
// the user's own spelling; comparison and hashing see through the quoting and
// fold ASCII letter case, so "Abc", [abc] and ABC are one name.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quern_sqlite3_parser::parser::ast {

// Yields the unquoted bytes of a name one at a time, undoubling the escape
// character. It never allocates.
class QuotedIterator {
 public:
  QuotedIterator(const char* pos, const char* end, std::optional<char> escape)
      : pos_(pos), end_(end), escape_(escape) {}
  std::optional<char> next() noexcept;

 private:
  const char* pos_;
  const char* end_;
  std::optional<char> escape_;
};

class Name {
 public:
  Name() = default;
  explicit Name(std::string text) : text_(std::move(text)) {}

  // The text exactly as written, quotes included.
  const std::string& as_str() const noexcept { return text_; }
  QuotedIterator as_bytes() const noexcept;
  std::string unquoted() const;
  std::size_t hash() const noexcept;

  friend bool operator==(const Name& a, const Name& b) noexcept;
  // Against a plain text, which is taken as it is (not unquoted).
  friend bool operator==(const Name& a, std::string_view b) noexcept;

 private:
  std::string text_;
};

std::ostream& operator<<(std::ostream& os, const Name& name);

struct NameHash {
  std::size_t operator()(const Name& n) const noexcept { return n.hash(); }
};

// An identifier token taken as a plain word (a called function's name, a
// bare identifier expression, the storage word of a generated column).
// Compared byte for byte.
struct Id {
  std::string text;
  Id() = default;
  explicit Id(std::string t) : text(std::move(t)) {}
  bool operator==(const Id&) const = default;
};

// An insertion-ordered map keyed by Name equality.
template <class V>
class NameMap {
 public:
  using value_type = std::pair<Name, V>;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  auto begin() noexcept { return entries_.begin(); }
  auto end() noexcept { return entries_.end(); }

  // Adds the entry at the end; false (and nothing changed) when the name is
  // already a key.
  bool insert(Name key, V value) {
    auto [it, fresh] = index_.try_emplace(key, entries_.size());
    if (!fresh) return false;
    entries_.emplace_back(std::move(key), std::move(value));
    return true;
  }
  const V* find(const Name& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(const Name& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(const Name& key) const { return index_.count(key) != 0; }

  // Equal when both hold the same keys with equal values; the order of the
  // entries does not take part.
  friend bool operator==(const NameMap& a, const NameMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.entries_) {
      const V* other = b.find(k);
      if (other == nullptr || !(*other == v)) return false;
    }
    return true;
  }

 private:
  std::vector<value_type> entries_;
  std::unordered_map<Name, std::size_t, NameHash> index_;
};

// An insertion-ordered set of names, no two equal by Name equality.
class DistinctNames {
 public:
  DistinctNames() = default;
  static DistinctNames single(Name name) {
    DistinctNames d;
    d.insert(std::move(name));
    return d;
  }

  // Adds the name at the end; false (and nothing changed) when an equal name
  // is already present.
  bool insert(Name name) { return map_.insert(std::move(name), Unit{}); }
  bool contains(const Name& name) const { return map_.contains(name); }
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }

  class const_iterator {
   public:
    using Inner = typename std::vector<std::pair<Name, char>>::const_iterator;
    explicit const_iterator(Inner it) : it_(it) {}
    const Name& operator*() const { return it_->first; }
    const Name* operator->() const { return &it_->first; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    Inner it_;
  };
  const_iterator begin() const { return const_iterator(map_.begin()); }
  const_iterator end() const { return const_iterator(map_.end()); }

  // Order does not matter: USING (a, b) equals USING (B, a).
  friend bool operator==(const DistinctNames& a, const DistinctNames& b) { return a.map_ == b.map_; }

 private:
  using Unit = char;
  NameMap<Unit> map_;
};

}  // namespace quern_sqlite3_parser::parser::ast

template <>
struct std::hash<quern_sqlite3_parser::parser::ast::Name> {
  std::size_t operator()(const quern_sqlite3_parser::parser::ast::Name& n) const noexcept {
    return n.hash();
  }
};
