#include "quern_core/json/path.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "char_class.hpp"

namespace quern_core::json {
namespace {

constexpr std::uint8_t kPlaceholder = static_cast<std::uint8_t>(ElementType::OBJECT);  // an empty object

QuernError parse_error(std::string text) { return QuernError::parse(std::move(text)); }

// ---------------------------------------------------------------------------
// Unescaping, one character at a time, so that keys compare without copies.

constexpr int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// The value of the four hexadecimal digits at s[i], or -1.
int hex4(std::string_view s, std::size_t i) noexcept {
  if (s.size() - i < 4) return -1;
  int v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_value(static_cast<unsigned char>(s[i + k]));
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

std::size_t encode_utf8(char32_t cp, char* out) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The position after the line continuation at s[i] (a backslash before a
// line feed, a carriage return, both, or U+2028 or U+2029), or i if none.
std::size_t continuation_end(std::string_view s, std::size_t i) noexcept {
  if (s.size() - i < 2 || s[i] != '\\') return i;
  if (s[i + 1] == '\n') return i + 2;
  if (s[i + 1] == '\r') return (s.size() - i > 2 && s[i + 2] == '\n') ? i + 3 : i + 2;
  if (s.size() - i >= 4 && s[i + 1] == '\xE2' && s[i + 2] == '\x80' && (s[i + 3] == '\xA8' || s[i + 3] == '\xA9'))
    return i + 4;
  return i;
}

// Decodes the next character or escape of content at s[i] into `out` (at most 4 bytes),
// advances i past it and returns the number of bytes produced (0 for an
// escape that yields nothing, such as a line continuation).
std::size_t unescape_next(std::string_view s, std::size_t& i, char* out) noexcept {
  const char c = s[i];
  if (c != '\\' || i + 1 == s.size()) {
    out[0] = c;
    ++i;
    return 1;
  }
  const char e = s[i + 1];
  char simple = 0;
  switch (e) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    // JSON5: the escapes of a quote, NUL and the vertical tab, and line
    // continuations (a backslash before a line end), which stand for nothing.
    case '\'': simple = '\''; break;
    case '0': simple = '\0'; break;
    case 'v': simple = '\v'; break;
    case '\n':
    case '\r': i = continuation_end(s, i); return 0;
    case '\xE2':
      if (const std::size_t after = continuation_end(s, i); after != i) {
        i = after;
        return 0;
      }
      out[0] = '\\';
      out[1] = e;
      i += 2;
      return 2;
    case 'u': {
      const int hi = hex4(s, i + 2);
      if (hi < 0) {
        i += 2;
        return 0;
      }
      i += 6;
      // An unpaired surrogate is no character: it reads as U+FFFD, the
      // character that stands for one that cannot be decoded, so that the
      // text neither loses it silently nor holds invalid UTF-8.
      if (hi >= 0xDC00 && hi <= 0xDFFF) return encode_utf8(kReplacementCharacter, out);
      if (hi >= 0xD800 && hi <= 0xDBFF) {
        // Line continuations stand for nothing, so a low surrogate after
        // them still completes the pair, as it does in the text the writer
        // makes without them.
        std::size_t j = i;
        for (std::size_t after; (after = continuation_end(s, j)) != j;) j = after;
        if (s.size() - j >= 6 && s[j] == '\\' && s[j + 1] == 'u') {
          const int lo = hex4(s, j + 2);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            i = j + 6;
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(hi) - 0xD800) << 10) +
                                (static_cast<char32_t>(lo) - 0xDC00);
            return encode_utf8(cp, out);
          }
        }
        return encode_utf8(kReplacementCharacter, out);
      }
      return encode_utf8(static_cast<char32_t>(hi), out);
    }
    case 'x': {
      const int a = s.size() - i >= 4 ? hex_value(static_cast<unsigned char>(s[i + 2])) : -1;
      const int b = a >= 0 ? hex_value(static_cast<unsigned char>(s[i + 3])) : -1;
      if (b < 0) {
        i += 2;
        return 0;
      }
      i += 4;
      return encode_utf8(static_cast<char32_t>(a * 16 + b), out);
    }
    default:
      out[0] = '\\';
      out[1] = e;
      i += 2;
      return 2;
  }
  out[0] = simple;
  i += 2;
  return 1;
}

// A byte stream over content, decoded or taken literally.
class ContentStream {
 public:
  ContentStream(std::string_view s, bool escaped) : s_(s), escaped_(escaped) {}

  // The next byte, or -1 at the end.
  int next() noexcept {
    if (!escaped_) return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1;
    while (bpos_ == blen_) {
      if (i_ >= s_.size()) return -1;
      blen_ = unescape_next(s_, i_, buf_);
      bpos_ = 0;
    }
    return static_cast<unsigned char>(buf_[bpos_++]);
  }

 private:
  std::string_view s_;
  bool escaped_;
  std::size_t i_ = 0;
  char buf_[4] = {};
  std::size_t blen_ = 0;
  std::size_t bpos_ = 0;
};

bool streams_equal(ContentStream a, ContentStream b) noexcept {
  for (;;) {
    const int x = a.next();
    if (x != b.next()) return false;
    if (x < 0) return true;
  }
}

// ---------------------------------------------------------------------------
// Edits of the data.

// Replaces data[pos, pos + old_len) by `bytes`, moving the tail once.
void splice(std::vector<std::uint8_t>& d, std::size_t pos, std::size_t old_len,
            std::span<const std::uint8_t> bytes) {
  const auto at = d.begin() + static_cast<std::ptrdiff_t>(pos);
  if (bytes.size() > old_len) {
    d.insert(at + static_cast<std::ptrdiff_t>(old_len), bytes.size() - old_len, std::uint8_t{0});
  } else if (bytes.size() < old_len) {
    d.erase(at + static_cast<std::ptrdiff_t>(bytes.size()), at + static_cast<std::ptrdiff_t>(old_len));
  }
  std::copy(bytes.begin(), bytes.end(), d.begin() + static_cast<std::ptrdiff_t>(pos));
}

// The end of the element at `pos`, which must lie inside the data.
QuernResult<std::size_t> element_end(const Jsonb& v, std::size_t pos) {
  const ElementHeader h = TRY(read_bounded(v, pos, v.data().size()));
  return pos + h.header_size + h.payload_size;
}

// Rewrites the header at `pos` for a payload changed by `delta` bytes and
// returns how much the header itself grew.
QuernResult<std::ptrdiff_t> resize(Jsonb& v, std::size_t pos, std::ptrdiff_t delta) {
  const ElementHeader h = TRY(v.read_header(pos));
  const auto size = static_cast<std::ptrdiff_t>(h.payload_size) + delta;
  if (size < 0) return fail(malformed_json());
  const std::size_t n = TRY(v.write_element_header(pos, h.type, static_cast<std::size_t>(size), true));
  return static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(h.header_size);
}

// ---------------------------------------------------------------------------
// Navigation.

class Navigator {
 public:
  Navigator(Jsonb& v, PathMode mode) : v_(v), d_(v.data()), mode_(mode), final_mode_(mode) {}

  QuernResult<std::vector<JsonTraversalResult>> run(const JsonPath& path) {
    const auto& steps = path.elements;
    std::vector<JsonTraversalResult> results;
    results.reserve(steps.size());
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < steps.size();) {
      const ArrayIndex* index = i + 1 < steps.size() ? std::get_if<ArrayIndex>(&steps[i + 1]) : nullptr;
      JsonTraversalResult r = ValueResult{};
      // The mode concerns the last step; the steps before it go into what
      // exists, and an insert creates what is missing on the way.
      const bool last = i + (index ? 2 : 1) >= steps.size();
      mode_ = last || final_mode_ == PathMode::ReplaceOnly ? final_mode_ : PathMode::InsertOrReplace;
      // Whether the previous step created what the cursor stands on.
      const bool at_placeholder = std::exchange(created_, false);
      if (std::holds_alternative<Root>(steps[i])) {
        if (index) r = TRY(root_index(cursor, *index));
        else if (mode_ == PathMode::InsertOnly) return fail(parse_error("Cant replace"));  // the root always exists
        else r = ValueResult{ValueContext::Root, 0, cursor, 0};
      } else if (const Key* key = std::get_if<Key>(&steps[i])) {
        if (index) r = TRY(key_index(cursor, *key, *index));
        else r = TRY(key_alone(cursor, *key));
      } else {
        index = nullptr;
        r = TRY(chained_index(cursor, std::get<ArrayIndex>(steps[i]), at_placeholder));
      }
      i += index ? 2 : 1;
      cursor = std::visit(
          [](const auto& x) {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, ValueResult>) return x.value_pos;
            else return x.element_pos;
          },
          r);
      results.push_back(r);
    }
    return results;
  }

  // Takes out every byte inserted so far, newest first.
  void undo() noexcept {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      splice(d_, it->pos, it->new_len, std::span<const std::uint8_t>(it->old.data(), it->old_len));
    }
    undo_.clear();
  }

 private:
  // data[pos, pos + new_len) replaced what were the `old_len` bytes `old`.
  struct Undo {
    std::size_t pos;
    std::size_t new_len;
    std::size_t old_len;
    std::array<std::uint8_t, 5> old;
  };

  // The container at `pos` and the end of its payload.
  QuernResult<std::pair<ElementHeader, std::size_t>> container(std::size_t pos) const {
    const ElementHeader h = TRY(read_bounded(v_, pos, d_.size()));
    return std::pair{h, pos + h.header_size + h.payload_size};
  }

  // The end of the child at `pos`, which must lie inside its parent.
  QuernResult<std::size_t> child_end(std::size_t pos, std::size_t parent_end) const {
    const ElementHeader h = TRY(read_bounded(v_, pos, parent_end));
    return pos + h.header_size + h.payload_size;
  }

  struct Member {
    std::size_t key_pos;
    std::size_t value_pos;
  };

  // The first member of the object payload [start, end) whose key matches.
  QuernResult<std::optional<Member>> find_member(std::size_t start, std::size_t end, const Key& key) const {
    std::size_t pos = start;
    while (pos < end) {
      const ElementHeader kh = TRY(read_bounded(v_, pos, end));
      if (!is_text(kh.type)) return fail(parse_error("Key should be string"));
      const std::size_t value = pos + kh.header_size + kh.payload_size;
      if (value >= end) return fail(malformed_json());
      const std::size_t next = TRY(child_end(value, end));
      const std::string_view text(reinterpret_cast<const char*>(d_.data()) + pos + kh.header_size,
                                  kh.payload_size);
      if (compare(text, kh.type, key)) return std::optional<Member>(Member{pos, value});
      pos = next;
    }
    return std::optional<Member>();
  }

  // Inserts a new member at `pos`: the key element, then `tail` (the
  // placeholder value). Returns the member's length.
  std::size_t insert_member(std::size_t pos, const Key& key, std::span<const std::uint8_t> tail) {
    // The key is stored as its content: as it is when JSON can show it so,
    // else raw, to be escaped when written out.
    const bool raw = std::any_of(key.text.begin(), key.text.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c == '"' || c == '\\' || c < 0x20;
    });
    const auto [hdr, hlen] = JsonbHeader{raw ? ElementType::TEXTRAW : ElementType::TEXT, key.text.size()}.into_bytes();
    const std::size_t len = hlen + key.text.size() + tail.size();
    auto at = d_.insert(d_.begin() + static_cast<std::ptrdiff_t>(pos), len, std::uint8_t{0});
    at = std::copy(hdr.begin(), hdr.begin() + static_cast<std::ptrdiff_t>(hlen), at);
    at = std::copy(key.text.begin(), key.text.end(), at);
    std::copy(tail.begin(), tail.end(), at);
    undo_.push_back(Undo{pos, len, 0, {}});
    return len;
  }

  // Resizes the header at `pos`, remembering the old header for undo.
  QuernResult<std::ptrdiff_t> resize_logged(std::size_t pos, std::ptrdiff_t delta) {
    const ElementHeader h = TRY(v_.read_header(pos));
    Undo u{pos, 0, h.header_size, {}};
    std::copy_n(d_.begin() + static_cast<std::ptrdiff_t>(pos), h.header_size, u.old.begin());
    const std::ptrdiff_t growth = TRY(resize(v_, pos, delta));
    u.new_len = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(h.header_size) + growth);
    undo_.push_back(u);
    return growth;
  }

  QuernResult<JsonTraversalResult> key_alone(std::size_t c, const Key& key) {
    const ElementHeader h = TRY(v_.read_header(c));
    if (h.type != ElementType::OBJECT) return fail(parse_error("Looks like this is noop"));
    const auto [_, end] = TRY(container(c));
    const std::optional<Member> m = TRY(find_member(c + h.header_size, end, key));
    if (m) {
      if (mode_ == PathMode::InsertOnly) return fail(parse_error("Cant replace"));
      return JsonTraversalResult(ValueResult{ValueContext::Key, m->key_pos, m->value_pos, 0});
    }
    if (mode_ == PathMode::ReplaceOnly) {
      return fail(parse_error("Mode does not allow insert cannot create new key!"));
    }
    static constexpr std::uint8_t kValue[] = {kPlaceholder};
    const std::size_t len = insert_member(end, key, kValue);
    created_ = true;
    return JsonTraversalResult(
        ValueResult{ValueContext::Key, end, end + len - 1, static_cast<std::ptrdiff_t>(len)});
  }

  QuernResult<JsonTraversalResult> root_index(std::size_t c, const ArrayIndex& index) {
    const ElementHeader h = TRY(v_.read_header(c));
    if (h.type != ElementType::ARRAY) return fail(parse_error("Root is not an array"));
    return apply_index(c, index, ArrayContext::Root, 0);
  }

  QuernResult<JsonTraversalResult> key_index(std::size_t c, const Key& key, const ArrayIndex& index) {
    const ElementHeader h = TRY(v_.read_header(c));
    if (h.type != ElementType::OBJECT) return fail(parse_error("Not an object"));
    const auto [_, end] = TRY(container(c));
    const std::optional<Member> m = TRY(find_member(c + h.header_size, end, key));
    if (m) {
      // The member is only passed through: the mode concerns the element.
      const ElementType t = TRY(v_.element_type_at(m->value_pos));
      if (t != ElementType::ARRAY) return fail(parse_error("Should be array"));
      if (!index.index && mode_ == PathMode::ReplaceOnly) return fail(parse_error("Cant insert"));
      return apply_index(m->value_pos, index, ArrayContext::Key, m->key_pos);
    }
    if (mode_ == PathMode::ReplaceOnly) return fail(parse_error("Not found"));
    if (index.index && *index.index != 0) return fail(parse_error("cant create new arr with idx"));
    // The member's value is an array holding one placeholder element.
    static constexpr std::uint8_t kArray[] = {0x1B, kPlaceholder};
    const std::size_t len = insert_member(end, key, kArray);
    created_ = true;
    return JsonTraversalResult(ArrayElementResult{end + len - 1, ArrayContext::Key, end, end + len - 2,
                                                  static_cast<std::ptrdiff_t>(len)});
  }

  // `at_placeholder`: the element at `c` is the placeholder the previous
  // step created. Only such a one may become an array; an object that was
  // there before, empty or not, has no elements to index.
  QuernResult<JsonTraversalResult> chained_index(std::size_t c, const ArrayIndex& index, bool at_placeholder) {
    const ElementHeader h = TRY(v_.read_header(c));
    if (h.type == ElementType::ARRAY) return apply_index(c, index, ArrayContext::Chained, 0);
    if (at_placeholder && h.type == ElementType::OBJECT && h.payload_size == 0 &&
        (!index.index || *index.index == 0) && mode_ != PathMode::ReplaceOnly) {
      // The placeholder becomes an array holding one placeholder; its header
      // is left for the re-heading.
      static constexpr std::uint8_t kArray[] = {static_cast<std::uint8_t>(ElementType::ARRAY), kPlaceholder};
      Undo u{c, 2, h.header_size, {}};
      std::copy_n(d_.begin() + static_cast<std::ptrdiff_t>(c), h.header_size, u.old.begin());
      splice(d_, c, h.header_size, kArray);
      undo_.push_back(u);
      created_ = true;
      return JsonTraversalResult(ArrayElementResult{c + 1, ArrayContext::Chained, 0, c,
                                                    2 - static_cast<std::ptrdiff_t>(h.header_size)});
    }
    return fail(parse_error("Root is not an array"));
  }

  // Applies an index to the array at `a`.
  QuernResult<JsonTraversalResult> apply_index(std::size_t a, const ArrayIndex& index, ArrayContext ctx,
                                               std::size_t key_pos) {
    const auto [h, e] = TRY(container(a));
    const std::size_t s = a + h.header_size;
    std::size_t pos = s;
    if (index.index && *index.index < 0) {
      const std::int64_t back = -static_cast<std::int64_t>(*index.index);
      std::int64_t count = 0;
      while (pos < e) {
        pos = TRY(child_end(pos, e));
        ++count;
      }
      if (count < back) {
        if (ctx == ArrayContext::Key) {
          return fail(parse_error("ERROR: Element at negative index " + std::to_string(*index.index) + " not found"));
        }
        return fail(parse_error("Element with negative index not found"));
      }
      if (mode_ == PathMode::InsertOnly) return fail(parse_error("Not found!"));
      pos = s;
      for (std::int64_t k = count - back; k > 0; --k) pos = TRY(child_end(pos, e));
      return JsonTraversalResult(ArrayElementResult{pos, ctx, key_pos, a, 0});
    }
    // [#] stands for the place after the last element.
    const std::int64_t wanted = index.index ? *index.index : std::numeric_limits<std::int64_t>::max();
    std::int64_t count = 0;
    while (count < wanted && pos < e) {
      pos = TRY(child_end(pos, e));
      ++count;
    }
    if (pos == e && (count == wanted || !index.index)) {
      if (mode_ == PathMode::ReplaceOnly) return fail(parse_error("Not found!"));
      d_.insert(d_.begin() + static_cast<std::ptrdiff_t>(e), kPlaceholder);
      undo_.push_back(Undo{e, 1, 0, {}});
      std::ptrdiff_t growth = 0;
      // Under a key or the root the array's header is brought up to date at
      // once; a chained array is re-headed after the operation.
      if (ctx != ArrayContext::Chained) growth = TRY(resize_logged(a, 1));
      created_ = true;
      return JsonTraversalResult(ArrayElementResult{e + static_cast<std::size_t>(growth), ctx, key_pos, a, 1 + growth});
    }
    if (pos < e) {
      if (mode_ == PathMode::InsertOnly) return fail(parse_error("Not found!"));
      return JsonTraversalResult(ArrayElementResult{pos, ctx, key_pos, a, 0});
    }
    return fail(parse_error("Not found!"));
  }

  Jsonb& v_;
  std::vector<std::uint8_t>& d_;
  PathMode mode_;        // of the step being taken
  PathMode final_mode_;  // of the last step
  bool created_ = false;  // the step just taken created its element
  std::vector<Undo> undo_;
};

// Rewrites the headers of every container enclosing the change, innermost
// first, each exactly once. `d` is the size change below the innermost one.
//
// Bytes a step inserted into the container it walked are not stated by that
// container's header yet, except for an array under a key or the root, whose
// header navigation updated at once. So a chained index step's inserted bytes
// belong to its own array, and every other step's to the container enclosing
// what it walked.
QuernResult<void> update_parent_references(Jsonb& v, const std::vector<JsonTraversalResult>& results,
                                           std::ptrdiff_t d) {
  for (std::size_t i = results.size(); i-- > 0;) {
    if (const auto* a = std::get_if<ArrayElementResult>(&results[i])) {
      // The element this step reached encloses the change. A chained index
      // step below has already rewritten it as its own array, unless that
      // step was the target (the operation leaves a chained array alone).
      const bool rewritten_below = i + 1 < results.size() &&
                                   std::holds_alternative<ArrayElementResult>(results[i + 1]) &&
                                   std::get<ArrayElementResult>(results[i + 1]).context == ArrayContext::Chained;
      if (!rewritten_below) d += TRY(resize(v, a->element_pos, d));
      if (a->context == ArrayContext::Chained) {
        d += a->inserted;
        d += TRY(resize(v, a->array_pos, d));
      } else {
        d += TRY(resize(v, a->array_pos, d));
        d += a->inserted;
      }
    } else {
      const auto& r = std::get<ValueResult>(results[i]);
      d += TRY(resize(v, r.value_pos, d));
      d += r.inserted;
    }
  }
  return {};
}

QuernResult<JsonTraversalResult> take_target(std::vector<JsonTraversalResult>& results) {
  if (results.empty()) return fail(parse_error("Nothing to operate on!"));
  JsonTraversalResult t = results.back();
  results.pop_back();
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------

QuernResult<JsonPath> json_path(std::string_view path) {
  const auto bad = [&] { return fail(parse_error("Bad json path: " + std::string(path))); };
  if (path.empty() || path[0] != '$') return bad();
  JsonPath p;
  p.elements.emplace_back(Root{});
  const std::size_t n = path.size();
  // Decimal digits at i up to `max`, or nullopt.
  const auto number = [&](std::size_t& i, std::int64_t max) -> std::optional<std::int64_t> {
    const std::size_t start = i;
    std::int64_t v = 0;
    while (i < n && detail::is_digit(static_cast<unsigned char>(path[i]))) {
      v = v * 10 + (path[i] - '0');
      if (v > max) return std::nullopt;
      ++i;
    }
    if (i == start) return std::nullopt;
    return v;
  };
  std::size_t i = 1;
  while (i < n) {
    if (path[i] == '.') {
      ++i;
      if (i < n && path[i] == '"') {
        std::size_t j = i + 1;
        while (j < n && path[j] != '"') j += path[j] == '\\' ? 2 : 1;
        if (j >= n) return bad();
        p.elements.emplace_back(Key{unescape_string(path.substr(i + 1, j - i - 1)), true});
        i = j + 1;
      } else {
        std::size_t j = i;
        while (j < n && path[j] != '.' && path[j] != '[') ++j;
        if (j == i) return bad();
        p.elements.emplace_back(Key{std::string(path.substr(i, j - i)), false});
        i = j;
      }
    } else if (path[i] == '[') {
      ++i;
      std::optional<std::int32_t> index;
      if (i < n && path[i] == '#') {
        ++i;
        if (i < n && path[i] == '-') {
          ++i;
          const auto v = number(i, std::int64_t{1} << 31);
          if (!v) return bad();
          index = static_cast<std::int32_t>(-*v);
        }
      } else {
        const auto v = number(i, std::numeric_limits<std::int32_t>::max());
        if (!v) return bad();
        index = static_cast<std::int32_t>(*v);
      }
      if (i >= n || path[i] != ']') return bad();
      ++i;
      p.elements.emplace_back(ArrayIndex{index});
    } else {
      return bad();
    }
  }
  return p;
}

QuernResult<std::vector<JsonTraversalResult>> navigate_path(Jsonb& v, const JsonPath& path, PathMode mode) {
  Navigator nav(v, mode);
  auto r = nav.run(path);
  if (!r) nav.undo();
  return r;
}

bool compare(std::string_view key_payload, ElementType key_type, const Key& key) {
  switch (key_type) {
    case ElementType::TEXT:
    case ElementType::TEXTRAW: return key_payload == key.text;
    case ElementType::TEXTJ:
    case ElementType::TEXT5: return streams_equal(ContentStream(key_payload, true), ContentStream(key.text, false));
    default: return false;
  }
}

std::string key_content(std::string_view payload, ElementType type) {
  if (type == ElementType::TEXTJ || type == ElementType::TEXT5) return unescape_string(payload);
  return std::string(payload);
}

std::string unescape_string(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  char buf[4];
  for (std::size_t i = 0; i < content.size();) {
    const std::size_t n = unescape_next(content, i, buf);
    out.append(buf, n);
  }
  return out;
}

QuernResult<void> ValuePutOperation::execute(Jsonb& v, std::vector<JsonTraversalResult> results) {
  const JsonTraversalResult target = TRY(take_target(results));
  std::vector<std::uint8_t>& d = v.data();
  std::ptrdiff_t change = 0;
  if (const auto* a = std::get_if<ArrayElementResult>(&target)) {
    const std::size_t end = TRY(element_end(v, a->element_pos));
    const auto delta = static_cast<std::ptrdiff_t>(value_.size()) - static_cast<std::ptrdiff_t>(end - a->element_pos);
    splice(d, a->element_pos, end - a->element_pos, value_);
    change = delta + a->inserted;
    if (a->context != ArrayContext::Chained) change += TRY(resize(v, a->array_pos, delta));
  } else {
    const auto& r = std::get<ValueResult>(target);
    const std::size_t end = TRY(element_end(v, r.value_pos));
    const auto delta = static_cast<std::ptrdiff_t>(value_.size()) - static_cast<std::ptrdiff_t>(end - r.value_pos);
    splice(d, r.value_pos, end - r.value_pos, value_);
    change = delta + r.inserted;
  }
  return update_parent_references(v, results, change);
}

QuernResult<void> DeleteOperation::execute(Jsonb& v, std::vector<JsonTraversalResult> results) {
  const JsonTraversalResult target = TRY(take_target(results));
  std::vector<std::uint8_t>& d = v.data();
  std::ptrdiff_t change = 0;
  if (const auto* a = std::get_if<ArrayElementResult>(&target)) {
    const std::size_t end = TRY(element_end(v, a->element_pos));
    const auto removed = static_cast<std::ptrdiff_t>(end - a->element_pos);
    splice(d, a->element_pos, end - a->element_pos, {});
    change = a->inserted - removed;
    if (a->context != ArrayContext::Chained) change += TRY(resize(v, a->array_pos, -removed));
  } else {
    const auto& r = std::get<ValueResult>(target);
    if (r.context == ValueContext::Root) {
      d.assign(1, static_cast<std::uint8_t>(ElementType::NULL_));
      return {};
    }
    const std::size_t end = TRY(element_end(v, r.value_pos));
    const auto removed = static_cast<std::ptrdiff_t>(end - r.key_pos);
    splice(d, r.key_pos, end - r.key_pos, {});
    change = r.inserted - removed;
  }
  return update_parent_references(v, results, change);
}

QuernResult<void> SearchOperation::execute(Jsonb& v, std::vector<JsonTraversalResult> results) {
  const JsonTraversalResult target = TRY(take_target(results));
  const std::size_t pos = std::visit(
      [](const auto& x) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, ValueResult>) return x.value_pos;
        else return x.element_pos;
      },
      target);
  const std::size_t end = TRY(element_end(v, pos));
  const auto& d = v.data();
  output_.insert(output_.end(), d.begin() + static_cast<std::ptrdiff_t>(pos),
                 d.begin() + static_cast<std::ptrdiff_t>(end));
  return {};
}

}  // namespace quern_core::json
