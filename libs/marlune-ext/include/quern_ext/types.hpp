#pragma once
// The value that crosses the extension boundary, the status codes, the C
// signatures of extension functions and the registration record.
//
// Every record here has a fixed C layout on 64-bit little-endian targets; the
// built-in extensions are entered through exported C functions, so sizes and
// offsets are part of the interface (checked by static_asserts below).
//
// Ownership: Null, Integer and Float own nothing. Text, Blob and Error own
// their payload record and the bytes it points to. A value has one owner and
// is released exactly once, with free_internal_type(). The engine and every
// extension allocate with malloc and release with free, so either side may
// release what the other made.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quern_ext {

enum class ResultCode : std::int32_t {
  OK = 0,
  Error = 1,
  InvalidArgument = 2,
  Unknown = 3,
  OutOfMemory = 4,
  Corrupt = 5,
  NotFound = 6,
  AlreadyExists = 7,
  PermissionDenied = 8,
  Aborted = 9,
  OutOfRange = 10,
  Unimplemented = 11,
  InternalError = 12,
  Unavailable = 13,
  CustomError = 14,  // every error made with a message
  Eof = 15,          // a statement has finished
  ReadOnly = 16,
  RowID = 17,
  Row = 18,  // a statement row is ready
  Interrupt = 19,
  Busy = 20,
};

// The code's text, shown where a code stands as a message ("Error " for
// CustomError, with its trailing blank).
std::string_view to_string(ResultCode code) noexcept;

namespace types {

enum class ExtValueType : std::int32_t { Null = 0, Integer = 1, Float = 2, Text = 3, Blob = 4, Error = 5 };

// Payload of a Text value. Any non-zero kind is JSON text.
struct ExtTextValue {
  std::int32_t kind;
  char* text;  // not NUL-terminated; readers take null as the empty text
  std::uint32_t len;

  std::string_view view() const noexcept { return text && len ? std::string_view(text, len) : std::string_view(); }
};

// Payload of a Blob value; data is valid whenever size is not 0.
struct ExtBlob {
  std::uint8_t* data;
  std::uint64_t size;
};

struct ExtErrorValue;

// Passed and returned by value as a C structure.
struct Value {
  ExtValueType value_type;
  union {
    std::int64_t int_value;  // Null: 0
    double float_value;
    ExtTextValue* text_payload;
    ExtBlob* blob_payload;
    ExtErrorValue* error_payload;
  };

  static Value null() noexcept { return make(ExtValueType::Null, 0); }
  static Value from_integer(std::int64_t v) noexcept { return make(ExtValueType::Integer, v); }
  static Value from_float(double v) noexcept {
    Value out = make(ExtValueType::Float, 0);
    out.float_value = v;
    return out;
  }
  // A plain (kind 0) text holding the bytes of `text`.
  static Value from_text(std::string_view text);
  static Value from_blob(const std::vector<std::uint8_t>& bytes);
  static Value from_blob(const std::uint8_t* data, std::size_t size);
  // An error with `code` and no message.
  static Value error(ResultCode code);
  // An error with code CustomError and the message.
  static Value error_with_message(std::string_view message);

  // The integer of a value: Integer itself; Float truncated toward zero and
  // saturated (NaN gives 0); Text read as a whole as a signed decimal
  // integer, 0 when it is not one (never a partial prefix). None for Null,
  // Blob, Error and a Text without payload.
  std::optional<std::int64_t> to_integer() const noexcept;
  // Integer converted, Float itself, Text read as a float literal; none
  // otherwise and for an empty or unreadable text.
  std::optional<double> to_float() const noexcept;
  // A copy of the bytes of a Text or Blob.
  std::optional<std::vector<std::uint8_t>> to_blob() const;
  // The code and message of an Error with a payload.
  std::optional<std::pair<ResultCode, std::optional<std::string>>> to_error_details() const;
  // The text of a Text value with a payload (a view into the payload).
  std::optional<std::string_view> text_view() const noexcept;

  // Releases the payload and every byte it owns; a no-op for Null, Integer
  // and Float. The value must not be used afterwards.
  void free_internal_type() noexcept;

 private:
  static Value make(ExtValueType t, std::int64_t raw) noexcept {
    Value v;
    v.value_type = t;
    v.int_value = raw;
    return v;
  }
};

// Payload of an Error value; message is null when the error has none.
struct ExtErrorValue {
  ResultCode code;
  ExtTextValue* message;
};

static_assert(sizeof(Value) == 16 && offsetof(Value, int_value) == 8);
static_assert(sizeof(ExtTextValue) == 24 && offsetof(ExtTextValue, text) == 8 && offsetof(ExtTextValue, len) == 16);
static_assert(sizeof(ExtBlob) == 16 && offsetof(ExtBlob, size) == 8);
static_assert(sizeof(ExtErrorValue) == 16 && offsetof(ExtErrorValue, message) == 8);

}  // namespace types

struct VTabModuleImpl;
enum class VTabKind : std::int32_t;

// An aggregate's opaque running state, owned by the extension.
struct AggCtx;

extern "C" {
typedef types::Value (*ScalarFunction)(std::int32_t argc, const types::Value* argv);
typedef AggCtx* (*AggInitFunction)();
typedef void (*AggStepFunction)(AggCtx* ctx, std::int32_t argc, const types::Value* argv);
typedef types::Value (*AggFinalizeFunction)(AggCtx* ctx);

typedef ResultCode (*RegisterScalarFn)(void* ctx, const char* name, ScalarFunction func);
typedef ResultCode (*RegisterAggregateFn)(void* ctx, const char* name, std::int32_t argc, AggInitFunction init,
                                          AggStepFunction step, AggFinalizeFunction finalize);
typedef ResultCode (*RegisterVTabModuleFn)(void* ctx, char* name, const VTabModuleImpl* module, VTabKind kind);
typedef ResultCode (*RegisterVfsFn)(char* name, const void* vfs);
}

// The registration record handed to an extension's registration entry
// points. ctx is the engine connection, passed back to the first three
// callbacks; register_vfs is process-wide.
//
// The name given to register_scalar_function and register_aggregate_function
// is only read. The name given to register_vtab_module and register_vfs
// (malloc'd) is handed over: the callback frees it before it returns,
// whatever the outcome, unless a null argument made it refuse at once.
//
// builtin_vfs points to builtin_vfs_count pointers to VFS implementation
// records, whose first field is the module's malloc'd, NUL-terminated name;
// the engine takes those names over too.
struct ExtensionApi {
  void* ctx;
  RegisterScalarFn register_scalar_function;
  RegisterAggregateFn register_aggregate_function;
  RegisterVTabModuleFn register_vtab_module;
  RegisterVfsFn register_vfs;
  const void* builtin_vfs;  // null when there are none
  std::int32_t builtin_vfs_count;
};

static_assert(sizeof(ExtensionApi) == 56 && offsetof(ExtensionApi, builtin_vfs_count) == 48);

extern "C" {
typedef ResultCode (*RegisterFunction)(const ExtensionApi* api);
}

// The steps of a registration entry point: 1 for a null record, otherwise
// each name handed to register_scalar_function in order (its result is not
// examined) and 0.
ResultCode register_scalar(const ExtensionApi* api, std::initializer_list<const char*> names,
                           ScalarFunction func) noexcept;

}  // namespace quern_ext
