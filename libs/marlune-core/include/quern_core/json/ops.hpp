#pragma once
// The JSON edit functions besides json_set: insert, replace, remove and merge
// patch, each with its jsonb twin.
//
// The target (the first argument) comes through the statement's JSON cache
// and is edited as the caller's own copy, so the cached entry stays as it
// was. Paths are read strictly; a path that does not apply to the value
// changes nothing. The bodies return their failures; the interpreter turns
// those of insert, replace and remove into NULL (exec_json_function).

#include <span>

#include "quern_core/error.hpp"
#include "quern_core/json/json.hpp"
#include "quern_core/types.hpp"

namespace quern_core::json {

// Path and value pairs; a path only where nothing is (json_insert) or only
// where something is (json_replace). A final path without a value is
// ignored. Text results keep a string's quotes.
QuernResult<Value> json_insert(std::span<const Value> args, JsonCacheCell& cache);
QuernResult<Value> jsonb_insert(std::span<const Value> args, JsonCacheCell& cache);
QuernResult<Value> json_replace(std::span<const Value> args, JsonCacheCell& cache);
QuernResult<Value> jsonb_replace(std::span<const Value> args, JsonCacheCell& cache);

// Removes the element at each path in turn; removing "$" leaves the JSON
// null (NULL from json_remove, the blob 0x00 from jsonb_remove).
QuernResult<Value> json_remove(std::span<const Value> args, JsonCacheCell& cache);
QuernResult<Value> jsonb_remove(std::span<const Value> args, JsonCacheCell& cache);

// RFC 7396 merge patch of `target` by `patch`; blobs are Constraint
// "blob is not supported!".
QuernResult<Value> json_patch(const Value& target, const Value& patch, JsonCacheCell& cache);
QuernResult<Value> jsonb_patch(const Value& target, const Value& patch, JsonCacheCell& cache);

}  // namespace quern_core::json
