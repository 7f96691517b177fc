#pragma once
// The master file reader of the deformation-model step: a small JSON reader
// of its own, the member accessors used on its result and the conversion of
// the file's ISO 8601 date-times into decimal years. Every fault is
// ProjError::IllegalParameterValue.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tervane_core/error.hpp"

namespace tervane_transformations::transformations::defmodel {

using tervane_core::ProjResult;

struct Json;
struct JsonMember;
using JsonArray = std::vector<Json>;
// Members in file order; a repeated key is kept in each of its places and
// lookups answer with the first.
using JsonObject = std::vector<JsonMember>;

struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;

  const JsonObject* object() const noexcept;
  const JsonArray* array() const noexcept;
  const std::string* string() const noexcept;
  const double* number() const noexcept;

  // The first member named `key`; nullptr when this is not an object or has
  // no such member.
  const Json* get(std::string_view key) const noexcept;
};

// A key and its value, named like a pair's. A class of its own, declared
// ahead of Json, so that the variant above names no pair of a type not yet
// complete; the accessors are defined once both are complete.
struct JsonMember {
  JsonMember() = default;
  JsonMember(std::string key, Json value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  Json second;
};

inline const JsonObject* Json::object() const noexcept { return std::get_if<JsonObject>(&value); }
inline const JsonArray* Json::array() const noexcept { return std::get_if<JsonArray>(&value); }
inline const std::string* Json::string() const noexcept { return std::get_if<std::string>(&value); }
inline const double* Json::number() const noexcept { return std::get_if<double>(&value); }

// The first member named `key` of `obj`, which must be a string, a number,
// an object or an array respectively. Texts and values are borrowed from
// `obj`.
ProjResult<std::string_view> req_str(const Json& obj, std::string_view key);
ProjResult<double> req_f64(const Json& obj, std::string_view key);
ProjResult<const Json*> req_obj(const Json& obj, std::string_view key);
ProjResult<const Json*> req_arr(const Json& obj, std::string_view key);
// The member "end_epoch" when its first occurrence is a string, else "".
std::string opt_str(const Json& obj);

// Recursive-descent reader over bytes. White space is space, tab, line feed
// and carriage return; at most kMaxDepth arrays and objects may be open at
// once. Numbers are read as doubles (leading zeros accepted); strings keep
// control characters as they are but must be valid UTF-8.
class JsonParser {
 public:
  static constexpr std::size_t kMaxDepth = 64;

  explicit JsonParser(std::string_view text) noexcept : text_(text) {}

  // The whole text as one value with optional white space around it.
  ProjResult<Json> parse_document();

  ProjResult<Json> parse_value();
  ProjResult<std::string> parse_string();
  ProjResult<JsonArray> parse_array_body();
  ProjResult<JsonObject> parse_object_body();
  ProjResult<std::uint32_t> parse_hex4();

  std::size_t position() const noexcept { return pos_; }

 private:
  void skip_ws() noexcept;
  bool at(char c) const noexcept { return pos_ < text_.size() && text_[pos_] == c; }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

// "YYYY-MM-DDThh:mm:ss" with an optional final "Z" as a decimal year: the
// year plus the seconds elapsed in it over the seconds of the whole year.
ProjResult<double> iso8601_to_decimal_year(std::string_view text);

}  // namespace tervane_transformations::transformations::defmodel
