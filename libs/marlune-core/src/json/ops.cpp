// The JSON edit functions: set, insert, replace, remove and merge patch.

#include "quern_core/json/ops.hpp"

#include <utility>

#include "quern_core/json/cache.hpp"
#include "quern_core/json/path.hpp"
#include "value_util.hpp"

namespace quern_core::json {
namespace {

// Puts each value at its path, navigating in `mode`. Paths that do not apply
// and edits that fail leave the target as it is and the next pair goes on.
QuernResult<Value> put_values(std::span<const Value> a, JsonCacheCell& cache, PathMode mode, JsonOutput out) {
  // Only a call with no arguments at all yields null. A lone target skips the loop and comes back
  // converted to the output form.
  if (a.empty()) return Value::null();
  Jsonb target = TRY(cache.get_or_insert_with(a[0], JsonConversion::TextAsJson));
  // Five arguments make (5 - 1) / 2 = 2 pairs, a[1] with a[2] and a[3] with a[4]. With four, the
  // unpaired last argument is ignored.
  for (std::size_t k = 0; k < (a.size() - 1) / 2; ++k) {
    const auto path = TRY(json_path_from_owned_value(a[1 + 2 * k], true));
    // Converted before the path is tested, so a value that fails to convert ends the call even
    // when its path would be skipped.
    const Jsonb value = TRY(convert_dbtype_to_jsonb(a[2 + 2 * k], JsonConversion::TextBySubtype));
    if (!path) continue;
    auto nav = navigate_path(target, *path, mode);
    if (!nav) continue;
    // In the modes that insert, navigation has already put a placeholder where the element was
    // missing, so a replace serves all three modes. The offsets in `nav` hold only until the next
    // edit of `target`, hence one navigation per pair.
    ReplaceOperation put(detail::top_element(value));
    (void)put.execute(target, std::move(*nav));
  }
  const ElementType type = TRY(target.is_valid());
  return json_string_to_db_type(std::move(target), type, out);
}

// `a` must not be empty. Each path is applied to the result of the ones before it, so indexes
// shift: [1,2,3] with $[0] and then $[1] loses 1 and 3, leaving [2].
QuernResult<Jsonb> remove_paths(std::span<const Value> a, JsonCacheCell& cache) {
  Jsonb target = TRY(cache.get_or_insert_with(a[0], JsonConversion::TextAsJson));
  for (const Value& p : a.subspan(1)) {
    const auto path = TRY(json_path_from_owned_value(p, true));
    if (!path) continue;
    // ReplaceOnly keeps navigation from creating the very element that is to be removed.
    auto nav = navigate_path(target, *path, PathMode::ReplaceOnly);
    if (!nav) continue;
    DeleteOperation remove;
    (void)remove.execute(target, std::move(*nav));
  }
  return target;
}

// {"a":1,"b":2} patched with {"b":null} gives {"a":1}. A patch that is not an object takes the
// place of the whole target.
QuernResult<Jsonb> patched(const Value& target, const Value& patch, JsonCacheCell& cache) {
  if (target.is_blob() || patch.is_blob()) return fail(detail::constraint("blob is not supported!"));
  Jsonb t = TRY(cache.get_or_insert_with(target, JsonConversion::TextAsJson));
  const Jsonb p = TRY(cache.get_or_insert_with(patch, JsonConversion::TextAsJson));
  TRY_VOID(t.patch(p));
  return t;
}

QuernResult<Value> checked_to_sql(Jsonb v, JsonOutput out) {
  // Read before `v` is moved from in the next statement.
  const ElementType type = TRY(v.is_valid());
  return json_string_to_db_type(std::move(v), type, out);
}

}  // namespace

QuernResult<Value> json_set(std::span<const Value> args, JsonCacheCell& cache) {
  return put_values(args, cache, PathMode::InsertOrReplace, JsonOutput::QuotedStrings);
}
QuernResult<Value> jsonb_set(std::span<const Value> args, JsonCacheCell& cache) {
  return put_values(args, cache, PathMode::InsertOrReplace, JsonOutput::JsonbBlob);
}
QuernResult<Value> json_insert(std::span<const Value> args, JsonCacheCell& cache) {
  // An existing path is left alone: on {"a":1}, $.a with 2 changes nothing, while $.b with 2 adds
  // the member.
  return put_values(args, cache, PathMode::InsertOnly, JsonOutput::QuotedStrings);
}
QuernResult<Value> jsonb_insert(std::span<const Value> args, JsonCacheCell& cache) {
  return put_values(args, cache, PathMode::InsertOnly, JsonOutput::JsonbBlob);
}
QuernResult<Value> json_replace(std::span<const Value> args, JsonCacheCell& cache) {
  return put_values(args, cache, PathMode::ReplaceOnly, JsonOutput::QuotedStrings);
}
QuernResult<Value> jsonb_replace(std::span<const Value> args, JsonCacheCell& cache) {
  return put_values(args, cache, PathMode::ReplaceOnly, JsonOutput::JsonbBlob);
}

QuernResult<Value> json_remove(std::span<const Value> args, JsonCacheCell& cache) {
  // remove_paths reads a[0] unconditionally, so the empty call has to end here.
  if (args.empty()) return Value::null();
  return checked_to_sql(TRY(remove_paths(args, cache)), JsonOutput::QuotedStrings);
}

QuernResult<Value> jsonb_remove(std::span<const Value> args, JsonCacheCell& cache) {
  if (args.empty()) return Value::null();
  return Value::from_blob(TRY(remove_paths(args, cache)).into_bytes());
}

QuernResult<Value> json_patch(const Value& target, const Value& patch, JsonCacheCell& cache) {
  return checked_to_sql(TRY(patched(target, patch, cache)), JsonOutput::SqlValue);
}

QuernResult<Value> jsonb_patch(const Value& target, const Value& patch, JsonCacheCell& cache) {
  return checked_to_sql(TRY(patched(target, patch, cache)), JsonOutput::JsonbBlob);
}

}  // namespace quern_core::json
