#pragma once
// The JSON SQL functions: conversion of SQL values to and from JSONB, and the
// bodies of the query, construction and set functions.
//
// Every body works on JSONB. A JSON argument becomes JSONB through
// convert_dbtype_to_jsonb, the first argument of most functions through the
// statement's JsonCacheCell, so that a value repeated from row to row is read
// once. Results go back to SQL values through json_string_to_db_type. The
// insert, replace, remove and patch bodies are in json/ops.hpp; the
// interpreter reaches every body through exec_json_function.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quern_core/error.hpp"
#include "quern_core/function.hpp"
#include "quern_core/json/jsonb.hpp"
#include "quern_core/json/path.hpp"
#include "quern_core/types.hpp"

namespace quern_core::json {

namespace cache {
class JsonCacheCell;
}
using cache::JsonCacheCell;

// How convert_dbtype_to_jsonb reads a text argument.
enum class JsonConversion : std::uint8_t {
  TextAsJson = 0,     // always as JSON text
  TextBySubtype = 1,  // as JSON text when its subtype is Json, else as a JSON string
  TextAsString = 2,   // always as a JSON string
};

// What json_string_to_db_type makes of an element.
enum class JsonOutput : std::uint8_t {
  SqlValue = 0,       // scalars as SQL values; a string as its content (plain text)
  JsonbBlob = 1,      // the JSONB bytes as a blob
  QuotedStrings = 2,  // scalars as SQL values; a string as JSON text with its quotes
};

// The JSONB of an SQL value: NULL is the JSON null, numbers are read as
// their JSON text, a text as JSON text or as a JSON string holding exactly
// its characters (by `mode`), a blob as JSONB bytes when its top-level header
// is sound. A text or number the reader rejects is ParseError
// "malformed JSON".
QuernResult<Jsonb> convert_dbtype_to_jsonb(const Value& value, JsonConversion mode);

// The SQL value of `json`, whose first element has type `type`: null NULL,
// true and false 1 and 0, numbers as numbers, arrays and objects as JSON
// text. The value is rendered first, so data that cannot be rendered fails
// in every mode.
QuernResult<Value> json_string_to_db_type(Jsonb json, ElementType type, JsonOutput mode);

// The path an SQL value names; none for NULL. Strict: only path text
// ("Bad json path: {}" when it does not parse); an integer, real or blob is
// Constraint "JSON path error near: {}". Lenient (the -> and ->> operators):
// a text not starting with "$" is an object key, an integer an array index
// (negative counting from the end; none when it does not fit in 32 bits), a
// real a key of its shortest positional text; a blob is still an error.
QuernResult<std::optional<JsonPath>> json_path_from_owned_value(const Value& value, bool strict);

// ---------------------------------------------------------------------------
// Query and construction functions. Each returns a new value or the error
// that stops the statement.

// json(x) without indent, json_pretty(x, indent) with one. Text already of
// subtype Json is returned as it is; numbers without indent stay numbers.
QuernResult<Value> get_json(const Value& x, std::optional<std::string_view> indent);
// jsonb(x): the JSONB bytes as a blob.
QuernResult<Value> jsonb(const Value& x, JsonCacheCell& cache);
QuernResult<Value> json_array(std::span<const Value> args);
QuernResult<Value> jsonb_array(std::span<const Value> args);
// Label and value pairs; duplicate labels are all kept.
QuernResult<Value> json_object(std::span<const Value> args);
QuernResult<Value> jsonb_object(std::span<const Value> args);
// json_extract and jsonb_extract (the same results): the element at one
// path, or an array of the elements at several (null where one is missing).
QuernResult<Value> jsonb_extract(const Value& x, std::span<const Value> paths, JsonCacheCell& cache);
// x -> p: the element as JSON text; NULL when missing.
QuernResult<Value> json_arrow_extract(const Value& x, const Value& p, JsonCacheCell& cache);
// x ->> p: the element as an SQL value; NULL when missing.
QuernResult<Value> json_arrow_shift_extract(const Value& x, const Value& p, JsonCacheCell& cache);
// The element count of an array (0 for anything else); NULL when the path
// is missing or NULL.
QuernResult<Value> json_array_length(const Value& x, const Value* path, JsonCacheCell& cache);
// The type name of the value or of the element at the path.
QuernResult<Value> json_type(const Value& x, const Value* path);
// json_valid(x): 1 or 0; NULL for NULL.
Value is_json_valid(const Value& x);
// 0 for valid text and for numbers, else the 1-based byte position of the
// reader's error.
QuernResult<Value> json_error_position(const Value& x);
// A text as a JSON string and NULL as the JSON null, both JSON text;
// numbers and JSON text unchanged.
QuernResult<Value> json_quote(const Value& x);

// json_set (InsertOrReplace) and jsonb_set: path and value pairs applied in
// order; a pair whose path does not apply changes nothing.
QuernResult<Value> json_set(std::span<const Value> args, JsonCacheCell& cache);
QuernResult<Value> jsonb_set(std::span<const Value> args, JsonCacheCell& cache);

// ---------------------------------------------------------------------------
// Aggregates. The accumulator is empty before the first step; the first step
// writes a one-byte array or object header and every step appends the JSONB
// of its argument(s), whose header the final step makes state the payload.
// Over zero rows the interpreter gives NULL without the final step.

QuernResult<void> json_group_array_step(Blob& acc, const Value& value);
QuernResult<void> json_group_object_step(Blob& acc, const Value& key, const Value& value);
// The final step: JSON text, or the JSONB blob when `as_blob`.
QuernResult<Value> json_from_raw_bytes_agg(std::span<const std::uint8_t> bytes, bool as_blob);

// ---------------------------------------------------------------------------

// The function instruction's call of a JSON function with its argument
// registers: json_pretty's indent taken from its second argument, the odd
// argument count of json_set and jsonb_set checked, and the failures of the
// insert, replace and remove forms turned into NULL. The argument count must
// be one the compiler accepts for the function (InternalFault otherwise).
QuernResult<Value> exec_json_function(JsonFunc func, std::span<const Value> args, JsonCacheCell& cache);

}  // namespace quern_core::json
