#include "tervane_engine/params.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_core/dms.hpp"

namespace tervane_engine {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Quotes pair up from the left; with an odd count the last one has no
// partner and is kept as an ordinary character rather than swallowing the
// rest of the text.
std::size_t unpaired_quote(std::string_view text) noexcept {
  const auto count = std::count(text.begin(), text.end(), '"');
  return count % 2 == 1 ? text.rfind('"') : npos;
}

// Collapses each run of white space between tokens to one space and drops
// white space at both ends and around '=' and ','. Text between paired
// double quotes is copied exactly.
std::string normalize(std::string_view text) {
  const std::size_t literal_quote = unpaired_quote(text);
  std::string out;
  out.reserve(text.size());
  bool in_quotes = false;
  bool pending_space = false;
  char32_t last = 0;  // the last character produced
  auto separate = [&] {
    if (pending_space && !out.empty() && last != ',' && last != '=') out += ' ';
    pending_space = false;
  };

  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const support::Utf8Char c = support::utf8_char_at(text, i);
    i += c.length;
    const std::string_view bytes = text.substr(at, c.length);
    if (in_quotes) {
      out += bytes;
      if (c.code_point == '"') in_quotes = false;
      last = c.code_point;
      continue;
    }
    if (c.code_point == '"' && at != literal_quote) {
      separate();
      out += '"';
      in_quotes = true;
      last = '"';
      continue;
    }
    if (support::is_white_space(c.code_point)) {
      pending_space = true;
      continue;
    }
    if (c.code_point == '=' || c.code_point == ',') {
      pending_space = false;
    } else {
      separate();
    }
    out += bytes;
    last = c.code_point;
  }
  return out;
}

bool is_separator(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

Param ParamList::operator[](std::size_t i) const noexcept {
  const Slot& s = slots_[i];
  const std::string_view text(text_);
  Param p{text.substr(s.key_pos, s.key_len), std::nullopt};
  if (s.has_value) p.value = text.substr(s.value_pos, s.value_len);
  return p;
}

void ParamList::push(std::string_view key, std::optional<std::string_view> value) {
  // Appending may move the storage that the views point into; such texts
  // are copied out first.
  const std::less<const char*> before;
  auto aliases = [&](std::string_view s) {
    return !s.empty() && !before(s.data(), text_.data()) && before(s.data(), text_.data() + text_.size());
  };
  if (aliases(key) || (value && aliases(*value))) {
    const std::string key_copy(key);
    const std::string value_copy(value.value_or(std::string_view()));
    push(key_copy, value ? std::optional<std::string_view>(value_copy) : std::nullopt);
    return;
  }
  Slot s{};
  s.key_pos = text_.size();
  s.key_len = key.size();
  text_ += key;
  s.value_pos = text_.size();
  s.has_value = value.has_value();
  if (value) {
    s.value_len = value->size();
    text_ += *value;
  }
  slots_.push_back(s);
}

std::optional<Param> ParamList::find(std::string_view key) const noexcept {
  const std::string_view text(text_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (text.substr(s.key_pos, s.key_len) == key) return (*this)[i];
  }
  return std::nullopt;
}

std::optional<double> ParamList::get_dms(std::string_view key) const {
  const auto p = find(key);
  if (!p || !p->value) return std::nullopt;
  auto angle = tervane_core::dmstor(*p->value);
  if (!angle) return std::nullopt;
  return *angle;
}

std::optional<double> ParamList::get_f64(std::string_view key) const noexcept {
  const auto p = find(key);
  if (!p || !p->value) return std::nullopt;
  if (auto whole = support::parse_f64(support::trim_white_space(*p->value))) return whole;
  if (auto lead = tervane_core::parse_leading_f64(*p->value)) return lead->first;
  return std::nullopt;
}

std::optional<std::int64_t> ParamList::get_int(std::string_view key) const noexcept {
  const auto p = find(key);
  if (!p || !p->value) return std::nullopt;
  return support::parse_i64(support::trim_white_space(*p->value));
}

namespace params {

ParamList parse(std::string_view text) {
  const std::string norm = normalize(text);
  const std::string_view s(norm);
  const std::size_t literal_quote = unpaired_quote(s);
  ParamList list;
  std::string value;  // the value with its quotes removed

  auto add_token = [&](std::size_t begin, std::size_t end) {
    std::string_view token = s.substr(begin, end - begin);
    if (!token.empty() && token.front() == '+') {
      token.remove_prefix(1);
      ++begin;
    }
    if (token.empty()) return;
    const std::size_t eq = token.find('=');
    if (eq == npos) {
      list.push(token, std::nullopt);
      return;
    }
    value.clear();
    for (std::size_t k = begin + eq + 1; k < end; ++k)
      if (s[k] != '"' || k == literal_quote) value += s[k];
    list.push(token.substr(0, eq), std::string_view(value));
  };

  // Tokens end at white space outside quotes; pairing matches normalize().
  bool in_quotes = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"' && i != literal_quote) {
      in_quotes = !in_quotes;
    } else if (!in_quotes && is_separator(s[i])) {
      if (i > start) add_token(start, i);
      start = i + 1;
    }
  }
  if (s.size() > start) add_token(start, s.size());
  return list;
}

}  // namespace params

bool is_non_finite(const std::optional<double>& v) noexcept { return v && !std::isfinite(*v); }

std::optional<double> ParamView::get_dms(std::string_view name) const {
  const auto v = list_->get_dms(name);
  if (is_non_finite(v)) read_non_finite_ = true;
  return v;
}

std::optional<double> ParamView::get_f64(std::string_view name) const {
  const auto v = list_->get_f64(name);
  if (is_non_finite(v)) read_non_finite_ = true;
  return v;
}

std::optional<std::int64_t> ParamView::get_int(std::string_view name) const { return list_->get_int(name); }
bool ParamView::exists(std::string_view name) const { return list_->exists(name); }

std::optional<std::string_view> ParamView::get_str(std::string_view name) const {
  const auto p = list_->find(name);
  if (!p) return std::nullopt;
  return p->value.value_or(std::string_view());
}

bool ParamView::get_bool(std::string_view name) const {
  const auto p = list_->find(name);
  if (!p) return false;
  if (!p->value) return true;
  const std::string_view v = *p->value;
  return !(v == "false" || v == "f" || v == "F");
}

}  // namespace tervane_engine
