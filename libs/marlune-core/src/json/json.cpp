// Conversions between SQL values and JSONB, and the query, construction and
// aggregate bodies of the JSON functions.

#include "quern_core/json/json.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "quern_core/json/cache.hpp"
#include "quern_core/json/ops.hpp"
#include "quern_core/numeric.hpp"
#include "quern_core/value_length.hpp"
#include "support/debug_text.hpp"
#include "support/numeric.hpp"
#include "char_class.hpp"
#include "value_util.hpp"

namespace quern_core::json {

using detail::constraint;
using detail::json_text;
using detail::top_element;

namespace {

// The type code alone serves as a one-byte header with payload size zero. For null that is the
// whole element; an array or object starts from such a byte and gets its real size once its
// elements have been appended.
constexpr std::uint8_t kNullByte = static_cast<std::uint8_t>(ElementType::NULL_);
constexpr std::uint8_t kArrayByte = static_cast<std::uint8_t>(ElementType::ARRAY);
constexpr std::uint8_t kObjectByte = static_cast<std::uint8_t>(ElementType::OBJECT);

// Replaces whatever error the reader gives with the single malformed-JSON error, so the reader's
// position is lost on this route.
QuernResult<Jsonb> parse_json_text(std::string_view text) {
  auto r = Jsonb::from_str(text);
  if (!r) return fail(malformed_json());
  return std::move(*r);
}

// A finite real as JSON number text: the shortest digits that read back as
// the same double, positional while the decimal point falls between four
// places before the first digit and sixteen after it, exponent form
// otherwise; integral values end in ".0". Non-finite values give "NaN",
// "inf" and "-inf", which the reader turns into null or rejects.
void append_json_real(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  if (std::signbit(x)) out += '-';
  if (x == 0.0) {
    out += "0.0";
    return;
  }
  char buf[40];
  // Without a precision, to_chars writes the shortest digits that round-trip, for 150 the text
  // 1.5e+02. The digits are then joined without their point, 15, and the exponent is read as a
  // number, 2, so that the branches below can place the point themselves.
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = s.find('e');
  std::string digits;
  for (const char c : s.substr(0, e))
    if (c != '.') digits += c;
  std::string_view exp_text = s.substr(e + 1);
  const bool exp_negative = exp_text.front() == '-';
  // from_chars accepts no leading plus sign, so the sign is taken off first and applied to the
  // number afterwards.
  if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  if (exp_negative) exp10 = -exp10;

  const int n = exp10 + 1;  // where the point falls, counted from the first digit
  const int len = static_cast<int>(digits.size());
  // For 150 the digits are 15 and n is 3, so one zero is added and the text is 150.0. For 12.5
  // they are 125 with n = 2, which splits them after the second digit. For 0.00125 n is -2 and two
  // zeros go between the point and 125. For 1e16 n is 17, past the positional range, and the
  // exponent form 1e16 results.
  if (n >= len && n <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(n - len), '0');
    out += ".0";
  } else if (n >= 1 && n <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (n >= -4 && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    char eb[8];
    const auto er = std::to_chars(eb, eb + sizeof eb, exp10);
    out.append(eb, er.ptr);
  }
}

QuernError path_error(const Value& value) {
  std::string msg = "JSON path error near: ";
  support::append_debug_quoted(msg, value.to_string());
  return constraint(std::move(msg));
}

// The element `path` reaches in `v`, or none when it reaches none. A lookup
// never changes `v`.
std::optional<Jsonb> find(Jsonb& v, const JsonPath& path) {
  // A failed navigation and a failed search both come back as none, which the SQL functions below
  // answer with NULL.
  auto nav = navigate_path(v, path, PathMode::ReplaceOnly);
  if (!nav) return std::nullopt;
  SearchOperation search;
  if (!search.execute(v, std::move(*nav))) return std::nullopt;
  return Jsonb(std::move(search.output()));
}

QuernResult<Value> to_sql(Jsonb v, JsonOutput mode) {
  // The type is read in a statement of its own because v is moved into the call after it; within
  // one argument list the move could come first.
  const ElementType type = TRY(v.read_header(0)).type;
  return json_string_to_db_type(std::move(v), type, mode);
}

// The number of elements of the array at the start of `v`; 0 for any other
// element.
QuernResult<std::int64_t> array_length(const Jsonb& v) {
  const ElementHeader h = TRY(v.read_header(0));
  if (h.type != ElementType::ARRAY) return 0;
  const std::size_t end = h.header_size + h.payload_size;
  // The payload size comes from the data itself, so it is compared with the bytes present before
  // the walk relies on it.
  if (end > v.data().size()) return fail(malformed_json());
  std::int64_t count = 0;
  // Steps from header to header without decoding values. A nested array or object is skipped whole
  // and counts once, so [1,[2,3]] has length 2.
  for (std::size_t p = h.header_size; p < end; ++count) {
    const ElementHeader e = TRY(read_bounded(v, p, end));
    p += e.header_size + e.payload_size;
  }
  return count;
}

// Appends the element convert_dbtype_to_jsonb makes of `v`. NULL and
// integers, the common cells of a row, are written directly: the reader
// would store an integer's decimal text as it stands.
QuernResult<void> append_converted(std::vector<std::uint8_t>& out, const Value& v, JsonConversion mode) {
  if (v.is_null()) {
    out.push_back(kNullByte);
    return {};
  }
  if (v.is_integer()) {
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot
    // run out of room and its error code needs no check.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v.as_integer());
    const auto [header, n] = JsonbHeader{ElementType::INT, static_cast<std::size_t>(r.ptr - buf)}.into_bytes();
    out.insert(out.end(), header.begin(), header.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), buf, r.ptr);
    return {};
  }
  const Jsonb j = TRY(convert_dbtype_to_jsonb(v, mode));
  const auto bytes = top_element(j);
  // Arguments, and rows of the group aggregates, add up.
  check_value_length(out.size(), bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
  return {};
}

QuernResult<Jsonb> build_array(std::span<const Value> args) {
  Jsonb arr = Jsonb::make_empty_array(1 + args.size() * 8);
  for (const Value& a : args) {
    // Refused before the conversion, which would otherwise take the blob as JSONB and add its
    // element to the array.
    if (a.is_blob()) return fail(constraint("JSON cannot hold BLOB values"));
    TRY_VOID(append_converted(arr.data(), a, JsonConversion::TextBySubtype));
  }
  // The payload is everything behind the one-byte header the buffer starts with. Its size is known
  // only after the last argument, so the header is written last.
  TRY(arr.write_element_header(0, ElementType::ARRAY, arr.data().size() - 1, false));
  return arr;
}

QuernResult<Jsonb> build_object(std::span<const Value> args) {
  if (args.size() % 2 != 0) return fail(constraint("json_object() requires an even number of arguments"));
  Jsonb obj = Jsonb::make_empty_obj(50 * args.size());
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (!args[i].is_text()) return fail(constraint("json_object() labels must be TEXT"));
    // A label stays a string even when its text carries the JSON subtype: the label [1] is a name,
    // not an array. The value beside it follows its subtype, so the result of another JSON
    // function nests as JSON and plain text becomes a string.
    TRY_VOID(append_converted(obj.data(), args[i], JsonConversion::TextAsString));
    TRY_VOID(append_converted(obj.data(), args[i + 1], JsonConversion::TextBySubtype));
  }
  TRY(obj.write_element_header(0, ElementType::OBJECT, obj.data().size() - 1, false));
  return obj;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions

QuernResult<Jsonb> convert_dbtype_to_jsonb(const Value& value, JsonConversion mode) {
  // Numbers and text pass through the text reader; only a blob is taken as ready-made JSONB. The
  // mode matters for text alone. The text [1] becomes an array under TextAsJson and a string under
  // TextAsString, while TextBySubtype makes it an array just when the value carries the JSON
  // subtype.
  switch (value.value_type()) {
    case ValueType::Integer: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, value.as_integer());
      return parse_json_text(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }
    case ValueType::Float: {
      std::string text;
      append_json_real(text, value.as_float());
      return parse_json_text(text);
    }
    case ValueType::Text: {
      const Text& t = value.as_text();
      if (mode == JsonConversion::TextAsJson ||
          (mode == JsonConversion::TextBySubtype && t.subtype == TextSubtype::Json))
        return parse_json_text(t.value);
      // Backslashes are escaped as well as double quotes, so that the string
      // holds the text exactly: a backslash sequence in the text is content,
      // not an escape for the reader to decode or reject.
      std::string quoted;
      quoted.reserve(t.value.size() + 2);
      quoted += '"';
      for (const char c : t.value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      quoted += '"';
      return parse_json_text(quoted);
    }
    case ValueType::Blob: {
      Jsonb j = Jsonb::from_bytes(value.as_blob());
      // The blob's headers come from the caller, so they are checked before other functions step
      // through the element by its sizes.
      TRY(j.is_valid());
      return j;
    }
    // SQL NULL becomes the JSON null element rather than an error, so callers that must answer
    // NULL with NULL test for it before converting.
    default: return Jsonb(std::vector<std::uint8_t>{kNullByte});
  }
}

QuernResult<Value> json_string_to_db_type(Jsonb json, ElementType type, JsonOutput mode) {
  // Rendered before the mode is looked at, so an element that has no text form fails for blob
  // output too. It also has to come before the move of json in the next statement.
  std::string text = TRY(json.to_string());
  if (mode == JsonOutput::JsonbBlob) return Value::from_blob(std::move(json).into_bytes());
  switch (type) {
    case ElementType::NULL_: return Value::null();
    case ElementType::TRUE_: return Value::from_i64(1);
    case ElementType::FALSE_: return Value::from_i64(0);
    case ElementType::INT:
    case ElementType::INT5:
      // Integer text that does not fit 64 bits falls back to a real: 9223372036854775808, one
      // above the largest integer, is returned as a floating-point value.
      if (const auto i = support::parse_i64(text)) return Value::from_i64(*i);
      if (const auto f = support::parse_f64(text)) return Value::from_f64(*f);
      return Value::null();
    case ElementType::FLOAT:
    case ElementType::FLOAT5:
      // The reader keeps number text as written, so forms such as 1e or
      // 1.2.3 arrive here; they read as their numeric prefix.
      if (const auto f = support::parse_f64(text)) return Value::from_f64(*f);
      return Value::from_f64(str_to_f64(text).value);
    case ElementType::TEXT:
    case ElementType::TEXTJ:
    case ElementType::TEXT5:
    case ElementType::TEXTRAW:
      // A string with its quotes is JSON text; without them it is the
      // string's content, escapes decoded, and no JSON, so that a later JSON
      // function takes it as a string again.
      if (mode == JsonOutput::QuotedStrings) return json_text(std::move(text));
      // The rendered text still has its quotes, and both ways out drop the first and last byte.
      // Unescaping builds a new string and is done only when there is a backslash; otherwise the
      // buffer is trimmed in place and moved out.
      if (text.find('\\') != std::string::npos)
        return Value::build_text(unescape_string(std::string_view(text).substr(1, text.size() - 2)));
      text.pop_back();
      text.erase(0, 1);
      return Value::build_text(std::move(text));
    case ElementType::ARRAY:
    case ElementType::OBJECT: return json_text(std::move(text));
  }
  throw InternalFault("unknown JSONB element type " + std::to_string(static_cast<int>(type)));
}

// Turns a path argument into a path; an empty optional tells the caller to answer NULL. The strict
// form takes text only and hands it to the path parser. The other form, used by the arrow
// functions, also accepts shorthand: the text a stands for $.a, and the integer 2 for $[2]. Blobs
// are an error in both.
QuernResult<std::optional<JsonPath>> json_path_from_owned_value(const Value& value, bool strict) {
  switch (value.value_type()) {
    case ValueType::Null: return std::optional<JsonPath>();
    case ValueType::Text: {
      const std::string_view t = value.text_view();
      // The whole text becomes one key, so a.b names a single member with a dot in its name, not a
      // step through a to b. Testing for empty text first keeps front() from being called on an
      // empty view.
      if (!strict && (t.empty() || t.front() != '$'))
        return std::optional<JsonPath>(JsonPath{{Root{}, Key{std::string(t), false}}});
      return std::optional<JsonPath>(TRY(json_path(t)));
    }
    case ValueType::Integer: {
      if (strict) return fail(path_error(value));
      // An index beyond 32 bits names no element; cutting it down would name
      // another one.
      const std::int64_t i = value.as_integer();
      if (i < INT32_MIN || i > INT32_MAX) return std::optional<JsonPath>();
      return std::optional<JsonPath>(JsonPath{{Root{}, ArrayIndex{static_cast<std::int32_t>(i)}}});
    }
    case ValueType::Float: {
      if (strict) return fail(path_error(value));
      std::string key;
      support::append_shortest_digits(key, value.as_float());
      // A real names an object member, not an array position: 1.5 looks up the key 1.5.
      return std::optional<JsonPath>(JsonPath{{Root{}, Key{std::move(key), false}}});
    }
    default: return fail(path_error(value));
  }
}

// ---------------------------------------------------------------------------
// Query and construction

QuernResult<Value> get_json(const Value& x, std::optional<std::string_view> indent) {
  switch (x.value_type()) {
    case ValueType::Null: return Value::null();
    case ValueType::Text: {
      if (x.as_text().subtype == TextSubtype::Json) return x;
      const Jsonb j = TRY(convert_dbtype_to_jsonb(x, JsonConversion::TextAsJson));
      return json_text(indent ? TRY(j.to_string_pretty(*indent)) : TRY(j.to_string()));
    }
    case ValueType::Blob: {
      const Jsonb j = Jsonb::from_bytes(x.as_blob());
      TRY(j.is_valid());
      return json_text(TRY(j.to_string()));
    }
    default: {
      Jsonb j = TRY(convert_dbtype_to_jsonb(x, JsonConversion::TextAsJson));
      if (indent) return json_text(TRY(j.to_string_pretty(*indent)));
      // Without an indent a number comes back as a SQL number, not as JSON text: the integer 5
      // gives the integer 5.
      return to_sql(std::move(j), JsonOutput::SqlValue);
    }
  }
}

QuernResult<Value> jsonb(const Value& x, JsonCacheCell& cache) {
  // The cache compares the value alone and not the mode, so functions that share a cell must
  // convert with the same mode. Here, as in the functions below, that is TextAsJson.
  auto j = cache.get_or_insert_with(x, JsonConversion::TextAsJson);
  if (!j) return fail(malformed_json());
  return Value::from_blob(std::move(*j).into_bytes());
}

QuernResult<Value> json_array(std::span<const Value> args) {
  return json_string_to_db_type(TRY(build_array(args)), ElementType::ARRAY, JsonOutput::SqlValue);
}

QuernResult<Value> jsonb_array(std::span<const Value> args) {
  return json_string_to_db_type(TRY(build_array(args)), ElementType::ARRAY, JsonOutput::JsonbBlob);
}

// SqlValue would give the same result as QuotedStrings, because the two modes differ only for
// string elements and the top element here is an object.
QuernResult<Value> json_object(std::span<const Value> args) {
  return json_string_to_db_type(TRY(build_object(args)), ElementType::OBJECT, JsonOutput::QuotedStrings);
}

QuernResult<Value> jsonb_object(std::span<const Value> args) {
  return json_string_to_db_type(TRY(build_object(args)), ElementType::OBJECT, JsonOutput::JsonbBlob);
}

QuernResult<Value> jsonb_extract(const Value& x, std::span<const Value> paths, JsonCacheCell& cache) {
  if (paths.empty() || x.is_null()) return Value::null();
  // The cache hands out its own copy of the entry, so passing v on as a mutable reference cannot
  // alter what later calls get.
  Jsonb v = TRY(cache.get_or_insert_with(x, JsonConversion::TextAsJson));
  // One path gives the element itself, or NULL when nothing is found; several give a JSON array.
  // For {"a":1} the path $.a returns 1, while $.a and $.b together return [1,null].
  if (paths.size() == 1) {
    const auto path = TRY(json_path_from_owned_value(paths[0], true));
    if (!path) return Value::null();
    auto found = find(v, *path);
    if (!found) return Value::null();
    return to_sql(std::move(*found), JsonOutput::SqlValue);
  }
  // Every found element is appended to one output behind an array header.
  SearchOperation search;
  search.output().push_back(kArrayByte);
  for (const Value& p : paths) {
    const auto path = TRY(json_path_from_owned_value(p, true));
    // A NULL path makes the whole result NULL, even when earlier paths have already found
    // elements.
    if (!path) return Value::null();
    auto nav = navigate_path(v, *path, PathMode::ReplaceOnly);
    // A path that reaches nothing still adds a null, which keeps each result at the position of
    // its path.
    if (!nav || !search.execute(v, std::move(*nav))) search.output().push_back(kNullByte);
  }
  Jsonb arr(std::move(search.output()));
  TRY(arr.write_element_header(0, ElementType::ARRAY, arr.data().size() - 1, false));
  return json_string_to_db_type(std::move(arr), ElementType::ARRAY, JsonOutput::SqlValue);
}

namespace {

// Shared by both arrow functions. The path is settled before the document is converted, so a NULL
// on either side gives none without any parsing.
QuernResult<std::optional<Jsonb>> arrow_find(const Value& x, const Value& p, JsonCacheCell& cache) {
  if (x.is_null()) return std::optional<Jsonb>();
  const auto path = TRY(json_path_from_owned_value(p, false));
  if (!path) return std::optional<Jsonb>();
  Jsonb v = TRY(cache.get_or_insert_with(x, JsonConversion::TextAsJson));
  return find(v, *path);
}

}  // namespace

QuernResult<Value> json_arrow_extract(const Value& x, const Value& p, JsonCacheCell& cache) {
  const auto found = TRY(arrow_find(x, p, cache));
  if (!found) return Value::null();
  // The element is returned as JSON text: a string keeps its quotes, and a JSON null gives the
  // text null.
  return json_text(TRY(found->to_string()));
}

QuernResult<Value> json_arrow_shift_extract(const Value& x, const Value& p, JsonCacheCell& cache) {
  auto found = TRY(arrow_find(x, p, cache));
  if (!found) return Value::null();
  // The element is returned as a SQL value: a string loses its quotes and has its escapes decoded,
  // and a JSON null becomes SQL NULL.
  return to_sql(std::move(*found), JsonOutput::SqlValue);
}

QuernResult<Value> json_array_length(const Value& x, const Value* path, JsonCacheCell& cache) {
  Jsonb v = TRY(cache.get_or_insert_with(x, JsonConversion::TextAsJson));
  if (!path) return Value::from_i64(TRY(array_length(v)));
  const auto p = TRY(json_path_from_owned_value(*path, true));
  if (!p) return Value::null();
  const auto found = find(v, *p);
  // A path that reaches nothing gives NULL, while an element that is no array gives 0. For
  // {"a":5}, $.a has length 0 and $.b has length NULL.
  if (!found) return Value::null();
  return Value::from_i64(TRY(array_length(*found)));
}

QuernResult<Value> json_type(const Value& x, const Value* path) {
  if (x.is_null()) return Value::null();
  ElementType type;
  if (path) {
    const auto p = TRY(json_path_from_owned_value(*path, true));
    if (!p) return Value::null();
    Jsonb v = TRY(convert_dbtype_to_jsonb(x, JsonConversion::TextAsJson));
    const auto found = find(v, *p);
    if (!found) return Value::null();
    type = TRY(found->read_header(0)).type;
  } else {
    const Jsonb v = TRY(convert_dbtype_to_jsonb(x, JsonConversion::TextAsJson));
    // The validity check also yields the type of the top element, so no separate header read is
    // needed.
    type = TRY(v.is_valid());
  }
  // The name is plain text: as JSON, 'true' would read as the literal true.
  return Value::build_text(to_string(type));
}

// A failed conversion is the answer 0, not an error. Text is tried as JSON and a blob as JSONB, so
// both can be valid.
Value is_json_valid(const Value& x) {
  if (x.is_null()) return Value::null();
  return Value::from_i64(convert_dbtype_to_jsonb(x, JsonConversion::TextAsJson).has_value() ? 1 : 0);
}

QuernResult<Value> json_error_position(const Value& x) {
  switch (x.value_type()) {
    case ValueType::Null: return Value::null();
    case ValueType::Integer:
    case ValueType::Float: return Value::from_i64(0);
    case ValueType::Text: {
      // Calls the reader directly because the shared conversion drops the error's position.
      // Positions count from 0 in the reader and from 1 in the result, where 0 means no error; a
      // failure at the very first character therefore gives 1.
      const auto r = Jsonb::from_str(x.text_view());
      if (r) return Value::from_i64(0);
      // Only the empty text fails without a position: its first character,
      // where a value should start, is missing.
      return Value::from_i64(static_cast<std::int64_t>(r.error().position.value_or(0)) + 1);
    }
    default: return fail(QuernError::parse("Unsupported"));
  }
}

QuernResult<Value> json_quote(const Value& x) {
  switch (x.value_type()) {
    case ValueType::Null: return json_text("null");
    case ValueType::Integer:
    case ValueType::Float: return x;
    case ValueType::Blob: return fail(constraint("JSON cannot hold BLOB values"));
    default: break;
  }
  // Text with the JSON subtype is JSON already; quoting it again would turn an array into a string
  // that contains its text.
  if (x.as_text().subtype == TextSubtype::Json) return x;
  const std::string_view t = x.text_view();
  std::string out;
  out.reserve(t.size() + 2);
  out += '"';
  for (const char c : t) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      // The comparison is made on the unsigned value because char may be signed: bytes of 0x80 and
      // above would then be negative, and parts of UTF-8 characters would be escaped as control
      // characters.
      default:
        // Every control character is escaped: a raw one makes text that no
        // JSON reader takes.
        if (static_cast<unsigned char>(c) < 0x20) detail::append_escaped_control(out, static_cast<unsigned char>(c));
        else out += c;
        break;
    }
  }
  out += '"';
  return json_text(std::move(out));
}

// ---------------------------------------------------------------------------
// Aggregates

QuernResult<void> json_group_array_step(Blob& acc, const Value& value) {
  // The first row finds an empty accumulator and puts down the header byte; later rows only append
  // behind it. Its size stays zero until json_from_raw_bytes_agg writes the final header.
  if (acc.empty()) acc.push_back(kArrayByte);
  return append_converted(acc, value, JsonConversion::TextBySubtype);
}

QuernResult<void> json_group_object_step(Blob& acc, const Value& key, const Value& value) {
  if (acc.empty()) acc.push_back(kObjectByte);
  // The label goes in before its value, because an object's payload is a plain sequence of label
  // and value pairs.
  TRY_VOID(append_converted(acc, key, JsonConversion::TextBySubtype));
  return append_converted(acc, value, JsonConversion::TextBySubtype);
}

QuernResult<Value> json_from_raw_bytes_agg(std::span<const std::uint8_t> bytes, bool as_blob) {
  Jsonb v = Jsonb::from_bytes(bytes);
  const ElementType type = TRY(v.is_valid());
  // The step functions leave a size of zero in the header, so the real one is written here: all
  // bytes except the leading header byte.
  TRY(v.write_element_header(0, type, v.data().size() - 1, false));
  return json_string_to_db_type(std::move(v), type, as_blob ? JsonOutput::JsonbBlob : JsonOutput::SqlValue);
}

// ---------------------------------------------------------------------------
// The interpreter's entry

namespace {

// json_pretty's indent unit from its second argument: four blanks when it is
// absent or NULL, else its text form (a real without exponent, and without
// fraction when integral).
std::optional<std::string> pretty_indent(std::span<const Value> args) {
  if (args.size() < 2) return std::nullopt;
  const Value& v = args[1];
  switch (v.value_type()) {
    case ValueType::Null: return std::nullopt;
    case ValueType::Float: {
      std::string indent;
      support::append_shortest_digits(indent, v.as_float());
      return indent;
    }
    default: return v.to_string();
  }
}

// Both bounds are inclusive. A wrong count throws instead of returning a SQL error, and the check
// must run before the dispatcher indexes the arguments.
void expect_args(JsonFunc func, std::size_t n, std::size_t lo, std::size_t hi) {
  if (n < lo || n > hi)
    throw InternalFault(std::string(to_string(func)) + " called with " + std::to_string(n) + " arguments");
}

// Insert, replace and remove answer NULL where their bodies return an error; set and patch pass
// theirs on. Thrown faults are not caught here.
QuernResult<Value> null_on_error(QuernResult<Value> r) {
  if (!r) return Value::null();
  return r;
}

}  // namespace

// Picks the body for a function code. Functions given the cache can reuse a document converted by
// an earlier call on the same cell; the others convert their arguments anew.
QuernResult<Value> exec_json_function(JsonFunc func, std::span<const Value> a, JsonCacheCell& cache) {
  constexpr std::size_t kAny = static_cast<std::size_t>(-1);
  const std::size_t n = a.size();
  // A null pointer means the argument was not given, which differs from a given SQL NULL:
  // json_type of a document alone reports its type, but with a NULL path the result is NULL.
  const Value* second = n > 1 ? &a[1] : nullptr;
  switch (func) {
    case JsonFunc::Json: expect_args(func, n, 1, 1); return get_json(a[0], std::nullopt);
    case JsonFunc::JsonPretty: {
      expect_args(func, n, 1, 2);
      // Held in a local because the view passed to get_json points into this string and must stay
      // valid for the whole call.
      const auto indent = pretty_indent(a);
      return get_json(a[0], indent ? std::optional<std::string_view>(*indent) : std::optional<std::string_view>("    "));
    }
    case JsonFunc::Jsonb: expect_args(func, n, 1, 1); return jsonb(a[0], cache);
    case JsonFunc::JsonArray: return json_array(a);
    case JsonFunc::JsonbArray: return jsonb_array(a);
    case JsonFunc::JsonObject: return json_object(a);
    case JsonFunc::JsonbObject: return jsonb_object(a);
    case JsonFunc::JsonExtract:
    case JsonFunc::JsonbExtract:
      // Also guards the next line, where both a[0] and subspan(1) need at least one argument.
      if (n == 0) return Value::null();
      return jsonb_extract(a[0], a.subspan(1), cache);
    case JsonFunc::JsonArrowExtract: expect_args(func, n, 2, 2); return json_arrow_extract(a[0], a[1], cache);
    case JsonFunc::JsonArrowShiftExtract:
      expect_args(func, n, 2, 2);
      return json_arrow_shift_extract(a[0], a[1], cache);
    case JsonFunc::JsonArrayLength: expect_args(func, n, 1, 2); return json_array_length(a[0], second, cache);
    case JsonFunc::JsonType: expect_args(func, n, 1, 2); return json_type(a[0], second);
    case JsonFunc::JsonValid:
      expect_args(func, n, 0, kAny);
      return n == 0 ? Value::null() : is_json_valid(a[0]);
    case JsonFunc::JsonErrorPosition: expect_args(func, n, 1, 1); return json_error_position(a[0]);
    case JsonFunc::JsonQuote: expect_args(func, n, 1, 1); return json_quote(a[0]);
    case JsonFunc::JsonSet:
    case JsonFunc::JsonbSet:
      // One document plus path and value pairs always makes an odd count. Zero is even, so a call
      // without arguments is refused here too.
      if (n % 2 == 0) return fail(constraint("json_set() needs an odd number of arguments"));
      return func == JsonFunc::JsonSet ? json_set(a, cache) : jsonb_set(a, cache);
    case JsonFunc::JsonInsert: return null_on_error(json_insert(a, cache));
    case JsonFunc::JsonbInsert: return null_on_error(jsonb_insert(a, cache));
    case JsonFunc::JsonReplace: return null_on_error(json_replace(a, cache));
    case JsonFunc::JsonbReplace: return null_on_error(jsonb_replace(a, cache));
    case JsonFunc::JsonRemove: return null_on_error(json_remove(a, cache));
    case JsonFunc::JsonbRemove: return null_on_error(jsonb_remove(a, cache));
    case JsonFunc::JsonPatch: expect_args(func, n, 2, 2); return json_patch(a[0], a[1], cache);
    case JsonFunc::JsonbPatch: expect_args(func, n, 2, 2); return jsonb_patch(a[0], a[1], cache);
  }
  throw InternalFault("unknown JSON function " + std::to_string(static_cast<int>(func)));
}

}  // namespace quern_core::json
