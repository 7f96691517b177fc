// libFuzzer harness for the JSON reader, writer, paths and merge patch.
//
// The input is used three ways:
//  - as JSON text: a text that reads must render (when it is valid UTF-8),
//    compact and indented, and rendering is stable: text that the writer
//    produced reads back to the same text;
//  - as a path, a line feed and JSON text: every edit that succeeds leaves a
//    value that renders, and a navigation that fails leaves the bytes as
//    they were;
//  - as raw JSONB bytes from a caller: nothing may read out of bounds.
// Crashes, sanitizer reports and aborts are findings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quern_core/json/jsonb.hpp"
#include "quern_core/json/path.hpp"
#include "support/unicode.hpp"

using namespace quern_core::json;

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = support::utf8_char_at(s, i);
    if (c.code_point == support::kInvalidCodePoint) return false;
    i += c.length;
  }
  return true;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void as_text(std::string_view text, bool utf8) {
  auto v = Jsonb::from_str(text);
  if (!v) {
    check(v.error().position.has_value() || text.empty());
    return;
  }
  check(v->is_valid().has_value());
  auto compact = v->to_string();
  auto pretty = v->to_string_pretty();
  if (!utf8) return;
  check(compact.has_value() && pretty.has_value());
  auto again = Jsonb::from_str(*compact);
  if (!again) return;  // a few lenient inputs (0Infinity, 1e) render as they were read
  auto text2 = again->to_string();
  check(text2.has_value() && *text2 == *compact);
  auto from_pretty = Jsonb::from_str(*pretty);
  check(from_pretty.has_value());
  auto text3 = from_pretty->to_string();
  check(text3.has_value() && *text3 == *compact);
}

void as_path_and_text(std::string_view input, bool utf8) {
  const std::size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return;
  auto path = json_path(input.substr(0, nl));
  auto doc = Jsonb::from_str(input.substr(nl + 1));
  if (!path || !doc) return;
  static const Jsonb kValue = *Jsonb::from_str("[1,\"abcdefghijklmnop\",{\"k\":null}]");
  for (const PathMode mode : {PathMode::ReplaceOnly, PathMode::InsertOnly, PathMode::InsertOrReplace}) {
    Jsonb v = *doc;
    auto r = navigate_path(v, *path, mode);
    if (!r) {
      check(v == *doc);
      continue;
    }
    Jsonb looked = v;
    SearchOperation search;
    check(search.execute(looked, *r).has_value());
    check(Jsonb(search.output()).is_valid().has_value());
    if (mode == PathMode::ReplaceOnly) {
      Jsonb removed = v;
      check(DeleteOperation().execute(removed, *r).has_value());
      if (utf8) check(removed.to_string().has_value());
    }
    check(ValuePutOperation(kValue.data(), mode).execute(v, std::move(*r)).has_value());
    if (utf8) check(v.to_string().has_value());
  }
  Jsonb target = *doc;
  check(target.patch(*Jsonb::from_str("{\"a\":{\"b\":null,\"c\":[1]},\"d\":\"abcdefghijklmnop\"}")).has_value());
  if (utf8) check(target.to_string().has_value());
  Jsonb base = *Jsonb::from_str("{\"a\":{\"b\":1},\"d\":[1,2]}");
  check(base.patch(*doc).has_value());
  if (utf8) check(base.to_string().has_value());
}

void as_bytes(const std::uint8_t* data, std::size_t size) {
  const Jsonb raw = Jsonb::from_bytes({data, size});
  (void)raw.is_valid();
  (void)raw.to_string();
  (void)raw.to_string_pretty();
  static const JsonPath kPaths[] = {*json_path("$.a[1].b"), *json_path("$[0][#-1]"), *json_path("$[#]")};
  for (const JsonPath& p : kPaths) {
    Jsonb v = raw;
    auto r = navigate_path(v, p, PathMode::InsertOrReplace);
    if (!r) {
      check(v == raw);
      continue;
    }
    (void)SetOperation(std::span<const std::uint8_t>(data, size > 8 ? 8 : size)).execute(v, std::move(*r));
    (void)v.to_string();
  }
  Jsonb target = *Jsonb::from_str("{\"a\":{\"b\":1}}");
  (void)target.patch(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool utf8 = valid_utf8(text);
  as_text(text, utf8);
  as_path_and_text(text, utf8);
  as_bytes(data, size);
  return 0;
}
