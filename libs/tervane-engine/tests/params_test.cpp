#include "tervane_engine/params.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

// Counts every allocation made by this test program, so that the lookups can
// be shown to allocate nothing.
namespace {
std::atomic<long> g_allocations{0};
}
// Kept out of line: inlined, the compiler would pair the malloc in new with
// delete at the call sites and warn about a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The other forms go through the same pair, so whatever one form allocates
// another may free (the standard library mixes them, e.g. in stable_sort).
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tervane_engine {
namespace {

using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;
constexpr auto None = std::nullopt;
constexpr double kDeg = 0.017453292519943295;

Pairs pairs_of(const ParamList& list) {
  Pairs out;
  for (const Param p : list)
    out.emplace_back(std::string(p.key), p.value ? std::optional<std::string>(*p.value) : None);
  return out;
}

ParamList list_of(const Pairs& pairs) {
  ParamList list;
  for (const auto& [k, v] : pairs) list.push(k, v ? std::optional<std::string_view>(*v) : None);
  return list;
}

TEST(Parse, SplitsIntoOrderedPairs) {
  const struct {
    std::string text;
    Pairs want;
  } cases[] = {
      {"+proj=merc   +lon_0 = 10", {{"proj", "merc"}, {"lon_0", "10"}}},
      {"+towgs84=1, 2,3", {{"towgs84", "1,2,3"}}},
      {"  +towgs84 = 1 ,2 , 3  ", {{"towgs84", "1,2,3"}}},
      {"proj=merc", {{"proj", "merc"}}},
      {"+south +south=false", {{"south", None}, {"south", "false"}}},
      {"+inv +towgs84=", {{"inv", None}, {"towgs84", ""}}},
      {"+towgs84= +inv", {{"towgs84", "+inv"}}},  // white space after '=' vanishes
      {"+a==5", {{"a", "=5"}}},
      {"+=5", {{"", "5"}}},
      {"=", {{"", ""}}},
      {"++", {{"+", None}}},
      {"+", {}},
      {"+ + +", {}},
      {"", {}},
      {" \t\r\n\v\f", {}},
      // Unicode white space separates and trims like ASCII space: U+00A0,
      // U+2003, U+3000, U+0085, U+2028, U+1680.
      {"\xC2\xA0+proj=merc\xE2\x80\x83+lon_0=10\xE3\x80\x80", {{"proj", "merc"}, {"lon_0", "10"}}},
      {"+a=1\xC2\x85+b=2\xE2\x80\xA8+c\xE1\x9A\x80=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      // Other non-ASCII text, and bytes that are not UTF-8, pass through.
      {"+title=Z\xC3\xBCrich +x=\xE6\x97\xA5", {{"title", "Z\xC3\xBCrich"}, {"x", "\xE6\x97\xA5"}}},
      {"+x=\xFF\xFE +y=\xE2\x80 +z", {{"x", "\xFF\xFE"}, {"y", "\xE2\x80"}, {"z", None}}},
      {std::string("+a=1\0+b", 7), {{"a", std::string("1\0+b", 4)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairs_of(params::parse(c.text)), c.want) << c.text;
}

// A value between double quotes used to be cut at its spaces, leaving a
// bogus key behind; it now keeps its spaces and loses the quotes. Only a
// quote that starts a value or a token opens such a part: any other is the
// seconds mark of an angle, and keeps every parameter behind it.
TEST(Parse, QuotedValuesKeepTheirWhiteSpace) {
  const struct {
    std::string text;
    Pairs want;
  } cases[] = {
      {"+title=\"A B\"", {{"title", "A B"}}},
      {"+title= \"A  B\" +proj=merc", {{"title", "A  B"}, {"proj", "merc"}}},
      {"+title=\"A\tB, =C\" +proj=merc", {{"title", "A\tB, =C"}, {"proj", "merc"}}},
      {"+title=\"\" +a=1", {{"title", ""}, {"a", "1"}}},
      {"+a=1\"b c\"2", {{"a", "1\"b"}, {"c\"2", None}}},
      {"+lat_1=33d20'10\" +lat_2=45d30'20\" +lat_0=40", {{"lat_1", "33d20'10\""}, {"lat_2", "45d30'20\""}, {"lat_0", "40"}}},
      {"+lat_0=36\" +x_0=1000 +lon_0=1'30\"W +y_0=7",
       {{"lat_0", "36\""}, {"x_0", "1000"}, {"lon_0", "1'30\"W"}, {"y_0", "7"}}},
      {"+title=\"a \\\"b\\\"\" +x=1", {{"title", "a \\\"b\\\""}, {"x", "1"}}},
      {"+title=\"it\"s +x\" +y=1", {{"title", "it\"s +x"}, {"y", "1"}}},
      {"+proj=merc \"A B\"", {{"proj", "merc"}, {"\"A B\"", None}}},
      // An unpaired quote is an ordinary character and swallows nothing.
      {"+name=it\"s +lon_0=10", {{"name", "it\"s"}, {"lon_0", "10"}}},
      {"+a=\"x y\" +b=\"z", {{"a", "x y"}, {"b", "\"z"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairs_of(params::parse(c.text)), c.want) << c.text;
}

TEST(Parse, HostileTextsTerminate) {
  // Long texts: many pairs, one huge token, many quotes.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "+k" + std::to_string(i) + "=v ";
  const ParamList big = params::parse(many);
  ASSERT_EQ(big.size(), 100000u);
  EXPECT_EQ(*big.find("k99999")->value, "v");

  const std::string token = "+x=" + std::string(1 << 20, '9');
  EXPECT_EQ(params::parse(token).find("x")->value->size(), std::size_t{1} << 20);
  EXPECT_EQ(params::parse(std::string(100001, '"')).size(), 1u);
  EXPECT_TRUE(params::parse(std::string(100000, ' ')).empty());

  // Random mixtures of the characters the parser treats specially.
  const char* atoms[] = {"+", "=", ",", "\"", " ", "\t", "a", "1", "\xC2\xA0", "\xE3\x80\x80",
                         "\xE2\x80", "\xFF", "\xC3\xBC", "\n"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += atoms[rng() % std::size(atoms)];
    const ParamList list = params::parse(text);
    for (const Param p : list) EXPECT_TRUE(!p.key.empty() || p.value) << text;
  }
}

TEST(ParamList, NumbersAndAngles) {
  const ParamList list = list_of({
      {"e3", "1e3"}, {"abc", "abc"}, {"lead", "12abc"}, {"inf", "inf"}, {"ninf", "-INFINITY"},
      {"nan", "NaN"}, {"m", "10m"}, {"frac", "1.5/2"}, {"spm", " 10m"}, {"sp", "\xC2\xA0" "10\xE3\x80\x80 "},
      {"empty", ""}, {"flag", None}, {"dms", "10d30"}, {"W", "1.5rW"},
  });
  const struct {
    const char* key;
    std::optional<double> want;
  } numbers[] = {
      {"e3", 1000}, {"abc", None}, {"lead", 12}, {"inf", INFINITY}, {"ninf", -INFINITY},
      {"m", 10},    {"frac", 1.5}, {"spm", None}, {"sp", 10},       {"empty", None},
      {"flag", None}, {"absent", None}, {"dms", 10},
  };
  for (const auto& c : numbers) EXPECT_EQ(list.get_f64(c.key), c.want) << c.key;
  EXPECT_TRUE(std::isnan(*list.get_f64("nan")));

  EXPECT_NEAR(*list.get_dms("dms"), 10.5 * kDeg, 1e-15);
  EXPECT_EQ(list.get_dms("W"), -1.5);
  EXPECT_EQ(list.get_dms("flag"), None);
  EXPECT_EQ(list.get_dms("abc"), None);
  EXPECT_EQ(list.get_dms("absent"), None);
}

TEST(ParamList, Integers) {
  const struct {
    std::optional<std::string> value;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"+7", 7},
      {"-12", -12},
      {"\xE2\x80\x83 42\t", 42},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", None},
      {"5.0", None},
      {"", None},
      {"+", None},
      {"1e3", None},
      {"0x10", None},
      {"4 2", None},
      {None, None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list_of({{"n", c.value}}).get_int("n"), c.want) << c.value.value_or("(flag)");
  EXPECT_EQ(ParamList().get_int("n"), None);
}

TEST(ParamView, StringsFlagsAndFirstOccurrence) {
  const ParamList list = params::parse(
      "+south +south=false +lon_0=10 +lon_0=20 +t=\" x \" +k=0 +no=no +F=F +f=f +off=false +False=False +e=");
  const ParamView view(list);
  const tervane_projections::ProjParamLookup& lookup = view;

  EXPECT_TRUE(lookup.get_bool("south"));
  EXPECT_EQ(lookup.get_f64("lon_0"), 10.0);
  EXPECT_EQ(lookup.get_int("lon_0"), 10);
  EXPECT_NEAR(*lookup.get_dms("lon_0"), 10 * kDeg, 1e-15);
  EXPECT_EQ(lookup.get_str("south"), "");
  EXPECT_EQ(lookup.get_str("t"), " x ");  // as written, not trimmed
  EXPECT_EQ(lookup.get_str("e"), "");
  EXPECT_EQ(lookup.get_str("absent"), None);
  EXPECT_TRUE(lookup.exists("south"));
  EXPECT_TRUE(lookup.exists("e"));
  EXPECT_FALSE(lookup.exists("South"));
  EXPECT_FALSE(lookup.exists("lon"));

  for (const char* key : {"south", "k", "no", "False", "e", "lon_0"}) EXPECT_TRUE(lookup.get_bool(key)) << key;
  for (const char* key : {"F", "f", "off", "absent"}) EXPECT_FALSE(lookup.get_bool(key)) << key;
}

// An angle read for a step is the whole value or an error naming the key;
// an absent key keeps its default. Through the view a refused value reads
// as absent and the view names it for the engine to refuse the step.
TEST(ParamList, AnglesAreReadWholeOrRefused) {
  const ParamList list = params::parse("+a=10d30 +b=4O +c +e=1e999 +f=12.5.3 +g=36\" +h=1'30\"W +d=");
  EXPECT_NEAR(**list.read_angle("a"), 10.5 * kDeg, 1e-15);
  EXPECT_NEAR(**list.read_angle("g"), 0.01 * kDeg, 1e-15);
  EXPECT_NEAR(**list.read_angle("h"), -0.025 * kDeg, 1e-15);
  EXPECT_EQ(*list.read_angle("absent"), None);
  for (const char* key : {"b", "c", "d", "e", "f"}) {
    const auto r = list.read_angle(key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), tervane_core::ProjError::illegal_parameter_value(key)) << key;
  }

  const ParamView view(list);
  const tervane_projections::ProjParamLookup& lookup = view;
  EXPECT_TRUE(lookup.get_dms("a") && lookup.get_dms("absent") == None);
  EXPECT_EQ(view.refusal(), None);
  EXPECT_EQ(lookup.get_dms("f"), None);
  EXPECT_EQ(lookup.get_dms("b"), None);
  EXPECT_EQ(view.refusal(), tervane_core::ProjError::illegal_parameter_value("f"));  // the first one read
}

// Whatever a value holds, the written form reads back as that one value
// and leaves the parameter behind it alone; where no form can (a quote
// followed by white space in a value that needs quotes), the writer says so.
TEST(Params, WrittenValuesReadBack) {
  const char* atoms[] = {"a", "1", "\"", " ", "\t", "=", ",", "+", "'", "d", "\xC2\xA0", "\xC3\xBC", "\\"};
  std::mt19937 rng(56);
  int written = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string value;
    const int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) value += atoms[rng() % std::size(atoms)];
    std::string text = "+k=";
    const bool ok = params::append_value(text, value);
    text += " +lat_0=36\" +z=1";
    const ParamList list = params::parse(text);
    const bool quote_before_space = std::regex_search(value, std::regex("\"(\\s|\xC2\xA0)"));
    const bool needs_quotes =
        value.empty() || value.front() == '"' || value.back() == '=' || value.back() == ',' ||
        value.find_first_of(" \t") != std::string::npos || value.find("\xC2\xA0") != std::string::npos;
    EXPECT_EQ(ok, !(needs_quotes && quote_before_space)) << value;
    if (!ok) {
      ++refused;
      continue;
    }
    ++written;
    EXPECT_EQ(pairs_of(list), (Pairs{{"k", value}, {"lat_0", "36\""}, {"z", "1"}})) << text;
  }
  EXPECT_GT(written, 10000);
  EXPECT_GT(refused, 100);
}

TEST(ParamList, CopiesAndAppendsFromItself) {
  ParamList list = params::parse("+proj=merc +south +lon_0=10");
  // Appending a list's own pairs must survive the storage growing under them.
  for (int round = 0; round < 6; ++round) {
    const std::size_t n = list.size();
    for (std::size_t i = 0; i < n; ++i) list.push(list[i]);
  }
  ASSERT_EQ(list.size(), 3u << 6);
  for (std::size_t i = 0; i < list.size(); i += 3) {
    EXPECT_EQ(list[i].key, "proj");
    EXPECT_EQ(list[i].value, "merc");
    EXPECT_TRUE(list[i + 1].is_flag());
    EXPECT_EQ(list[i + 2].value, "10");
  }

  ParamList copy = list;
  list.push("x", "1");
  EXPECT_FALSE(copy.exists("x"));
  EXPECT_EQ(copy.find("proj")->value, "merc");
  EXPECT_EQ(pairs_of(list).size(), copy.size() + 1);
}

TEST(ParamView, LookupsDoNotAllocate) {
  const long at_start = g_allocations.load();
  const ParamList list = params::parse(
      "+proj=tmerc +lat_0=49d30'N +lon_0=-2 +k=0.9996012717 +x_0=400000 +zone=31 +south "
      "+title=\"a rather long title that no small-string buffer holds\" +ellps=airy +units=m");
  ASSERT_GT(g_allocations.load(), at_start);  // the counter is live
  const ParamView view(list);
  const tervane_projections::ProjParamLookup& lookup = view;
  double sink = 0;
  const long before = g_allocations.load();
  for (const char* key : {"proj", "lat_0", "lon_0", "k", "x_0", "zone", "south", "title", "absent"}) {
    sink += lookup.get_dms(key).value_or(0) + lookup.get_f64(key).value_or(0);
    sink += static_cast<double>(lookup.get_int(key).value_or(0));
    sink += static_cast<double>(lookup.get_str(key).value_or("").size());
    sink += lookup.get_bool(key) + lookup.exists(key);
  }
  for (const Param p : list) sink += static_cast<double>(p.key.size());
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_GT(sink, 0);
}

}  // namespace
}  // namespace tervane_engine
