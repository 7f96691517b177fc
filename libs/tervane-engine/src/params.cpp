#include "tervane_engine/params.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_core/datum.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_core/units.hpp"

namespace tervane_engine {
namespace {

// Where a double quote may end a quoted part: where white space or the end
// of the text follows it.
std::vector<std::size_t> closing_quotes(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    if (i + 1 == text.size() || support::is_white_space(support::utf8_char_at(text, i + 1).code_point))
      out.push_back(i);
  }
  return out;
}

// Appends the pair a token spells; `eq` is where its first '=' stands.
void add_token(ParamList& list, std::string_view token, std::optional<std::size_t> eq) {
  if (!token.empty() && token.front() == '+') {
    token.remove_prefix(1);
    if (eq) --*eq;
  }
  if (token.empty()) return;
  if (!eq) {
    list.push(token, std::nullopt);
    return;
  }
  list.push(token.substr(0, *eq), token.substr(*eq + 1));
}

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

tervane_core::ProjResult<std::optional<double>> ParamList::read_angle(std::string_view key) const {
  const auto p = find(key);
  if (!p) return std::optional<double>();
  if (p->value)
    if (const auto angle = tervane_core::dmstor(*p->value)) return std::optional<double>(*angle);
  return tervane_core::fail(tervane_core::ProjError::illegal_parameter_value(std::string(key)));
}

std::optional<double> number_of(std::string_view value) noexcept {
  if (auto whole = support::parse_f64(support::trim_white_space(value))) return whole;
  if (auto lead = tervane_core::parse_leading_f64(value)) return lead->first;
  return std::nullopt;
}

std::optional<double> ParamList::get_f64(std::string_view key) const noexcept {
  const auto p = find(key);
  if (!p || !p->value) return std::nullopt;
  return number_of(*p->value);
}

tervane_core::ProjResult<std::optional<double>> ParamList::read_number(std::string_view key) const {
  const auto p = find(key);
  if (!p) return std::optional<double>();
  if (p->value)
    if (const auto v = number_of(*p->value); v && std::isfinite(*v)) return v;
  return tervane_core::fail(tervane_core::ProjError::illegal_parameter_value(std::string(key)));
}

std::optional<std::int64_t> ParamList::get_int(std::string_view key) const noexcept {
  const auto p = find(key);
  if (!p || !p->value) return std::nullopt;
  return support::parse_i64(support::trim_white_space(*p->value));
}

namespace params {

ParamList parse(std::string_view text) {
  const std::vector<std::size_t> closers = closing_quotes(text);
  std::size_t next_closer = 0;
  ParamList list;
  std::string token;               // the token being read, a quoted value without its quotes
  std::optional<std::size_t> eq;   // where the token's first '=' stands
  bool pending_space = false;
  char32_t last = 0;               // the last character put into the token

  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const support::Utf8Char c = support::utf8_char_at(text, i);
    i += c.length;
    if (support::is_white_space(c.code_point)) {
      pending_space = true;
      continue;
    }
    // White space around '=' and ',' joins rather than separates.
    if (c.code_point == '=' || c.code_point == ',') {
      pending_space = false;
      if (c.code_point == '=' && !eq) eq = token.size();
      token += static_cast<char>(c.code_point);
      last = c.code_point;
      continue;
    }
    if (pending_space && !token.empty() && last != ',' && last != '=') {
      add_token(list, token, eq);
      token.clear();
      eq.reset();
    }
    pending_space = false;
    // Only a quote that starts a value or a token opens a quoted part;
    // any other is an ordinary character, such as the seconds mark that
    // ends an angle.
    if (c.code_point == '"' && (token.empty() || token == "+" || (eq && *eq + 1 == token.size()))) {
      while (next_closer < closers.size() && closers[next_closer] <= at) ++next_closer;
      if (next_closer < closers.size()) {
        const std::size_t close = closers[next_closer];
        if (eq) token += text.substr(at + 1, close - at - 1);  // a value loses its quotes
        else token += text.substr(at, close - at + 1);         // a key keeps them
        i = close + 1;
        last = '"';
        continue;
      }
    }
    token += text.substr(at, c.length);
    last = c.code_point;
  }
  if (!token.empty()) add_token(list, token, eq);
  return list;
}

bool append_value(std::string& out, std::string_view value) {
  // Bare, a value that is empty, holds white space, ends in '=' or ','
  // (which join the next token) or starts with a quote (which would open
  // a quoted part) would not read back as itself.
  bool white = false;
  bool quote_before_white = false;
  for (std::size_t i = 0; i < value.size();) {
    const support::Utf8Char c = support::utf8_char_at(value, i);
    if (support::is_white_space(c.code_point)) {
      white = true;
      if (i > 0 && value[i - 1] == '"') quote_before_white = true;
    }
    i += c.length;
  }
  const bool bare = !value.empty() && !white && value.back() != '=' && value.back() != ',' && value.front() != '"';
  // A quote followed by white space would end the quoted part early.
  const bool quote = !bare && !quote_before_white;
  if (quote) out += '"';
  out += value;
  if (quote) out += '"';
  return bare || quote;
}

}  // namespace params

bool reads_as_non_finite(std::string_view value) {
  if (const auto number = number_of(value)) return !std::isfinite(*number);
  if (const auto angle = tervane_core::dmstor(value)) return !std::isfinite(*angle);
  return false;
}

namespace {

// Latitudes of an origin, of standard and tangent parallels, of the points
// that define a projection (two-point and three-point forms, the rotated
// graticule's centre and points) and of a pole, and those at which a sphere
// is fitted to the ellipsoid.
constexpr std::string_view kLatitudeKeys[] = {"lat_0",   "lat_1",   "lat_2",   "lat_3",   "lat_ts",
                                              "lat_b",   "plat_0",  "o_lat_p", "o_lat_c", "o_lat_1",
                                              "o_lat_2", "R_lat_a", "R_lat_g"};

// 90 degrees written in grads, radians or degrees and minutes lands within
// a few units in the last place of pi/2 (about 2e-16); 1e-7 degrees is
// 1.7e-9 radians.
constexpr double kPoleTolerance = 1e-12;  // radians
constexpr double kHalfPi = 1.5707963267948966;

tervane_core::ProjResult<void> refuse(std::string_view key) {
  return tervane_core::fail(tervane_core::ProjError::illegal_parameter_value(std::string(key)));
}

}  // namespace

bool is_latitude_key(std::string_view key) noexcept {
  for (std::string_view k : kLatitudeKeys)
    if (k == key) return true;
  return false;
}

bool is_beyond_pole(double radians) noexcept { return std::fabs(radians) > kHalfPi + kPoleTolerance; }

bool is_usable_scale(double k) noexcept { return k > 0 && std::isfinite(k); }

tervane_core::ProjResult<void> refuse_meaningless_values(const ParamList& list) {
  for (const Param p : list) {
    if (is_latitude_key(p.key)) {
      if (!p.value) continue;
      // Not a number and infinity lie no nearer a pole than 95 degrees do.
      if (reads_as_non_finite(*p.value)) return refuse(p.key);
      if (const auto angle = tervane_core::dmstor(*p.value); angle && is_beyond_pole(*angle)) return refuse(p.key);
    } else if (p.key == "k_0" || p.key == "k") {
      const auto k = p.value ? number_of(*p.value) : std::nullopt;
      if (!k || !is_usable_scale(*k)) return refuse(p.key);
    } else if (p.key == "units" || p.key == "vunits") {
      if (tervane_core::find_linear_unit(p.value.value_or("")) == nullptr) return refuse(p.key);
    } else if (p.key == "to_meter" || p.key == "vto_meter") {
      // Read as absent, the unit would be metres or whatever `units` says.
      if (!p.value || !tervane_core::parse_leading_f64(support::trim_white_space(*p.value))) return refuse(p.key);
    }
  }
  return {};
}

tervane_core::ProjResult<void> refuse_meaningless_step_values(const ParamList& list) {
  TRY_VOID(refuse_meaningless_values(list));
  for (const Param p : list)
    if (p.key == "datum" && tervane_core::find_datum(p.value.value_or("")) == nullptr) return refuse("datum");
  return {};
}

std::optional<double> ParamView::get_dms(std::string_view name) const {
  const auto p = list_->find(name);
  if (!p) return std::nullopt;
  if (p->value)
    if (const auto angle = tervane_core::dmstor(*p->value)) return *angle;
  refuse(p->key);
  return std::nullopt;
}

std::optional<double> ParamView::get_f64(std::string_view name) const {
  const auto p = list_->find(name);
  if (!p) return std::nullopt;
  // Read as absent, a word, a flag or an empty value would become the
  // parameter's default.
  const auto v = p->value ? number_of(*p->value) : std::nullopt;
  if (!v || !std::isfinite(*v)) refuse(p->key);
  return v;
}

std::optional<tervane_core::ProjError> ParamView::refusal() const {
  if (!refused_key_) return std::nullopt;
  return tervane_core::ProjError::illegal_parameter_value(std::string(*refused_key_));
}

std::optional<std::int64_t> ParamView::get_int(std::string_view name) const {
  const auto p = list_->find(name);
  if (!p) return std::nullopt;
  // Read as absent, a fraction, a word or a flag would become the
  // parameter's default.
  const auto v = list_->get_int(name);
  if (!v) refuse(p->key);
  return v;
}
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
