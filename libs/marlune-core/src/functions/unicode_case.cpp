#include "functions/unicode_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>

#include "support/unicode.hpp"

namespace quern_core::unicode {
namespace {

// The process's Unicode character-class locale; null when the C library has
// none, in which case only ASCII letters change case.
locale_t unicode_locale() noexcept {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return loc;
}

char32_t simple_upper(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  const locale_t loc = unicode_locale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

char32_t simple_lower(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const locale_t loc = unicode_locale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

bool is_cased_letter(char32_t c) noexcept {
  return simple_lower(c) != c || simple_upper(c) != c;
}

struct Special {
  char32_t from;
  std::u32string_view to;
};

// Unconditional upper-case mappings to more than one character.
constexpr std::array<Special, 26> kUpperSpecial = {{
    {0x00DF, U"SS"},
    {0x0149, U"\u02BCN"},
    {0x01F0, U"J\u030C"},
    {0x0390, U"\u0399\u0308\u0301"},
    {0x03B0, U"\u03A5\u0308\u0301"},
    {0x0587, U"\u0535\u0552"},
    {0x1E96, U"H\u0331"},
    {0x1E97, U"T\u0308"},
    {0x1E98, U"W\u030A"},
    {0x1E99, U"Y\u030A"},
    {0x1E9A, U"A\u02BE"},
    {0x1F50, U"\u03A5\u0313"},
    {0x1FB6, U"\u0391\u0342"},
    {0x1FC6, U"\u0397\u0342"},
    {0x1FE6, U"\u03A5\u0342"},
    {0x1FF6, U"\u03A9\u0342"},
    {0xFB00, U"FF"},
    {0xFB01, U"FI"},
    {0xFB02, U"FL"},
    {0xFB03, U"FFI"},
    {0xFB04, U"FFL"},
    {0xFB05, U"ST"},
    {0xFB06, U"ST"},
    {0xFB13, U"\u0544\u0546"},
    {0xFB14, U"\u0544\u0535"},
    {0xFB15, U"\u0544\u053B"},
}};

// Appends one character, or the raw byte of a stray byte: text reaching
// here is valid UTF-8, blob bytes read as text are left as they are.
void append_char(std::string& out, std::string_view text, std::size_t i, const support::Utf8Char& c, char32_t mapped) {
  if (c.code_point == support::kInvalidCodePoint) out += text[i];
  else append_utf8(out, mapped);
}

// Appends ASCII text with the letters of one case moved to the other,
// letter by letter, which is all the full mappings do to it; false, with
// nothing appended, when the text is not all ASCII.
bool append_ascii_case(std::string& out, std::string_view text, char from, char to) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  const std::size_t at = out.size();
  out.append(text);
  for (std::size_t i = at; i < out.size(); ++i)
    if (out[i] >= from && out[i] <= static_cast<char>(from + 25)) out[i] = static_cast<char>(out[i] - from + to);
  return true;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_upper(std::string& out, std::string_view text) {
  if (append_ascii_case(out, text, 'a', 'A')) return;
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size();) {
    const support::Utf8Char c = support::utf8_char_at(text, i);
    const auto* special = std::find_if(kUpperSpecial.begin(), kUpperSpecial.end(),
                                       [&](const Special& s) { return s.from == c.code_point; });
    if (special != kUpperSpecial.end()) {
      for (char32_t m : special->to) append_utf8(out, m);
    } else {
      append_char(out, text, i, c, simple_upper(c.code_point));
    }
    i += c.length;
  }
}

void append_lower(std::string& out, std::string_view text) {
  if (append_ascii_case(out, text, 'A', 'a')) return;
  out.reserve(out.size() + text.size());
  bool after_cased = false;  // the previous character was a cased letter
  for (std::size_t i = 0; i < text.size();) {
    const support::Utf8Char c = support::utf8_char_at(text, i);
    const std::size_t next = i + c.length;
    if (c.code_point == 0x0130) {
      append_utf8(out, U'i');
      append_utf8(out, 0x0307);
    } else if (c.code_point == 0x03A3) {
      // Capital sigma ending a word takes the final form.
      const bool followed =
          next < text.size() && is_cased_letter(support::utf8_char_at(text, next).code_point);
      append_utf8(out, after_cased && !followed ? 0x03C2 : 0x03C3);
    } else {
      append_char(out, text, i, c, simple_lower(c.code_point));
    }
    after_cased = c.code_point != support::kInvalidCodePoint && is_cased_letter(c.code_point);
    i = next;
  }
}

char32_t fold(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // The dotted capital I and the dotless small i have no simple folding:
  // they pair with i and I only in Turkic texts, and the round trip through
  // upper case would join them to the Latin letters.
  if (c == 0x0130 || c == 0x0131) return c;
  return simple_lower(simple_upper(c));
}

}  // namespace quern_core::unicode
