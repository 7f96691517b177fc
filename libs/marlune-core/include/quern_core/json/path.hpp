#pragma once
// JSON paths ($, .key, ."key", [N], [#], [#-N]) and the edits made through
// them.
//
// A path is walked through a JSONB value one step at a time under a mode that
// says whether a missing member or element may be created (as a placeholder
// filled in later) and whether an existing one may be reached. Each step
// records a traversal result; an operation then works on the last one (the
// target) and rewrites the header of every container enclosing it, innermost
// first, so that each header states the size of its payload again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/json/jsonb.hpp"

namespace quern_core::json {

struct Root {
  friend bool operator==(const Root&, const Root&) = default;
};

// An object member. The text is the key's content: a quoted key's escapes
// are decoded, an unquoted key is taken as written.
struct Key {
  std::string text;
  bool quoted = false;
  friend bool operator==(const Key&, const Key&) = default;
};

// [N] holds N, [#-N] holds -N, [#] holds nothing (the place after the last
// element).
struct ArrayIndex {
  std::optional<std::int32_t> index;
  friend bool operator==(const ArrayIndex&, const ArrayIndex&) = default;
};

using PathElement = std::variant<Root, Key, ArrayIndex>;

// The steps of a path; the first is always Root.
struct JsonPath {
  std::vector<PathElement> elements;
  friend bool operator==(const JsonPath&, const JsonPath&) = default;
};

// How navigation treats the target: reach it only if it exists, create it
// only if it is missing, or both.
enum class PathMode : std::uint8_t {
  ReplaceOnly = 0,
  InsertOnly = 1,
  InsertOrReplace = 2,
};

enum class ValueContext : std::uint8_t { Root, Key };
enum class ArrayContext : std::uint8_t { Key, Root, Chained };

// Positions are byte offsets into the value's data, taken after the step's
// own insertions. `inserted` counts the bytes the step added inside the
// container it walked (header growth included) that no header states yet.

// The root value, or an object member's value.
struct ValueResult {
  ValueContext context;
  std::size_t key_pos;  // the member's key, under a key
  std::size_t value_pos;
  std::ptrdiff_t inserted;
  friend bool operator==(const ValueResult&, const ValueResult&) = default;
};

// An array element: of the root array, of a member's array, or of the
// element reached by the previous index (chained).
struct ArrayElementResult {
  std::size_t element_pos;
  ArrayContext context;
  std::size_t key_pos;  // the member's key, under a key
  std::size_t array_pos;
  std::ptrdiff_t inserted;
  friend bool operator==(const ArrayElementResult&, const ArrayElementResult&) = default;
};

using JsonTraversalResult = std::variant<ValueResult, ArrayElementResult>;

// Parses path text; ParseError "Bad json path: <path>" for any violation.
QuernResult<JsonPath> json_path(std::string_view path);

// Walks `path` through `v`, one result per navigated step (a Root or Key
// followed by an index is one step). Creating a missing target inserts
// placeholder bytes; on failure every inserted byte is taken out again, so
// the value is exactly as before the call.
QuernResult<std::vector<JsonTraversalResult>> navigate_path(Jsonb& v, const JsonPath& path, PathMode mode);

// Whether a stored object key (its payload and text type) names `key`: keys
// compare by content, so the escapes of a TEXTJ or TEXT5 key are decoded
// first, while TEXT and TEXTRAW keys hold their content as it is.
bool compare(std::string_view key_payload, ElementType key_type, const Key& key);

// The content of a stored string or key of a text type, escapes decoded
// where its type has them.
std::string key_content(std::string_view payload, ElementType type);

// String content with its JSON and JSON5 escapes decoded (\xHH, \', \0,
// \v; a line continuation gives nothing). Escapes that do not decode to a
// character (bad digits, unpaired surrogates) give nothing; other backslash
// sequences are kept as they are.
std::string unescape_string(std::string_view content);

// An edit or look-up at the target of a navigated path. `execute` consumes
// the results; an empty list is ParseError "Nothing to operate on!". On an
// error after bytes were changed the value must be discarded.
class PathOperation {
 public:
  virtual ~PathOperation() = default;
  virtual QuernResult<void> execute(Jsonb& v, std::vector<JsonTraversalResult> results) = 0;
};

// Puts a value (its JSONB bytes) at the target. The three kinds differ only
// in the mode their callers navigate with. The bytes are viewed, not owned:
// they must outlive the operation and must not lie inside the edited value.
class ValuePutOperation : public PathOperation {
 public:
  ValuePutOperation(std::span<const std::uint8_t> value, PathMode mode) : value_(value), mode_(mode) {}
  PathMode mode() const noexcept { return mode_; }
  QuernResult<void> execute(Jsonb& v, std::vector<JsonTraversalResult> results) override;

 private:
  std::span<const std::uint8_t> value_;
  PathMode mode_;
};

class SetOperation final : public ValuePutOperation {
 public:
  explicit SetOperation(std::span<const std::uint8_t> value) : ValuePutOperation(value, PathMode::InsertOrReplace) {}
};

class InsertOperation final : public ValuePutOperation {
 public:
  explicit InsertOperation(std::span<const std::uint8_t> value) : ValuePutOperation(value, PathMode::InsertOnly) {}
};

class ReplaceOperation final : public ValuePutOperation {
 public:
  explicit ReplaceOperation(std::span<const std::uint8_t> value) : ValuePutOperation(value, PathMode::ReplaceOnly) {}
};

// Removes the target; removing the root leaves null.
class DeleteOperation final : public PathOperation {
 public:
  QuernResult<void> execute(Jsonb& v, std::vector<JsonTraversalResult> results) override;
};

// Appends a copy of the target element to its output.
class SearchOperation final : public PathOperation {
 public:
  QuernResult<void> execute(Jsonb& v, std::vector<JsonTraversalResult> results) override;
  const std::vector<std::uint8_t>& output() const noexcept { return output_; }
  std::vector<std::uint8_t>& output() noexcept { return output_; }

 private:
  std::vector<std::uint8_t> output_;
};

}  // namespace quern_core::json
