// Randomized checks, on fixed seeds, of the JSON edit functions against a
// model: documents and patches are written with every escape the reader
// takes (JSON escapes, \u pairs, JSON5 escapes, single quotes, unquoted keys,
// line continuations, raw control characters), paths spell their keys
// unquoted or quoted with escapes of their own, and the model says what each
// set, insert, replace, remove and patch leaves. The results are read back
// with a strict JSON reader of this file's own, which also checks that no
// object holds a key twice, and every path is looked up again with
// json_extract.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "random_sql_check.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

// ---------------------------------------------------------------------------
// The model of a JSON value; strings and keys hold their decoded UTF-8.

struct J {
  // The default makes J{} a JSON null, which the code below relies on for removed roots, for null
  // members of a patch and for an SQL NULL.
  enum Kind { Null, True, False, Num, Str, Arr, Obj } kind = Null;
  std::string text;  // Num: the digits; Str: the content
  std::vector<J> items;
  // A list and not a map: it keeps the order of the members, and it can hold a key twice, so that
  // a faulty result can be represented at all.
  std::vector<std::pair<std::string, J>> members;

  static J num(std::string t) { return J{Num, std::move(t), {}, {}}; }
  static J str(std::string t) { return J{Str, std::move(t), {}, {}}; }
  static J object() { return J{Obj, {}, {}, {}}; }

  // Gives the first member with the key, or null. The pointer goes stale as soon as a member is
  // added or erased.
  J* member(const std::string& key) {
    for (auto& [k, v] : members)
      if (k == key) return &v;
    return nullptr;
  }
  // The lookup only reads, so casting const away to share the code changes nothing.
  const J* member(const std::string& key) const { return const_cast<J*>(this)->member(key); }
  // Arrays and objects compare in order, so an edit has to leave the members in the order the
  // model predicts. Numbers compare by their digits.
  friend bool operator==(const J&, const J&) = default;
};

// Decodes UTF-8 without checking it, so the input must be well formed, as the output of
// append_utf8 is.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead byte. For the bytes C3 A9 the length is 2 and the
    // mask 0x1F, which leaves 3, and (3 << 6) | 0x29 gives 0xE9.
    char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out += c;
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Canonical JSON of the model, for messages.
void show(std::string& out, const J& v) {
  const auto str = [&out](const std::string& s) {
    out += '"';
    for (const char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) < 0x20) {
        char buf[8];
        // The escape takes six characters and the terminator, which fits the buffer of eight.
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += c;
      }
    }
    out += '"';
  };
  switch (v.kind) {
    case J::Null: out += "null"; break;
    case J::True: out += "true"; break;
    case J::False: out += "false"; break;
    case J::Num: out += v.text; break;
    case J::Str: str(v.text); break;
    case J::Arr:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        show(out, v.items[i]);
      }
      out += ']';
      break;
    case J::Obj:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        str(v.members[i].first);
        out += ':';
        show(out, v.members[i].second);
      }
      out += '}';
      break;
  }
}

// Besides messages, this gives the text that extracted expects from json_extract for an array or
// object.
std::string show(const J& v) {
  std::string s;
  show(s, v);
  return s;
}

// ---------------------------------------------------------------------------
// A strict reader of plain JSON (what the engine writes): no JSON5, no raw
// control characters, escapes decoded. Objects keep every member, so that a
// key held twice shows.

class StrictReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit StrictReader(std::string_view s) : s_(s) {}

  std::optional<J> read() {
    auto v = value();
    // Anything left after the value is an error. White space is not skipped anywhere in this
    // class, so text with blanks between tokens is refused too.
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  // Recursive descent over the shared position i_. There is no backtracking: once a part fails,
  // the empty result passes up through every level.
  std::optional<J> value() {
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      J o = J::object();
      if (eat('}')) return o;
      // After a comma another member must follow, so a trailing comma fails in string().
      do {
        auto k = string();
        if (!k || !eat(':')) return std::nullopt;
        auto v = value();
        if (!v) return std::nullopt;
        // Added without looking for the key, so that repeated_key can find a duplicate later.
        o.members.emplace_back(std::move(*k), std::move(*v));
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
      return o;
    }
    if (c == '[') {
      ++i_;
      J a{J::Arr, {}, {}, {}};
      if (eat(']')) return a;
      do {
        auto v = value();
        if (!v) return std::nullopt;
        a.items.push_back(std::move(*v));
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
      return a;
    }
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      return J::str(std::move(*s));
    }
    // Only the start of the rest is compared. In "nullx" the x stays unread, and the caller then
    // refuses it.
    for (const auto& [word, kind] : {std::pair{"null", J::Null}, std::pair{"true", J::True}, std::pair{"false", J::False}}) {
      if (s_.substr(i_).starts_with(word)) {
        i_ += std::string_view(word).size();
        return J{kind, {}, {}, {}};
      }
    }
    // Takes an optional minus and digits. A fraction or exponent stays unread and makes the text
    // fail, which suits a model that holds only integers.
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    // Refuses an empty number and a minus with no digit after it.
    if (i_ == start || s_[i_ - 1] == '-') return std::nullopt;
    return J::num(std::string(s_.substr(start, i_ - start)));
  }

  // Moves on only when the character matches, so callers can use it both to test for an optional
  // character and to demand one.
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // Reads four hex digits and gives their value, or -1 when the text is too short or a digit is
  // wrong. i_ never passes the end, so the subtraction cannot wrap.
  int hex4() {
    if (s_.size() - i_ < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      // Setting bit 0x20 turns an upper-case letter into lower case, so one range check covers
      // both.
      const int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int cp = hex4();
          // A low surrogate cannot come first, so it is refused here along with a failed hex4.
          if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return std::nullopt;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!eat('\\') || !eat('u')) return std::nullopt;
            const int lo = hex4();
            // The -1 of a failed hex4 lies below the range and is caught by the same test.
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            // For d83d and de00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: return std::nullopt;
      }
    }
    if (!eat('"')) return std::nullopt;
    return out;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The first object key held twice, if any.
std::optional<std::string> repeated_key(const J& v) {
  // Keys are compared after decoding, so the same key spelled once plainly and once with escapes
  // counts as held twice. Nested objects and arrays are searched as well.
  for (std::size_t i = 0; i < v.members.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k)
      if (v.members[k].first == v.members[i].first) return v.members[i].first;
    if (auto r = repeated_key(v.members[i].second)) return r;
  }
  for (const J& item : v.items)
    if (auto r = repeated_key(item)) return r;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Writing documents, patches and paths with random spellings.

// Few characters, so that keys meet each other often; among them those that
// need escaping in JSON and in paths.
constexpr char32_t kKeyChars[] = {'a', 'b', 'a', 'b', 'c', '\\', '"', '\'', ' ', '.', '[', ']',
                                  '$', '/', '\t', '\n', 0x01, 0, 0xE9, 0x1F600};

// The key may be empty and may contain a zero byte, so the length of the string counts, not a
// terminator.
std::string random_key(Dice& d) {
  std::string k;
  const int n = d.below(4);
  for (int i = 0; i < n; ++i) append_utf8(k, kKeyChars[d.below(static_cast<int>(std::size(kKeyChars)))]);
  return k;
}

// The star in the format takes the width from digits: 9 with the prefix \x and two digits gives
// \x09.
void hex_escape(std::string& out, const char* prefix, unsigned v, int digits) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, v);
  out += buf;
}

void u_escape(std::string& out, char32_t c) {
  if (c >= 0x10000) {
    hex_escape(out, "\\u", 0xD800 + ((c - 0x10000) >> 10), 4);
    hex_escape(out, "\\u", 0xDC00 + ((c - 0x10000) & 0x3FF), 4);
  } else {
    hex_escape(out, "\\u", c, 4);
  }
}

// One character inside a quoted string of a document or patch.
void write_char(Dice& d, std::string& out, char32_t c, char quote, bool json5) {
  if (json5 && d.chance(4)) out += "\\\n";  // a line continuation adds nothing
  // The surrounding quote and the backslash must be escaped whatever the dice say, or the string
  // would end early or read as another one.
  if (c == static_cast<char32_t>(quote) || c == '\\') {
    // This is reached with a single quote only inside a single-quoted string, where either escape
    // is valid.
    if (c == '\'' && d.chance(30)) return u_escape(out, c);
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (c < 0x20) {
    // Plain JSON has only the first two ways, since a raw control character is not allowed in it.
    // JSON5 adds the later ones.
    const int r = d.below(json5 ? 5 : 2);
    if (r == 0) return u_escape(out, c);
    if (r == 1) {
      switch (c) {
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: return u_escape(out, c);
      }
    }
    if (r == 2) return hex_escape(out, "\\x", c, 2);
    // In JSON5 no digit may follow \0. The key alphabet has no digits, so that cannot happen here.
    if (r == 3 && c == 0) {
      out += "\\0";
      return;
    }
    if (r == 3 && c == 0x0B) {
      out += "\\v";
      return;
    }
    append_utf8(out, c);  // raw, as JSON5 allows
    return;
  }
  // Characters that need no escape sometimes get one. A draw that does not suit the character
  // falls through to the plain form, so the text still decodes to c.
  if (d.chance(20)) {
    const int r = d.below(json5 ? 3 : 1);
    if (r == 0) return u_escape(out, c);
    if (r == 1 && c < 0x100) return hex_escape(out, "\\x", c, 2);
    if (r == 2 && c == '\'') {
      out += "\\'";
      return;
    }
    if (c == '/') {
      out += "\\/";
      return;
    }
  }
  append_utf8(out, c);
}

// Accepts ASCII names only. That is narrower than JSON5, but it is enough for keys that may go
// without quotes.
bool is_identifier(const std::string& s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Whether the string went unquoted (only a JSON5 key may).
bool write_string(Dice& d, std::string& out, const std::string& content, bool json5, bool key) {
  if (key && json5 && is_identifier(content) && d.chance(50)) {
    out += content;
    return true;
  }
  // Single quotes are JSON5 only. The chosen quote is passed to write_char, which must escape that
  // one and may leave the other alone.
  const char quote = json5 && d.chance(35) ? '\'' : '"';
  out += quote;
  for (const char32_t c : code_points(content)) write_char(d, out, c, quote, json5);
  out += quote;
  return false;
}

// Adds white space between tokens, and comments only for JSON5. The line comment brings its own
// newline, without which it would swallow the tokens after it.
void blank(Dice& d, std::string& out, bool json5) {
  if (!d.chance(15)) return;
  const int r = d.below(json5 ? 4 : 2);
  out += r == 0 ? " " : r == 1 ? "\n\t" : r == 2 ? "/* c */" : "// c\n";
}

// The dice change only the spelling, never the content, so every text written for a value must be
// read back as that same value.
void write_json(Dice& d, std::string& out, const J& v, bool json5) {
  blank(d, out, json5);
  switch (v.kind) {
    case J::Null: out += "null"; break;
    case J::True: out += "true"; break;
    case J::False: out += "false"; break;
    case J::Num: out += v.text; break;
    case J::Str: (void)write_string(d, out, v.text, json5, false); break;
    case J::Arr:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        write_json(d, out, v.items[i], json5);
      }
      // A trailing comma needs an element before it, because [,] is not valid in JSON5 either.
      if (json5 && !v.items.empty() && d.chance(20)) out += ',';
      out += ']';
      break;
    case J::Obj:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        blank(d, out, json5);
        // An unquoted key ends at white space or a colon, not at a comment.
        if (!write_string(d, out, v.members[i].first, json5, true)) blank(d, out, json5);
        else if (d.chance(30)) out += ' ';
        out += ':';
        write_json(d, out, v.members[i].second, json5);
      }
      if (json5 && !v.members.empty() && d.chance(20)) out += ',';
      out += '}';
      break;
  }
  blank(d, out, json5);
}

// The choice between JSON and JSON5 is made once and passed down, so a plain document contains no
// JSON5 form anywhere.
std::string spelled(Dice& d, const J& v) {
  std::string out;
  write_json(d, out, v, d.chance(60));
  return out;
}

// Numbers are integers from -1000 to 1000. Their digits have one spelling, so comparing them as
// text is exact.
J random_scalar(Dice& d) {
  switch (d.below(6)) {
    case 0: return J{J::Null, {}, {}, {}};
    case 1: return J{d.chance(50) ? J::True : J::False, {}, {}, {}};
    case 2:
    case 3: return J::num(std::to_string(d.below(2001) - 1000));
    default: return J::str(random_key(d) + random_key(d));
  }
}

J random_json(Dice& d, int depth) {
  const int r = d.below(10);
  // Scalars are forced at depth 3, which bounds the nesting.
  if (depth >= 3 || r < 4) return random_scalar(d);
  if (r < 6) {
    J a{J::Arr, {}, {}, {}};
    for (int n = d.below(4); n > 0; --n) a.items.push_back(random_json(d, depth + 1));
    return a;
  }
  J o = J::object();
  for (int n = d.below(5); n > 0; --n) {
    std::string k = random_key(d);
    // A key drawn twice is skipped, so an object may get fewer members than planned but never
    // holds a key twice. The lookups and edits of the model depend on that.
    if (!o.member(k)) o.members.emplace_back(std::move(k), random_json(d, depth + 1));
  }
  return o;
}

// ---------------------------------------------------------------------------
// Paths.

struct Step {
  // Decides which fields count: key for a member, from_end and n for an array element.
  bool is_key = true;
  std::string key;
  bool from_end = false;  // [#-n]
  // The index from the start, or the distance from the end: in an array of three, [#-1] is element
  // 2.
  int n = 0;
};
using Path = std::vector<Step>;

// A path text naming the same steps, with the keys spelled at random.
std::string spell_path(Dice& d, const Path& path) {
  std::string out = "$";
  for (const Step& s : path) {
    if (!s.is_key) {
      out += s.from_end ? "[#-" + std::to_string(s.n) + "]" : "[" + std::to_string(s.n) + "]";
      continue;
    }
    // An unquoted key runs to the next dot or bracket, so a key containing either needs quotes. So
    // does an empty key, or one whose first character would read as an opening quote.
    const bool plain = !s.key.empty() && s.key[0] != '"' && s.key.find_first_of(".[") == std::string::npos;
    if (plain && d.chance(50)) {
      out += "." + s.key;
      continue;
    }
    out += ".\"";
    for (const char32_t c : code_points(s.key)) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || d.chance(15)) {
        const int r = d.below(4);
        if (r == 0 && c == '\n') out += "\\n";
        else if (r == 0 && c == '\t') out += "\\t";
        else if (r == 1 && c < 0x100) hex_escape(out, "\\x", c, 2);
        else if (r == 2 && c == '\'') out += "\\'";
        else if (r == 3 && c >= 0x20) append_utf8(out, c);
        else u_escape(out, c);
      } else {
        append_utf8(out, c);
      }
    }
    out += '"';
  }
  return out;
}

// The value a path names, if it names one.
const J* resolve(const J& root, const Path& path) {
  const J* v = &root;
  for (const Step& s : path) {
    if (s.is_key) {
      if (v->kind != J::Obj) return nullptr;
      // Takes the last member with the key, where J::member takes the first. They agree because
      // model objects hold each key once.
      const J* next = nullptr;
      for (const auto& [k, m] : v->members)
        if (k == s.key) next = &m;
      if (!next) return nullptr;
      v = next;
    } else {
      if (v->kind != J::Arr) return nullptr;
      const int len = static_cast<int>(v->items.size());
      const int i = s.from_end ? len - s.n : s.n;
      // In an array of three, [#-3] is element 0 and [#-4] names nothing. [#-0] would be the place
      // after the end and is refused as well.
      if (s.n < 0 || (s.from_end && s.n < 1) || i < 0 || i >= len) return nullptr;
      v = &v->items[static_cast<std::size_t>(i)];
    }
  }
  return v;
}

// A path into the value: down through what exists, then a last step that
// names an existing or a new member or element, or one that cannot apply (an
// index on an object, a key on an array or on a scalar).
Path random_path(Dice& d, const J& root) {
  // Walks down at random through existing members and elements. The value reached then decides
  // which last steps are likely.
  Path p;
  const J* v = &root;
  for (;;) {
    if (v->kind == J::Obj && !v->members.empty() && d.chance(55)) {
      const auto& m = v->members[static_cast<std::size_t>(d.below(static_cast<int>(v->members.size())))];
      p.push_back(Step{true, m.first, false, 0});
      v = &m.second;
    } else if (v->kind == J::Arr && !v->items.empty() && d.chance(55)) {
      const int len = static_cast<int>(v->items.size());
      const int i = d.below(len);
      // The same element in either form: element 1 of three is [1] or [#-2].
      p.push_back(d.chance(30) ? Step{false, {}, true, len - i} : Step{false, {}, false, i});
      v = &v->items[static_cast<std::size_t>(i)];
    } else {
      break;
    }
  }
  if (d.chance(8)) return p;  // the place reached (the root for an empty path)
  const int len = v->kind == J::Arr ? static_cast<int>(v->items.size()) : 0;
  // Mostly picks the kind of step that fits the container. The rest are steps that cannot apply,
  // which the edits must leave without effect.
  const bool index = v->kind == J::Arr ? d.chance(85) : v->kind == J::Obj ? d.chance(15) : d.chance(50);
  if (!index) {
    if (v->kind == J::Obj && !v->members.empty() && d.chance(50))
      p.push_back(Step{true, v->members[static_cast<std::size_t>(d.below(static_cast<int>(v->members.size())))].first});
    else
      p.push_back(Step{true, random_key(d)});
  } else if (d.chance(25)) {
    // The distance goes up to one more than the length, which points before the first element.
    p.push_back(Step{false, {}, true, 1 + d.below(len + 1)});
  } else {
    // An index equal to the length is the place to append. One more than that is past it and names
    // nothing.
    p.push_back(Step{false, {}, false, d.below(len + 2)});
  }
  return p;
}

// The order matters: the test casts a random number to this type and uses the same number to pick
// the function name from kNames.
enum class Edit { Set, Insert, Replace, Remove };

// What the edit does to the model; whether the path applied.
bool apply(J& root, const Path& path, Edit edit, const J& value) {
  if (path.empty()) {
    // The root always exists, so an insert there does nothing. Removing it leaves null, which is
    // also how model_of reads an SQL NULL.
    if (edit == Edit::Insert) return false;
    root = edit == Edit::Remove ? J{} : value;
    return true;
  }
  // Everything but the last step must already exist. The model creates no missing containers on
  // the way.
  const Path parent(path.begin(), path.end() - 1);
  J* c = const_cast<J*>(resolve(root, parent));
  if (!c) return false;
  const Step& s = path.back();
  if (s.is_key) {
    if (c->kind != J::Obj) return false;
    for (auto it = c->members.begin(); it != c->members.end(); ++it) {
      if (it->first != s.key) continue;
      if (edit == Edit::Insert) return false;
      // Erasing invalidates the iterator, so the loop has to end here.
      if (edit == Edit::Remove) c->members.erase(it);
      else it->second = value;
      return true;
    }
    if (edit == Edit::Replace || edit == Edit::Remove) return false;
    // A new member goes to the end. The order counts in the comparison, so the engine must put it
    // there too.
    c->members.emplace_back(s.key, value);
    return true;
  }
  if (c->kind != J::Arr) return false;
  const int len = static_cast<int>(c->items.size());
  const int i = s.from_end ? len - s.n : s.n;
  if (i >= 0 && i < len && (!s.from_end || s.n >= 1)) {
    if (edit == Edit::Insert) return false;
    if (edit == Edit::Remove) c->items.erase(c->items.begin() + i);
    else c->items[static_cast<std::size_t>(i)] = value;
    return true;
  }
  // Only the index just past the end appends: in an array of three, set or insert at [3] adds an
  // element and [4] does nothing. A step counted from the end never appends.
  if (!s.from_end && i == len && (edit == Edit::Set || edit == Edit::Insert)) {
    c->items.push_back(value);
    return true;
  }
  return false;
}

// RFC 7396: members replace or join, null members go, objects merge.
J merged(J target, const J& patch) {
  // A patch that is not an object replaces the whole target.
  if (patch.kind != J::Obj) return patch;
  if (target.kind != J::Obj) target = J::object();
  for (const auto& [k, v] : patch.members) {
    J* have = target.member(k);
    // Null means delete, and a null for an absent key adds nothing.
    if (v.kind == J::Null) {
      if (have)
        std::erase_if(target.members, [&k](const auto& m) { return m.first == k; });
    } else if (v.kind == J::Obj) {
      // A new object member is merged into an empty object and not copied, because its own nulls
      // must go too: {"a":{"b":null}} applied to {} gives {"a":{}}.
      if (have) *have = merged(std::move(*have), v);
      else target.members.emplace_back(k, merged(J::object(), v));
    } else if (have) {
      *have = v;
    } else {
      target.members.emplace_back(k, v);
    }
  }
  return target;
}

// A patch for the value: members naming its keys and new ones, nested
// patches for its objects.
J random_patch(Dice& d, const J* target, int depth) {
  // The keys often come from the target, so that the patch replaces and deletes members and does
  // not only add new ones.
  J p = J::object();
  for (int n = d.below(4); n > 0; --n) {
    std::string k;
    if (target && target->kind == J::Obj && !target->members.empty() && d.chance(60))
      k = target->members[static_cast<std::size_t>(d.below(static_cast<int>(target->members.size())))].first;
    else
      k = random_key(d);
    if (p.member(k)) continue;
    J v;
    const int r = d.below(10);
    // A null in the patch asks for the member to be removed. When the key is new, this tests that
    // nothing is added.
    if (r < 3) v = J{};
    else if (r < 6 && depth < 3) v = random_patch(d, target && target->kind == J::Obj ? target->member(k) : nullptr, depth + 1);
    else v = random_json(d, depth + 1);
    p.members.emplace_back(std::move(k), std::move(v));
  }
  return p;
}

// ---------------------------------------------------------------------------

class RandomJsonEdits : public SqlTest {
 protected:
  // The model of an SQL result: JSON text read strictly, a blob rendered
  // first, numbers and NULL as they are.
  std::optional<J> model_of(BoundRunner& runner, const Value& v, std::string& why) {
    // An empty result comes with a reason in why. On success why is left untouched, so the caller
    // can use it alone to tell whether anything went wrong.
    switch (v.value_type()) {
      case ValueType::Null: return J{};
      case ValueType::Integer: return J::num(std::to_string(v.as_integer()));
      case ValueType::Text: {
        auto j = StrictReader(v.text_view()).read();
        if (!j) why = "not valid JSON";
        return j;
      }
      case ValueType::Blob: {
        // The blob is turned into text by the engine, and the call below then reads that text, so
        // the recursion goes one level deep.
        const auto r = runner.run("SELECT json(?1)", {v});
        if (!r.error.empty() || !r.row[0].is_text()) {
          why = "json() of the blob: " + (r.error.empty() ? shown(r.row[0]) : r.error);
          return std::nullopt;
        }
        return model_of(runner, r.row[0], why);
      }
      default: why = "a real"; return std::nullopt;
    }
  }

  // What json_extract gives for a model value.
  static Value extracted(const J& v) {
    // Scalars come back as SQL values, with true and false as 1 and 0. Arrays and objects come
    // back as JSON text.
    switch (v.kind) {
      case J::Null: return Value::null();
      case J::True: return Value::from_i64(1);
      case J::False: return Value::from_i64(0);
      case J::Num: return Value::from_i64(std::stoll(v.text));
      case J::Str: return Value::build_text(v.text);
      default: return Value::build_text(show(v));
    }
  }

  // json_extract(doc, path) against the model, by two spellings of the path.
  void check_lookups(Dice& d, BoundRunner& runner, Tally& tally, const Value& doc, const J& model, const Path& path) {
    // A path that names nothing is expected to give NULL, the same as one that names a JSON null.
    const J* want = resolve(model, path);
    const Value want_value = want ? extracted(*want) : Value::null();
    for (int k = 0; k < 2; ++k) {
      const std::vector<Value> params = {doc, Value::build_text(spell_path(d, path))};
      const auto got = runner.run("SELECT json_extract(?1, ?2)", params);
      bool same = got.error.empty() && same_value(got.row[0], want_value);
      // The engine may escape a character differently from show. Texts that differ are therefore
      // parsed and compared as values, and text that does not parse counts as a mismatch.
      if (!same && got.error.empty() && want && (want->kind == J::Arr || want->kind == J::Obj) &&
          got.row[0].is_text())
        same = StrictReader(got.row[0].text_view()).read() == *want;
      tally.check(same, sql_with("SELECT json_extract(?1, ?2)", params),
                  got.error.empty() ? shown(got.row[0]) : got.error, shown(want_value));
    }
  }
};

TEST_F(RandomJsonEdits, EditsKeepEveryKeyOnceAndLookupsFindWhatWasWritten) {
  BoundRunner runner(conn_);
  Tally edits("JSON edits against the model");
  Tally lookups("json_extract of what the model holds");
  // Fixed seeds make each run draw the same documents and edits, so a failure can be repeated.
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    Dice d(seed);
    for (int docs = 0; docs < 250; ++docs) {
      J model = J::object();
      // The start is always an object with at most five members, because a repeated key is
      // skipped.
      for (int n = 2 + d.below(4); n > 0; --n) {
        std::string k = random_key(d);
        if (!model.member(k)) model.members.emplace_back(std::move(k), random_json(d, 1));
      }
      Value doc = Value::build_text(spelled(d, model));
      // Keys as the document spells them are found by every spelling.
      check_lookups(d, runner, lookups, doc, model, random_path(d, model));
      // Each edit works on the engine's own result of the one before, as text or as a blob, so
      // damage that shows only on a later edit is found too.
      for (int step = 0; step < 8 && !doc.is_null(); ++step) {
        const bool jsonb = d.chance(40);
        std::string sql;
        // The document is ?1. After each push the size of the list is the number of the parameter
        // just added, which is how the SQL text below is numbered.
        std::vector<Value> params = {doc};
        std::vector<Path> paths;
        J want = model;
        const int op = d.below(5);
        if (op == 4) {
          J patch = d.chance(5) ? random_json(d, 2) : random_patch(d, &model, 0);
          // A patch that is only a string or null would become the whole result. An empty object
          // takes its place, which leaves an object unchanged and turns any other value into {}.
          if (patch.kind == J::Str || patch.kind == J::Null) patch = J::object();
          want = merged(want, patch);
          params.push_back(Value::build_text(spelled(d, patch)));
          // A document held as a blob is rendered with json() first, so the patch functions get
          // text as their first argument throughout this test.
          sql = std::string("SELECT ") + (jsonb ? "jsonb_patch" : "json_patch") + "(" +
                (doc.is_blob() ? "json(?1)" : "?1") + ", ?2)";
        } else {
          // Indexed by op, so the names must stay in the order of Edit.
          static const char* const kNames[] = {"set", "insert", "replace", "remove"};
          const auto edit = static_cast<Edit>(op);
          sql = std::string("SELECT ") + (jsonb ? "jsonb_" : "json_") + kNames[op] + "(?1";
          // Pairs take effect from left to right. The second path is drawn from want after the
          // first edit, so it can name something that edit has just created.
          for (int pairs = 1 + d.below(2); pairs > 0; --pairs) {
            // A second pair often names the first one's place again.
            Path p = !paths.empty() && d.chance(40) ? paths.back() : random_path(d, want);
            paths.push_back(p);
            params.push_back(Value::build_text(spell_path(d, p)));
            sql += ", ?" + std::to_string(params.size());
            if (edit == Edit::Remove) {
              // Removal takes only paths, so no value parameter is added.
              apply(want, p, edit, J{});
              continue;
            }
            J value;
            // Values arrive in three ways: as a bound integer, as bound text that becomes a JSON
            // string, and as a container passed through json().
            const int r = d.below(3);
            if (r == 0) {
              value = J::num(std::to_string(d.below(100)));
              params.push_back(Value::from_i64(std::stoll(value.text)));
              sql += ", ?" + std::to_string(params.size());
            } else if (r == 1) {
              value = J::str(random_key(d) + random_key(d));
              params.push_back(Value::build_text(value.text));
              sql += ", ?" + std::to_string(params.size());
            } else {
              value = random_json(d, 2);
              // The json() form is used for containers only, so a scalar is swapped for an empty
              // object.
              if (value.kind != J::Obj && value.kind != J::Arr) value = J::object();
              params.push_back(Value::build_text(spelled(d, value)));
              sql += ", json(?" + std::to_string(params.size()) + ")";
            }
            apply(want, p, edit, value);
          }
          sql += ")";
        }
        const auto got = runner.run(sql, params);
        // From here on an empty why means that all is well. An SQL error, an unreadable result and
        // a wrong value all end up in it.
        std::string why = got.error;
        std::optional<J> have;
        if (why.empty()) have = model_of(runner, got.row[0], why);
        // true and false come back as the integers 1 and 0.
        if (have && have->kind == J::Num && (want.kind == J::True || want.kind == J::False) &&
            have->text == (want.kind == J::True ? "1" : "0"))
          have = want;
        if (have) {
          // A repeated key would also fail the comparison below, but asking first gives a message
          // that names the key.
          if (const auto key = repeated_key(*have)) why = "the key " + show(J::str(*key)) + " is held twice";
          else if (*have != want) why = "differs";
        }
        edits.check(why.empty(), sql_with(sql, params),
                    got.error.empty() ? shown(got.row[0]) + " (" + why + ")" : got.error, show(want));
        if (!why.empty()) break;  // the model no longer describes the value
        // The model advances only after a match, so the next edit starts from a state both sides
        // agree on.
        model = std::move(want);
        doc = got.row[0].is_null() ? Value::null() : got.row[0];
        // An edit at the root can leave a bare integer. That ends the work on this document, and a
        // NULL ends it through the loop condition.
        if (doc.is_integer()) break;
        // Looks up the edited places in new spellings, then one random place, to see that the rest
        // of the document survived the edit.
        for (const Path& p : paths) check_lookups(d, runner, lookups, doc, model, p);
        check_lookups(d, runner, lookups, doc, model, random_path(d, model));
      }
    }
  }
}

}  // namespace
}  // namespace quern_core::engine_test
