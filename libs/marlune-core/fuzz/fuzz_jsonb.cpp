// libFuzzer harness for JSONB blobs, read directly and through the SQL
// JSON functions.
//
// A blob that passes the validity check and renders as text: when that text
// reads back, its rendering reads back and renders the same. The SQL JSON functions and the json_each and json_tree
// tables take the blob as an argument; they may refuse it, but crashes,
// sanitizer reports, exceptions escaping the engine and hangs are findings.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine_fuzz.hpp"
#include "quern_core/json/jsonb.hpp"

using namespace quern_core;
using quern_core::fuzz::check;
using quern_core::fuzz::Outcome;
using quern_core::fuzz::Runner;

namespace {

Runner& runner() {
  static Runner r = [] {
    static auto db = Database::open_from_bytes(fuzz::empty_image(), false);
    check(db.has_value());
    auto conn = (*db)->connect();
    check(conn.has_value());
    return Runner(*conn, {.statements = 1, .instructions = 100000, .rows = 500});
  }();
  return r;
}

constexpr const char* kQueries[] = {
    "SELECT json(B), json_valid(B, 8), json_type(B), json_array_length(B), json_quote(B)",
    "SELECT json_extract(B, '$.a', '$[0]', '$[#-1]'), B -> '$.a.b', B ->> 1, json_pretty(B)",
    "SELECT jsonb_set(B, '$.a', 1), json_insert(B, '$[#]', 'x'), json_remove(B, '$[0]', '$.a')",
    "SELECT json_patch('{\"a\":{\"b\":1}}', B), json_patch(B, '{\"z\":null}'), jsonb_array(B, B)",
    "SELECT key, value, type, atom, id, parent, fullkey, path FROM json_each(B)",
    "SELECT key, value, type, atom, id, parent, fullkey, path FROM json_tree(B)",
    "SELECT json_group_array(value), json_group_object(key, value) FROM json_each(B)",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const json::Jsonb blob = json::Jsonb::from_bytes(bytes);
  if (blob.is_valid()) {
    // JSON5 elements may render as they were written; once rendered text
    // reads back, rendering is stable.
    if (auto text = blob.to_string()) {
      if (auto again = json::Jsonb::from_str(*text)) {
        auto text2 = again->to_string();
        check(text2.has_value());
        auto third = json::Jsonb::from_str(*text2);
        check(third.has_value());
        auto text3 = third->to_string();
        check(text3.has_value() && *text3 == *text2);
      }
    }
  }
  const std::string literal = fuzz::blob_literal(bytes);
  for (std::string_view q : kQueries) {
    std::string sql;
    for (std::size_t at = 0;;) {
      const std::size_t b = q.find('B', at);
      // Only the lone letter B is the blob (not the B of a word).
      if (b == std::string_view::npos) {
        sql.append(q.substr(at));
        break;
      }
      const bool lone = (b == 0 || !std::isalnum(static_cast<unsigned char>(q[b - 1]))) &&
                        (b + 1 == q.size() || !std::isalnum(static_cast<unsigned char>(q[b + 1])));
      sql.append(q.substr(at, b - at));
      sql.append(lone ? std::string_view(literal) : std::string_view("B"));
      at = b + 1;
    }
    runner().run(sql);
  }
  return 0;
}
